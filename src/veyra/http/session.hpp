// One HTTP/1.1 connection: reads requests within the size limits, checks
// the Host, routes, writes the responses, and keeps the connection alive
// until the peer closes it, a request is refused as malformed, or an
// upgrade route takes the stream over.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "veyra/http/route_table.hpp"

namespace vorlo::veyra {

inline constexpr size_t kMaxHeaderBytes = 8 * 1024;     // request line and fields: 431 beyond
inline constexpr uint64_t kMaxBodyBytes = 1024 * 1024;  // ignored bodies: 413 beyond

struct ServerState {
  std::string listenHost;  // the host option, for the Host allowlist
  std::shared_ptr<const RouteTable> routes;
};

boost::asio::awaitable<void> RunHttpSession(boost::beast::tcp_stream stream,
                                            std::shared_ptr<const ServerState> state);

}  // namespace vorlo::veyra
