// Faults of the daemon: a scripted fake daemon that hangs up, stalls, dribbles
// or garbles its replies, both under an in-process client (with a short
// exchange deadline) and under a veyra process; and the real tracker daemon
// killed with SIGKILL while veyra serves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <latch>

#include "json/reader.hpp"
#include "rpc/unix_client.hpp"
#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "veyra/relay/relay.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/worker_pool.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeDaemon;
using testsupport::RawConn;

// AddressSanitizer holds freed memory back on purpose: resident memory says
// nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

// A "list" reply of `n` issues with descriptions of `size` bytes; `envelope`
// false puts "data" first, a shape the streamed relay leaves to the whole
// line.
std::string listReply(int n, size_t size, bool envelope = true) {
  std::string items;
  const std::string text(size, 'x');
  for (int i = 0; i < n; ++i) {
    if (i) items += ',';
    items += R"({"id":"vx-)" + std::to_string(i) + R"(","title":"t","description":")" + text +
             R"(","status":"open","priority":2,"issue_type":"task"})";
  }
  return envelope ? R"({"success":true,"data":[)" + items + "]}"
                  : R"({"data":[)" + items + R"(],"success":true})";
}

// The id of a "show" request line.
std::string showId(const std::string& line) {
  const std::string key = R"("id":")";
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return line.substr(at, line.find('"', at) - at);
}

class InProcessClient : public testing::Test {
 public:
  std::unique_ptr<rpc::Client> dial(rpc::ClientOptions opts) {
    std::optional<Result<std::unique_ptr<rpc::Client>>> out;
    asio::co_spawn(
        io, rpc::DialUnix(io.get_executor(), daemon.path(), 1s, opts),
        [&](std::exception_ptr, Result<std::unique_ptr<rpc::Client>> c) { out = std::move(c); });
    io.restart();
    io.run();
    EXPECT_TRUE(out && *out);
    return out && *out ? std::move(**out) : nullptr;
  }

  Result<rpc::Response> show(rpc::Client& c, std::string id) {
    std::optional<Result<rpc::Response>> out;
    auto task = [](rpc::Client& c, std::string id,
                   std::optional<Result<rpc::Response>>& out) -> asio::awaitable<void> {
      rpc::ShowArgs args{.id = std::move(id)};
      auto r = co_await c.Show(args);
      out = std::move(r);
    };
    asio::co_spawn(io, task(c, std::move(id), out), asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
  }

  // Answers "show" with its own id after the delay named in the id
  // ("<n>-<ms>"), so every reply says whom it belongs to. An id ending in
  // "-late" is answered only once its caller has seen the time-out (or after
  // two seconds), so that reply is sure to arrive after the deadline.
  void echoWithDelay() {
    daemon.SetFallback([late = late](const std::string& line) {
      std::string id = showId(line);
      FakeDaemon::Answer a;
      if (id.ends_with("-late")) {
        std::unique_lock lock(late->mu);
        late->cv.wait_for(lock, 2s, [&] { return late->timedOut.count(id) > 0; });
      } else if (int delay = std::atoi(id.substr(id.find('-') + 1).c_str()); delay > 0) {
        a.push_back(FakeDaemon::Sleep(std::chrono::milliseconds(delay)));
      }
      a.push_back(FakeDaemon::Write(R"({"success":true,"data":")" + id + "\"}\n"));
      return a;
    });
  }
  void sawTimeout(const std::string& id) {
    std::lock_guard lock(late->mu);
    late->timedOut.insert(id);
    late->cv.notify_all();
  }
  struct Late {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> timedOut;
  };
  std::shared_ptr<Late> late = std::make_shared<Late>();

  static std::string dataOf(const Result<rpc::Response>& r) {
    return r && r->data ? json::Minify(*r->data) : std::string();
  }

  testsupport::TempDir tmp;
  FakeDaemon daemon{tmp.Join("d.sock")};
  asio::io_context io;
};

TEST_F(InProcessClient, DelayedReplyFailsAtTheDeadlineAndLaterOnesAreOnTime) {
  // The late reply lands while the next exchange waits for its own, which
  // must drop it.
  auto c = dial({.timeout = 100ms});
  ASSERT_TRUE(c);
  echoWithDelay();
  auto late = show(*c, "0-late");
  sawTimeout("0-late");
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().message(), HasSubstr("i/o timeout"));
  for (int i = 1; i <= 5; ++i) {
    std::string id = std::to_string(i) + "-0";
    auto r = show(*c, id);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(dataOf(r), "\"" + id + "\"");
  }
}

