#include "veyra/http/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "veyra/http/auth_gate.hpp"
#include "veyra/http/host_check.hpp"
#include "veyra/http/peer.hpp"
#include "veyra/http/request_target.hpp"
#include "veyra/http/responses.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Unparsed input kept per connection; the header limit trips long before.
constexpr size_t kReadBufferLimit = 64 * 1024;
// After refusing a request, how long to swallow what the peer still sends so
// that closing does not reset the connection before it read the answer.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = kMaxBodyBytes;

// Bodies are read only to be dropped.
char* scratch(size_t& size) {
  static thread_local char buf[16 * 1024];
  size = sizeof buf;
  return buf;
}

struct ReadResult {
  std::optional<HttpRequest> request;
  std::optional<HttpResponse> refusal;  // answered, then the connection closes
};

ReadResult refuse(http::status status, std::string_view message) {
  return ReadResult{std::nullopt, PlainError(status, message)};
}

// What a failure says, without the source location a library may add to
// its exceptions' text.
std::string describe(const std::exception& e) {
  if (const auto* sys = dynamic_cast<const boost::system::system_error*>(&e)) {
    return sys->code().message();
  }
  return e.what();
}

// Maps a read failure to a refusal, or to a silent close when the peer went
// away or stopped mid-request.
ReadResult readFailure(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return refuse(http::status::request_header_fields_too_large,
                  "431 Request Header Fields Too Large");
  }
  if (ec == http::error::body_limit) {
    return refuse(http::status::payload_too_large, "413 Request Entity Too Large");
  }
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec.category() != http::make_error_code(http::error::bad_target).category()) {
    return {};
  }
  return refuse(http::status::bad_request, "400 Bad Request");
}

// Cancels the reads on a socket when a deadline passes first. The timer's
// handler may run after the reader is gone, so what it needs is shared.
class ReadDeadline {
 public:
  ReadDeadline(beast::tcp_stream& stream, std::chrono::steady_clock::duration timeout)
      : timer_(stream.get_executor()), state_(std::make_shared<State>()) {
    timer_.expires_after(timeout);
    timer_.async_wait([state = state_, socket = &stream.socket()](const beast::error_code& ec) {
      if (ec || state->over) return;
      state->passed = true;
      beast::error_code ignored;
      socket->cancel(ignored);
    });
  }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;
  ~ReadDeadline() { state_->over = true; }
  bool passed() const { return state_->passed; }

 private:
  struct State {
    bool passed = false;
    bool over = false;  // the reader no longer waits: leave the socket alone
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// Writes `message`, each piece within `timeout`; a peer that takes nothing
// for that long has the connection closed (beast::error::timeout). When the
// whole takes longer than `grace` (a reader that is slow or stopped),
// `stalled` is called.
template <class Message>
asio::awaitable<beast::error_code> writeMessage(beast::tcp_stream& stream, Message& message,
                                                std::chrono::steady_clock::duration timeout,
                                                std::function<void()> stalled = {},
                                                std::chrono::steady_clock::duration grace = {}) {
  http::serializer<Message::is_request::value, typename Message::body_type,
                   typename Message::fields_type>
      sr(message);
  std::optional<asio::steady_timer> watch;
  if (stalled) {
    watch.emplace(stream.get_executor(), grace);
    // Runs while this frame waits on a write; cancelled, it touches nothing.
    watch->async_wait([&stalled](const beast::error_code& wec) {
      if (!wec) stalled();
    });
  }
  beast::error_code ec;
  while (!ec && !sr.is_done()) {
    stream.expires_after(timeout);
    auto [wec, n] = co_await http::async_write_some(stream, sr, kAwait);
    ec = wec;
  }
  stream.expires_never();
  co_return ec;
}

asio::awaitable<ReadResult> readRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        const ServerLimits& limits, ConnectionTable& table,
                                        const ConnectionTable::Slot& slot) {
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  {
    // The request's first byte is in `buffer` or waiting on the socket.
    // Until the head is in, the connection may be closed to make room.
    ReadDeadline deadline(stream, limits.headerTimeout);
    ConnectionTable::Waiter head(table, stream.socket(), ConnectionTable::Waiting::kHead, slot);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kAwait);
    if (head.reclaimed()) co_return ReadResult{};
    if (ec && deadline.passed())
      co_return refuse(http::status::request_timeout, "408 Request Timeout");
    if (ec) co_return readFailure(ec);
  }
  // A transfer coding other than a final "chunked" leaves the body's length
  // unknown; guessing it would let a proxy in front read the stream
  // differently from us (request smuggling), so RFC 9112 asks for a 400.
  if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    co_return refuse(http::status::bad_request, "400 Bad Request");
  }

  if (!parser.is_done()) {
    auto expect = parser.get().find(http::field::expect);
    if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream.expires_after(limits.writeTimeout);
      auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(kContinue), kAwait);
      stream.expires_never();
      if (wec) co_return ReadResult{};
    }
  }
  while (!parser.is_done()) {
    size_t size;
    parser.get().body().data = scratch(size);
    parser.get().body().size = size;
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (rec == http::error::need_buffer) continue;
    if (rec) co_return readFailure(rec);
  }
  co_return ReadResult{HttpRequest(std::move(parser.release().base())), std::nullopt};
}

