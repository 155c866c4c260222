// The mutation poller through the real daemon client, against the scripted
// fake daemon: what it asks for, what it queues, and its silence when the
// daemon is gone.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <memory>
#include <string>
#include <vector>

#include "rpc/client.hpp"
#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "veyra/console/console_log.hpp"
#include "veyra/live/poller.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testsupport::FakeDaemon;

// Drives pollMutations over a real rpc::Client against replies queued in advance in a FakeDaemon.
// Poller, channel and timer share one io_context that runUntil advances; it also empties the
// channel into queued, while the two ConsoleLog callbacks fill out and err. Replies have to be
// pushed before connecting, because the connection's health check uses up the first one.
class PollerAgainstFakeDaemon : public testing::Test {
 protected:
  void TearDown() override {
    channel.close();
    timer.cancel();
    // A stopped context has to be restarted before it can run the handlers woken by the close and
    // the cancel. They get 100 ms, and the client goes last because the poller was started on it
    // and may use it until then.
    io.restart();
    io.run_for(100ms);
    client.reset();
  }

  // Lets the poller run until `pred` holds (bounded), draining the queue.
  bool runUntil(const std::function<bool()>& pred, std::chrono::seconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Receives until nothing is ready. Draining before the condition is tested lets it see what
      // is queued so far, and keeps the bounded channel from filling up.
      while (channel.try_receive(
          [this](boost::system::error_code, WsMessage m) { queued.push_back(*m); })) {
      }
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      if (io.stopped()) io.restart();
      io.run_for(5ms);
    }
  }

  testsupport::TempDir dir;
  // Held by pointer so that the test can destroy the daemon midway while the client lives on.
  std::unique_ptr<FakeDaemon> daemon = std::make_unique<FakeDaemon>(dir.Join("d.sock"));
  asio::io_context io;
  // The timer and the channel are declared after io and are therefore destroyed before it.
  asio::steady_timer timer{io};
  BroadcastChannel channel{io, kBroadcastCapacity};
  std::vector<std::string> queued, out, err;
  ConsoleLog log{[this](std::string_view l) { out.emplace_back(l); },
                 [this](std::string_view l) { err.emplace_back(l); }};
  std::unique_ptr<rpc::Client> client;
};

std::string eventsReply(std::string_view data) {
  return R"({"success":true,"data":)" + std::string(data) + "}";
}

TEST_F(PollerAgainstFakeDaemon, AsksSinceTheWatermarkAndQueuesInOrder) {
  daemon->PushReply(FakeDaemon::HealthReply());
  // The newest event is the second, not the last, so the next request must carry the maximum, 3000
  // ms, and not the 2000 ms of the last one.
  daemon->PushReply(
      eventsReply(R"([{"Type":"create","IssueID":"t-1","Timestamp":"1970-01-01T00:00:01Z"},)"
                  R"({"Type":"update","IssueID":"t-2","Timestamp":"1970-01-01T00:00:03Z"},)"
                  R"({"Type":"close","IssueID":"t-3","Timestamp":"1970-01-01T00:00:02Z"}])"));
  daemon->PushReply(eventsReply("null"));
  // The unreadable time turns the whole reply into an error: one line in err, t-4 not queued, and
  // the watermark still 3000.
  daemon->PushReply(eventsReply(R"([{"Type":"update","IssueID":"t-4","Timestamp":"not a time"}])"));
  // Then the fallback: success with null data.

  bool connected = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        client = co_await rpc::TryConnect(co_await asio::this_coro::executor, daemon->path());
        connected = true;
      },
      asio::detached);
  ASSERT_TRUE(runUntil([&] { return connected; }));
  ASSERT_NE(client, nullptr);
  asio::co_spawn(io, pollMutations(*client, channel, log, 20ms), asio::detached);

  // Six requests are the health check and five polls: one from 0, then four from 3000.
  ASSERT_TRUE(runUntil([&] { return daemon->Requests().size() >= 6; }));
  auto requests = daemon->Requests();
  const char* expectedSince[] = {R"("args":{"since":0})", R"("args":{"since":3000})",
                                 R"("args":{"since":3000})", R"("args":{"since":3000})",
                                 R"("args":{"since":3000})"};
  for (size_t i = 0; i < 5; ++i) {
    // Index 0 is the health check made while connecting, hence the offset of one.
    EXPECT_NE(requests[i + 1].find(R"("operation":"get_mutations")"), std::string::npos)
        << requests[i + 1];
    EXPECT_NE(requests[i + 1].find(expectedSince[i]), std::string::npos) << requests[i + 1];
  }
  // Arrival order is kept: t-3 stays behind t-2 although its time is earlier.
  EXPECT_EQ(queued, (std::vector<std::string>{
                        R"({"Type":"create","IssueID":"t-1","Timestamp":"1970-01-01T00:00:01Z"})",
                        R"({"Type":"update","IssueID":"t-2","Timestamp":"1970-01-01T00:00:03Z"})",
                        R"({"Type":"close","IssueID":"t-3","Timestamp":"1970-01-01T00:00:02Z"})",
                    }));
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].starts_with("Error unmarshaling mutations: ")) << err[0];
  EXPECT_TRUE(out.empty());

  // The daemon goes away: every later tick fails quietly through the same
  // client.
  daemon.reset();
  err.clear();
  // Room for about ten poll periods of 20 ms.
  timer.expires_after(200ms);
  bool waited = false;
  timer.async_wait([&](boost::system::error_code) { waited = true; });
  ASSERT_TRUE(runUntil([&] { return waited; }));
  EXPECT_TRUE(err.empty());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(queued.size(), 3u);
}

}  // namespace
}  // namespace vorlo::veyra