// Overlapping callers with random delays, some past the deadline: a caller
// either gets its own reply or a time-out, never another caller's reply,
// and a caller whose reply comes after the deadline always times out.
void interleavings(InProcessClient& t, rpc::Client& c, int total, uint32_t seed, int& succeeded,
                   int& timedOut) {
  std::mt19937 rng(seed);
  succeeded = timedOut = 0;
  for (int n = 0; n < total;) {
    int wave = std::min(std::uniform_int_distribution<int>(1, 8)(rng), total - n);
    std::vector<std::string> ids;
    std::vector<std::string> got(wave);
    std::vector<char> failed(wave, 0);
    for (int i = 0; i < wave && n < total; ++i, ++n) {
      int roll = std::uniform_int_distribution<int>(0, 19)(rng);
      ids.push_back(std::to_string(n) + "-" +
                    (roll == 0 ? "late" : std::to_string(roll < 4 ? roll : 0)));
    }
    auto call = [](InProcessClient& t, rpc::Client& c, std::string id, std::string& out,
                   char& failed) -> asio::awaitable<void> {
      rpc::ShowArgs args{.id = id};
      auto r = co_await c.Show(args);
      if (r) {
        out = r->data ? json::Minify(*r->data) : "<no data>";
      } else {
        out = r.error().message();
        failed = 1;
        t.sawTimeout(id);
      }
    };
    for (int i = 0; i < wave; ++i) {
      asio::co_spawn(t.io, call(t, c, ids[i], got[i], failed[i]), asio::detached);
    }
    t.io.restart();
    t.io.run();
    for (int i = 0; i < wave; ++i) {
      bool late = ids[i].ends_with("-late");
      if (failed[i]) {
        EXPECT_THAT(got[i], HasSubstr("i/o timeout")) << ids[i];
        if (!late) std::printf("fast one timed out: %s\n", ids[i].c_str());
        ++timedOut;
      } else {
        EXPECT_EQ(got[i], "\"" + ids[i] + "\"") << "crossed reply";
        EXPECT_FALSE(late) << ids[i] << " answered after its deadline";
        ++succeeded;
      }
    }
  }
}

TEST_F(InProcessClient, ThousandRandomInterleavingsNeverCrossReplies) {
  auto c = dial({.timeout = 40ms});
  ASSERT_TRUE(c);
  echoWithDelay();
  int ok = 0, timedOut = 0;
  const char* seedText = std::getenv("FAULT_SEED");
  uint32_t seed = seedText ? static_cast<uint32_t>(std::atoi(seedText)) : 9;
  const char* countText = std::getenv("FAULT_INTERLEAVINGS");  // make soak raises it
  int count = countText ? std::atoi(countText) : 1000;
  interleavings(*this, *c, count, seed, ok, timedOut);
  std::printf("interleavings: %d exchanges, %d answered, %d timed out (seed %u)\n", count, ok,
              timedOut, seed);
  EXPECT_GT(ok, 0);
  EXPECT_GT(timedOut, 0);
  // Once the daemon catches up, the connection is as good as new.
  std::this_thread::sleep_for(200ms);
  auto r = show(*c, "last-0");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(dataOf(r), "\"last-0\"");
}

