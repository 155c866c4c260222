// The WebSocket hub served in-process: a minimal acceptor hands each
// connection to handleWebSocket, the hub's broadcaster reads its queue,
// and Beast clients on the same io_context play the browsers.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veyra/console/console_log.hpp"
#include "veyra/ws/hub.hpp"
#include "veyra/ws/route.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace std::chrono_literals;
using Ws = websocket::stream<beast::tcp_stream>;

// ASSERT_* cannot be used in a coroutine.
#define CO_ASSERT(cond)                   \
  if (!(cond)) {                          \
    ADD_FAILURE() << "failed: " << #cond; \
    co_return;                            \
  }

// Fixture that puts the server, the hub and the test's clients on one io_context. Nothing runs
// until Run or TearDown drives that context from the test's own thread, so a scenario may read
// out, err and port between awaits while the hub makes progress during them.
class WebSocketHub : public testing::Test {
 protected:
  // The hub's limits; a parameterised suite gives its own.
  virtual HubLimits limits() const { return {}; }

  void SetUp() override {
    // limits() is called here and not in a constructor, so a derived suite's override is the one
    // reached.
    hub = std::make_unique<Hub>(io.get_executor(), log, limits(), &workers);
    acceptor.open(tcp::v4());
    // Port 0 lets the system pick a free port, which is why the real number is read back after the
    // bind and put into host.
    acceptor.bind({asio::ip::address_v4::loopback(), 0});
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    host = fmt::format("127.0.0.1:{}", port);
    // Spawning merely queues the two loops; they start when Run first drives io.
    asio::co_spawn(io, acceptLoop(), asio::detached);
    asio::co_spawn(io, hub->Run(), asio::detached);
  }

  void TearDown() override {
    // Every client is gone with the scenario; the hub must wind down to
    // nothing once its queue and acceptor close.
    hub->wsBroadcast.close();
    // Closing makes the pending accept complete with an error, and acceptLoop returns on it.
    // Without this the loop would keep io busy for the full wait below.
    acceptor.close();
    // A context that ran out of work stays stopped, and run_for would then return at once. restart
    // clears that state.
    io.restart();
    io.run_for(10s);
    // stopped() is true if io ran out of work within the 10 seconds. A session or hub task still
    // waiting leaves it false.
    EXPECT_TRUE(io.stopped()) << "tasks still running after every client left";
    EXPECT_TRUE(hub->wsClients().empty());
  }

