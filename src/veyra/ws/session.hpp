// One connected browser: its socket, the frame reader for what it sends, and
// its bounded outgoing queue.
//
// Beast performs the handshake and nothing else: from then on the session
// alone reads and writes the socket. Beast's stream would answer pings and
// closes with writes of its own from inside its reads, and frames written
// beside it could then be cut into by such a write; with a single writer
// every frame, data or control, leaves whole and in order.
//
// Sending: the hub frames each message once (ws_frames.hpp) and hands every
// session the same bytes. When nothing is waiting the session writes them at
// once with a non-blocking send on the broadcaster's turn: no task, no timer.
// Only when the socket would block or takes part of a frame does the writer
// task start; it sends the rest of that frame first, then the queue in
// order, each frame within the hub's write deadline, and ends when the queue
// is empty.
//
// Reading: the session waits for readability (no buffer of its own while
// idle), reads what arrived into a scratch area shared by every session (one
// thread runs them all) and checks it frame by frame. Pings are answered;
// a close or a protocol fault is answered with a close frame, after which
// input is drained until the browser hangs up. The hub pings every session
// now and then (HubLimits::pingEvery); one that sent nothing since the last
// two pings is closed.
//
// A session whose send fails, whose write does not finish within the write
// deadline or whose queue overflows is dropped: one error line, then the
// connection is closed. Whichever way it ends, the session leaves the hub
// and logs the disconnection once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "veyra/http/connection_table.hpp"
#include "veyra/http/message.hpp"
#include "veyra/ws/frames.hpp"
#include "veyra/ws/send_round.hpp"

namespace vorlo::veyra {

class Hub;

// First in, first out, allocating nothing until a frame is queued: a
// std::deque allocates on construction, which every idle browser would pay.
class MessageQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  void push_back(WsFrame m) { items_.push_back(std::move(m)); }
  WsFrame pop_front();
  void clear();

 private:
  std::vector<WsFrame> items_;
  std::size_t head_ = 0;
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // Keeps the bare socket: the session needs none of tcp_stream's timers.
  // `hub` must outlive the session's use of it.
  // `slot` counts the connection in the server's table while it lives.
  WsSession(boost::beast::tcp_stream stream, Hub& hub, ConnectionTable::Slot slot = {});

  // The server side of the handshake for `req`.
  boost::asio::awaitable<boost::beast::error_code> Accept(const HttpRequest& req);

  // Joins the hub and serves the browser from now on, driven by the socket
  // alone: the caller may return at once.
  void Start();

  // Sends a data frame, or queues it behind what is still waiting.
  void Deliver(const WsFrame& frame);

  // Whether a data frame would be written at once: nothing waits before it.
  // The hub may then make that send elsewhere (send_round.hpp): BeginRound
  // gives it the socket's descriptor, and Sent takes the outcome, in place
  // of calling Deliver. In between, whatever else the session sends (a pong,
  // a close) is queued behind that frame, and a session that ends keeps its
  // descriptor open (shut down), so the round never writes to another's.
  bool SendsAtOnce() const { return state_ == State::kOpen && !writing_ && !inRound_; }
  int BeginRound();
  void Sent(const WsFrame& frame, SendOutcome outcome);

  // Logs why the session is dropped and closes it.
  void Drop(std::string_view reason);
  // Closes the session with a close frame carrying `status` (1011: the
  // server cannot serve it now), without an error line.
  void Close(uint16_t status);

  // The hub's keep-alive tick: sends `ping`, or closes the session when the
  // browser has sent nothing since the last two (a browser answers every
  // ping, so it is gone or stuck).
  void Tick(const WsFrame& ping);

 private:
  enum class State : uint8_t {
    kOpen,
    kClosing,   // our close frame is queued; nothing follows it
    kDraining,  // it is sent; input is read and dropped until the end
    kClosed,
  };

  void send(const WsFrame& frame);
  void frameSent();
  void writeFailed(std::string_view reason);
  void startClose(uint16_t status);
  void leaveHub();
  void waitReadable();
  void onReadable(const boost::system::error_code& ec);
  bool consume(std::span<char> data);
  void finish();
  static boost::asio::awaitable<void> writeQueued(std::shared_ptr<WsSession> self);

  boost::asio::ip::tcp::socket socket_;
  Hub& hub_;
  ConnectionTable::Slot slot_;
  MessageQueue outgoing_;
  WsFrame current_;  // the writer's frame, of which sent_ bytes are out
  std::size_t sent_ = 0;
  uint64_t writeCount_ = 0;
  uint64_t finishedCount_ = 0;
  WsFrameReader reader_;
  State state_ = State::kOpen;
  bool joined_ = false;
  bool writing_ = false;    // a writeQueued task is running
  bool inRound_ = false;    // a send of this session's is out on the workers
  uint8_t unanswered_ = 0;  // pings sent since the browser last sent anything
};

}  // namespace vorlo::veyra