// Refusals before routing: a malformed target or Host is a 400 and ends the
// connection; a Host that does not name this server is a 403; on a shared
// dashboard, a request without its credentials is stopped by the gate. On
// success `target` holds the parsed request target.
std::optional<HttpResponse> checkRequest(const HttpRequest& req, ServerState& state,
                                         const asio::ip::address& peer, RequestTarget& target,
                                         bool& close) {
  auto parsed = ParseTarget(req.target());
  if (!parsed) {
    close = true;
    return PlainError(http::status::bad_request, "400 Bad Request");
  }
  target = std::move(*parsed);
  std::string_view host = target.authority;
  if (host.empty()) {
    auto count = req.count(http::field::host);
    if (count != 1) {
      close = true;
      return PlainError(http::status::bad_request, count == 0
                                                       ? "400 Bad Request: missing Host header"
                                                       : "400 Bad Request: too many Host headers");
    }
    host = req[http::field::host];
  }
  switch (CheckHost(state.hostNames, host)) {
    case HostCheck::kAllowed:
      break;
    case HostCheck::kMalformed:
      close = true;
      return PlainError(http::status::bad_request, "400 Bad Request: malformed Host header");
    case HostCheck::kForbidden:
      return PlainError(http::status::forbidden, "403 Forbidden: unknown Host");
  }
  if (!state.access) return std::nullopt;
  RequestClient client = ClientOf(req, peer, state.access->trustedProxy);
  GateOutcome gate = CheckAccess(*state.access, state.failedTokens, req, target, client,
                                 FailureLimit::Clock::now());
  if (!gate.logLine.empty()) state.logError(gate.logLine);
  return std::move(gate.response);
}

void finish(HttpResponse& res, const HttpRequest* req, bool close) {
  res.version(11);
  bool keepAlive = !close && req != nullptr && req->keep_alive();
  res.keep_alive(keepAlive);
  if (keepAlive && req->version() == 10) res.set(http::field::connection, "keep-alive");
  if (req != nullptr && req->method() == http::verb::head) {
    // The length a GET would have had, without the body.
    size_t size = res.body().bytes().size();
    res.body().clear();
    res.content_length(size);
  } else {
    res.prepare_payload();
  }
}

asio::awaitable<void> closeGracefully(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(kLingerTime);
  for (size_t total = 0; total < kLingerBytes;) {
    size_t size;
    char* buf = scratch(size);
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(buf, size), kAwait);
    if (rec) break;
    total += n;
  }
  stream.socket().close(ec);
}

}  // namespace

