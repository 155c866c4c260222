// Live updates: the poller that asks the daemon for change events and the
// WebSocket hub that pushes each of them to every connected browser.
//
// Everything runs on the one io_context thread given to StartLiveUpdates;
// handleWebSocket must be awaited on that same thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "veyra/http.hpp"

namespace vorlo::veyra {

// Creates the broadcast queue and starts the broadcaster and the mutation
// poller on `io`. Call once at start-up, after daemonClient is set; the
// tasks run until the process ends.
void StartLiveUpdates(boost::asio::io_context& io);

// The "/ws" route: takes over a connection whose request was already read
// (and whose Host header was already checked), refuses a foreign Origin with
// 403, performs the WebSocket handshake and serves the browser until it
// leaves or is dropped. Returns when the connection is over.
boost::asio::awaitable<void> handleWebSocket(boost::beast::tcp_stream stream, HttpRequest req);

}  // namespace vorlo::veyra