// The reply cap holds on the streamed path too, where issues already
// written are cut from the line as it arrives: over the cap, both paths
// answer the same 500 and text, and the link stays in step.
TEST_F(InProcessClient, RepliesOverTheCapFailAlikeOnBothPaths) {
  constexpr size_t kCap = 2 << 20;
  rpc::ClientOptions opts;
  opts.maxReplyBytes = kCap;
  auto c = dial(opts);
  ASSERT_TRUE(c);
  veyra::WorkerPool pool(2);
  veyra::ListRelay relay(io.get_executor(), pool);
  auto issues = [&]() {
    static const veyra::HttpRequest req;
    static const veyra::RequestTarget target{
        .authority = "", .rawPath = "/api/issues", .path = "/api/issues", .rawQuery = ""};
    std::optional<veyra::HttpResponse> out;
    auto task = [&]() -> asio::awaitable<void> {
      veyra::RouteRequest routed{req, target};
      out = co_await veyra::handleAPIIssues(veyra::ApiContext{c.get(), &relay}, routed);
    };
    asio::co_spawn(io, task(), asio::detached);
    io.restart();
    io.run();
    return *out;
  };
  const std::string want =
      "Error fetching issues via RPC: failed to read response: reply "
      "exceeds the limit of " +
      std::to_string(kCap) + " bytes\n";
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole line");
    daemon.PushReply(listReply(6000, 1000, streamed));  // about 6 MB
    daemon.PushReply(listReply(3, 10, streamed));
    const veyra::HttpResponse over = issues();
    EXPECT_EQ(over.result_int(), 500);
    EXPECT_EQ(over.body().bytes(), want);
    const veyra::HttpResponse next = issues();
    EXPECT_EQ(next.result_int(), 200);
    EXPECT_TRUE(next.body().bytes().starts_with(R"([{"id":"vx-0")")) << next.body().bytes();
  }
}

TEST_F(InProcessClient, BrokenRepliesGiveTheirErrors) {
  struct Case {
    const char* name;
    FakeDaemon::Answer answer;
    std::string error;  // prefix of the expected error; empty: success
    bool connectionSurvives;
  };
  const std::string big = R"({"success":true,"data":")" + std::string(5000, 'x') + "\"}\n";
  std::vector<Case> cases = {
      {"one-byte writes",
       {FakeDaemon::Write(R"({"success":true,"data":"slow"})"
                          "\n",
                          true)},
       "",
       true},
      {"non-JSON line", FakeDaemon::Reply("<html>oops</html>"),
       "failed to unmarshal response: ", true},
      {"no final line feed before EOF",
       {FakeDaemon::Write(R"({"success":true,"data":"cut"})"), FakeDaemon::HangUp()},
       "failed to read response: EOF",
       false},
      {"reply over the cap",
       {FakeDaemon::Write(big)},
       "failed to read response: reply exceeds the limit of 4096 bytes",
       true},
      // The cap trips before the line feed is in: the rest of the line is
      // skipped as it arrives, and the stream stays in step.
      {"reply over the cap, its end arriving later",
       {FakeDaemon::Write(big.substr(0, 4500)), FakeDaemon::Sleep(50ms),
        FakeDaemon::Write(big.substr(4500))},
       "failed to read response: reply exceeds the limit of 4096 bytes",
       true},
      // A second line for one request is the daemon's fault; it must not
      // become the next request's reply.
      {"two lines for one request",
       {FakeDaemon::Write(R"({"success":true,"data":"slow"})"
                          "\n"
                          R"({"success":true,"data":"stray"})"
                          "\n")},
       "",
       true},
      {"hang-up before any byte", {FakeDaemon::HangUp()}, "failed to read response: EOF", false},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = dial({.timeout = 5s, .maxReplyBytes = 4096});
    ASSERT_TRUE(c);
    daemon.Push(tc.answer);
    auto r = show(*c, "x-0");
    if (tc.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(dataOf(r), R"("slow")");
    } else {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().message(), StartsWith(tc.error));
    }
    if (tc.connectionSurvives) daemon.PushReply(R"({"success":true,"data":"after"})");
    auto next = show(*c, "y-0");
    if (tc.connectionSurvives) {
      ASSERT_TRUE(next) << next.error().message();
      EXPECT_EQ(dataOf(next), R"("after")");
    } else {
      ASSERT_FALSE(next);
      EXPECT_THAT(next.error().message(), StartsWith("failed to write request: connection lost"));
    }
  }
}

// ---- veyra in front of the fake daemon ----

class VeyraFaults : public testing::Test {
 protected:
  std::string request(std::string_view target) {
    RawConn c(v.port);
    EXPECT_TRUE(c.Send(testsupport::GetRequest(target)));
    auto r = c.ReadResponse();
    EXPECT_TRUE(r) << target;
    return r.value_or("");
  }

