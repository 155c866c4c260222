// The listener: binds the dashboard's address and runs one session task per
// accepted connection. When descriptors run short (accepting fails for lack
// of them, or the open connections reach the limit) it first closes the
// longest-idle keep-alive connections, so that new clients are served; when
// there is nothing to reclaim it backs off instead of spinning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "veyra/http/auth_gate.hpp"
#include "veyra/http/route_table.hpp"
#include "veyra/http/server_state.hpp"

namespace boost::asio {
class io_context;
}

namespace vorlo::veyra {

struct ServerOptions {
  ServerLimits limits;
  // The server's own error lines (accept failures, failed handlers); when
  // empty, written to standard error as they come.
  ServerLog logError;
  // Host names accepted besides the loopback ones and the listen host
  // (host_check.hpp).
  std::vector<std::string> hostNames{};
  // The token gate in front of every route (auth_gate.hpp); none on a
  // dashboard that only this machine reaches.
  std::optional<AccessGate> access{};
};

// Binds "<host>:<port>" (an empty host listens on every interface) and
// starts accepting on `io`; connections are served on `io` until the
// process ends. Returns the bind or listen failure ("listen tcp ..."), which
// names the port as it was given.
Result<void> StartServer(boost::asio::io_context& io, std::string_view host, int64_t port,
                         std::shared_ptr<const RouteTable> routes, ServerOptions options = {});

}  // namespace vorlo::veyra
