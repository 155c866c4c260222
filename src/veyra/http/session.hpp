// One HTTP/1.1 connection: reads requests within the size limits and the
// header deadline, checks the Host and (on a shared dashboard) the
// credentials, routes, writes the responses within the write deadline, and
// keeps the connection alive until the peer closes it, a request is refused
// as malformed, the idle connection is reclaimed, or an upgrade route takes
// the stream over.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "veyra/http/server_state.hpp"

namespace vorlo::veyra {

inline constexpr size_t kMaxHeaderBytes = 8 * 1024;     // request line and fields: 431 beyond
inline constexpr uint64_t kMaxBodyBytes = 1024 * 1024;  // ignored bodies: 413 beyond

// `slot` counts the connection in state->connections until it ends.
boost::asio::awaitable<void> RunHttpSession(boost::beast::tcp_stream stream,
                                            std::shared_ptr<ServerState> state,
                                            ConnectionTable::Slot slot);

}  // namespace vorlo::veyra
