// What a snapshot holds, and how it is gathered from the daemon: the
// issues (with their comments), ready work, statistics and the history up
// to the snapshot's moment. A moment before the latest change is rolled
// back to (rollback.hpp), so nothing later than it is in the file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/time.hpp"
#include "rpc/client.hpp"
#include "rpc/wire.hpp"
#include "types/issue.hpp"

namespace vorlo::veyra::snapshot {

struct SnapshotData {
  std::string workspace;  // the project's name (its path stays on this machine)
  json::Time at;          // the moment shown, in UTC milliseconds
  std::vector<std::string> redacted;
  bool historyAvailable = false;
  types::Statistics stats;
  std::vector<types::Issue> issues;  // in the daemon's list order, with comments
  std::vector<std::string> readyIds;
  std::vector<rpc::HistoryEntry> history;  // oldest first, none after `at`
};

struct CollectOptions {
  std::string workspace;
  int64_t atMs = 0;
  // Whether the moment was asked for: it then needs the history.
  bool atGiven = false;
  std::vector<std::string> redact;  // names ParseRedact accepted
  // Told of progress on large workspaces, one line at a time.
  std::function<void(std::string_view)> progress;
};

// The exchanges a snapshot makes, one at a time: "list", one "show" per
// issue (the list has no comments), "ready", "stats" and "history" page by
// page. A daemon without history gives a snapshot without it, unless the
// moment was asked for.
boost::asio::awaitable<Result<SnapshotData>> Collect(rpc::Client& client, CollectOptions options);

// The moment a snapshot was asked for, as -at and ?at= give it: RFC 3339
// text, empty for now. Fails for text that is not a time, and for a time
// after `nowMs`.
Result<int64_t> ParseMoment(std::string_view text, int64_t nowMs, bool& given);

}  // namespace vorlo::veyra::snapshot
