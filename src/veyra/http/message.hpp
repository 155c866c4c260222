// The HTTP message types shared by the server, the routes and the handlers,
// and the two shapes of route handler.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>

#include "veyra/http/connection_table.hpp"
#include "veyra/http/request_target.hpp"
#include "veyra/http/response_body.hpp"

namespace vorlo::veyra {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
// Its body is a string, or bytes shared with other responses (response_body.hpp).
using HttpResponse = boost::beast::http::response<ResponseBodyType>;

// A request as a handler sees it: the message and its target, parsed once by
// the session before routing.
struct RouteRequest {
  const HttpRequest& message;
  const RequestTarget& target;
  // True once the client has gone (hung up while its answer was pending).
  std::function<bool()> clientGone = {};
};

// Answers one request; the server writes the response.
using Handler = std::function<boost::asio::awaitable<HttpResponse>(const RouteRequest&)>;
// Takes over the connection after the request was read (the WebSocket
// upgrade), with its slot in the connection table, which it keeps for as
// long as it serves the connection; the server does nothing more with it.
using UpgradeHandler = std::function<boost::asio::awaitable<void>(
    boost::beast::tcp_stream, HttpRequest, ConnectionTable::Slot)>;

}  // namespace vorlo::veyra
