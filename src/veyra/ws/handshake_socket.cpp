/*
 * Sends the captured handshake reply with its Server field taken out, and forwards Beast's
 * teardown to the underlying socket. SendCaptured passes the captured text through
 * WithoutServerField and writes the result. The filter walks the text one message at a time, head
 * then body, and copies the rest of it through.
 */
#include "veyra/ws/handshake_socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <charconv>

namespace vorlo::veyra {

namespace asio = boost::asio;

asio::awaitable<boost::system::error_code> WsSocket::SendCaptured() {
  std::string reply = WithoutServerField(captured_);
  // Emptied before the write suspends; the bytes being sent belong to reply, which lives in the
  // coroutine frame until the write ends.
  captured_.clear();
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

void teardown(boost::beast::role_type role, WsSocket& socket, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.socket(), ec);
}

std::string WithoutServerField(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  while (!wire.empty()) {
    auto headEnd = wire.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
      out.append(wire);
      break;
    }
    // Keeps the line end of the last field, so that the search for "\r\n" below succeeds for every
    // line.
    std::string_view head = wire.substr(0, headEnd + 2);
    wire.remove_prefix(headEnd + 4);
    std::size_t bodyLength = 0;
    while (!head.empty()) {
      auto eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head.remove_prefix(eol + 2);
      std::string_view name = line.substr(0, line.find(':'));
      if (boost::beast::iequals(name, "server")) continue;
      if (boost::beast::iequals(name, "content-length")) {
        std::string_view value = line.substr(name.size() + 1);
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        std::from_chars(value.data(), value.data() + value.size(), bodyLength);
      }
      out.append(line);
      out.append("\r\n");
    }
    out.append("\r\n");
    // Copied by its declared length, so a blank line inside the body is not taken for the end of a
    // head; a body cut short is copied as far as it goes.
    std::string_view body = wire.substr(0, std::min(bodyLength, wire.size()));
    out.append(body);
    wire.remove_prefix(body.size());
  }
  return out;
}

}  // namespace vorlo::veyra
