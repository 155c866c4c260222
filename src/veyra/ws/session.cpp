#include "veyra/ws/session.hpp"

#include <sys/socket.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include <cerrno>
#include <chrono>
#include <utility>

#include "veyra/ws/handshake_socket.hpp"
#include "veyra/ws/hub.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

WsFrame MessageQueue::pop_front() {
  WsFrame m = std::move(items_[head_++]);
  if (head_ == items_.size()) {
    clear();
  } else if (head_ >= 64 && head_ * 2 >= items_.size()) {
    // A writer that never catches up must not keep what it already sent.
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  return m;
}

void MessageQueue::clear() {
  items_.clear();
  head_ = 0;
}

WsSession::WsSession(beast::tcp_stream stream, Hub& hub, ConnectionTable::Slot slot)
    : socket_(stream.release_socket()),
      hub_(hub),
      slot_(std::move(slot)),
      reader_(hub.limits().maxIncoming, hub.limits().frames) {}

asio::awaitable<beast::error_code> WsSession::Accept(const HttpRequest& req) {
  // The library's stream only for the handshake: it is not kept, and with it
  // go its buffers. Its answer is kept and sent without its Server header.
  WsSocket wire(std::move(socket_));
  beast::error_code ec;
  {
    websocket::stream<WsSocket&> ws(wire);
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    auto [aec] = co_await ws.async_accept(req, as_tuple(use_awaitable));
    ec = aec;
  }
  auto sent = co_await wire.SendCaptured();
  socket_ = std::move(wire.next_layer());
  co_return ec ? ec : sent;
}

void WsSession::Start() {
  hub_.Join(*this);
  joined_ = true;
  waitReadable();
}

void WsSession::Deliver(const WsFrame& frame) {
  if (state_ == State::kOpen) send(frame);
}

int WsSession::BeginRound() {
  inRound_ = true;
  return socket_.native_handle();
}

void WsSession::send(const WsFrame& frame) {
  if (writing_ || inRound_) {
    outgoing_.push_back(frame);
    if (outgoing_.size() >= hub_.limits().maxQueued)
      Drop(fmt::format("outgoing queue full ({} messages waiting)", outgoing_.size()));
    return;
  }
  Sent(frame, SendNow(socket_.native_handle(), *frame));
}

void WsSession::Sent(const WsFrame& frame, SendOutcome outcome) {
  if (inRound_) {
    inRound_ = false;
    if (state_ == State::kClosed) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      return;
    }
  }
  if (outcome.sent == static_cast<ssize_t>(frame->size())) {
    if (!outgoing_.empty()) {
      // Queued while the round was out.
      current_ = outgoing_.pop_front();
      sent_ = 0;
      writing_ = true;
      asio::co_spawn(socket_.get_executor(), writeQueued(shared_from_this()), asio::detached);
      return;
    }
    frameSent();
    return;
  }
  if (outcome.sent < 0 && outcome.error != EAGAIN && outcome.error != EWOULDBLOCK) {
    writeFailed(
        boost::system::error_code(outcome.error, boost::system::system_category()).message());
    return;
  }
  // The socket is full: the rest of this frame goes first, then the queue.
  current_ = frame;
  sent_ = outcome.sent > 0 ? static_cast<size_t>(outcome.sent) : 0;
  writing_ = true;
  asio::co_spawn(socket_.get_executor(), writeQueued(shared_from_this()), asio::detached);
}

