// The mutation poller's batch logic against a scripted client, and its tick
// arithmetic.
#include "veyra/live/poller.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <string>
#include <vector>

#include "veyra/console/console_log.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Answers each exchange with the next scripted reply line, or with an error
// when the script holds none (an unreachable daemon).
class ScriptedClient : public rpc::Client {
 public:
  // Used up from the front, one line per exchange, so a test that scripts fewer lines than it
  // makes polls turns the remaining polls into failed exchanges.
  std::deque<std::string> replies;
  struct Call {
    std::string operation, args;
  };
  // Filled before the script is consulted, so an exchange that fails is counted as well.
  std::vector<Call> calls;

  void SetDatabasePath(std::string) override {}
  const std::string& socketPath() const override { return path_; }
  void Close() override {}
  asio::awaitable<Result<rpc::Response>> ExecuteWithCwd(std::string operation, std::string args,
                                                        std::string) override {
    calls.push_back({operation, args});
    if (replies.empty()) co_return Fail("failed to write request: broken pipe");
    // The text is moved out before pop_front() destroys the element that held it.
    auto line = std::move(replies.front());
    replies.pop_front();
    auto response = rpc::ParseResponse(line);
    // A reply that parses but reports failure becomes an error here, so the poller sees a refused
    // operation as a failed exchange; a line that does not parse leaves through the last return
    // with its own error.
    if (response && !response->success) co_return Fail("operation failed: " + response->error);
    co_return response;
  }

 private:
  std::string path_ = "/nonexistent.sock";
};

class PollOnce : public testing::Test {
 protected:
  // Runs one poll to its end, draining the queue as it fills.
  void Poll() {
    auto done = asio::co_spawn(io, pollOnce(client, channel, log, lastPollTime), asio::use_future);
    for (;;) {
      // Draining comes before the check on `done`: when the last handler both queues a message and
      // ends the poll, the next pass still collects that message before leaving the loop.
      while (channel.try_receive(
          [this](boost::system::error_code, WsMessage m) { queued.push_back(*m); })) {
      }
      if (done.wait_for(0s) == std::future_status::ready) break;
      // At most one handler runs before control returns to the drain. With room for two messages,
      // a batch of three leaves the poller waiting until the loop above takes one out.
      io.run_one_for(1s);
    }
    // Rethrows whatever exception ended the coroutine, so it fails the test instead of being lost.
    done.get();
    // An io_context that has run out of work stays stopped; without this, a second Poll() in the
    // same test would run no handlers and never finish.
    io.restart();
  }

  // Declared before the channel, which is built on it and so has to be destroyed first.
  asio::io_context io;
  ScriptedClient client;
  // Smaller than any batch below, so the poller has to wait for room.
  BroadcastChannel channel{io, 2};
  // Milliseconds since the Unix epoch, carried from one Poll() to the next as the "since"
  // argument.
  int64_t lastPollTime = 0;
  std::vector<std::string> queued, out, err;
  ConsoleLog log{[this](std::string_view l) { out.emplace_back(l); },
                 [this](std::string_view l) { err.emplace_back(l); }};
};

// `data` is spliced in as raw JSON, not as a quoted string: "[]" gives {"success":true,"data":[]}.
std::string eventsReply(std::string_view data) {
  return R"({"success":true,"data":)" + std::string(data) + "}";
}

TEST_F(PollOnce, QueuesEventsInOrderAndAdvancesTheWatermark) {
  // The first batch holds times of 1000, 3000 and 2000.9 ms, so the watermark has to be the
  // largest and not the last. Its third event uses lower-case keys, which come out in the standard
  // spelling because events are decoded and encoded again.
  client.replies = {
      eventsReply(R"([{"Type":"create","IssueID":"a-1","Timestamp":"1970-01-01T00:00:01Z"},)"
                  R"({"Type":"update","IssueID":"a-2","Timestamp":"1970-01-01T00:00:03Z"},)"
                  R"({"type":"comment","issueid":"a-3","timestamp":"1970-01-01T00:00:02.0009Z"}])"),
      // An older event later never lowers the watermark.
      eventsReply(R"([{"Type":"update","IssueID":"a-1","Timestamp":"1970-01-01T00:00:01.5Z"}])"),
      eventsReply("[]"),
  };
  Poll();
  EXPECT_EQ(queued,
            (std::vector<std::string>{
                R"({"Type":"create","IssueID":"a-1","Timestamp":"1970-01-01T00:00:01Z"})",
                R"({"Type":"update","IssueID":"a-2","Timestamp":"1970-01-01T00:00:03Z"})",
                R"({"Type":"comment","IssueID":"a-3","Timestamp":"1970-01-01T00:00:02.0009Z"})",
            }));
  EXPECT_EQ(lastPollTime, 3000);
  Poll();
  Poll();
  ASSERT_EQ(client.calls.size(), 3u);
  EXPECT_EQ(client.calls[0].operation, "get_mutations");
  EXPECT_EQ(client.calls[0].args, R"({"since":0})");
  EXPECT_EQ(client.calls[1].args, R"({"since":3000})");
  EXPECT_EQ(client.calls[2].args, R"({"since":3000})");
  // Three from the first batch plus the older event at 1500 ms, which is still queued although it
  // does not move the watermark.
  EXPECT_EQ(queued.size(), 4u);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
}