  // Runs one scenario coroutine to its end. The function object is taken by value because a
  // coroutine lambda reads its captures from that object, which has to outlive each suspension.
  void Run(std::function<awaitable<void>()> scenario) {
    bool done = false;
    std::exception_ptr failure;
    asio::co_spawn(io, scenario(), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    // The 30 seconds bound the wait for one handler, not the whole scenario: run_one_for returns 0
    // when nothing became ready in that time, or when io has no work left.
    while (!done && io.run_one_for(30s) > 0) {
    }
    ASSERT_TRUE(done) << "scenario stalled";
    // An exception from a failed await leaves here into the test body, where gtest reports it as a
    // failure.
    if (failure) std::rethrow_exception(failure);
  }

  // Hands out connections numbered from 0 in accept order. Each is served in its own coroutine, so
  // a long-lived client does not hold up the next accept.
  awaitable<void> acceptLoop() {
    for (size_t index = 0;; ++index) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(use_awaitable));
      if (ec) co_return;
      // The hook runs before the request is read, so its socket options are in force before the
      // hub writes anything.
      if (onAccept) onAccept(index, socket);
      asio::co_spawn(io, serveOne(std::move(socket)), asio::detached);
    }
  }

  // Reads the HTTP request, then gives both the stream and the request away to handleWebSocket. A
  // connection that fails before a full request arrives just ends.
  awaitable<void> serveOne(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    HttpRequest req;
    auto [ec, n] = co_await http::async_read(stream, buffer, req, asio::as_tuple(use_awaitable));
    if (ec) co_return;
    co_await handleWebSocket(*hub, std::move(stream), std::move(req));
  }

  awaitable<std::unique_ptr<Ws>> connect(std::optional<int> receiveBuffer = std::nullopt) {
    auto ws = std::make_unique<Ws>(io);
    auto& socket = beast::get_lowest_layer(*ws).socket();
    socket.open(tcp::v4());
    // The size is set between open and connect because TCP settles its window scaling while
    // connecting; that is also why the socket is opened by hand.
    if (receiveBuffer) socket.set_option(asio::socket_base::receive_buffer_size(*receiveBuffer));
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, use_awaitable);
    co_await ws->async_handshake(host, "/ws", use_awaitable);
    co_return ws;
  }

  // Finishes once the hub's queue has taken the message, not once a client has it. Tests see
  // delivery by reading from a client.
  awaitable<void> broadcast(std::string text) {
    co_await hub->wsBroadcast.async_send(boost::system::error_code{},
                                         std::make_shared<const std::string>(std::move(text)),
                                         use_awaitable);
  }

  // Waits (bounded) until `pred` holds, letting the hub run meanwhile.
  awaitable<bool> eventually(std::function<bool()> pred, std::chrono::seconds limit = 10s) {
    asio::steady_timer timer(io);
    auto end = std::chrono::steady_clock::now() + limit;
    // The predicate is tested before the clock, so a condition that already holds returns without
    // suspending, and one that turns true during the last wait still counts.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) co_return false;
      timer.expires_after(2ms);
      co_await timer.async_wait(use_awaitable);
    }
    co_return true;
  }

  // Matches a whole line, so the total in a disconnect message has to agree too.
  bool logged(const std::vector<std::string>& lines, std::string_view line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Returns one complete message, however many frames carried it. Control frames are handled
  // during this read, so a client's control callback fires while it waits here. A read error
  // throws and ends the scenario.
  static awaitable<std::string> readText(Ws& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
  }

  // A handshake request written by hand, and the response it gets.
  awaitable<http::response<http::string_body>> exchange(HttpRequest req) {
    beast::tcp_stream stream(io);
    co_await stream.async_connect(tcp::endpoint{asio::ip::address_v4::loopback(), port},
                                  use_awaitable);
    co_await http::async_write(stream, req, use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, use_awaitable);
    // The stream is destroyed on return, so even an accepted handshake loses its connection
    // without a close frame.
    co_return res;
  }

  // Members are destroyed in reverse order: the hub goes first, then the pool and log it was
  // given, and io last, after the acceptor built on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  unsigned short port = 0;
  std::string host;
  // Optional; left empty, accepted sockets keep their default options.
  std::function<void(size_t index, tcp::socket&)> onAccept;
  std::vector<std::string> out, err;
  ConsoleLog log{[this](std::string_view l) { out.emplace_back(l); },
                 [this](std::string_view l) { err.emplace_back(l); }};
  WorkerPool workers{4};  // the parallel rounds' sends
  std::unique_ptr<Hub> hub;
};

TEST_F(WebSocketHub, EveryClientReceivesEachMessage) {
  Run([&]() -> awaitable<void> {
    auto a = co_await connect();
    // A client's handshake can finish before the hub has logged it. Waiting here fixes the order
    // and totals of the two lines compared below.
    CO_ASSERT(co_await eventually([&] { return out.size() == 1; }));
    auto b = co_await connect();
    CO_ASSERT(co_await eventually([&] { return out.size() == 2; }));
    EXPECT_EQ(out, (std::vector<std::string>{"WebSocket client connected (total: 1)",
                                             "WebSocket client connected (total: 2)"}));

    const std::string event =
        R"({"Type":"update","IssueID":"abc-1","Timestamp":"2025-01-02T03:04:05.5Z"})";
    co_await broadcast(event);
    co_await broadcast("second");
    for (Ws* ws : {a.get(), b.get()}) {
      EXPECT_EQ(co_await readText(*ws), event);
      EXPECT_TRUE(ws->got_text());
      EXPECT_EQ(co_await readText(*ws), "second");
    }

    // b stays open, so the total logged after a leaves is 1.
    co_await a->async_close(websocket::close_code::normal, use_awaitable);
    CO_ASSERT(co_await eventually(
        [&] { return logged(out, "WebSocket client disconnected (total: 1)"); }));
    EXPECT_EQ(hub->wsClients().size(), 1u);
    EXPECT_TRUE(err.empty());
  });
}

