// The daemon's request handling, free of I/O: one request line in, one
// reply line out. The daemon owns the sockets; this owns the meaning.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/wire.hpp"
#include "storage/sqlite/store.hpp"

namespace vorlo::vx {

// How long a health request may spend checking the database's pages: the
// whole of one of up to 64 MiB (Store::Check), the rows of a larger one as
// far as this goes.
inline constexpr std::chrono::milliseconds kHealthCheckBudget{250};

struct ConnectionCounts {
  int32_t active = 0;
  int64_t max = 0;
};

class Operations {
 public:
  // `dbPath` is the database the daemon serves, as requests' expected_db
  // is compared against it (both canonicalised).
  Operations(storage::sqlite::Store& store, std::string dbPath);

  // Handles one request line (without its line feed) and returns the reply
  // line, line feed included. Never fails: every problem becomes a reply
  // with success false.
  std::string Handle(std::string_view line, const ConnectionCounts& counts);

  // A reply to be written out: `text`, then, for a listing, the pieces of
  // `listing` and kListingEnd. The listing's issues are read before Handle
  // returns; only their text is written while the reply goes out.
  struct Reply {
    std::string text;
    std::unique_ptr<storage::sqlite::JsonListing> listing;
  };
  static constexpr std::string_view kListingEnd = "}\n";
  // The same into `out` (its text cleared first), so that a connection can
  // reuse one buffer across replies.
  void Handle(std::string_view line, const ConnectionCounts& counts, Reply& out);

  // A reply with success false and `error`, line feed included.
  static std::string ErrorReply(std::string_view error);

 private:
  storage::sqlite::Store& store_;
  std::string dbPath_;
  std::string canonicalDb_;
  std::chrono::steady_clock::time_point started_;
};

// The store's filter for the arguments of a listing, shared by the daemon's
// "list" and "ready" and the CLI's `list` and `ready`. Fails on a time that
// is not RFC 3339 text and on an unknown sort policy.
Result<storage::sqlite::IssueFilter> ListFilter(const rpc::ListArgs& args);
Result<storage::sqlite::IssueFilter> ReadyFilter(const rpc::ReadyArgs& args);

// A stored history row as the daemon's "history" and `vx history --json`
// write it.
rpc::HistoryEntry WireHistoryEntry(storage::sqlite::HistoryEntry&& entry);

// Whether a client of version `client` can talk to this daemon: same major
// version, or no version given.
bool IsCompatibleVersion(std::string_view client, std::string_view daemon);

// Resident memory of this process in MiB, from /proc/self/statm.
uint64_t ResidentMemoryMb();

}  // namespace vorlo::vx
