// The transport under a WebSocket session: the TCP socket, plus two things
// the library does not offer.
//
// - It follows the frames the browser sends. The library reads the empty
//   frames of a fragmented message without ever returning to its caller, so
//   a message of endless empty continuation frames would keep the session
//   busy for ever; here such a message fails the read once it has more
//   frames than allowed (close status 1009) or lasts too long (1008).
// - During the handshake it keeps what the library writes instead of
//   sending it, so that the answer goes out without the library's Server
//   header (which the library adds after every decorator).
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlo::veyra {

struct FrameLimits {
  std::size_t maxFragments = 1024;  // frames of one fragmented message
  std::chrono::steady_clock::duration maxMessageTime = std::chrono::seconds(30);
};

// Follows the frame headers in the bytes a client sends (payloads are
// skipped, never looked at).
class FrameWatch {
 public:
  explicit FrameWatch(FrameLimits limits) : limits_(limits) {}
  // Takes the next bytes received; returns the close status the connection
  // must fail with (0 while within the limits).
  uint16_t Follow(const unsigned char* data, std::size_t size);

 private:
  void frameDone();

  FrameLimits limits_;
  unsigned char header_[14] = {};
  std::size_t have_ = 0;  // header bytes so far
  std::size_t need_ = 2;  // header bytes of this frame, once known
  uint64_t payloadLeft_ = 0;
  bool inMessage_ = false;  // a fragmented message has begun and not ended
  std::size_t fragments_ = 0;
  std::chrono::steady_clock::time_point messageStart_;
  uint16_t status_ = 0;
};

class WsSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;

  WsSocket(socket_type socket, FrameLimits limits) : socket_(std::move(socket)), watch_(limits) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& next_layer() noexcept { return socket_; }
  socket_type& socket() noexcept { return socket_; }
  void shutdown(socket_type::shutdown_type what, boost::system::error_code& ec) {
    socket_.shutdown(what, ec);
  }
  void close(boost::system::error_code& ec) { socket_.close(ec); }

  // The close status the frame limits tripped with, or 0.
  uint16_t tripped() const { return tripped_; }
  // Sends a close frame with `status` if the socket takes it at once; for a
  // connection about to be closed.
  void SendCloseNow(uint16_t status);

  // From now on, writes are kept instead of sent.
  void CaptureWrites() { captured_.emplace(); }
  // Sends what was kept, without its Server header lines, and writes
  // directly again.
  boost::asio::awaitable<boost::system::error_code> SendCaptured();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, socket_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& b) {
          if (!captured_) {
            socket_.async_write_some(b, std::move(handler));
            return;
          }
          std::size_t n = 0;
          for (auto it = boost::asio::buffer_sequence_begin(b);
               it != boost::asio::buffer_sequence_end(b); ++it) {
            boost::asio::const_buffer piece(*it);
            captured_->append(static_cast<const char*>(piece.data()), piece.size());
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
  template <class MutableBuffers>
  struct ReadOp {
    WsSocket& self;
    MutableBuffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& op, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        self.socket_.async_read_some(buffers, std::move(op));
        return;
      }
      if (!ec) ec = self.follow(buffers, n);
      op.complete(ec, n);
    }
  };

  template <class MutableBuffers>
  boost::system::error_code follow(const MutableBuffers& buffers, std::size_t n) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         n > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer piece(*it);
      std::size_t take = std::min(n, piece.size());
      n -= take;
      if (uint16_t status = watch_.Follow(static_cast<const unsigned char*>(piece.data()), take)) {
        tripped_ = status;
        return boost::asio::error::make_error_code(boost::asio::error::message_size);
      }
    }
    return {};
  }

  socket_type socket_;
  FrameWatch watch_;
  uint16_t tripped_ = 0;
  std::optional<std::string> captured_;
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
