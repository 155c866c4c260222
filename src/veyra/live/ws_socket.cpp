/*
 * Follows WebSocket framing through a stream of bytes and sets a close status once a message has
 * too many fragments or takes too long. It also writes straight to the underlying socket in two
 * cases: a small close frame, and the captured handshake reply after its Server lines have been
 * taken out.
 */
#include "veyra/live/ws_socket.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <charconv>

namespace vorlo::veyra {

namespace asio = boost::asio;

// A chunk may end anywhere, even inside a header, because the position is kept in members between
// calls. Payload bytes are counted off, not stored. Once a status is set, further bytes are
// ignored and the same status comes back.
uint16_t FrameWatch::Follow(const unsigned char* data, std::size_t size) {
  while (size > 0 && status_ == 0) {
    if (payloadLeft_ > 0) {
      auto skip = static_cast<std::size_t>(std::min<uint64_t>(payloadLeft_, size));
      payloadLeft_ -= skip;
      data += skip;
      size -= skip;
      continue;
    }
    header_[have_++] = *data++;
    --size;
    if (have_ == 2) {
      unsigned len = header_[1] & 0x7f;
      // The second byte tells how long the header is: 0x85 (masked, length 5) needs 2 + 0 + 4 = 6
      // bytes, and 0xFE (masked, 16-bit length) needs 2 + 2 + 4 = 8.
      need_ = 2 + (len == 126 ? 2 : len == 127 ? 8 : 0) + ((header_[1] & 0x80) != 0 ? 4 : 0);
    }
    if (have_ == need_) frameDone();
  }
  return status_;
}

void FrameWatch::frameDone() {
  const bool fin = (header_[0] & 0x80) != 0;
  const unsigned opcode = header_[0] & 0x0f;
  uint64_t len = header_[1] & 0x7f;
  if (len >= 126) {
    std::size_t bytes = len == 126 ? 2 : 8;
    len = 0;
    // The extended length is big-endian: bytes 0x01 0x00 give 256.
    for (std::size_t i = 0; i < bytes; ++i) len = (len << 8) | header_[2 + i];
  }
  payloadLeft_ = len;
  have_ = 0;
  need_ = 2;

  if (opcode >= 8) return;  // control frames may come between fragments
  if (opcode != 0) {
    // A new data message; the library refuses one inside another.
    inMessage_ = !fin;
    fragments_ = 1;
    // The clock is read only for a message that continues in further frames.
    if (inMessage_) messageStart_ = std::chrono::steady_clock::now();
    return;
  }
  if (!inMessage_) return;
  ++fragments_;
  // The first frame counts too: with maxFragments at 3, the fourth frame trips the limit. The time
  // limit is checked only here, when a continuation header completes, so a stalled message trips
  // nothing until its next frame.
  if (fragments_ > limits_.maxFragments) {
    status_ = 1009;
  } else if (std::chrono::steady_clock::now() - messageStart_ > limits_.maxMessageTime) {
    status_ = 1008;
  }
  if (fin) inMessage_ = false;
}

// The status goes out high byte first: 1009 becomes 3, 241. The send does not block and its result
// is dropped, so the frame is a best effort.
void WsSocket::SendCloseNow(uint16_t status) {
  const unsigned char frame[4] = {0x88, 2, static_cast<unsigned char>(status >> 8),
                                  static_cast<unsigned char>(status & 0xff)};
  [[maybe_unused]] auto sent =
      ::send(socket_.native_handle(), frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
}

asio::awaitable<boost::system::error_code> WsSocket::SendCaptured() {
  // The reply is held in the coroutine's frame, which keeps the buffer valid until the write ends.
  std::string reply = WithoutServerField(captured_.value_or(""));
  captured_.reset();
  auto [ec, n] =
      co_await asio::async_write(socket_, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Beast finds this overload by argument-dependent lookup when it closes a stream over WsSocket; it
// passes the work on to the overload for the inner socket.
void teardown(boost::beast::role_type role, WsSocket& socket, boost::system::error_code& ec) {
  boost::beast::websocket::teardown(role, socket.socket(), ec);
}

// Handles several replies back to back. Each body is copied by its Content-Length, so text in it
// that looks like a Server field stays untouched.
std::string WithoutServerField(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  while (!wire.empty()) {
    auto headEnd = wire.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) {
      out.append(wire);
      break;
    }
    // Keeping the last field's line break means that each line in the loop below ends in one, so
    // find always succeeds.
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
        // A value of spaces alone becomes empty, and bodyLength then stays 0.
        value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
        std::from_chars(value.data(), value.data() + value.size(), bodyLength);
      }
      out.append(line);
      out.append("\r\n");
    }
    out.append("\r\n");
    std::string_view body = wire.substr(0, std::min(bodyLength, wire.size()));
    out.append(body);
    wire.remove_prefix(body.size());
  }
  return out;
}

}  // namespace vorlo::veyra