  // Opens a WebSocket and returns its handshake answer.
  std::string upgrade(RawConn& c) {
    c.Send(
        "GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    return c.ReadUntil("\r\n\r\n").value_or("");
  }

  testsupport::VeyraWithFakeDaemon v;
};

TEST_F(VeyraFaults, HangUpMidExchangeFailsPromptlyAndTheRestKeepsServing) {
  // stats: half a reply, then the daemon hangs up.
  auto fallback = [](const std::string& line) -> FakeDaemon::Answer {
    if (testsupport::OperationOf(line) == "stats") {
      return {FakeDaemon::Write(R"({"success":true,"da)"), FakeDaemon::HangUp()};
    }
    if (testsupport::OperationOf(line) == "health")
      return FakeDaemon::Reply(FakeDaemon::HealthReply());
    return FakeDaemon::Reply(R"({"success":true,"data":[]})");
  };
  v.daemon->SetFallback(fallback);
  ASSERT_TRUE(v.Start());

  RawConn ws(v.port);
  ASSERT_THAT(upgrade(ws), StartsWith("HTTP/1.1 101"));

  auto start = std::chrono::steady_clock::now();
  std::string res = request("/api/stats");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testsupport::StatusOf(res), 500);
  EXPECT_EQ(testsupport::BodyOf(res),
            "Error fetching statistics via RPC: failed to read response: EOF\n");
  // Far from the 30-second exchange deadline; the bound is loose on purpose.
  EXPECT_LT(took, 3s);
  std::printf(
      "hang-up answered in %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  // The connection is gone for good: every route fails at once with the cause.
  res = request("/api/issues");
  EXPECT_EQ(testsupport::StatusOf(res), 500);
  EXPECT_THAT(
      testsupport::BodyOf(res),
      StartsWith("Error fetching issues via RPC: failed to write request: connection lost"));
  res = request("/api/issues/vx-1");
  EXPECT_EQ(testsupport::StatusOf(res), 404);
  EXPECT_THAT(testsupport::BodyOf(res), StartsWith("Issue not found: failed to write request"));

  // The page and the WebSocket still work.
  res = request("/");
  EXPECT_EQ(testsupport::StatusOf(res), 200);
  EXPECT_THAT(testsupport::BodyOf(res), HasSubstr("<html"));
  RawConn ws2(v.port);
  EXPECT_THAT(upgrade(ws2), StartsWith("HTTP/1.1 101"));
  // Both sockets are still open (no close frame, no end of stream).
  ws.Send(std::string("\x89\x80\x00\x00\x00\x00", 6));  // masked ping, empty
  auto pong = ws.ReadExactly(2);
  ASSERT_TRUE(pong);
  EXPECT_EQ(static_cast<unsigned char>((*pong)[0]), 0x8A);
  EXPECT_TRUE(v.veyra->Running());
}

// Requests that share an exchange send one body: twenty at once on a
// route whose estimate is small hold about one list, not twenty.
TEST_F(VeyraFaults, RequestsSharingAnExchangeHoldOneBody) {
  if (!kMemoryIsMeaningful) GTEST_SKIP() << "resident memory means nothing under ASan";
  ASSERT_TRUE(v.Start());
  const std::string big = listReply(100, 240 * 1024);  // about 24 MB
  std::latch sent(1);
  auto lists = std::make_shared<std::atomic<int>>(0);
  v.daemon->SetFallback([&, lists](const std::string& line) -> FakeDaemon::Answer {
    const std::string op = testsupport::OperationOf(line);
    if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
    if (op != "list") return FakeDaemon::Reply(R"({"success":true,"data":[]})");
    if (++*lists == 1) return FakeDaemon::Reply(listReply(3, 10));
    return {FakeDaemon::Call([&sent] { sent.wait(); }), FakeDaemon::Write(big + "\n")};
  });
  EXPECT_EQ(testsupport::StatusOf(request("/api/issues")), 200);  // a small estimate
  const long before = testsupport::RssKiB(v.veyra->pid());
  std::vector<std::unique_ptr<RawConn>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<RawConn>(v.port));
    ASSERT_TRUE(clients.back()->Send(testsupport::GetRequest("/api/issues")));
  }
  sent.count_down();
  std::string first;
  for (auto& c : clients) {
    auto res = c->ReadResponse();
    ASSERT_TRUE(res);
    ASSERT_EQ(testsupport::StatusOf(*res), 200);
    if (first.empty()) first = testsupport::BodyOf(*res);
    EXPECT_TRUE(testsupport::BodyOf(*res) == first);
  }
  std::ifstream status("/proc/" + std::to_string(v.veyra->pid()) + "/status");
  long peak = -1;
  for (std::string l; std::getline(status, l);) {
    if (l.starts_with("VmHWM:")) peak = std::atol(l.c_str() + 6);
  }
  const long replyKiB = static_cast<long>(big.size() / 1024);
  std::printf("20 requests of a %ld KiB list: peak %ld KiB, %ld KiB before, %d exchanges\n",
              replyKiB, peak, before, lists->load() - 1);
  EXPECT_LE(lists->load() - 1, 3);  // the first alone, the rest together (and a straggler)
  EXPECT_LT(peak - before, 6 * replyKiB);
}

