/*
 * Runs the RPC client against a scripted daemon on a Unix socket and checks the request lines it
 * writes, the errors it reports and how it orders overlapping calls. A test dials, queues replies
 * or sets a fallback, and then runs its calls. Queued replies are used up in order, one per
 * request, so they have to match the calls that follow. Tests of overlap spawn several coroutines
 * first and then run the shared io_context. The daemon's record of requests shows what was really
 * sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <latch>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <optional>
#include <thread>

#include "rpc/client.hpp"
#include "rpc/unix_client.hpp"
#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "support/run_coroutine.hpp"
#include "utils/path.hpp"

namespace vorlo::rpc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testsupport::FakeDaemon;

class RpcClient : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left set would change what later
  // tests print to standard error.
  void TearDown() override { ::unsetenv("VX_DEBUG"); }

  // Drives one coroutine to its end on io_ and returns its result, so that a test reads as a
  // series of blocking calls.
  template <class T>
  T run(asio::awaitable<T> task) {
    return testsupport::RunCoroutine(io_, std::move(task));
  }

  // An ASSERT cannot be used in a function that returns a value, so a failed connection is
  // recorded here and null returned. Callers have to check the pointer before they use it.
  std::unique_ptr<Client> dial(ClientOptions opts = {}) {
    auto c = run(DialUnix(io_.get_executor(), daemon_.path(), 1s, opts));
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return c ? std::move(*c) : nullptr;
  }

  // TryConnect with standard error captured.
  std::unique_ptr<Client> tryConnect(const std::string& path, std::string& err) {
    ::testing::internal::CaptureStderr();
    // The capture covers this one call, so err holds its output alone. gtest allows a single
    // stderr capture at a time, which is why it has to end before the next call begins one.
    auto c = run(TryConnect(io_.get_executor(), path));
    err = ::testing::internal::GetCapturedStderr();
    return c;
  }

  // Request lines carry the client's working directory, so the expected lines have to be built
  // from that of the test process.
  static std::string cwd() { return utils::CurrentDir().value(); }

  // The order of these members matters: daemon_ takes its socket path from tmp_, so the folder has
  // to be made first and removed last. Clients are locals of the test body and are gone before
  // io_, whose executor they were given.
  testsupport::TempDir tmp_;
  FakeDaemon daemon_{tmp_.Join("d.sock")};
  asio::io_context io_;
};

TEST_F(RpcClient, TryConnectDiagnostics) {
  std::string err;
  const std::string missing = tmp_.Join("missing.sock");
  // Without VX_DEBUG a failure is silent: null and no output. The same path is tried again below
  // with the variable set.
  EXPECT_EQ(tryConnect(missing, err), nullptr);
  EXPECT_EQ(err, "");

  ::setenv("VX_DEBUG", "1", 1);
  EXPECT_EQ(tryConnect(missing, err), nullptr);
  EXPECT_EQ(err, "Debug: RPC endpoint does not exist: " + missing + "\n");

  // A plain file passes the check for existence, so this failure comes from connect itself. The
  // system's own wording after "connect: " is left out of the comparison.
  testsupport::WriteFile(tmp_.Join("plain"), "");
  EXPECT_EQ(tryConnect(tmp_.Join("plain"), err), nullptr);
  EXPECT_TRUE(err.starts_with("Debug: failed to connect to RPC endpoint: dial unix " +
                              tmp_.Join("plain") + ": connect: "))
      << err;

  // The connection works here, but an "unhealthy" status still makes the result null, and the
  // daemon's error text ends up in the debug line.
  daemon_.PushReply(FakeDaemon::HealthReply("unhealthy", "1.0", "db locked"));
  EXPECT_EQ(tryConnect(daemon_.path(), err), nullptr);
  EXPECT_EQ(err, "Debug: daemon unhealthy: db locked\n");

  daemon_.PushReply("not json");
  EXPECT_EQ(tryConnect(daemon_.path(), err), nullptr);
  EXPECT_TRUE(err.starts_with("Debug: health check failed: failed to unmarshal response: ")) << err;

  // Any status but "unhealthy" is accepted here; start-up judges it.
  daemon_.PushReply(FakeDaemon::HealthReply("degraded"));
  EXPECT_NE(tryConnect(daemon_.path(), err), nullptr);
  EXPECT_EQ(err, "Debug: connected to daemon (status: degraded, uptime: 12.3s)\n");

  // The missing and plain paths never reached the daemon; the unhealthy, malformed and degraded
  // rounds sent one health request each. None has "expected_db", as no database path was set.
  ASSERT_EQ(daemon_.Requests().size(), 3u);
  for (const auto& line : daemon_.Requests()) {
    EXPECT_EQ(line, R"({"operation":"health","args":null,"cwd":")" + cwd() +
                        R"(","client_version":"0.0.0"})");
  }
}

TEST_F(RpcClient, RequestLinesOnTheWire) {
  auto c = dial();
  ASSERT_TRUE(c);
  // Sent before SetDatabasePath, so this is the one expected line without "expected_db".
  EXPECT_TRUE(run(c->Health()));
  c->SetDatabasePath("/w/p/.vorlo/vorlo.db");
  EXPECT_TRUE(run(c->Stats()));
  EXPECT_TRUE(run(c->List({})));
  EXPECT_TRUE(run(c->Ready({})));
  EXPECT_TRUE(run(c->Show({.id = "vx-1\"<"})));
  EXPECT_TRUE(run(c->GetMutations({.since = 1700000000123})));
  // Only the fields that were set are written, which is why List({}) above sends "{}". Priority 0
  // has to appear, since zero is a value of its own and not the same as unset.
  ListArgs filtered;
  filtered.status = "open";
  filtered.priority = 0;
  filtered.labels = {"a", "b"};
  filtered.noAssignee = true;
  filtered.priorityMax = 3;
  EXPECT_TRUE(run(c->List(filtered)));
  // Replaces the working directory for this request only; the client version and database path are
  // still added.
  EXPECT_TRUE(run(c->ExecuteWithCwd("stats", "null", "/elsewhere")));

  // Common end of the lines sent after SetDatabasePath. The last expected line is written out in
  // full because its "cwd" differs.
  const std::string tail =
      R"(,"cwd":")" + cwd() + R"(","client_version":"0.0.0","expected_db":"/w/p/.vorlo/vorlo.db"})";
  const std::vector<std::string> want = {
      R"({"operation":"health","args":null,"cwd":")" + cwd() + R"(","client_version":"0.0.0"})",
      R"({"operation":"stats","args":null)" + tail,
      R"({"operation":"list","args":{})" + tail,
      R"({"operation":"ready","args":{})" + tail,
      R"({"operation":"show","args":{"id":"vx-1\"\u003c"})" + tail,
      R"({"operation":"get_mutations","args":{"since":1700000000123})" + tail,
      R"({"operation":"list","args":{"status":"open","priority":0,"labels":["a","b"],)"
      R"("no_assignee":true,"priority_max":3})" +
          tail,
      R"({"operation":"stats","args":null,"cwd":"/elsewhere","client_version":"0.0.0",)"
      R"("expected_db":"/w/p/.vorlo/vorlo.db"})",
  };
  EXPECT_EQ(daemon_.Requests(), want);
}

TEST_F(RpcClient, ReplyErrorsLeaveTheConnectionUsable) {
  auto c = dial();
  ASSERT_TRUE(c);
  // Seven replies for the seven calls below, in the same order and on one connection. A client
  // that closed the connection or lost its place after a bad reply would fail the calls after it.
  daemon_.PushReply(R"({"success":false,"error":"boom"})");
  daemon_.PushReply(R"({"success":false})");
  daemon_.PushReply("<html>");
  daemon_.PushReply(R"({"success":"yes"})");
  daemon_.PushReply(R"({"success":true})");
  daemon_.PushReply(R"({"success":true,"data":{"status":5}})");
  // Sent one byte at a time, so the client has to collect the line over several reads and must not
  // parse before the newline.
  daemon_.Push({FakeDaemon::Write(R"({"success":true,"data":[1,2]})"
                                  "\n",
                                  /*oneByteAtATime=*/true)});

  auto r = run(c->List({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "operation failed: boom");
  EXPECT_EQ(r.error().kind(), ErrorKind::Remote);
  // A refusal without an error text is still an error; the message then ends right after the colon
  // and space.
  r = run(c->List({}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "operation failed: ");
  r = run(c->Stats());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to unmarshal response: "))
      << r.error().message();
  r = run(c->Stats());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to unmarshal response: "))
      << r.error().message();

  // {"success":true} is a proper reply but holds no data for Health to parse. The failure
  // therefore has the health prefix, unlike the two replies above that could not be read at all.
  auto h = run(c->Health());
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message(),
            "failed to unmarshal health response: unexpected end of JSON input");
  h = run(c->Health());
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().message().starts_with("failed to unmarshal health response: "))
      << h.error().message();

  r = run(c->Ready({}));
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->data);
  EXPECT_EQ(json::Minify(*r->data), "[1,2]");
}

