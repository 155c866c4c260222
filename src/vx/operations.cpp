/*
 * Answers one JSON request line with one JSON reply. Handle parses the line, checks that the
 * client means this database, looks the operation up in a table and runs its handler on a Call,
 * which gathers the request, the store and the reply under construction. A handler decodes its
 * arguments, asks the store and writes the data between a fixed start and end; a failure replaces
 * whatever was written so far with an error reply. Issue lists are different: the handler leaves
 * the reply open and hands over a listing, whose text and closing the caller must add.
 */
#include "vx/operations.hpp"

#include <unistd.h>

#include <algorithm>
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

using storage::sqlite::IssueFilter;

namespace {

// A request without args is treated as if it had sent null, so the handlers have a value to decode
// either way.
Result<std::shared_ptr<const json::Document>> parseArgs(std::string_view args) {
  return json::Document::Parse(args.empty() ? std::string_view("null") : args);
}

// There are three outcomes: a failure that names the field, an empty optional when no time was
// given, or the time in milliseconds.
Result<std::optional<int64_t>> millisOf(const std::string& text, std::string_view field) {
  if (text.empty()) return std::optional<int64_t>();
  auto t = json::ParseTime(text);
  if (!t) return Fail(t.error().wrap(fmt::format("invalid {}", field)));
  return std::optional<int64_t>(t->UnixMillis());
}

// Reads the number before the first dot, with or without a leading "v": "v1.2" and "1" both give
// 1. Empty text, a number too large for int, or one followed by anything but a dot ("1x") gives
// -1.
int majorOf(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  int major = -1;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), major);
  if (ec != std::errc() || (ptr != v.data() + v.size() && *ptr != '.')) return -1;
  return major;
}

// One request being answered: what the handlers read, and the reply they
// write into `out`.
struct Call {
  // The references point at what Handle holds for this one request, so a Call must not outlive it.
  const rpc::Request& request;
  json::Value args;
  const ConnectionCounts& counts;
  storage::sqlite::Store& store;
  std::chrono::steady_clock::time_point started;
  std::string& out;
  // Set only when a list of issues succeeds; `out` then holds just the start of the reply.
  std::unique_ptr<storage::sqlite::JsonListing>& listing;

  // Assigns rather than appends, so a reply already begun is dropped and the client still gets one
  // whole line.
  void Refuse(std::string_view error) { out = Operations::ErrorReply(error); }
  void ArgError(const Error& e) {
    Refuse(fmt::format("invalid args for {}: {}", request.operation, e.message()));
  }
  void OpError(const Error& e) {
    Refuse(fmt::format("{} failed: {}", request.operation, e.message()));
  }
  // On false the refusal is already in `out`, and the handler has only to return.
  template <class Args>
  bool DecodeArgs(Args& a) {
    auto r = rpc::Decode(args, a);
    if (!r) ArgError(r.error());
    return r.has_value();
  }
  // The data goes between these, written straight into `out`.
  void BeginData() { out += "{\"success\":true,\"data\":"; }
  // The newline ends the reply line. A reply with a listing does not come through here:
  // kListingEnd closes it.
  void EndData() { out += "}\n"; }
};

// A failed store check is still a successful reply: the trouble is told by the status and error
// inside the data.
void health(Call& c) {
  using Clock = std::chrono::steady_clock;
  rpc::HealthResponse h;
  h.version = std::string(kVersion);
  h.clientVersion = c.request.clientVersion;
  h.compatible = IsCompatibleVersion(c.request.clientVersion, kVersion);
  h.uptimeSeconds = std::chrono::duration<double>(Clock::now() - c.started).count();
  // A second clock reading, so that the response time covers the store check alone.
  auto t0 = Clock::now();
  auto check = c.store.Check(kHealthCheckBudget);
  h.dbResponseMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  h.status = check ? "healthy" : "unhealthy";
  if (!check) h.error = check.error().message();
  h.activeConnections = c.counts.active;
  h.maxConnections = c.counts.max;
  h.memoryAllocMb = ResidentMemoryMb();
  c.BeginData();
  json::Writer w(c.out);
  rpc::Encode(w, h);
  c.EndData();
}

// The issues are read now; their text follows the reply's start as the
// reply is written out.
void writeIssues(Call& c, const Result<IssueFilter>& filter) {
  // The filter comes as a Result so that list and ready can pass on a bad argument without
  // handling it themselves.
  if (!filter) return c.ArgError(filter.error());
  auto listing = c.store.ListIssuesJson(*filter);
  if (!listing) return c.OpError(listing.error());
  // Begun only once the store has answered, and deliberately without EndData, since the issues'
  // text has yet to follow.
  c.BeginData();
  c.listing = std::move(*listing);
}

void list(Call& c) {
  rpc::ListArgs a;
  if (c.DecodeArgs(a)) writeIssues(c, ListFilter(a));
}