TEST_F(WebSocketHub, ClientThatVanishedIsDroppedWhileOthersKeepReceiving) {
  Run([&]() -> awaitable<void> {
    auto gone = co_await connect();
    auto stays = co_await connect();
    // Both must be registered before the broadcast, or "one" could go out before the second client
    // is in the hub's set.
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().size() == 2; }));

    // No close frame: the connection is reset under the hub.
    auto& socket = beast::get_lowest_layer(*gone).socket();
    // Linger with a zero timeout makes close send a reset instead of the normal TCP shutdown.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();

    // The hub may notice the reset before or during this send. Either way the other client must
    // get the message, so err is not checked here.
    co_await broadcast("one");
    EXPECT_EQ(co_await readText(*stays), "one");
    CO_ASSERT(co_await eventually(
        [&] { return logged(out, "WebSocket client disconnected (total: 1)"); }));
    EXPECT_EQ(hub->wsClients().size(), 1u);
    co_await broadcast("two");
    EXPECT_EQ(co_await readText(*stays), "two");
  });
}

// One way for a client that stopped reading to be dropped: the limits the hub runs with and the
// text its error line must contain.
struct StallCase {
  const char* name;
  HubLimits limits;
  const char* reason;  // in the drop line
  // Lets gtest print the case by name instead of dumping the bytes of the struct.
  friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class StalledClient : public WebSocketHub, public testing::WithParamInterface<StallCase> {
 protected:
  HubLimits limits() const override { return GetParam().limits; }
};

TEST_P(StalledClient, IsDroppedWhileTwentyOthersReceiveEverythingInOrder) {
  // Tiny buffers on both ends of the first connection, so that a client
  // which stops reading stalls the server's writes after a few messages.
  onAccept = [](size_t index, tcp::socket& socket) {
    // Index 0 is the stalled client, since the test connects it before the readers.
    if (index == 0) socket.set_option(asio::socket_base::send_buffer_size(4096));
  };
  static constexpr int kMessages = 300;
  static constexpr int kReaders = 20;
  // Four digits of sequence number plus 1020 fillers make 1024 bytes, so message 7 starts with
  // "0007". 300 of them are 307200 bytes, far beyond the 4096-byte buffers.
  auto message = [](int i) { return fmt::format("{:04}", i) + std::string(1020, 'x'); };

  Run([&]() -> awaitable<void> {
    auto stalled = co_await connect(4096);
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().size() == 1; }));
    std::vector<std::unique_ptr<Ws>> readers;
    for (int i = 0; i < kReaders; ++i) readers.push_back(co_await connect());
    // The total is 21 with the stalled client. A reader registered after the first broadcast would
    // miss messages and never reach 300.
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().size() == kReaders + 1; }));

    std::vector<std::vector<std::string>> received(kReaders);
    for (int i = 0; i < kReaders; ++i) {
      // The readers drain while the broadcasts go out, so their own queues have a chance to stay
      // short even with maxQueued at 16. i is captured by value because the loop changes it. A
      // reader that throws is silent here and shows up as a timeout in the wait below.
      asio::co_spawn(
          io,
          [&, i]() -> awaitable<void> {
            while (received[i].size() < kMessages)
              received[i].push_back(co_await readText(*readers[i]));
          },
          asio::detached);
    }
    // Awaiting one send before starting the next fixes the order the readers are checked against.
    for (int i = 0; i < kMessages; ++i) co_await broadcast(message(i));

    CO_ASSERT(co_await eventually([&] {
      return std::all_of(received.begin(), received.end(),
                         [](const auto& r) { return r.size() == kMessages; });
    }));
    CO_ASSERT(co_await eventually([&] {
      return logged(out, fmt::format("WebSocket client disconnected (total: {})", kReaders));
    }));
    for (const auto& r : received) {
      for (int i = 0; i < kMessages; ++i) {
        // Stops at the first mismatch instead of reporting up to 6000 of them.
        CO_ASSERT(r[i] == message(i));
      }
    }
    // One error line means the stalled client was the sole one dropped for a write; the check also
    // guards the err[0] reads below.
    CO_ASSERT(err.size() == 1);
    EXPECT_TRUE(err[0].starts_with("Error writing to WebSocket client: ")) << err[0];
    EXPECT_NE(err[0].find(GetParam().reason), std::string::npos) << err[0];
    EXPECT_EQ(hub->wsClients().size(), size_t(kReaders));
  });
}