TEST_F(RpcClient, LostConnectionFailsEveryLaterExchangePromptly) {
  auto c = dial();
  ASSERT_TRUE(c);
  // The stream ends in the middle of a line, so the fragment must not be parsed as a reply: the
  // error is EOF and not a failure to unmarshal.
  daemon_.Push({FakeDaemon::Write(R"({"success":true,"data":nu)"), FakeDaemon::HangUp()});
  auto r = run(c->Stats());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read response: EOF");
  EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  // Later calls fail in the write step and still name the first cause, EOF. The second round shows
  // that the state lasts.
  for (int i = 0; i < 2; ++i) {
    r = run(c->Stats());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to write request: connection lost: EOF");
    EXPECT_EQ(r.error().kind(), ErrorKind::IO);
  }
  // The later calls failed without sending anything, so only the first request was recorded.
  EXPECT_EQ(daemon_.Requests().size(), 1u);
}

TEST_F(RpcClient, DaemonGoneDoesNotKillTheProcess) {
  auto tmp = std::make_unique<testsupport::TempDir>();
  // This test destroys its daemon while the client is connected, so it uses one of its own and not
  // the fixture's.
  auto gone = std::make_unique<FakeDaemon>(tmp->Join("g.sock"));
  auto c = run(DialUnix(io_.get_executor(), gone->path(), 1s, {}));
  ASSERT_TRUE(c);
  gone.reset();  // closes its side; our write may now meet a closed peer
  auto r = run((*c)->Stats());
  ASSERT_FALSE(r);
  // Either outcome is right, depending on timing: the write meets the closed socket, or it
  // succeeds and the read finds the end of the stream. Writing to a closed peer can raise SIGPIPE,
  // which by default ends the process, so getting this far is part of the test.
  EXPECT_TRUE(r.error().message().starts_with("failed to write request: ") ||
              r.error().message() == "failed to read response: EOF")
      << r.error().message();
  // The first call has already found the connection lost, so only the write error remains
  // possible.
  r = run((*c)->Stats());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to write request: ")) << r.error().message();
}

