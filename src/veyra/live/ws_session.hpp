// One connected browser: the WebSocket stream, its bounded outgoing queue
// and its single writer, which runs only while messages wait, so an idle
// browser holds no writer task and no pending timer.
//
// A session whose send fails, whose write does not finish within the hub's
// write deadline or whose queue overflows is dropped: one error line, then
// the connection is closed and the session leaves the hub.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "veyra/http/message.hpp"
#include "veyra/live/broadcast.hpp"
#include "veyra/live/ws_socket.hpp"

namespace vorlo::veyra {

class Hub;

// First in, first out, allocating nothing until a message is queued: a
// std::deque allocates on construction, which every idle browser would pay.
class MessageQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  void push_back(WsMessage m) { items_.push_back(std::move(m)); }
  WsMessage pop_front();
  void clear();

 private:
  std::vector<WsMessage> items_;
  std::size_t head_ = 0;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // The session needs none of tcp_stream's timers (writes have a deadline of
  // their own), so it keeps the bare socket: less memory per browser.
  // `hub` must outlive the session's use of it (every call below).
  WsSession(boost::beast::tcp_stream stream, Hub& hub);

  // The server side of the handshake for `req`, with the hub's limits.
  boost::asio::awaitable<boost::beast::error_code> Accept(const HttpRequest& req);

  // Reads and throws away whatever the browser sends (control frames are
  // answered inside the read) until the connection fails or is closed.
  boost::asio::awaitable<void> ReadUntilClosed();

  // Queues `message` and starts the writer if it is not running.
  void Deliver(const WsMessage& message);

  // Logs why the session is dropped and closes it; the reader then fails
  // and the route's task finishes.
  void Drop(std::string_view reason);

  // Leaves the hub and closes the connection; idempotent.
  void Close();

 private:
  static boost::asio::awaitable<void> writeQueued(std::shared_ptr<WsSession> self);

  boost::beast::websocket::stream<WsSocket> ws_;
  Hub& hub_;
  MessageQueue outgoing_;
  boost::asio::steady_timer deadline_;
  uint64_t writeCount_ = 0;
  uint64_t finishedCount_ = 0;
  bool closed_ = false;
  bool writing_ = false;  // a writeQueued task is running
};

}  // namespace vorlo::veyra
