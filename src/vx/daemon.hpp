// The tracker daemon in the foreground: listens on a Unix-domain socket
// and answers one JSON request line with one JSON reply line, on any
// number of connections (up to a maximum), on one thread. A connection
// with no exchange for the idle time-out is closed, so that idle clients
// cannot hold every place; so is one whose reply has made no progress for
// the write time-out (its client does not read). With every place taken, a
// new client takes the place of the longest-stalled reply; failing that it
// is told "too many connections" before it is let go.
//
// Start-up refuses a second daemon for the same database (a lock on the
// pid file) and a live socket at the same path; a socket file left by a
// dead daemon is replaced. SIGTERM and SIGINT stop it cleanly: the
// exchange in flight is finished, the socket and pid file are removed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace vorlo::vx {

inline constexpr size_t kMaxRequestLine = 1 << 20;
inline constexpr int kMaxConnections = 100;
// veyra's poller speaks every 2 s; a minute of silence is a client gone.
inline constexpr std::chrono::milliseconds kIdleTimeout = std::chrono::seconds(60);
// veyra reads replies as they come; ten seconds without a byte taken is a
// client that stopped reading.
inline constexpr std::chrono::milliseconds kWriteTimeout = std::chrono::seconds(10);
// A stalled reply this old gives its place to a new client when all are taken.
inline constexpr std::chrono::milliseconds kStalledEvictable = std::chrono::milliseconds(250);

struct DaemonOptions {
  std::string dbPath;      // absolute
  std::string socketPath;  // empty: derived from dbPath
  int maxConnections = kMaxConnections;
  std::chrono::milliseconds idleTimeout = kIdleTimeout;
  std::chrono::milliseconds writeTimeout = kWriteTimeout;
};

// The pid and log files kept beside the database.
std::string PidFilePath(const std::string& dbPath);
std::string LogFilePath(const std::string& dbPath);

// The socket path: `socket` if given, else derived from the database path.
std::string ResolveSocketPath(const std::string& dbPath, const std::string& socket);

// Runs until SIGTERM or SIGINT. Errors are start-up failures.
Result<void> RunDaemon(const DaemonOptions& options);

}  // namespace vorlo::vx