TEST_F(RpcClient, LateReplyAfterTimeoutIsNeverDelivered) {
  auto c = dial({.timeout = 300ms});
  ASSERT_TRUE(c);
  // Half a reply before the deadline, the rest once it has passed.
  std::latch timedOut(1), lateSent(1);
  // The daemon waits on timedOut between the two halves, so the second cannot come before the
  // client has given up, however slow the machine is. lateSent reports that it has been written.
  daemon_.Push({FakeDaemon::Write(R"({"success":true,)"),
                FakeDaemon::Call([&timedOut] { timedOut.wait(); }),
                FakeDaemon::Write(R"("data":"late"})"
                                  "\n"),
                FakeDaemon::Call([&lateSent] { lateSent.count_down(); })});
  daemon_.PushReply(R"({"success":true,"data":"second"})");
  daemon_.PushReply(R"({"success":true,"data":"third"})");

  auto r = run(c->Stats());
  // Released before the ASSERT, which may return from the test at once and would leave the daemon
  // waiting on a latch that no longer exists.
  timedOut.count_down();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "failed to read response: read unix " + daemon_.path() + ": i/o timeout");
  lateSent.wait();  // the late reply is now waiting in the socket

  // The tail of the first reply is now ahead of "second" in the socket. The client has to discard
  // it up to its newline; otherwise this call would get the wrong text, and later calls could each
  // receive the reply of the one before.
  r = run(c->Stats());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::Minify(*r->data), R"("second")");
  r = run(c->Stats());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::Minify(*r->data), R"("third")");
}

TEST_F(RpcClient, OversizedReplyFailsOnlyItsExchange) {
  // The limit lies between the two replies: the wrapping adds 26 bytes, so they are 926 and 4122
  // bytes long. The long timeout keeps a slow run from failing for another reason.
  auto c = dial({.timeout = 30s, .maxReplyBytes = 1024});
  ASSERT_TRUE(c);
  daemon_.PushReply(R"({"success":true,"data":")" + std::string(900, 'a') + "\"}");
  daemon_.PushReply(R"({"success":true,"data":")" + std::string(4096, 'b') + "\"}");
  EXPECT_TRUE(run(c->Stats()));
  auto r = run(c->Stats());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to read response: reply exceeds the limit of 1024 bytes");
  // The rest of the oversized line has to be read and thrown away, or this reply would be taken as
  // its continuation.
  daemon_.PushReply(R"({"success":true,"data":"next"})");
  r = run(c->Stats());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(json::Minify(*r->data), R"("next")");
}

