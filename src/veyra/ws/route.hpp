// The "/ws" route: takes over a connection whose request was already read
// (and whose Host header was already checked), refuses a foreign Origin with
// 403, performs the WebSocket handshake and joins the browser to the hub,
// whose session then serves it until it leaves or is dropped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "veyra/http/message.hpp"
#include "veyra/ws/hub.hpp"

namespace vorlo::veyra {

// Runs on the hub's thread; returns once the session serves itself (or the
// handshake failed). The session keeps `slot`, counted as a WebSocket: at
// the table's cap the upgrade is refused with 503 "503 Service
// Unavailable: too many WebSocket clients", so that HTTP keeps its room, and
// so it is beyond the hub's share of them; a suspended hub refuses it with
// 503 and its reason.
boost::asio::awaitable<void> handleWebSocket(Hub& hub, boost::beast::tcp_stream stream,
                                             HttpRequest req, ConnectionTable::Slot slot = {});

}  // namespace vorlo::veyra