// The limits isolate one cause per case. A queue of 1024 cannot fill with 300 messages, so the
// one-second deadline must act. With 16 the queue fills early, and the 60-second deadline lies
// beyond the 10 seconds the test waits, so it cannot be what passes.
INSTANTIATE_TEST_SUITE_P(
    Limits, StalledClient,
    testing::Values(
        // sendBuffer 0: the stalled socket keeps the tiny buffer set at accept.
        StallCase{
            "WriteDeadline", {.maxQueued = 1024, .writeTimeout = 1s, .sendBuffer = 0}, "timed out"},
        StallCase{
            "QueueFull", {.maxQueued = 16, .writeTimeout = 60s, .sendBuffer = 0}, "queue full"},
        // The same with every round's sends spread over the pool's threads.
        StallCase{"WriteDeadlineInParallel",
                  {.maxQueued = 1024, .writeTimeout = 1s, .parallelFrom = 1, .sendBuffer = 0},
                  "timed out"},
        StallCase{"QueueFullInParallel",
                  {.maxQueued = 16, .writeTimeout = 60s, .parallelFrom = 1, .sendBuffer = 0},
                  "queue full"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketHub, PongsWaitForTheFrameBeingWritten) {
  // Tiny buffers on both ends, so that each large message leaves in many
  // partial writes and the pings arrive while one is half sent.
  onAccept = [](size_t, tcp::socket& socket) {
    socket.set_option(asio::socket_base::send_buffer_size(4096));
  };
  // Each message is 204804 bytes with its own letter, 'a' for 0 up to 'f' for 5, so bytes from
  // another frame landing inside it would break the comparison.
  auto message = [](int i) { return fmt::format("{:04}", i) + std::string(200 * 1024, 'a' + i); };
  constexpr int kMessages = 6, kPings = 5;
  Run([&]() -> awaitable<void> {
    auto ws = co_await connect(4096);
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().size() == 1; }));
    int pongs = 0;
    // Runs inside the client's reads, so pongs are counted during the readText calls below.
    ws->control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++pongs;
    });
    for (int i = 0; i < kMessages; ++i) co_await broadcast(message(i));
    // The pings are sent before the client has read any message, while the hub's output is still
    // backed up.
    for (int i = 0; i < kPings; ++i) co_await ws->async_ping({}, use_awaitable);
    for (int i = 0; i < kMessages; ++i) EXPECT_EQ(co_await readText(*ws), message(i));
    // The hub read the pings long before the messages were through, so
    // their pongs come before this one.
    co_await broadcast("last");
    EXPECT_EQ(co_await readText(*ws), "last");
    EXPECT_EQ(pongs, kPings);
    EXPECT_TRUE(err.empty());
  });
}