TEST_F(RpcClient, ConcurrentCallersEachGetTheirOwnReply) {
  auto c = dial({.timeout = 5s});
  ASSERT_TRUE(c);
  // Echo the requested id back, slowly for every third request, so that
  // exchanges overlap in time if they are not serialised.
  daemon_.SetFallback([](const std::string& line) {
    // The id is the text between the quote that ends this key and the next quote, so a request
    // with {"id":"vx-7"} is answered with "vx-7".
    const std::string key = R"("id":")";
    size_t at = line.find(key) + key.size();
    std::string id = line.substr(at, line.find('"', at) - at);
    std::string reply = R"({"success":true,"data":")" + id + "\"}\n";
    // This tests the character code, not the digit's value: '0' is 48 in ASCII and divisible by 3,
    // so ids that end in 0, 3, 6 or 9 go out a byte at a time.
    return FakeDaemon::Answer{FakeDaemon::Write(reply, id.back() % 3 == 0)};
  });
  constexpr int kCallers = 24;
  // Sized once and not changed afterwards, because each coroutine holds a reference to its own
  // element until io_.run() returns.
  std::vector<std::string> got(kCallers);
  // Captureless, so that everything the coroutine uses lives in its frame.
  auto call = [](Client& client, std::string& out, int i) -> asio::awaitable<void> {
    ShowArgs args{.id = "vx-" + std::to_string(i)};
    auto r = co_await client.Show(args);
    out = r ? json::Minify(*r->data) : r.error().message();
  };
  // Spawning only queues the coroutines; they start in this order once the context runs, and the
  // check of arrival order below depends on that.
  for (int i = 0; i < kCallers; ++i) asio::co_spawn(io_, call(*c, got[i], i), asio::detached);
  // A context that has run out of work stays stopped, and run() would then return at once without
  // restart().
  io_.restart();
  io_.run();
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(got[i], "\"vx-" + std::to_string(i) + "\"");
  auto lines = daemon_.Requests();
  // The ids all differ, so no two calls can share an exchange and each must send its own line.
  ASSERT_EQ(lines.size(), size_t{kCallers});
  for (int i = 0; i < kCallers; ++i) {
    // Arrival order is kept, and no request line was torn.
    EXPECT_TRUE(lines[i].starts_with(R"({"operation":"show","args":{"id":"vx-)" +
                                     std::to_string(i) + "\"}"))
        << lines[i];
  }
}

TEST_F(RpcClient, WaitingExchangesAreSharedBoundedAndDroppedWhenAbandoned) {
  // maxWaiting counts separate exchanges in the queue, not callers; the one already sent is not
  // among them.
  auto c = dial({.timeout = 5s, .maxReplyBytes = size_t{1} << 20, .maxWaiting = 3});
  ASSERT_TRUE(c);
  // The first reply is slow, so everything after it waits.
  daemon_.Push({FakeDaemon::Sleep(200ms), FakeDaemon::Write(R"({"success":true,"data":1})"
                                                            "\n")});
  daemon_.SetFallback([](const std::string& line) {
    // The data tells which exchange answered a caller: 1 is the scripted first reply, 2 a later
    // stats and 3 any other operation.
    const bool stats = line.find(R"("operation":"stats")") != std::string::npos;
    return FakeDaemon::Reply(R"({"success":true,"data":)" + std::string(stats ? "2" : "3") + "}");
  });
  struct Call {
    const char* op;
    bool gone;
    std::string got;
  };
  // In order: one sent at once, then waiting ones. The identical stats
  // share an exchange (but not the one already sent), the abandoned list
  // is never sent, and the fourth distinct waiting exchange is refused.
  std::vector<Call> calls = {
      {"stats", false, ""}, {"stats", false, ""}, {"stats", false, ""}, {"list", true, ""},
      {"stats", true, ""},  {"ready", false, ""}, {"show", false, ""},  {"stats", false, ""},
  };
  auto call = [](Client& client, Call& c) -> asio::awaitable<void> {
    // The callback refers to the caller's entry in calls, so that vector must not grow or go away
    // while the context runs.
    ExchangeOptions options{.observer = {}, .abandoned = [&c] { return c.gone; }};
    const std::string args = std::string(c.op) == "show" ? R"({"id":"x"})" : "null";
    auto r = co_await client.Exchange(c.op, args, {}, std::move(options));
    c.got = r ? json::Minify(*r->data) : r.error().message();
  };
  for (auto& each : calls) asio::co_spawn(io_, call(*c, each), asio::detached);
  io_.restart();
  io_.run();
  // By index: 0 is sent at once, and 1 and 2 share the first waiting place. 3 takes the second
  // place although it is abandoned, 5 the third, and 6 is refused. 7 still gets in because joining
  // an exchange needs no place. 4 is abandoned too, but others want its exchange, so that is sent
  // and 4 receives the result as well.
  const char* want[] = {"1",
                        "2",
                        "2",
                        "the request was abandoned before it was sent",
                        "2",
                        "3",
                        "too many requests waiting for the daemon",
                        "2"};
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].got, want[i]) << i;
  std::vector<std::string> ops;
  // Cutting at the first comma leaves only the operation, which is enough to show that eight calls
  // made three requests.
  for (const auto& line : daemon_.Requests()) ops.push_back(line.substr(0, line.find(',')));
  EXPECT_THAT(ops, ::testing::ElementsAre(R"({"operation":"stats")", R"({"operation":"stats")",
                                          R"({"operation":"ready")"));
}