// Everything queued is out. When that ended with our close frame, the
// sending side is done.
void WsSession::frameSent() {
  if (state_ != State::kClosing || writing_) return;
  state_ = State::kDraining;
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void WsSession::Tick(const WsFrame& ping) {
  if (state_ != State::kOpen) return;
  if (unanswered_ >= 2) {
    hub_.log().Out("WebSocket client closed: no answer to two pings");
    finish();
    return;
  }
  ++unanswered_;
  send(ping);
}

void WsSession::Drop(std::string_view reason) {
  if (state_ == State::kClosed) return;
  hub_.log().Err(fmt::format("Error writing to WebSocket client: {}", reason));
  finish();
}

// Once the close is under way the browser is leaving anyway: no error line.
void WsSession::writeFailed(std::string_view reason) {
  if (state_ == State::kOpen) {
    Drop(reason);
  } else {
    finish();
  }
}

// Answers a close or a fault: what is already on its way (part of a frame)
// is finished, what waits behind it is not sent.
void WsSession::Close(uint16_t status) {
  if (state_ == State::kOpen) startClose(status);
}

void WsSession::startClose(uint16_t status) {
  leaveHub();
  outgoing_.clear();
  state_ = State::kClosing;
  send(EncodeClose(status));
}

void WsSession::leaveHub() {
  if (!joined_) return;
  joined_ = false;
  hub_.Leave(*this);
  hub_.log().Out(fmt::format("WebSocket client disconnected (total: {})", hub_.wsClients().size()));
}

// The connection is over: leave the hub (once) and close the socket, which
// ends whatever still waits on it.
void WsSession::finish() {
  if (state_ == State::kClosed) return;
  state_ = State::kClosed;
  outgoing_.clear();
  leaveHub();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  // A send of the round still holds the descriptor; Sent closes it.
  if (!inRound_) socket_.close(ignored);
}

void WsSession::waitReadable() {
  socket_.async_wait(
      asio::ip::tcp::socket::wait_read,
      [self = shared_from_this()](const boost::system::error_code& ec) { self->onReadable(ec); });
}

void WsSession::onReadable(const boost::system::error_code& ec) {
  if (state_ == State::kClosed) return;
  if (ec) {
    finish();
    return;
  }
  // What arrives is checked and thrown away, so every session reads into
  // the same area; it is used only within this call.
  static char scratch[16 * 1024];
  // A few reads per turn, so that one busy browser cannot hold up the rest.
  for (int i = 0; i < 4; ++i) {
    ssize_t n = ::recv(socket_.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      unanswered_ = 0;
      if (!consume(std::span<char>(scratch, static_cast<size_t>(n)))) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    finish();  // the browser hung up, or the connection failed
    return;
  }
  waitReadable();
}

// False when the session closed meanwhile.
bool WsSession::consume(std::span<char> data) {
  while (!data.empty() && state_ == State::kOpen) {
    WsInput in = reader_.Read(data);
    switch (in.kind) {
      case WsInput::kNeedMore:
        break;
      case WsInput::kPing:
        send(EncodeFrame(WsOpcode::kPong, in.payload));
        break;
      case WsInput::kClose:
      case WsInput::kFault:
        startClose(in.status);
        break;
    }
  }
  return state_ != State::kClosed;
}

// Sends the rest of the current frame, then the queue in order, each frame
// bounded by the write deadline, and ends when the queue is empty.
asio::awaitable<void> WsSession::writeQueued(std::shared_ptr<WsSession> self) {
  const auto timeout = self->hub_.limits().writeTimeout;
  asio::steady_timer deadline(self->socket_.get_executor());
  for (;;) {
    uint64_t write = ++self->writeCount_;
    deadline.expires_after(timeout);
    deadline.async_wait([weak = self->weak_from_this(), write,
                         timeout](const boost::system::error_code& ec) {
      auto s = weak.lock();
      // A timer that fired just as its write finished must not drop a
      // healthy session.
      if (ec || !s || s->finishedCount_ == write) return;
      s->writeFailed(fmt::format("write timed out after {}",
                                 std::chrono::duration_cast<std::chrono::milliseconds>(timeout)));
    });
    const std::string& frame = *self->current_;
    auto [ec, n] = co_await asio::async_write(
        self->socket_, asio::buffer(frame.data() + self->sent_, frame.size() - self->sent_),
        as_tuple(use_awaitable));
    self->finishedCount_ = write;
    deadline.cancel();
    if (self->state_ == State::kClosed) break;
    if (ec) {
      self->writeFailed(ec.message());
      break;
    }
    if (self->outgoing_.empty()) {
      self->writing_ = false;
      self->current_.reset();
      self->frameSent();
      co_return;
    }
    self->current_ = self->outgoing_.pop_front();
    self->sent_ = 0;
  }
  self->writing_ = false;
  self->current_.reset();
}

}  // namespace vorlo::veyra