// After a list of a few huge issues, whichever way it was written, veyra
// is back near its resident size before it, less the one body kept for the
// next long list (30 s): no buffer or parser above 4 MiB is kept.
TEST_F(VeyraFaults, MemoryIsGivenBackAfterHugeIssues) {
  if (!kMemoryIsMeaningful) GTEST_SKIP() << "resident memory means nothing under ASan";
  ASSERT_TRUE(v.Start());
  auto next = std::make_shared<std::vector<std::string>>();
  v.daemon->SetFallback([next](const std::string& line) -> FakeDaemon::Answer {
    const std::string op = testsupport::OperationOf(line);
    if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
    if (op != "list" || next->empty()) return FakeDaemon::Reply(R"({"success":true,"data":[]})");
    std::string reply = std::move(next->front());
    next->erase(next->begin());
    return FakeDaemon::Reply(reply);
  });
  EXPECT_EQ(testsupport::StatusOf(request("/api/issues")), 200);
  const pid_t pid = v.veyra->pid();
  const long idle = testsupport::RssKiB(pid);
  auto settlesBelow = [&](long kib) {
    long now = testsupport::RssKiB(pid);
    for (int i = 0; i < 100 && now > kib; ++i) {
      std::this_thread::sleep_for(50ms);
      now = testsupport::RssKiB(pid);
    }
    return now;
  };
  constexpr size_t kIssue = 10 << 20;
  constexpr long kSlackKiB = 12 * 1024;
  // The whole-line path keeps nothing.
  next->push_back(listReply(4, kIssue, false));
  EXPECT_EQ(testsupport::StatusOf(request("/api/issues")), 200);
  const long afterWhole = settlesBelow(idle + kSlackKiB);
  // The streamed path keeps the body for the next long list, nothing else.
  next->push_back(listReply(4, kIssue, true));
  const std::string res = request("/api/issues");
  EXPECT_EQ(testsupport::StatusOf(res), 200);
  const long bodyKiB = static_cast<long>(testsupport::BodyOf(res).size() / 1024);
  const long afterStream = settlesBelow(idle + bodyKiB + kSlackKiB);
  std::printf("idle %ld KiB; after a %ld KiB list: %ld (whole line), %ld (streamed)\n", idle,
              bodyKiB, afterWhole, afterStream);
  EXPECT_LE(afterWhole, idle + kSlackKiB);
  EXPECT_LE(afterStream, idle + bodyKiB + kSlackKiB);
}