TEST_F(RpcClient, BulkExchangesLetOthersAheadOfAllButTheirFewInTurn) {
  // At most two bulk exchanges hold a turn at once; further ones wait apart from the ordinary
  // queue.
  auto c = dial({.timeout = 5s, .maxReplyBytes = size_t{1} << 20, .bulkTurns = 2});
  ASSERT_TRUE(c);
  daemon_.SetFallback([](const std::string& line) {
    const std::string key = R"("since":)";
    size_t at = line.find(key);
    // Takes one character after the key, so the "since" values below have to be single digits.
    // Requests without the key are answered with 0.
    std::string data = at == std::string::npos ? "0" : line.substr(at + key.size(), 1);
    return FakeDaemon::Reply(R"({"success":true,"data":)" + data + "}");
  });
  struct Call {
    const char* op;
    const char* args;
    bool bulk;
    bool gone;
    std::string got;
  };
  // In order: one sent at once, then two bulk ones that take the bulk
  // turns, two identical ones that wait for a turn and share it, one that
  // is abandoned while it waits, and a show that must not wait for them.
  std::vector<Call> calls = {
      {"stats", "null", false, false, ""},
      {"history", R"({"since":1})", true, false, ""},
      {"history", R"({"since":2})", true, false, ""},
      {"history", R"({"since":3})", true, false, ""},
      {"history", R"({"since":3})", true, false, ""},
      {"history", R"({"since":4})", true, true, ""},
      {"show", R"({"id":"x"})", false, false, ""},
  };
  auto call = [](Client& client, Call& c) -> asio::awaitable<void> {
    ExchangeOptions options{.observer = {}, .abandoned = [&c] { return c.gone; }, .bulk = c.bulk};
    auto r = co_await client.Exchange(c.op, c.args, {}, std::move(options));
    c.got = r ? json::Minify(*r->data) : r.error().message();
  };
  for (auto& each : calls) asio::co_spawn(io_, call(*c, each), asio::detached);
  io_.restart();
  io_.run();
  const char* want[] = {"0", "1", "2", "3", "3", "the request was abandoned before it was sent",
                        "0"};
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].got, want[i]) << i;
  std::vector<std::string> sent;
  // Cut before "cwd" and not at the first comma, since the arguments are needed to tell the
  // history requests apart.
  for (const auto& line : daemon_.Requests())
    sent.push_back(line.substr(0, line.find(R"(,"cwd")")));
  // The show was called last but goes out before history 3, which has to wait for one of the two
  // bulk turns to come free. The two identical calls for 3 make one line, and the abandoned 4 is
  // never sent.
  EXPECT_THAT(sent, ::testing::ElementsAre(R"({"operation":"stats","args":null)",
                                           R"({"operation":"history","args":{"since":1})",
                                           R"({"operation":"history","args":{"since":2})",
                                           R"({"operation":"show","args":{"id":"x"})",
                                           R"({"operation":"history","args":{"since":3})"));
}

}  // namespace
}  // namespace vorlo::rpc