asio::awaitable<void> RunHttpSession(beast::tcp_stream stream, std::shared_ptr<ServerState> state,
                                     ConnectionTable::Slot slot) {
  // A local, so that it goes before `state` however parameters are
  // destroyed: it counts itself out of the state's table.
  ConnectionTable::Slot open = std::move(slot);
  const ServerLimits& limits = state->limits;
  ConnectionTable& table = *state->connections;
  bool served = false;
  beast::error_code peerError;
  const asio::ip::address peer = stream.socket().remote_endpoint(peerError).address();
  try {
    beast::flat_buffer buffer(kReadBufferLimit);
    for (;;) {
      if (buffer.size() == 0) {
        // Idle until the next request begins; meanwhile the connection may
        // be closed to make room for new ones.
        ConnectionTable::Waiter idle(
            table, stream.socket(),
            served ? ConnectionTable::Waiting::kNextRequest : ConnectionTable::Waiting::kFirstByte,
            open);
        auto [ec] = co_await stream.socket().async_wait(asio::ip::tcp::socket::wait_read, kAwait);
        if (ec || idle.reclaimed()) co_return;
      }
      served = true;
      ReadResult read = co_await readRequest(stream, buffer, limits, table, open);
      if (read.refusal) {
        finish(*read.refusal, nullptr, true);
        if (!co_await writeMessage(stream, *read.refusal, limits.writeTimeout)) {
          co_await closeGracefully(stream);
        }
        co_return;
      }
      if (!read.request) co_return;
      HttpRequest& req = *read.request;

      bool close = false;
      RequestTarget target;
      // Held until the response is written.
      std::optional<BodyBudget::Turn> turn;
      std::optional<HttpResponse> res = checkRequest(req, *state, peer, target, close);
      if (!res) {
        RouteTable::Mounted mounted;
        auto decision = state->routes->Route(target.path, target.rawQuery, &mounted);
        if (mounted.table != nullptr) StripPrefix(target, mounted.prefix);
        if (auto* upgrade = std::get_if<const UpgradeHandler*>(&decision)) {
          buffer.clear();
          buffer.shrink_to_fit();
          // A task of its own, so that nothing of this session stays alive
          // for the life of the upgraded connection, which keeps its slot.
          asio::co_spawn(
              stream.get_executor(),
              [state, h = *upgrade, s = std::move(stream), r = std::move(req),
               slot = std::move(open)]() mutable -> asio::awaitable<void> {
                auto run = (*h)(std::move(s), std::move(r), std::move(slot));
                co_await std::move(run);
              },
              asio::detached);
          co_return;
        }
        if (auto* redirect = std::get_if<RouteTable::Redirect>(&decision)) {
          res = MovedPermanently(redirect->location, req.method());
        } else if (auto* handler = std::get_if<const Handler*>(&decision)) {
          auto admitted = co_await state->bodies.Admit(
              *handler, [&stream] { return PeerGone(stream.socket()); }, mounted.table);
          // The client left while the request waited for its turn.
          if (!admitted) co_return;
          turn.emplace(std::move(*admitted));
          try {
            // Named: GCC 12 mishandles temporaries that live across a co_await.
            RouteRequest routed{req, target, [&stream] { return PeerGone(stream.socket()); }};
            res = co_await (**handler)(routed);
          } catch (const std::exception& e) {
            state->logError(fmt::format("http: handler for {} failed: {}",
                                        std::string(req.target()), describe(e)));
            close = true;
          }
          if (!res)
            res = PlainError(http::status::internal_server_error, "500 Internal Server Error");
        } else {
          res = PlainError(http::status::not_found, "404 page not found");
        }
      }
      if (turn) turn->Built(res->body().bytes().size(), res->body().shared().get());
      finish(*res, &req, close);
      std::function<void()> stalled;
      if (turn && turn->countsLarge()) stalled = [&turn] { turn->Stalled(); };
      auto written = co_await writeMessage(stream, *res, limits.writeTimeout, std::move(stalled),
                                           limits.stallGrace);
      if (written) co_return;
      if (!res->keep_alive()) {
        co_await closeGracefully(stream);
        co_return;
      }
    }
  } catch (const std::exception& e) {
    state->logError(fmt::format("http: connection failed: {}", describe(e)));
  }
}

}  // namespace vorlo::veyra
