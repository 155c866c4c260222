#include "vx/operations.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "rpc/wire.hpp"
#include "types/codec.hpp"
#include "utils/path.hpp"
#include "vx/version.hpp"

namespace vorlo::vx {

namespace {

using storage::sqlite::IssueFilter;

void beginSuccess(std::string& out) { out += "{\"success\":true,\"data\":"; }
void endSuccess(std::string& out) { out += "}\n"; }

Result<std::shared_ptr<const json::Document>> parseArgs(std::string_view args) {
  return json::Document::Parse(args.empty() ? std::string_view("null") : args);
}

Result<std::optional<int64_t>> millisOf(const std::string& text, std::string_view field) {
  if (text.empty()) return std::optional<int64_t>();
  auto t = json::ParseTime(text);
  if (!t) return Fail(t.error().wrap(fmt::format("invalid {}", field)));
  return std::optional<int64_t>(t->UnixMillis());
}

Result<IssueFilter> toFilter(const rpc::ListArgs& a) {
  IssueFilter f;
  f.status = a.status;
  f.issueType = a.issueType;
  f.assignee = a.assignee;
  f.label = a.label;
  f.priority = a.priority;
  f.priorityMin = a.priorityMin;
  f.priorityMax = a.priorityMax;
  f.labels = a.labels;
  f.labelsAny = a.labelsAny;
  f.ids = a.ids;
  f.query = a.query;
  f.titleContains = a.titleContains;
  f.descriptionContains = a.descriptionContains;
  f.notesContains = a.notesContains;
  f.emptyDescription = a.emptyDescription;
  f.noAssignee = a.noAssignee;
  f.noLabels = a.noLabels;
  f.limit = a.limit;
  struct TimeField {
    const std::string& text;
    std::string_view name;
    std::optional<int64_t>& out;
  };
  TimeField times[] = {
      {a.createdAfter, "created_after", f.createdAfterMs},
      {a.createdBefore, "created_before", f.createdBeforeMs},
      {a.updatedAfter, "updated_after", f.updatedAfterMs},
      {a.updatedBefore, "updated_before", f.updatedBeforeMs},
      {a.closedAfter, "closed_after", f.closedAfterMs},
      {a.closedBefore, "closed_before", f.closedBeforeMs},
  };
  for (auto& t : times) {
    auto ms = millisOf(t.text, t.name);
    if (!ms) return Fail(ms.error());
    t.out = *ms;
  }
  return f;
}

int majorOf(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  int major = -1;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), major);
  if (ec != std::errc() || (ptr != v.data() + v.size() && *ptr != '.')) return -1;
  return major;
}

}  // namespace

bool IsCompatibleVersion(std::string_view client, std::string_view daemon) {
  if (client.empty()) return true;
  int c = majorOf(client);
  return c >= 0 && c == majorOf(daemon);
}

uint64_t ResidentMemoryMb() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  uint64_t bytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + (1 << 20) / 2) >> 20;
}

Operations::Operations(storage::sqlite::Store& store, std::string dbPath)
    : store_(store),
      dbPath_(std::move(dbPath)),
      canonicalDb_(utils::CanonicalizePath(dbPath_)),
      started_(std::chrono::steady_clock::now()) {}

std::string Operations::ErrorReply(std::string_view error) {
  std::string out;
  json::Writer w(out);
  w.BeginObject().Key("success").Bool(false).Key("error").String(error).EndObject();
  out.push_back('\n');
  return out;
}

std::string Operations::Handle(std::string_view line, const ConnectionCounts& counts) {
  std::string out;
  Handle(line, counts, out);
  return out;
}