void ready(Call& c) {
  rpc::ReadyArgs a;
  if (c.DecodeArgs(a)) writeIssues(c, ReadyFilter(a));
}

void show(Call& c) {
  rpc::ShowArgs a;
  if (!c.DecodeArgs(a)) return;
  if (a.id.empty()) return c.ArgError(Error("missing id"));
  auto issue = c.store.GetIssue(a.id);
  if (!issue) return c.OpError(issue.error());
  // The read itself worked, but there is no such issue; a failed read was reported above.
  if (!*issue) return c.Refuse(fmt::format("issue not found: {}", a.id));
  c.BeginData();
  json::Writer w(c.out);
  types::Encode(w, **issue);
  c.EndData();
}

void stats(Call& c) {
  auto stats = c.store.Stats();
  if (!stats) return c.OpError(stats.error());
  c.BeginData();
  json::Writer w(c.out);
  types::Encode(w, *stats);
  c.EndData();
}

void getMutations(Call& c) {
  rpc::GetMutationsArgs a;
  if (!c.DecodeArgs(a)) return;
  auto events = c.store.EventsSince(a.since);
  if (!events) return c.OpError(events.error());
  c.BeginData();
  json::Writer w(c.out);
  w.BeginArray();
  for (const auto& e : *events) {
    rpc::Encode(w, rpc::MutationEvent{e.type, e.issueId, json::Time::FromUnixMillis(e.timeMs)});
  }
  w.EndArray();
  c.EndData();
}

// A page ends at `limit` rows or once its bytes pass kHistoryPageBytes.
// Without a cursor it must not end inside a millisecond (a caller asks
// again from the last time it got), so the row after the page is looked
// at: if it shares the last row's millisecond, the page is cut back to the
// end of the one before, unless that would leave it empty.
void history(Call& c) {
  rpc::HistoryArgs a;
  if (!c.DecodeArgs(a)) return;
  // 0 passes this check, as it stands for the default limit chosen below.
  if (a.limit < 0 || a.limit > rpc::kHistoryMaxLimit) {
    return c.ArgError(
        Error(fmt::format("limit must be from 1 to {} (got {})", rpc::kHistoryMaxLimit, a.limit)));
  }
  if (a.after && *a.after < 0) {
    return c.ArgError(Error(fmt::format("after must be 0 or more (got {})", *a.after)));
  }
  const int64_t limit = a.limit == 0 ? rpc::kHistoryDefaultLimit : a.limit;
  // With a cursor the caller resumes after an exact row id, so a page may end anywhere.
  const bool byId = a.after.has_value();
  storage::sqlite::HistoryQuery q;
  q.issueId = a.issueId;
  q.sinceMs = a.since;
  q.untilMs = a.until;
  q.afterId = a.after;
  // The extra row is never sent; it only lets the callback see what follows a full page.
  q.limit = byId ? limit : limit + 1;
  q.valueBytes = a.issueId.empty() ? rpc::kHistoryListValueBytes : 0;

  c.BeginData();
  json::Writer w(c.out);
  w.BeginArray();
  // Page bytes are counted from here, leaving out the start of the reply.
  const size_t first = c.out.size();
  int64_t count = 0, lastMs = 0;
  size_t lastMsStart = first;  // where the rows of the last row's millisecond begin
  bool cutBack = false;
  auto done = c.store.EachHistory(q, [&](storage::sqlite::HistoryEntry& e) {
    // Tested before a row is written, so the last row may carry the page past the byte limit. If
    // the rows run out first, this is not reached and nothing is cut.
    if (count == limit || c.out.size() - first >= rpc::kHistoryPageBytes) {
      // With limit 3 and rows at 5, 7, 7 and then 7 ms, the page is cut back to the row at 5. Had
      // all of them been at 7, lastMsStart would equal first and the three rows would stay.
      cutBack = !byId && e.changedMs == lastMs && lastMsStart > first;
      return false;
    }
    // Noted before the row is encoded, so that a cut here removes the row whole.
    if (count == 0 || e.changedMs != lastMs) lastMsStart = c.out.size();
    lastMs = e.changedMs;
    ++count;
    rpc::Encode(w, WireHistoryEntry(std::move(e)));
    return true;
  });
  // The array is half written by now; OpError overwrites it.
  if (!done) return c.OpError(done.error());
  // A row's comma is written with it, so the cut leaves none behind; the
  // array is closed by hand, as the writer still counts the rows cut.
  if (cutBack) c.out.resize(lastMsStart);
  c.out += ']';
  c.EndData();
}

struct Operation {
  std::string_view name;
  void (*handle)(Call&);
};

// Handle searches this table by name, so a new operation needs a handler taking a Call and an
// entry here.
constexpr Operation kOperations[] = {
    {"health", health},   {"list", list},   {"ready", ready},
    {"show", show},       {"stats", stats}, {"get_mutations", getMutations},
    {"history", history},
};

}  // namespace

