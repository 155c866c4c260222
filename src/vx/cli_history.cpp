// vx history: what changed, by whom and when, oldest first.
#include <CLI/CLI.hpp>
#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "rpc/wire.hpp"
#include "vx/cli_context.hpp"
#include "vx/format.hpp"
#include "vx/operations.hpp"

namespace vorlo::vx {

namespace {

// Local calendar time ("2026-12-21" or "2026-12-21 10:04[:05]") as Unix
// milliseconds.
std::optional<int64_t> localMillis(const std::string& text) {
  std::tm tm{};
  const char* end = nullptr;
  for (const char* form : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
    tm = std::tm{};
    end = ::strptime(text.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') break;
    end = nullptr;
  }
  if (end == nullptr) return std::nullopt;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<int64_t>(t) * 1000;
}

// "30m", "2h", "3d", "1w": that long before `nowMs`.
std::optional<int64_t> agoMillis(const std::string& text, int64_t nowMs) {
  if (text.size() < 2) return std::nullopt;
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, n);
  if (ec != std::errc() || ptr != text.data() + text.size() - 1 || n < 0) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 'm':
      unit = 60'000;
      break;
    case 'h':
      unit = 3'600'000;
      break;
    case 'd':
      unit = 86'400'000;
      break;
    case 'w':
      unit = 7 * 86'400'000LL;
      break;
    default:
      return std::nullopt;
  }
  if (n > INT64_MAX / unit) return std::nullopt;
  return nowMs - n * unit;
}

}  // namespace

Result<int64_t> ParseSince(const std::string& text, int64_t nowMs) {
  if (auto t = json::ParseTime(text)) return t->UnixMillis();
  if (auto ms = localMillis(text)) return *ms;
  if (auto ms = agoMillis(text, nowMs)) return *ms;
  return Fail(ErrorKind::InvalidArgument,
              fmt::format("--since: cannot read \"{}\" as a time (use 2026-12-21, "
                          "\"2026-12-21 10:04\", 2026-12-21T10:04:00Z, or 30m, 2h, 3d, 1w ago)",
                          text));
}

namespace {

struct HistoryOptions {
  std::string id, since, limit;
  bool json = false;
};

int runHistory(Store& store, const HistoryOptions& o) {
  storage::sqlite::HistoryQuery q;
  q.issueId = o.id;
  q.newest = true;
  if (!o.since.empty()) {
    auto since = ParseSince(o.since, json::Time::Now().UnixMillis());
    if (!since) return fail(since.error());
    // Changes made at the instant given are shown too.
    q.sinceMs = *since - 1;
  }
  if (!o.limit.empty()) {
    auto limit = parseInt(o.limit, "--limit");
    if (!limit) return fail(limit.error());
    if (*limit < 1) return fail(Error("--limit must be 1 or more"));
    q.limit = *limit;
  }
  if (!o.id.empty()) {
    auto issue = store.GetIssue(o.id);
    if (!issue) return fail(issue.error());
    // An issue since deleted still has its history.
    if (!*issue) {
      storage::sqlite::HistoryQuery one;
      one.issueId = o.id;
      one.limit = 1;
      auto any = store.History(one);
      if (!any) return fail(any.error());
      if (any->empty()) return fail(Error(fmt::format("issue not found: {}", o.id)));
    }
  }
  auto rows = store.History(q);
  if (!rows) return fail(rows.error());
  if (o.json) {
    std::string text;
    json::Writer w(text);
    w.BeginArray();
    for (auto& r : *rows) rpc::Encode(w, WireHistoryEntry(std::move(r)));
    w.EndArray();
    out(text + "\n");
    return 0;
  }
  std::string text;
  for (const auto& r : *rows) text += FormatHistoryLine(r, o.id.empty());
  if (rows->empty()) text = "No changes.\n";
  out(text);
  return 0;
}

}  // namespace

void AddHistoryCommand(CLI::App& app, CliContext& cli) {
  auto o = std::make_shared<HistoryOptions>();
  auto* sub = app.add_subcommand("history", "Show what changed, by whom and when (newest last)");
  sub->add_option("id", o->id, "Only this issue");
  sub->add_option("--since", o->since,
                  "Only changes from this time on: 2026-12-21, \"2026-12-21 10:04\" (local), "
                  "RFC 3339, or 30m, 2h, 3d, 1w ago");
  sub->add_option("--limit", o->limit, "Only the newest N changes");
  sub->add_flag("--json", o->json, "Print JSON");
  cli.OnStore(sub, [o](Store& store) { return runHistory(store, *o); });
}

}  // namespace vorlo::vx