void Operations::Handle(std::string_view line, const ConnectionCounts& counts, std::string& out) {
  out.clear();
  auto reply = [&](std::string_view error) { out = ErrorReply(error); };
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto doc = json::Document::Parse(line);
  if (!doc) return reply(fmt::format("invalid request: {}", doc.error().message()));
  rpc::Request req;
  if (auto r = rpc::Decode((*doc)->Root(), req); !r) {
    return reply(fmt::format("invalid request: {}", r.error().message()));
  }
  if (req.operation.empty()) return reply("invalid request: missing operation");
  if (!req.expectedDb.empty()) {
    std::string expected = utils::CanonicalizePath(req.expectedDb);
    if (expected != canonicalDb_) {
      return reply(
          fmt::format("database mismatch: this daemon serves {} but the request expects {}",
                      canonicalDb_, expected));
    }
  }
  auto args = parseArgs(req.args);
  if (!args)
    return reply(fmt::format("invalid args for {}: {}", req.operation, args.error().message()));
  json::Value argv = (*args)->Root();
  auto argError = [&](const Error& e) {
    reply(fmt::format("invalid args for {}: {}", req.operation, e.message()));
  };
  auto opError = [&](const Error& e) {
    reply(fmt::format("{} failed: {}", req.operation, e.message()));
  };

  const std::string& op = req.operation;
  if (op == "health") {
    rpc::HealthResponse h;
    h.version = std::string(kVersion);
    h.clientVersion = req.clientVersion;
    h.compatible = IsCompatibleVersion(req.clientVersion, kVersion);
    h.uptimeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    auto t0 = std::chrono::steady_clock::now();
    auto ping = store_.Ping();
    h.dbResponseMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    h.status = ping ? "healthy" : "unhealthy";
    if (!ping) h.error = ping.error().message();
    h.activeConnections = counts.active;
    h.maxConnections = counts.max;
    h.memoryAllocMb = ResidentMemoryMb();
    beginSuccess(out);
    json::Writer w(out);
    rpc::Encode(w, h);
    endSuccess(out);
    return;
  }
  if (op == "list") {
    rpc::ListArgs a;
    if (auto r = rpc::Decode(argv, a); !r) return argError(r.error());
    auto f = toFilter(a);
    if (!f) return argError(f.error());
    beginSuccess(out);
    if (auto r = store_.WriteIssuesJson(*f, out); !r) return opError(r.error());
    endSuccess(out);
    return;
  }
  if (op == "ready") {
    rpc::ReadyArgs a;
    if (auto r = rpc::Decode(argv, a); !r) return argError(r.error());
    IssueFilter f;
    f.readyOnly = true;
    f.assignee = a.assignee;
    f.priority = a.priority;
    f.limit = a.limit;
    f.labels = a.labels;
    f.labelsAny = a.labelsAny;
    if (a.sortPolicy == "oldest") {
      f.oldestFirst = true;
    } else if (!a.sortPolicy.empty() && a.sortPolicy != "priority" && a.sortPolicy != "hybrid") {
      return argError(Error(fmt::format("unknown sort_policy: {}", a.sortPolicy)));
    }
    beginSuccess(out);
    if (auto r = store_.WriteIssuesJson(f, out); !r) return opError(r.error());
    endSuccess(out);
    return;
  }
  if (op == "show") {
    rpc::ShowArgs a;
    if (auto r = rpc::Decode(argv, a); !r) return argError(r.error());
    if (a.id.empty()) return argError(Error("missing id"));
    auto issue = store_.GetIssue(a.id);
    if (!issue) return opError(issue.error());
    if (!*issue) return reply(fmt::format("issue not found: {}", a.id));
    beginSuccess(out);
    json::Writer w(out);
    types::Encode(w, **issue);
    endSuccess(out);
    return;
  }
  if (op == "stats") {
    auto stats = store_.Stats();
    if (!stats) return opError(stats.error());
    beginSuccess(out);
    json::Writer w(out);
    types::Encode(w, *stats);
    endSuccess(out);
    return;
  }
  if (op == "get_mutations") {
    rpc::GetMutationsArgs a;
    if (auto r = rpc::Decode(argv, a); !r) return argError(r.error());
    auto events = store_.EventsSince(a.since);
    if (!events) return opError(events.error());
    beginSuccess(out);
    json::Writer w(out);
    w.BeginArray();
    for (const auto& e : *events) {
      rpc::Encode(w, rpc::MutationEvent{e.type, e.issueId, json::Time::FromUnixMillis(e.timeMs)});
    }
    w.EndArray();
    endSuccess(out);
    return;
  }
  return reply(fmt::format("unknown operation: {}", op));
}

}  // namespace vorlo::vx
