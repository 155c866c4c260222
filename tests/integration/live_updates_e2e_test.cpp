// End to end: a real tracker daemon, the veyra program and WebSocket
// clients; a change made with the tracker's command line reaches every
// connected client as one message.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/process.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;
using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Three parties meet in one temporary workspace: the tracker daemon, the veyra server and several
// WebSocket clients that run as coroutines on the fixture's own io_context. The clients advance
// only inside runUntil, so a test calls it once to let them connect and again to let messages
// arrive. Each client appends what it parses to its own vector and sets its own flag, and as the
// loop turns on the test's thread, neither needs a lock. The change itself comes from a separate
// vx process and has to pass through the daemon and veyra to reach those vectors.
struct Received {
  std::string type, issueId;
};

class LiveUpdatesEndToEnd : public testing::Test {
 protected:
  // Every process of the test starts in the temporary directory, which is how vx, the daemon and
  // veyra arrive at the same workspace without being given a database path.
  ProcessOptions in(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.cwd = dir.path();
    return options;
  }

  // Blocks until the command exits. The client loop does not turn meanwhile, so a message sent
  // during the command waits in its socket until the next runUntil.
  RunResult vx(std::vector<std::string> args) {
    args.insert(args.begin(), VX_BINARY);
    return testsupport::Run(in(std::move(args)));
  }

  // Runs the client loop until `pred` holds or `limit` passes.
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds at once and
    // one met in the last 5 ms slice still counts.
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A context that ran out of work stays stopped, and run_for would then return without
      // running even handlers posted since.
      if (io.stopped()) io.restart();
      io.run_for(5ms);
    }
    return true;
  }

  // The host is taken by value and so lives in the coroutine's frame. The other two are
  // references: the caller must keep them alive and in place for as long as the loop may resume
  // this client.
  asio::awaitable<void> client(std::string host, int port, std::vector<Received>& got,
                               bool& connected) {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint{asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)},
        asio::use_awaitable);
    co_await ws.async_handshake(host, "/ws", asio::use_awaitable);
    // A failed connect or handshake throws before this line; the flag then stays false and the
    // caller sees its wait time out.
    connected = true;
    for (;;) {
      // A read appends to its buffer, so a fresh one for each message keeps the text of the
      // previous message out of this one.
      beast::flat_buffer buffer;
      // The error comes back as a value instead of an exception, so a closed connection ends the
      // client quietly and what it gathered is kept.
      auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      std::string text = beast::buffers_to_string(buffer.data());
      Received r;
      auto doc = json::Document::Parse(text);
      EXPECT_TRUE(doc.has_value()) << text;
      if (doc) {
        // Keys exactly as the dashboard reads them, in this order.
        EXPECT_TRUE(text.starts_with(R"({"Type":")")) << text;
        EXPECT_NE(text.find(R"(","IssueID":")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"(","Timestamp":")"), std::string::npos) << text;
        std::string_view v;
        // A field that is absent or not a string leaves its member empty. The record is still
        // appended, and the check on every message at the end of the test then rejects it.
        if ((*doc)->Root()["Type"].get(v) == simdjson::SUCCESS) r.type = v;
        if ((*doc)->Root()["IssueID"].get(v) == simdjson::SUCCESS) r.issueId = v;
      }
      got.push_back(r);
    }
  }

  TempDir dir;
  asio::io_context io;
};

TEST_F(LiveUpdatesEndToEnd, AnUpdateReachesEveryClientOnce) {
  ASSERT_EQ(vx({"init", "--prefix", "e2e"}).status, 0);
  auto created = vx({"create", "First issue"});
  ASSERT_EQ(created.status, 0) << created.err;
  // The id is the first line of the output. With no newline, find gives npos and substr takes the
  // whole text.
  std::string id = created.out.substr(0, created.out.find('\n'));
  ASSERT_FALSE(id.empty());

  auto daemon = Process::Spawn(in({VX_BINARY, "daemon", "--foreground"}));
  ASSERT_TRUE(daemon->WaitForStdout("vx daemon listening on")) << daemon->Stderr();

  int port = testsupport::FreePort();
  auto veyra =
      Process::Spawn(in({VEYRA_BINARY, "-port", std::to_string(port), "-host", "127.0.0.1"}));
  ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();

  constexpr int kClients = 3;
  // Sized before the clients start and not resized afterwards, because each coroutine holds a
  // reference to its element.
  std::vector<std::vector<Received>> got(kClients);
  bool connected[kClients] = {};
  const std::string host = fmt::format("127.0.0.1:{}", port);
  for (int i = 0; i < kClients; ++i) {
    asio::co_spawn(io, client(host, port, got[i], connected[i]), asio::detached);
  }
  ASSERT_TRUE(
      runUntil([&] { return std::all_of(connected, connected + kClients, std::identity{}); }, 10s));
  // A client's flag only says that its handshake is over. The server's own count of 3 confirms
  // that it has registered them before the change is made.
  ASSERT_TRUE(veyra->WaitForStdout(fmt::format("WebSocket client connected (total: {})", kClients)))
      << veyra->Stdout();

  auto updated = vx({"update", id, "--title", "Renamed"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  auto updatesOf = [&](const std::vector<Received>& msgs) {
    return std::count_if(msgs.begin(), msgs.end(),
                         [&](const Received& r) { return r.type == "update" && r.issueId == id; });
  };
  // One poll period plus the exchange and the fan-out.
  EXPECT_TRUE(runUntil(
      [&] {
        return std::all_of(got.begin(), got.end(), [&](auto& g) { return updatesOf(g) >= 1; });
      },
      3s));
  // The wait above ended at one or more updates per client; here a second copy received by then
  // fails the test.
  for (const auto& g : got) {
    EXPECT_EQ(updatesOf(g), 1);
    // The only other event a client may have seen is the issue's creation,
    // from the first poll.
    for (const auto& r : g) {
      EXPECT_TRUE(r.issueId == id && (r.type == "update" || r.type == "create"))
          << r.type << " " << r.issueId;
    }
  }
  // Read before either process is stopped, so it covers start-up and serving but not the shutdown.
  EXPECT_EQ(veyra->Stderr(), "");

  veyra->Stop();
  daemon->Stop();
}

}  // namespace
}  // namespace vorlo
