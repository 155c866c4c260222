/*
 * Puts an upgrade request through a fixed order of checks and ends by either refusing it over
 * plain HTTP or handing its connection to a session. Each refusal is written on the stream while
 * this coroutine still owns it. A request that is no upgrade skips the checks and fails in the
 * session's handshake instead.
 */
#include "veyra/ws/route.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>
#include <string_view>
#include <utility>

#include "veyra/http/origin_check.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/ws/session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

// The write's result is dropped because the connection ends either way. The deadline keeps a
// client that does not read from holding the coroutine.
asio::awaitable<void> refuse(beast::tcp_stream& stream, const HttpRequest& req,
                             const HubLimits& limits, HttpResponse res) {
  res.version(req.version());
  res.keep_alive(false);
  res.prepare_payload();
  stream.expires_after(limits.writeTimeout);
  co_await http::async_write(stream, res, as_tuple(use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> handleWebSocket(Hub& hub, beast::tcp_stream stream, HttpRequest req,
                                      ConnectionTable::Slot slot) {
  // A request that is no upgrade at all gets the handshake's own 400 below,
  // whatever its origin.
  if (websocket::is_upgrade(req) && FromForeignSite(req)) {
    HttpResponse res = PlainError(http::status::forbidden, "Forbidden");
    res.set(http::field::sec_websocket_version, "13");
    co_await refuse(stream, req, hub.limits(), std::move(res));
    hub.log().Err("Error upgrading to WebSocket: request origin not allowed");
    co_return;
  }
  if (websocket::is_upgrade(req) && !hub.suspended().empty()) {
    co_await refuse(stream, req, hub.limits(),
                    PlainError(http::status::service_unavailable,
                               "503 Service Unavailable: " + hub.suspended()));
    co_return;
  }
  // With a share of 100, an upgrade passes while 99 sessions are joined and is refused at 100.
  if (websocket::is_upgrade(req) &&
      hub.wsClients().size() >= hub.SessionShare(slot.WebSocketCap())) {
    co_await refuse(stream, req, hub.limits(),
                    PlainError(http::status::service_unavailable,
                               "503 Service Unavailable: too many WebSocket clients"));
    hub.log().Err("Error upgrading to WebSocket: too many WebSocket clients");
    co_return;
  }
  // Comes last because it changes the slot: an upgrade refused above is never counted.
  if (websocket::is_upgrade(req) && !slot.CountAsWebSocket()) {
    co_await refuse(stream, req, hub.limits(),
                    PlainError(http::status::service_unavailable,
                               "503 Service Unavailable: too many WebSocket clients"));
    hub.log().Err("Error upgrading to WebSocket: too many WebSocket clients");
    co_return;
  }

  // Has to happen before the stream is moved into the session. A failure is ignored and the
  // connection goes on.
  if (hub.limits().sendBuffer > 0) {
    beast::error_code ignored;
    stream.socket().set_option(asio::socket_base::send_buffer_size(hub.limits().sendBuffer),
                               ignored);
  }
  // Shared ownership is required, since the session's pending waits hold it through
  // shared_from_this. Stream and slot are moved from here on, so refuse can no longer be used.
  auto session = std::make_shared<WsSession>(std::move(stream), hub, std::move(slot));
  // On failure the session has not joined the hub and nothing else holds it, so it ends with this
  // coroutine.
  if (auto ec = co_await session->Accept(req)) {
    hub.log().Err(fmt::format("Error upgrading to WebSocket: {}", ec.message()));
    co_return;
  }
  // From here the session serves itself, so that neither this frame nor the
  // request stays alive for the life of the connection.
  session->Start();
  // Start has already joined the session, so the total includes it.
  hub.log().Out(fmt::format("WebSocket client connected (total: {})", hub.wsClients().size()));
}

}  // namespace vorlo::veyra
