#include "veyra/live/ws_session.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <utility>

#include "veyra/live/hub.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

WsMessage MessageQueue::pop_front() {
  WsMessage m = std::move(items_[head_++]);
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

WsSession::WsSession(beast::tcp_stream stream, Hub& hub)
    : ws_(stream.release_socket(), hub.limits().frames), hub_(hub), deadline_(ws_.get_executor()) {}

asio::awaitable<beast::error_code> WsSession::Accept(const HttpRequest& req) {
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  ws_.read_message_max(hub_.limits().maxIncoming);
  ws_.text(true);
  // The library's answer is kept and sent without its Server header.
  ws_.next_layer().CaptureWrites();
  auto [ec] = co_await ws_.async_accept(req, as_tuple(use_awaitable));
  auto sent = co_await ws_.next_layer().SendCaptured();
  co_return ec ? ec : sent;
}

asio::awaitable<void> WsSession::ReadUntilClosed() {
  // What arrives is thrown away, so all sessions share one scratch area
  // (everything runs on one thread) instead of each keeping a buffer.
  static char scratch[512];
  for (;;) {
    auto [ec, n] = co_await ws_.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
    if (ec) {
      // A message past the fragment limits: say why, unless a write is
      // under way (its frame must not be cut).
      if (auto status = ws_.next_layer().tripped(); status != 0 && !writing_) {
        ws_.next_layer().SendCloseNow(status);
      }
      co_return;
    }
  }
}

void WsSession::Deliver(const WsMessage& message) {
  if (closed_) return;
  outgoing_.push_back(message);
  if (outgoing_.size() >= hub_.limits().maxQueued) {
    Drop(fmt::format("outgoing queue full ({} messages waiting)", outgoing_.size()));
    return;
  }
  if (!writing_) {
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), writeQueued(shared_from_this()), asio::detached);
  }
}

void WsSession::Drop(std::string_view reason) {
  if (closed_) return;
  hub_.log().Err(fmt::format("Error writing to WebSocket client: {}", reason));
  Close();
}

void WsSession::Close() {
  if (closed_) return;
  closed_ = true;
  hub_.Leave(*this);
  outgoing_.clear();
  deadline_.cancel();
  auto& socket = ws_.next_layer();
  beast::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Sends the queue in order, each write bounded by the write deadline, and
// ends when it is empty.
asio::awaitable<void> WsSession::writeQueued(std::shared_ptr<WsSession> self) {
  const auto timeout = self->hub_.limits().writeTimeout;
  while (!self->closed_ && !self->outgoing_.empty()) {
    WsMessage message = self->outgoing_.pop_front();
    uint64_t write = ++self->writeCount_;
    self->deadline_.expires_after(timeout);
    self->deadline_.async_wait(
        [weak = self->weak_from_this(), write, timeout](const boost::system::error_code& ec) {
          auto s = weak.lock();
          // A timer that fired just as its write finished must not drop a
          // healthy session.
          if (ec || !s || s->finishedCount_ == write) return;
          s->Drop(fmt::format("write timed out after {}",
                              std::chrono::duration_cast<std::chrono::milliseconds>(timeout)));
        });
    auto [ec, n] = co_await self->ws_.async_write(asio::buffer(*message), as_tuple(use_awaitable));
    self->finishedCount_ = write;
    self->deadline_.cancel();
    if (ec) {
      self->Drop(ec.message());
      co_return;
    }
  }
  self->writing_ = false;
}

}  // namespace vorlo::veyra
