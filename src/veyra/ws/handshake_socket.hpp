// The transport under the WebSocket handshake: the TCP socket, keeping what
// the library writes instead of sending it, so that the answer (101, or the
// 400/426 of a refused upgrade) goes out without the library's Server
// header, which it adds after every decorator. The handshake is all the
// library does on a connection (ws_session.hpp).
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlo::veyra {

class WsSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;

  explicit WsSocket(socket_type socket) : socket_(std::move(socket)) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& next_layer() noexcept { return socket_; }
  socket_type& socket() noexcept { return socket_; }

  // Sends what the library wrote, without its Server header lines.
  boost::asio::awaitable<boost::system::error_code> SendCaptured();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          std::size_t n = 0;
          for (auto it = boost::asio::buffer_sequence_begin(b);
               it != boost::asio::buffer_sequence_end(b); ++it) {
            boost::asio::const_buffer piece(*it);
            captured_.append(static_cast<const char*>(piece.data()), piece.size());
            n += piece.size();
          }
          auto ex = boost::asio::get_associated_executor(handler, socket_.get_executor());
          boost::asio::post(ex, [h = std::move(handler), n]() mutable {
            std::move(h)(boost::system::error_code{}, n);
          });
        },
        token, buffers);
  }

 private:
  socket_type socket_;
  std::string captured_;
};

// The library tears a WebSocket down through these (found by argument-
// dependent lookup): the TCP socket's own.
void teardown(boost::beast::role_type role, WsSocket& socket, boost::system::error_code& ec);

template <class Handler>
void async_teardown(boost::beast::role_type role, WsSocket& socket, Handler&& handler) {
  boost::beast::websocket::async_teardown(role, socket.socket(), std::forward<Handler>(handler));
}

// `wire` (one or more HTTP responses) without the header lines named Server.
std::string WithoutServerField(std::string_view wire);

}  // namespace vorlo::veyra
