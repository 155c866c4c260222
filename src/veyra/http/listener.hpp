// The listener: binds the dashboard's address and runs one session task per
// accepted connection, backing off while accepting fails (typically for lack
// of descriptors) instead of spinning.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "veyra/http/route_table.hpp"

namespace boost::asio {
class io_context;
}

namespace vorlo::veyra {

// Binds "<host>:<port>" (an empty host listens on every interface) and
// starts accepting on `io`; connections are served on `io` until the
// process ends. Returns the bind or listen failure ("listen tcp ...").
Result<void> StartServer(boost::asio::io_context& io, std::string_view host, int port,
                         std::shared_ptr<const RouteTable> routes);

}  // namespace vorlo::veyra