TEST_F(PollOnce, EncodesTheTimeAsReadAndFloorsTheWatermark) {
  // The second time is 03:04:05.9999999 in UTC. The queued text keeps its offset and all seven
  // digits, while the watermark needs the UTC instant in whole milliseconds.
  client.replies = {eventsReply(
      R"([{"Type":"T","IssueID":"abc-1","Timestamp":"2025-01-02T03:04:05.5Z"},)"
      R"({"Type":"T","IssueID":"abc-2","Timestamp":"2025-01-02T05:04:05.9999999+02:00"}])")};
  Poll();
  EXPECT_EQ(queued,
            (std::vector<std::string>{
                R"({"Type":"T","IssueID":"abc-1","Timestamp":"2025-01-02T03:04:05.5Z"})",
                R"({"Type":"T","IssueID":"abc-2","Timestamp":"2025-01-02T05:04:05.9999999+02:00"})",
            }));
  EXPECT_EQ(lastPollTime, 1735787045999);  // 03:04:05.999 UTC, rounded down
}

TEST_F(PollOnce, BatchesThatQueueNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // empty: the exchange fails
    size_t errorLines;
  };
  // A failed exchange is silent, whereas data that cannot be decoded logs one line. Null data
  // counts as an empty list, but absent data is an error. In the bad timestamp case the first
  // event is valid, at 9000 ms, yet it is neither queued nor counted: a batch is taken whole or
  // not at all.
  const Case cases[] = {
      {"null data", {eventsReply("null")}, 0},
      {"unreachable daemon", {}, 0},
      {"daemon reports failure", {R"({"success":false,"error":"boom"})"}, 0},
      {"bad timestamp",
       {eventsReply(R"([{"Type":"update","IssueID":"a-1","Timestamp":"1970-01-01T00:00:09Z"},)"
                    R"({"Type":"update","IssueID":"a-2","Timestamp":"yesterday"}])")},
       1},
      {"data not a list", {eventsReply(R"({"Type":"update"})")}, 1},
      {"no data", {R"({"success":true})"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.calls.clear();
    client.replies = {c.replies.begin(), c.replies.end()};
    queued.clear();
    err.clear();
    // Neither zero nor the time of a scripted event, so both a reset and a wrong advance would
    // show.
    lastPollTime = 1500;
    Poll();
    // The script holds at most one reply, so this poll meets an unreachable daemon and adds no
    // error line; `errorLines` therefore counts the first poll alone.
    Poll();  // the same batch is asked for again
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(lastPollTime, 1500);
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1].args, R"({"since":1500})");
    ASSERT_EQ(err.size(), c.errorLines);
    for (const auto& line : err)
      EXPECT_TRUE(line.starts_with("Error unmarshaling mutations: ")) << line;
    EXPECT_TRUE(out.empty());
  }
}

TEST(NextTick, KeepsTheGridAndCollapsesMissedTicks) {
  using T = std::chrono::steady_clock::time_point;
  const T start{};
  struct Case {
    std::chrono::milliseconds due, now, next;
  };
  // The result lies on the two-second grid and later than both `due` and `now`. With 4000 due and
  // 9500 now, the ticks at 6000 and 8000 are dropped and 10000 is next; at exactly 10000 that tick
  // has passed too, giving 12000.
  const Case cases[] = {
      {2000ms, 2000ms, 4000ms},   // on time
      {2000ms, 2001ms, 4000ms},   // woke a little late
      {4000ms, 3999ms, 6000ms},   // asked early: the tick is still due
      {4000ms, 9500ms, 10000ms},  // a long poll: missed ticks dropped
      {4000ms, 10000ms, 12000ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextTick(start + c.due, start + c.now, 2s), start + c.next)
        << c.due.count() << " " << c.now.count();
  }
}

}  // namespace
}  // namespace vorlo::veyra
