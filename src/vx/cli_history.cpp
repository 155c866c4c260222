// vx history: what changed, by whom and when, oldest first.
#include <CLI/CLI.hpp>
#include <charconv>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "rpc/wire.hpp"
#include "vx/cli_context.hpp"
#include "vx/format.hpp"
#include "vx/operations.hpp"

namespace vorlo::vx {

namespace {

// Local calendar time ("2026-12-21" or "2026-12-21 10:04[:05]") as Unix
// milliseconds. A day the month does not have is no time at all (mktime
// would roll 2026-02-30 over into March).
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
  const std::tm asRead = tm;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  if (tm.tm_year != asRead.tm_year || tm.tm_mon != asRead.tm_mon || tm.tm_mday != asRead.tm_mday) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t) * 1000;
}

// "30m", "2h", "3d", "1w": that long before `nowMs`.
std::optional<int64_t> agoMillis(const std::string& text, int64_t nowMs) {
  if (text.size() < 2) return std::nullopt;
  int64_t n = 0;
  // The last character is the unit and stays out of the number. The size check above guarantees at
  // least one character before it. A negative count is refused, as it would name a time in the
  // future.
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
  // Checked before multiplying, since signed overflow is undefined. For "2h" the result is `nowMs`
  // less 2 * 3'600'000 = 7'200'000.
  if (n > INT64_MAX / unit) return std::nullopt;
  return nowMs - n * unit;
}

}  // namespace

// Tries the three readings in turn and takes the first that succeeds. Each reader reports only
// that it could not read the text, so the one error here names all accepted forms.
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
  std::string id;
  // Unset and given empty are not the same: an empty --since is no time.
  std::optional<std::string> since, limit;
  bool json = false;
};

// Prints rows as they come, a block at a time, so that a history of
// millions of rows never stands whole in memory.
class HistoryPrinter {
 public:
  HistoryPrinter(bool json, bool withIssue) : json_(json), withIssue_(withIssue) {}

  // Takes the row's texts.
  void Add(storage::sqlite::HistoryEntry& r) {
    if (json_) {
      text_ += rows_ == 0 ? '[' : ',';
      json::Writer w(text_);
      rpc::Encode(w, WireHistoryEntry(std::move(r)));
    } else {
      text_ += FormatHistoryLine(r, withIssue_);
    }
    ++rows_;
    if (text_.size() >= kBlock) flush();
  }

  void Finish() {
    if (json_) text_ += rows_ == 0 ? "[]\n" : "]\n";
    if (!json_ && rows_ == 0) text_ = "No changes.\n";
    flush();
  }

 private:
  static constexpr size_t kBlock = size_t{64} << 10;
  void flush() {
    out(text_);
    text_.clear();
  }
  bool json_, withIssue_;
  size_t rows_ = 0;
  std::string text_;
};

int runHistory(Store& store, const HistoryOptions& o) {
  storage::sqlite::HistoryQuery q;
  q.issueId = o.id;
  if (o.since) {
    auto since = ParseSince(*o.since, json::Time::Now().UnixMillis());
    if (!since) return fail(since.error());
    // Changes made at the instant given are shown too.
    q.sinceMs = *since - 1;
  }
  if (o.limit) {
    auto limit = parseInt(*o.limit, "--limit");
    if (!limit) return fail(limit.error());
    if (*limit < 1) return fail(Error("--limit must be 1 or more"));
    q.limit = *limit;
    q.newest = true;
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
  HistoryPrinter printer(o.json, o.id.empty());
  if (q.newest) {
    // The newest N come newest first; they are printed oldest first.
    auto rows = store.History(q);
    if (!rows) return fail(rows.error());
    for (auto& r : *rows) printer.Add(r);
  } else {
    auto read = store.EachHistory(q, [&](storage::sqlite::HistoryEntry& r) {
      printer.Add(r);
      return true;
    });
    // Rows already printed stay printed; the error says the rest is missing.
    if (!read) return fail(read.error());
  }
  printer.Finish();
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
  // Registered with OnStore, not OnWrite, because history only reads and so takes no --actor.
  cli.OnStore(sub, [o](Store& store) { return runHistory(store, *o); });
}

}  // namespace vorlo::vx
