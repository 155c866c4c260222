#include "veyra/ws_hub.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veyra/live_log.hpp"
#include "veyra/live_updates.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;

HubLimits hubLimits;
std::set<WsSession*> wsClients;

namespace {

// First in, first out, allocating nothing until a message is queued: a
// std::deque allocates on construction, which every idle browser would pay.
class MessageQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  void push_back(WsMessage m) { items_.push_back(std::move(m)); }
  WsMessage pop_front() {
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
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  std::vector<WsMessage> items_;
  std::size_t head_ = 0;
};

}  // namespace

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  // The session needs none of tcp_stream's timers (writes have a deadline of
  // their own), so it keeps the bare socket: less memory per browser.
  WsSession(beast::tcp_stream stream, const HubLimits& limits)
      : ws_(stream.release_socket()), limits_(limits), deadline_(ws_.get_executor()) {}
  ~WsSession() { wsClients.erase(this); }

  asio::awaitable<beast::error_code> Accept(const HttpRequest& req) {
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.erase(http::field::server); }));
    ws_.read_message_max(limits_.maxIncoming);
    ws_.text(true);
    auto [ec] = co_await ws_.async_accept(req, as_tuple(use_awaitable));
    co_return ec;
  }

  // Reads and throws away whatever the browser sends (control frames are
  // answered inside the read) until the connection fails or is closed.
  asio::awaitable<void> ReadUntilClosed() {
    // What arrives is thrown away, so all sessions share one scratch area
    // (everything runs on one thread) instead of each keeping a buffer.
    static char scratch[512];
    for (;;) {
      auto [ec, n] = co_await ws_.async_read_some(asio::buffer(scratch), as_tuple(use_awaitable));
      if (ec) co_return;
    }
  }

  void Deliver(const WsMessage& message) {
    if (closed_) return;
    outgoing_.push_back(message);
    if (outgoing_.size() >= limits_.maxQueued) {
      Drop(fmt::format("outgoing queue full ({} messages waiting)", outgoing_.size()));
      return;
    }
    if (!writing_) {
      // The writer runs only while there is something to send, so an idle
      // browser holds no writer task and no pending wait.
      writing_ = true;
      asio::co_spawn(ws_.get_executor(), WriteQueued(shared_from_this()), asio::detached);
    }
  }

  // Logs the failed send and closes the connection; the reader then fails
  // and the handler finishes.
  void Drop(std::string_view reason) {
    if (closed_) return;
    LogErr(fmt::format("Error writing to WebSocket client: {}", reason));
    Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    wsClients.erase(this);
    outgoing_.clear();
    deadline_.cancel();
    auto& socket = ws_.next_layer();
    beast::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  // The session's only writer, started by Deliver: sends the queue in order,
  // each write bounded by the write deadline, and ends when it is empty.
  static asio::awaitable<void> WriteQueued(std::shared_ptr<WsSession> self) {
    while (!self->closed_ && !self->outgoing_.empty()) {
      WsMessage message = self->outgoing_.pop_front();
      uint64_t write = ++self->writeCount_;
      self->deadline_.expires_after(self->limits_.writeTimeout);
      self->deadline_.async_wait(
          [weak = self->weak_from_this(), write](const boost::system::error_code& ec) {
            auto s = weak.lock();
            // A timer that fired just as its write finished must not drop a
            // healthy session.
            if (ec || !s || s->finishedCount_ == write) return;
            s->Drop(fmt::format(
                "write timed out after {}",
                std::chrono::duration_cast<std::chrono::milliseconds>(s->limits_.writeTimeout)));
          });
      auto [ec, n] =
          co_await self->ws_.async_write(asio::buffer(*message), as_tuple(use_awaitable));
      self->finishedCount_ = write;
      self->deadline_.cancel();
      if (ec) {
        self->Drop(ec.message());
        co_return;
      }
    }
    self->writing_ = false;
  }

 private:
  websocket::stream<asio::ip::tcp::socket> ws_;
  HubLimits limits_;
  MessageQueue outgoing_;
  asio::steady_timer deadline_;
  uint64_t writeCount_ = 0;
  uint64_t finishedCount_ = 0;
  bool closed_ = false;
  bool writing_ = false;  // a WriteQueued task is running
};

namespace {

// The authority of an origin URL ("https://host:port/path" → "host:port"),
// without user information; empty when there is none.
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

asio::awaitable<void> refuseForbidden(beast::tcp_stream& stream, const HttpRequest& req) {
  HttpResponse res{http::status::forbidden, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::field::sec_websocket_version, "13");
  res.keep_alive(false);
  res.body() = "Forbidden\n";
  res.prepare_payload();
  stream.expires_after(hubLimits.writeTimeout);
  co_await http::async_write(stream, res, as_tuple(use_awaitable));
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> handleWebSocket(beast::tcp_stream stream, HttpRequest req) {
  // A request that is no upgrade at all gets the handshake's own 400 below,
  // whatever its origin.
  if (websocket::is_upgrade(req) && !originAllowed(req)) {
    co_await refuseForbidden(stream, req);
    LogErr("Error upgrading to WebSocket: request origin not allowed");
    co_return;
  }

  auto session = std::make_shared<WsSession>(std::move(stream), hubLimits);
  if (auto ec = co_await session->Accept(req)) {
    LogErr(fmt::format("Error upgrading to WebSocket: {}", ec.message()));
    co_return;
  }
  // The request stays in this frame for the life of the connection.
  req = {};

  wsClients.insert(session.get());
  LogOut(fmt::format("WebSocket client connected (total: {})", wsClients.size()));
  co_await session->ReadUntilClosed();

  wsClients.erase(session.get());
  auto total = wsClients.size();
  session->Close();
  LogOut(fmt::format("WebSocket client disconnected (total: {})", total));
}

asio::awaitable<void> handleWebSocketBroadcast(BroadcastChannel& in) {
  for (;;) {
    auto [ec, message] = co_await in.async_receive(as_tuple(use_awaitable));
    if (ec) co_return;
    for (auto it = wsClients.begin(); it != wsClients.end();) {
      WsSession* session = *it++;  // Deliver may drop the session from the set
      session->Deliver(message);
    }
  }
}

}  // namespace vorlo::veyra
