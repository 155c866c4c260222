// The "/ws" route: takes over a connection whose request was already read
// (and whose Host header was already checked), refuses a foreign Origin with
// 403, performs the WebSocket handshake, joins the browser to the hub and
// serves it until it leaves or is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "veyra/http/message.hpp"
#include "veyra/live/hub.hpp"

namespace vorlo::veyra {

// Runs on the hub's thread; returns when the connection is over.
boost::asio::awaitable<void> handleWebSocket(Hub& hub, boost::beast::tcp_stream stream,
                                             HttpRequest req);

}  // namespace vorlo::veyra
