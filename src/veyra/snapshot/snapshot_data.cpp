/*
 * Gathers a snapshot's contents from the daemon and brings them all to one moment. Collect reads
 * the issues, ready work, statistics and history in turn. If some history row is later than the
 * moment, it rolls the issues back and counts statistics and ready work again from the result;
 * otherwise the daemon's own answers stand. Redaction comes last, because the rollback needs the
 * values it blanks.
 */
#include "veyra/snapshot/snapshot_data.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "types/codec.hpp"
#include "veyra/snapshot/redact.hpp"
#include "veyra/snapshot/rollback.hpp"

namespace vorlo::veyra::snapshot {
namespace {

// Large enough that small workspaces say nothing while they are read.
constexpr size_t kProgressStep = 1000;

template <class T>
Result<T> decodeData(const Result<rpc::Response>& reply, std::string_view what) {
  if (!reply) return Fail(reply.error().wrap(fmt::format("failed to read {}", what)));
  T out{};
  // A reply without data is no error and gives an empty T, so callers reading a list test it
  // before using it.
  if (!reply->data) return out;
  if (auto ok = types::Decode(*reply->data, out); !ok) {
    return Fail(ok.error().wrap(fmt::format("failed to decode {}", what)));
  }
  return out;
}

// The missing operation is recognised by the wording of the daemon's message. If that wording
// changes, a daemon without history makes the snapshot fail instead of going without.
bool unknownHistory(const Error& err) {
  return err.kind() == ErrorKind::Remote &&
         err.message().find("unknown operation: history") != std::string::npos;
}

// One page of rows for `args`; nullopt when the daemon keeps no history.
boost::asio::awaitable<Result<std::optional<std::vector<rpc::HistoryEntry>>>> historyPage(
    rpc::Client& client, const rpc::HistoryArgs& args) {
  std::string encoded;
  json::Writer w(encoded);
  rpc::Encode(w, args);
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto exchange = client.Exchange("history", std::move(encoded), {}, {});
  auto reply = co_await std::move(exchange);
  if (!reply && unknownHistory(reply.error())) co_return std::nullopt;
  if (!reply) co_return Fail(reply.error().wrap("failed to read the history"));
  std::vector<rpc::HistoryEntry> page;
  // No data leaves the page empty, which readRows takes as the end of the history.
  if (reply->data) {
    if (auto ok = rpc::Decode(*reply->data, page); !ok) {
      co_return Fail(ok.error().wrap("failed to decode the history"));
    }
  }
  co_return std::move(page);
}

// Every row of `issueId` (all issues when empty), page after page by the id
// cursor: only an empty page ends it, as pages also end at a size. A daemon
// from before row ids pages by time instead, from the last row's
// millisecond. nullopt when the daemon keeps no history.
boost::asio::awaitable<Result<std::optional<std::vector<rpc::HistoryEntry>>>> readRows(
    rpc::Client& client, std::string issueId, const CollectOptions& options) {
  std::vector<rpc::HistoryEntry> rows;
  rpc::HistoryArgs args{.issueId = std::move(issueId), .since = 0, .until = {},
                        .limit = rpc::kHistoryMaxLimit, .after = int64_t{0}};
  for (;;) {
    auto paging = historyPage(client, args);
    auto page = co_await std::move(paging);
    if (!page) co_return Fail(page.error());
    if (!*page) co_return std::nullopt;
    if ((*page)->empty()) break;
    for (auto& row : **page) rows.push_back(std::move(row));
    const auto& last = rows.back();
    // The cursor has to grow with each page, or the loop would ask for the same rows forever.
    // After a page ending at id 500 the next request carries 500, and a page that again ends at
    // 500 falls through to the failure below.
    if (last.id && (!args.after || *last.id > *args.after)) {
      args.after = last.id;
    } else if (!last.id && last.changedAt.UnixMillis() > args.since) {
      args.after.reset();
      args.since = last.changedAt.UnixMillis();
    } else {
      co_return Fail("failed to read the history: its pages do not move on");
    }
    // Only the reading of all issues reports, after each page once 1000 rows are in; rereading a
    // single issue stays silent.
    if (options.progress && args.issueId.empty() && rows.size() >= kProgressStep) {
      options.progress(fmt::format("History: {} rows", rows.size()));
    }
  }
  co_return std::move(rows);
}

// The whole history, oldest first by the time each change took effect (the
// order the page looks back in). Values cut short in the list of all
// issues are read whole from the issue's own rows.
boost::asio::awaitable<Result<std::optional<std::vector<rpc::HistoryEntry>>>> readHistory(
    rpc::Client& client, const CollectOptions& options) {
  auto reading = readRows(client, "", options);
  auto all = co_await std::move(reading);
  // A failure and a missing history both pass to the caller unchanged; below this line the rows
  // exist.
  if (!all || !*all) co_return all;
  auto& rows = **all;
  std::vector<std::string> cut;
  for (const auto& row : rows) {
    if (row.valuesCut && std::ranges::find(cut, row.issueId) == cut.end()) cut.push_back(row.issueId);
  }
  for (const auto& id : cut) {
    auto again = readRows(client, id, options);
    auto whole = co_await std::move(again);
    if (!whole) co_return Fail(whole.error());
    if (!*whole) continue;
    // All of the issue's rows go, not just the cut ones, since the second reading brings the whole
    // set and any row kept would appear twice.
    std::erase_if(rows, [&](const rpc::HistoryEntry& row) { return row.issueId == id; });
    for (auto& row : **whole) rows.push_back(std::move(row));
  }
  // Reread rows were appended at the end and get their place back here. Rows of the same
  // millisecond go by id, so 8 and 7 come out as 7, 8; those without ids count as 0 and keep their
  // order of arrival. StateAt and the cut in Collect depend on this order.
  std::ranges::stable_sort(rows, [](const rpc::HistoryEntry& a, const rpc::HistoryEntry& b) {
    int64_t am = a.changedAt.UnixMillis(), bm = b.changedAt.UnixMillis();
    return am != bm ? am < bm : a.id.value_or(0) < b.id.value_or(0);
  });
  co_return std::move(*all);
}

boost::asio::awaitable<Result<std::vector<types::Issue>>> readIssues(
    rpc::Client& client, const CollectOptions& options) {
  // Each exchange named: GCC 12 mishandles temporaries that live across a
  // co_await.
  rpc::ListArgs all;
  auto listing = client.List(all);
  auto listed = co_await std::move(listing);
  auto list = decodeData<types::IssueList>(listed, "the issues");
  if (!list) co_return Fail(list.error());
  std::vector<types::Issue> issues;
  if (!*list) co_return issues;
  const auto& listedIssues = **list;
  issues.reserve(listedIssues.size());
  bool large = listedIssues.size() >= kProgressStep;
  for (size_t k = 0; k < listedIssues.size(); ++k) {
    rpc::ShowArgs which{listedIssues[k].id};
    auto showing = client.Show(which);
    auto shown = co_await std::move(showing);
    // Gone since the list was read: the snapshot is of what is left.
    if (!shown && shown.error().kind() == ErrorKind::Remote) continue;
    // Other failures, such as a lost connection, are still in `shown` and end the reading through
    // decodeData.
    auto issue = decodeData<types::Issue>(shown, "an issue");
    if (!issue) co_return Fail(issue.error());
    issues.push_back(std::move(*issue));
    // Counts places in the list, not issues kept: a list of 2500 reports at 1000 and at 2000.
    if (large && options.progress && (k + 1) % kProgressStep == 0) {
      options.progress(fmt::format("Issues: {} of {}", k + 1, listedIssues.size()));
    }
  }
  co_return issues;
}

}  // namespace

// `given` is set before anything can fail, and tells an empty text from a time that happens to
// equal `nowMs`.
Result<int64_t> ParseMoment(std::string_view text, int64_t nowMs, bool& given) {
  given = !text.empty();
  if (!given) return nowMs;
  auto at = json::ParseTime(text);
  if (!at) {
    return Fail(ErrorKind::InvalidArgument,
                fmt::format("Invalid at: {} is not an RFC 3339 time (2026-12-20T17:40:00Z)", text));
  }
  if (at->UnixMillis() > nowMs) {
    return Fail(ErrorKind::InvalidArgument, fmt::format("Invalid at: {} is in the future", text));
  }
  return at->UnixMillis();
}

// `options` is taken by value because the coroutine goes on using it across suspensions; `client`
// is a reference and must outlive the whole gathering.
boost::asio::awaitable<Result<SnapshotData>> Collect(rpc::Client& client, CollectOptions options) {
  SnapshotData data;
  data.workspace = options.workspace;
  data.at = json::Time::FromUnixMillis(options.atMs);
  data.redacted = options.redact;

  auto reading = readIssues(client, options);
  auto issues = co_await std::move(reading);
  if (!issues) co_return Fail(issues.error());
  data.issues = std::move(*issues);
  // Ready work and statistics are requested even if a rollback will replace them, as only the
  // history tells whether one is needed.
  rpc::ReadyArgs anyone;
  auto readying = client.Ready(anyone);
  auto ready = co_await std::move(readying);
  auto readyList = decodeData<types::IssueList>(ready, "ready work");
  if (!readyList) co_return Fail(readyList.error());
  auto counting = client.Stats();
  auto stats = co_await std::move(counting);
  auto decodedStats = decodeData<types::Statistics>(stats, "the statistics");
  if (!decodedStats) co_return Fail(decodedStats.error());
  data.stats = *decodedStats;
  // Read last, so that a change made during the earlier reads can show up as a row after the
  // moment and be rolled back, even when no moment was asked for.
  auto paging = readHistory(client, options);
  auto read = co_await std::move(paging);
  if (!read) co_return Fail(read.error());
  auto& history = *read;

  data.historyAvailable = history.has_value();
  if (!history && options.atGiven) {
    co_return Fail(ErrorKind::InvalidArgument,
                   "a snapshot of an earlier moment needs the tracker's history, which this "
                   "daemon does not keep");
  }
  if (history) data.history = std::move(*history);
  // The rows are sorted by time, so everything from the first later row onward is later too.
  auto after = std::ranges::find_if(data.history, [&](const rpc::HistoryEntry& row) {
    return row.changedAt.UnixMillis() > options.atMs;
  });
  if (after != data.history.end()) {
    data.issues = StateAt(data.issues, data.history, options.atMs);
    // Must follow StateAt, which undoes these very rows.
    data.history.erase(after, data.history.end());
    data.stats = CountStatistics(data.issues);
    // Copies the ids, since ReadyWork returns pointers into `data.issues`.
    for (const auto* issue : ReadyWork(data.issues)) data.readyIds.push_back(issue->id);
  } else if (*readyList) {
    for (const auto& issue : **readyList) data.readyIds.push_back(issue.id);
  }
  Redact(data.redacted, data.issues, data.history);
  co_return data;
}

}  // namespace vorlo::veyra::snapshot