TEST_F(VeyraFaults, GarbledRepliesGiveTheirErrorsAndTheNextRequestWorks) {
  ASSERT_TRUE(v.Start());
  const std::string good = R"({"success":true,"data":)" + std::string(v.kStats) + "}\n";
  // Each stats request takes the next scripted answer, whatever the poller does.
  struct Case {
    const char* name;
    FakeDaemon::Answer answer;
    int status;
    std::string bodyPrefix;
  };
  std::vector<Case> cases = {
      {"one-byte writes", {FakeDaemon::Write(good, true)}, 200, "{\"total_issues\":3,"},
      {"non-JSON line", FakeDaemon::Reply("garbage, not JSON"), 500,
       "Error fetching statistics via RPC: failed to unmarshal response: "},
      {"data of the wrong kind",
       FakeDaemon::Reply(R"({"success":true,"data":{"total_issues":"x"}})"), 500,
       "Error unmarshaling statistics: "},
      {"refusal", FakeDaemon::Reply(R"({"success":false,"error":"disk on fire"})"), 500,
       "Error fetching statistics via RPC: operation failed: disk on fire"},
  };
  auto script = std::make_shared<std::vector<FakeDaemon::Answer>>();
  for (auto& c : cases) {
    script->push_back(c.answer);
    script->push_back({FakeDaemon::Write(good)});  // for the follow-up request
  }
  auto next = std::make_shared<size_t>(0);
  v.daemon->SetFallback([script, next, good](const std::string& line) -> FakeDaemon::Answer {
    std::string op = testsupport::OperationOf(line);
    if (op == "stats") {
      if (*next < script->size()) return (*script)[(*next)++];
      return {FakeDaemon::Write(good)};
    }
    if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
    return FakeDaemon::Reply(R"({"success":true,"data":[]})");
  });
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string res = request("/api/stats");
    EXPECT_EQ(testsupport::StatusOf(res), c.status);
    EXPECT_THAT(testsupport::BodyOf(res), StartsWith(c.bodyPrefix));
    res = request("/api/stats");  // the connection to the daemon survived
    EXPECT_EQ(testsupport::StatusOf(res), 200);
  }
  EXPECT_TRUE(v.veyra->Running());
}

// ---- the real daemon, killed ----

TEST(RealDaemonKilled, VeyraKeepsServingFetchMessagesWithoutLeakingDescriptors) {
  testsupport::TempDir dir;
  auto in = [&](std::vector<std::string> argv) {
    testsupport::ProcessOptions o;
    o.argv = std::move(argv);
    o.cwd = dir.path();
    return o;
  };
  ASSERT_EQ(testsupport::Run(in({VX_BINARY, "init", "--prefix", "k"})).status, 0);
  ASSERT_EQ(testsupport::Run(in({VX_BINARY, "create", "one"})).status, 0);
  auto daemon = testsupport::Process::Spawn(in({VX_BINARY, "daemon", "--foreground"}));
  ASSERT_TRUE(daemon->WaitForStdout("vx daemon listening on")) << daemon->Stderr();
  int port = testsupport::FreePort();
  auto veyra = testsupport::Process::Spawn(in({VEYRA_BINARY, "-port", std::to_string(port)}));
  ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();

  auto get = [&](std::string_view target) {
    RawConn c(port);
    c.Send(testsupport::GetRequest(target));
    return c.ReadResponse().value_or("");
  };
  ASSERT_EQ(testsupport::StatusOf(get("/api/stats")), 200);

  daemon->Signal(SIGKILL);
  ASSERT_TRUE(daemon->Wait());

  struct Route {
    const char* target;
    int status;
    const char* prefix;
  };
  const Route routes[] = {
      {"/api/issues", 500, "Error fetching issues via RPC: "},
      {"/api/ready", 500, "Error fetching ready work via RPC: "},
      {"/api/stats", 500, "Error fetching statistics via RPC: "},
      {"/api/issues/k-1", 404, "Issue not found: "},
  };
  // One cycle first, so that everything allocated once on the first failure
  // is counted in the baseline.
  for (const auto& r : routes) get(r.target);
  auto settledFds = [&](int atMost) {
    int n = -1;
    for (int i = 0; i < 50; ++i) {
      n = testsupport::CountFds(veyra->pid());
      if (n <= atMost) break;
      std::this_thread::sleep_for(100ms);
    }
    return n;
  };
  std::this_thread::sleep_for(300ms);
  int before = testsupport::CountFds(veyra->pid());
  for (int cycle = 0; cycle < 100; ++cycle) {
    for (const auto& r : routes) {
      std::string res = get(r.target);
      ASSERT_EQ(testsupport::StatusOf(res), r.status) << r.target << " cycle " << cycle;
      ASSERT_THAT(testsupport::BodyOf(res), StartsWith(r.prefix));
    }
    ASSERT_EQ(testsupport::StatusOf(get("/")), 200);
  }
  int after = settledFds(before);
  EXPECT_LE(after, before) << "descriptors before " << before << ", after 100 cycles " << after;
  std::printf("veyra descriptors: %d before, %d after 100 cycles of 5 requests\n", before, after);
  EXPECT_TRUE(veyra->Running());
  veyra->Stop();
}

}  // namespace
}  // namespace vorlo