TEST_F(WebSocketHub, OriginRuleAndPlainRequests) {
  struct Case {
    bool upgrade;
    std::optional<std::string> origin;
    std::string hostHeader;
    http::status status;
  };
  const std::string self = fmt::format("127.0.0.1:{}", port);
  const std::string local = fmt::format("localhost:{}", port);
  // The accepted rows show that a missing Origin passes and that its host and port are compared
  // with the Host header, ignoring letter case, scheme, user info and path. A different or absent
  // port, "null" and an empty value are refused. Plain requests get 400 even with a foreign
  // origin, so the upgrade check takes precedence.
  const Case cases[] = {
      {true, std::nullopt, self, http::status::switching_protocols},
      {true, "http://" + self, self, http::status::switching_protocols},
      {true, fmt::format("http://LocalHost:{}", port), local, http::status::switching_protocols},
      {true, fmt::format("https://user@localhost:{}/app?x=1#y", port), local,
       http::status::switching_protocols},
      {true, "http://evil.example", self, http::status::forbidden},
      {true, "http://127.0.0.1:1", self, http::status::forbidden},
      {true, "http://127.0.0.1", self, http::status::forbidden},
      {true, "null", self, http::status::forbidden},
      {true, "", self, http::status::forbidden},
      {false, std::nullopt, self, http::status::bad_request},
      {false, "http://evil.example", self, http::status::bad_request},
  };
  Run([&]() -> awaitable<void> {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.origin.value_or("(no origin)") + (c.upgrade ? " upgrade" : " plain GET"));
      // Cleared per case so that err[0] belongs to this request. out is left to accumulate for the
      // count at the end.
      err.clear();
      HttpRequest req{http::verb::get, "/ws", 11};
      req.set(http::field::host, c.hostHeader);
      if (c.upgrade) {
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
      }
      // An absent Origin and an empty one are different cases: the empty string still sends the
      // header.
      if (c.origin) req.set(http::field::origin, *c.origin);
      auto res = co_await exchange(req);
      EXPECT_EQ(res.result(), c.status);
      if (c.status == http::status::switching_protocols) {
        EXPECT_TRUE(err.empty());
        continue;
      }
      // The response can reach the client before the hub's log line is written, so the line is
      // polled for.
      CO_ASSERT(co_await eventually([&] { return !err.empty(); }));
      EXPECT_TRUE(err[0].starts_with("Error upgrading to WebSocket: ")) << err[0];
      if (c.status == http::status::forbidden) {
        EXPECT_EQ(res.body(), "Forbidden\n");
        EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
        EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
      }
    }
    // Every accepted handshake was registered, and left when its test
    // connection closed.
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().empty(); }));
    // Four rows expect the switch to WebSocket. The exact count also shows that no refused request
    // was registered; a new accepted row must raise it.
    EXPECT_EQ(
        std::count_if(out.begin(), out.end(),
                      [](const auto& l) { return l.starts_with("WebSocket client connected"); }),
        4);
  });
}

TEST_F(WebSocketHub, BrowserMessagesAreIgnoredAndOversizedOnesClose) {
  Run([&]() -> awaitable<void> {
    auto ws = co_await connect();
    CO_ASSERT(co_await eventually([&] { return hub->wsClients().size() == 1; }));
    bool pong = false;
    ws->control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });

    co_await ws->async_write(asio::buffer(std::string("hello")), use_awaitable);
    ws->binary(true);
    // Exactly 65536 bytes, the largest message the hub takes here. The temporary string lives
    // until the whole co_await expression ends, so the buffer stays valid during the write.
    co_await ws->async_write(asio::buffer(std::string(64 * 1024, 'b')), use_awaitable);
    // The binary flag sticks to the stream, so it is reset before the later text message.
    ws->binary(false);
    co_await ws->async_ping({}, use_awaitable);
    co_await broadcast("from the hub");
    // Nothing echoed or added: the first message back is the broadcast one.
    EXPECT_EQ(co_await readText(*ws), "from the hub");
    EXPECT_EQ(hub->wsClients().size(), 1u);

    // One byte more, 65537, crosses the limit and must close the connection.
    co_await ws->async_write(asio::buffer(std::string(64 * 1024 + 1, 'x')), use_awaitable);
    beast::flat_buffer buffer;
    // Taking the error as a value lets the test examine the close; a plain await would throw and
    // end the scenario.
    auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(use_awaitable));
    EXPECT_EQ(ec, websocket::error::closed);
    EXPECT_EQ(ws->reason().code, websocket::close_code::too_big);
    // The hub answered the ping before it read the oversized message.
    EXPECT_TRUE(pong);
    CO_ASSERT(co_await eventually(
        [&] { return logged(out, "WebSocket client disconnected (total: 0)"); }));
    // Closing on an oversized message is logged as an ordinary disconnect, not as an error.
    EXPECT_TRUE(err.empty());
  });
}

}  // namespace
}  // namespace vorlo::veyra
