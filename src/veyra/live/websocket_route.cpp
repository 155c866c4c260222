#include "veyra/live/websocket_route.hpp"

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>
#include <string_view>
#include <utility>

#include "veyra/live/ws_session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

// The authority of an origin URL ("https://host:port/path" → "host:port"),
// without user information; empty when there is none. Split by hand:
// Boost.URL 1.81 reads "http://localhost:8080.evil.example" as the
// authority "localhost:8080" followed by a path, which would let that
// origin in.
std::string_view originHost(std::string_view origin) {
  auto scheme = origin.find("://");
  if (scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  } else if (origin.starts_with("//")) {
    origin.remove_prefix(2);
  } else {
    return {};
  }
  origin = origin.substr(0, origin.find_first_of("/?#"));
  if (auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  return origin;
}

bool originAllowed(const HttpRequest& req) {
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return true;
  return beast::iequals(originHost(origin->value()), req[http::field::host]);
}

asio::awaitable<void> refuseForbidden(beast::tcp_stream& stream, const HttpRequest& req,
                                      const HubLimits& limits) {
  HttpResponse res{http::status::forbidden, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::sec_websocket_version, "13");
  res.keep_alive(false);
  res.body() = "Forbidden\n";
  res.prepare_payload();
  stream.expires_after(limits.writeTimeout);
  co_await http::async_write(stream, res, as_tuple(use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> handleWebSocket(Hub& hub, beast::tcp_stream stream, HttpRequest req) {
  // A request that is no upgrade at all gets the handshake's own 400 below,
  // whatever its origin.
  if (websocket::is_upgrade(req) && !originAllowed(req)) {
    co_await refuseForbidden(stream, req, hub.limits());
    hub.log().Err("Error upgrading to WebSocket: request origin not allowed");
    co_return;
  }

  if (hub.limits().sendBuffer > 0) {
    beast::error_code ignored;
    stream.socket().set_option(asio::socket_base::send_buffer_size(hub.limits().sendBuffer),
                               ignored);
  }
  auto session = std::make_shared<WsSession>(std::move(stream), hub);
  if (auto ec = co_await session->Accept(req)) {
    hub.log().Err(fmt::format("Error upgrading to WebSocket: {}", ec.message()));
    co_return;
  }
  // From here the session serves itself, so that neither this frame nor the
  // request stays alive for the life of the connection.
  session->Start();
  hub.log().Out(fmt::format("WebSocket client connected (total: {})", hub.wsClients().size()));
}

}  // namespace vorlo::veyra
