// `vx daemon` in the background, --stop and --status: the side of the
// daemon that runs in the short-lived CLI process.
#pragma once

#include <chrono>
#include <string>

#include "core/error.hpp"
#include "rpc/wire.hpp"

namespace vorlo::vx {

// One health exchange on `socketPath` with plain blocking I/O; the reply
// (its status "healthy", ..., and the error) or why there was none.
Result<rpc::HealthResponse> ProbeHealth(const std::string& socketPath,
                                        std::chrono::milliseconds timeout);

// Starts `vx daemon --foreground` detached (own session, output to the log
// file), waits until it answers health and returns its socket path. A
// daemon that answers "unhealthy" is stopped again, and its error is the
// failure.
Result<std::string> StartDaemonInBackground(const std::string& dbPath, const std::string& socket);

// Sends SIGTERM to the daemon of `dbPath` and waits until it is gone;
// returns its pid.
Result<int> StopDaemon(const std::string& dbPath);

}  // namespace vorlo::vx