// Moves the strings out of `e`, which the caller must not read afterwards. A time text that does
// not parse is replaced by the row's millisecond value.
rpc::HistoryEntry WireHistoryEntry(storage::sqlite::HistoryEntry&& e) {
  auto at = json::ParseTime(e.changedAt);
  auto recorded = json::ParseTime(e.recordedAt);
  return rpc::HistoryEntry{
      .id = e.id,
      .issueId = std::move(e.issueId),
      .field = std::move(e.field),
      .oldValue = std::move(e.oldValue),
      .newValue = std::move(e.newValue),
      .actor = std::move(e.actor),
      .changedAt = at ? *at : json::Time::FromUnixMillis(e.changedMs),
      .recordedAt = recorded ? *recorded : json::Time::FromUnixMillis(e.recordedMs),
      .valuesCut = e.valuesCut,
  };
}

// Copies the plain fields as they are; only the six time texts can make it fail.
Result<IssueFilter> ListFilter(const rpc::ListArgs& a) {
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
  // `out` refers into the filter, so the loop below fills it directly; `name` is what an error
  // message calls the field.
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
  // The first time that does not parse ends the call. An empty one leaves its bound unset.
  for (auto& t : times) {
    auto ms = millisOf(t.text, t.name);
    if (!ms) return Fail(ms.error());
    t.out = *ms;
  }
  return f;
}

Result<IssueFilter> ReadyFilter(const rpc::ReadyArgs& a) {
  IssueFilter f;
  f.readyOnly = true;
  f.assignee = a.assignee;
  f.priority = a.priority;
  f.limit = a.limit;
  f.labels = a.labels;
  f.labelsAny = a.labelsAny;
  // "priority", "hybrid" and no policy at all give the same filter; only "oldest" changes it, and
  // any other word is refused.
  if (a.sortPolicy == "oldest") {
    f.oldestFirst = true;
  } else if (!a.sortPolicy.empty() && a.sortPolicy != "priority" && a.sortPolicy != "hybrid") {
    return Fail(fmt::format("unknown sort_policy: {}", a.sortPolicy));
  }
  return f;
}

// Versions agree when their major numbers do: "1.4" fits "v1.9", "2.0" does not. A client that
// names no version is accepted.
bool IsCompatibleVersion(std::string_view client, std::string_view daemon) {
  if (client.empty()) return true;
  int c = majorOf(client);
  // Without c >= 0, two unreadable versions would both be -1 and count as equal.
  return c >= 0 && c == majorOf(daemon);
}

uint64_t ResidentMemoryMb() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  // The second number in statm is the resident set, in pages. If it cannot be read the answer is
  // 0.
  if (!(in >> size >> resident)) return 0;
  uint64_t bytes = resident * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  // Adding half a MiB before the shift rounds to the nearest: 1.5 MiB gives 2, 1.4 gives 1.
  return (bytes + (1 << 20) / 2) >> 20;
}

// The canonical path is worked out once, as each request that names a database is compared with
// it. It reads dbPath_, which must therefore be declared before canonicalDb_.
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

// For callers that want the whole reply as one string: it appends the listing and its end at once.
// An error reply has no listing and is complete as it stands.
std::string Operations::Handle(std::string_view line, const ConnectionCounts& counts) {
  Reply reply;
  Handle(line, counts, reply);
  if (reply.listing) {
    reply.listing->AppendTo(reply.text);
    reply.text += kListingEnd;
  }
  // A member of a local is not moved by a plain return, so the move avoids copying a long reply.
  return std::move(reply.text);
}

void Operations::Handle(std::string_view line, const ConnectionCounts& counts, Reply& r) {
  std::string& out = r.text;
  // The caller may reuse one Reply for many requests, so text and listing from the last one are
  // cleared first.
  out.clear();
  r.listing.reset();
  auto reply = [&](std::string_view error) { out = ErrorReply(error); };
  // Allows for clients that end their lines with "\r\n".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto doc = json::Document::Parse(line);
  if (!doc) return reply(fmt::format("invalid request: {}", doc.error().message()));
  rpc::Request req;
  if (auto r = rpc::Decode((*doc)->Root(), req); !r) {
    return reply(fmt::format("invalid request: {}", r.error().message()));
  }
  if (req.operation.empty()) return reply("invalid request: missing operation");
  // Both paths are compared in canonical form, so two spellings of one path match. A request that
  // names no database skips the check.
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
  auto op = std::ranges::find(kOperations, std::string_view(req.operation), &Operation::name);
  if (op == std::end(kOperations))
    return reply(fmt::format("unknown operation: {}", req.operation));
  // `req` and `args` live until the handler returns; the reply text and the listing belong to the
  // caller's Reply and outlast this call.
  Call call{req, (*args)->Root(), counts, store_, started_, out, r.listing};
  op->handle(call);
}

}  // namespace vorlo::vx
