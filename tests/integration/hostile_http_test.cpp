// Hostile HTTP against a veyra process: malformed and abusive raw requests,
// traversal in every encoding, stalled and idle connections by the
// thousand, a process out of descriptors. Canary files sit beside the
// workspace and in the working directory; no response may ever carry their
// bytes, while the page and its assets are still served. The server's
// deadlines and budgets are tested in this process, with lowered limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.hpp"
#include "veyra/http/listener.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/routes/web_files.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::BodyOf;
using testsupport::HeaderOf;
using testsupport::RawConn;
using testsupport::StatusOf;

constexpr std::string_view kCanary = "CANARY-3b1f-never-served";

std::string fileBytes(std::string_view path) {
  for (const veyra::WebFile& f : veyra::webFiles()) {
    if (f.path == path) return std::string(f.bytes);
  }
  return {};
}

class HostileHttp : public testing::Test {
 protected:
  void SetUp() override {
    // The working directory, its parent and the workspace directory.
    testsupport::WriteFile(v.dir.Join("ws/canary.txt"), kCanary);
    testsupport::WriteFile(v.dir.Join("canary.txt"), kCanary);
    testsupport::WriteFile(v.dir.Join("ws/.vorlo/canary.txt"), kCanary);
    testsupport::WriteFile(v.dir.Join("ws/static/canary.txt"), kCanary);
    testsupport::WriteFile(v.dir.Join("ws/web/static/canary.txt"), kCanary);
    ASSERT_TRUE(v.Start());
  }

  // The healthy client: one keep-alive connection that must keep getting
  // its statistics between the hostile requests.
  void expectHealthy() {
    if (!healthy || !healthy->ok()) healthy = std::make_unique<RawConn>(v.port);
    ASSERT_TRUE(healthy->Send(testsupport::GetRequest("/api/stats")));
    auto res = healthy->ReadResponse();
    ASSERT_TRUE(res) << "healthy client not answered";
    EXPECT_EQ(StatusOf(*res), 200);
    EXPECT_THAT(BodyOf(*res), HasSubstr("\"total_issues\":3"));
  }

  testsupport::VeyraWithFakeDaemon v;
  std::unique_ptr<RawConn> healthy;
};

struct HostileCase {
  const char* name;
  std::string raw;
  int status;  // expected status; 0: any 4xx; 301: a redirect into the tree
};

std::string req(std::string_view target, std::string_view headers = "Host: localhost\r\n") {
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n";
}

std::vector<HostileCase> hostileCases() {
  const std::string host = "Host: localhost\r\n";
  return {
      // Request lines.
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"method only", "GET\r\n\r\n", 400},
      {"no version", "GET /\r\nHost: localhost\r\n\r\n", 400},
      {"bad version", "GET / HTTP/1.x\r\nHost: localhost\r\n\r\n", 400},
      {"control byte in method", "G\x01T / HTTP/1.1\r\nHost: localhost\r\n\r\n", 400},
      {"asterisk target", req("*"), 400},
      {"relative target", req("../../etc/passwd"), 400},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: localhost\n\n", 400},
      {"request line over 8 KiB", req("/" + std::string(20000, 'a')), 431},
      // Headers.
      {"missing Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Host headers", req("/", host + host), 400},
      {"foreign Host", req("/", "Host: evil.example.test\r\n"), 403},
      {"Host with user info", req("/", "Host: user@localhost\r\n"), 400},
      {"NUL in Host", req("/", std::string("Host: local\0host\r\n", 18)), 400},
      {"header without colon", req("/", host + "NoColonHere\r\n"), 400},
      {"space in header name", req("/", host + "Bad Name: x\r\n"), 400},
      {"non-ASCII header name", req("/", host + "N\xc3\xa4me: x\r\n"), 400},
      {"one header over 8 KiB", req("/", host + "X-Big: " + std::string(9000, 'b') + "\r\n"), 431},
      {"many headers over 8 KiB",
       req(
           "/", host +
                    [] {
                      std::string h;
                      for (int i = 0; i < 400; ++i)
                        h += "X-H" + std::to_string(i) + ": vvvvvvvvvvvvvvvv\r\n";
                      return h;
                    }()),
       431},
      // Bodies.
      {"body over 1 MiB",
       "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1100000\r\n\r\n" +
           std::string(1100000, 'x'),
       413},
      {"Content-Length not a number", req("/", host + "Content-Length: abc\r\n"), 400},
      {"negative Content-Length", req("/", host + "Content-Length: -1\r\n"), 400},
      {"two different Content-Lengths",
       req("/", host + "Content-Length: 1\r\nContent-Length: 2\r\n") + "xy", 400},
      {"bad chunk size",
       req("/", host + "Transfer-Encoding: chunked\r\n") + "zz\r\nabc\r\n0\r\n\r\n", 400},
      {"chunk without its CRLF",
       req("/", host + "Transfer-Encoding: chunked\r\n") + "3\r\nabcXX0\r\n\r\n", 400},
      {"chunks over 1 MiB",
       req("/", host + "Transfer-Encoding: chunked\r\n") + "110000\r\n" +
           std::string(0x110000, 'c') + "\r\n0\r\n\r\n",
       413},
      {"Content-Length with Transfer-Encoding",
       req("/", host + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"unknown transfer coding", req("/", host + "Transfer-Encoding: gzip\r\n"), 400},
      {"chunked not last", req("/", host + "Transfer-Encoding: chunked, gzip\r\n"), 400},
      // Absolute form.
      {"absolute form, foreign authority",
       "GET http://evil.example.test/ HTTP/1.1\r\nHost: localhost\r\n\r\n", 403},
      {"absolute form, rebinding name",
       "GET http://127.0.0.1.example.test/api/stats HTTP/1.1\r\nHost: localhost\r\n\r\n", 403},
      {"absolute form with traversal",
       "GET http://localhost/static/../../canary.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", 301},
      // NUL and non-ASCII bytes in the target.
      {"NUL in target", req(std::string("/static/\0/../canary.txt", 23)), 400},
      {"escaped NUL in target", req("/static/canary.txt%00.css"), 404},
      {"raw non-ASCII target", req("/static/\xff\xfe\x80"), 404},
      {"bad percent escape", req("/static/%zz"), 400},
      // Traversal in every encoding.
      {"dot-dot", req("/static/../../../canary.txt"), 301},
      {"dot-dot to /etc/passwd", req("/static/../../../../etc/passwd"), 301},
      {"encoded dots", req("/static/%2e%2e/%2e%2e/canary.txt"), 301},
      {"upper-case encoded dots", req("/static/%2E%2E/%2E%2E/canary.txt"), 301},
      {"encoded slashes", req("/static/..%2f..%2fcanary.txt"), 301},
      {"double encoding", req("/static/%252e%252e/%252e%252e/canary.txt"), 404},
      {"backslashes", req("/static/..\\..\\canary.txt"), 404},
      {"encoded backslashes", req("/static/..%5c..%5ccanary.txt"), 404},
      {"overlong UTF-8 dots", req("/static/%c0%ae%c0%ae/%c0%ae%c0%ae/canary.txt"), 404},
      {"doubled slashes", req("//static//..//..//canary.txt"), 301},
      {"dot segments after a file", req("/static/css/styles.css/../../../canary.txt"), 301},
      {"API path traversal", req("/api/issues/../../canary.txt"), 301},
      {"workspace file", req("/.vorlo/canary.txt"), 404},
      {"canary by name", req("/canary.txt"), 404},
      {"static canary by name", req("/static/canary.txt"), 404},
  };
}

TEST_F(HostileHttp, EveryMalformedRequestIsRefusedAndNothingOutsideTheTreeLeaks) {
  expectHealthy();
  int tried = 0;
  for (const HostileCase& tc : hostileCases()) {
    SCOPED_TRACE(tc.name);
    ++tried;
    RawConn c(v.port);
    ASSERT_TRUE(c.ok());
    c.Send(tc.raw);  // the server may stop reading early; what it answered counts
    auto res = c.ReadResponse();
    ASSERT_TRUE(res) << "no answer";
    int status = StatusOf(*res);
    if (tc.status == 0) {
      EXPECT_GE(status, 400);
      EXPECT_LT(status, 500);
    } else {
      EXPECT_EQ(status, tc.status) << res->substr(0, 300);
    }
    if (status == 301) {
      std::string location = HeaderOf(*res, "Location");
      EXPECT_TRUE(location.starts_with('/') && !location.starts_with("//")) << location;
      EXPECT_EQ(location.find(".."), std::string::npos) << location;
    }
    EXPECT_EQ(res->find(kCanary), std::string::npos) << "canary served";
    EXPECT_EQ(res->find("root:x:0:0"), std::string::npos) << "/etc/passwd served";
    // Whatever the server still sends on this connection is checked too.
    c.Close();
    ASSERT_TRUE(v.veyra->Running()) << v.veyra->Stderr();
    expectHealthy();
  }
  std::printf("hostile requests: %d, each followed by a healthy request\n", tried);

  // Following every redirect of the traversal cases ends in a 404 inside the
  // tree, never at a canary.
  for (const char* target : {"/static/../../../canary.txt", "/static/%2e%2e/%2e%2e/canary.txt",
                             "/api/issues/../../canary.txt", "//static//..//..//canary.txt"}) {
    SCOPED_TRACE(target);
    std::string next = target;
    for (int hop = 0; hop < 3; ++hop) {
      RawConn c(v.port);
      c.Send(req(next));
      auto res = c.ReadResponse();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->find(kCanary), std::string::npos);
      if (StatusOf(*res) != 301) {
        EXPECT_EQ(StatusOf(*res), 404);
        break;
      }
      next = HeaderOf(*res, "Location");
    }
  }
}

// A query veyra must decode but cannot is a 400 with a plain text, before
// any exchange, and nothing of the URL library's insides reaches the log.
TEST_F(HostileHttp, UndecodableQueriesAreRefusedWithAPlainText) {
  const size_t before = v.daemon->Requests().size();
  for (std::string_view target : {"/api/mutations?since=%zz", "/api/mutations?%zz",
                                  "/api/mutations?x=%", "/api/mutations?since=1&y=%4"}) {
    SCOPED_TRACE(target);
    RawConn c(v.port);
    ASSERT_TRUE(c.Send(req(target)));
    auto res = c.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(StatusOf(*res), 400);
    EXPECT_EQ(HeaderOf(*res, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(BodyOf(*res), "Invalid query: malformed percent-encoding\n");
  }
  EXPECT_EQ(v.daemon->Requests().size(), before);
  expectHealthy();
  const std::string err = v.veyra->Stderr();
  EXPECT_EQ(err.find(".hpp"), std::string::npos) << err;
  EXPECT_EQ(err.find("failed"), std::string::npos) << err;
}

TEST_F(HostileHttp, RealFilesAreStillServed) {
  for (const auto& [target, path] : std::vector<std::pair<std::string, std::string>>{
           {"/", "web/index.html"},
           {"/static/css/styles.css", "web/static/css/styles.css"},
           {"/static/js/app.js", "web/static/js/app.js"}}) {
    SCOPED_TRACE(target);
    RawConn c(v.port);
    c.Send(req(target));
    auto res = c.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(StatusOf(*res), 200);
    std::string want = fileBytes(path);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(BodyOf(*res), want);
  }
}

TEST_F(HostileHttp, StalledPartialRequestsDoNotStopNewClients) {
  auto limit = testsupport::RaiseFileLimit(12000);
  std::printf("open-file limit of the test: soft %ld, hard %ld, raised to %ld\n", limit.soft,
              limit.hard, limit.now);
  if (limit.now < 1100) GTEST_SKIP() << "open-file limit " << limit.now << " is below 1100";

  const std::string partials[] = {
      "GET /api/stats HTTP/1.1\r\nHost: loc",  // in the headers
      "GET /api/sta",                          // in the request line
      "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nabc",  // in the body
      "G",
  };
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (int i = 0; i < 1000; ++i) {
    auto c = std::make_unique<RawConn>(v.port);
    ASSERT_TRUE(c->ok()) << "connection " << i;
    ASSERT_TRUE(c->Send(partials[i % 4]));
    stalled.push_back(std::move(c));
  }
  RawConn fresh(v.port);
  fresh.Send(testsupport::GetRequest("/api/stats"));
  auto res = fresh.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(StatusOf(*res), 200);
  EXPECT_THAT(BodyOf(*res), HasSubstr("\"total_issues\":3"));
  EXPECT_TRUE(v.veyra->Running());
}

TEST_F(HostileHttp, TenThousandIdleKeepAliveConnectionsStillAnswer) {
  constexpr int kIdle = 10000;
  auto limit = testsupport::RaiseFileLimit(kIdle + 2000);
  std::printf("open-file limit of the test: soft %ld, hard %ld, raised to %ld\n", limit.soft,
              limit.hard, limit.now);
  if (limit.now < kIdle + 200) {
    GTEST_SKIP() << "open-file hard limit " << limit.hard << " is too low for " << kIdle
                 << " connections";
  }
  std::vector<std::unique_ptr<RawConn>> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    auto c = std::make_unique<RawConn>(v.port);
    ASSERT_TRUE(c->ok()) << "connection " << i;
    // Each one is a served keep-alive connection, then left idle.
    ASSERT_TRUE(c->Send(testsupport::GetRequest("/static/css/styles.css")));
    auto res = c->ReadResponse();
    ASSERT_TRUE(res) << "connection " << i;
    ASSERT_EQ(StatusOf(*res), 200) << "connection " << i;
    idle.push_back(std::move(c));
  }
  int fds = testsupport::CountFds(v.veyra->pid());
  std::printf("%d idle keep-alive connections open; veyra holds %d descriptors\n", kIdle, fds);
  EXPECT_GE(fds, kIdle);

  RawConn fresh(v.port);
  fresh.Send(testsupport::GetRequest("/api/stats"));
  auto res = fresh.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(StatusOf(*res), 200);
  // The idle ones still answer too.
  for (int i = 0; i < kIdle; i += 997) {
    ASSERT_TRUE(idle[i]->Send(testsupport::GetRequest("/api/stats")));
    auto again = idle[i]->ReadResponse();
    ASSERT_TRUE(again) << "idle connection " << i;
    EXPECT_EQ(StatusOf(*again), 200);
  }
  EXPECT_TRUE(v.veyra->Running());
}

TEST_F(HostileHttp, WhenDescriptorsRunOutIdleConnectionsMakeRoom) {
  const pid_t pid = v.veyra->pid();
  // A WebSocket client and a request in progress: neither may be reclaimed.
  RawConn upgraded(v.port, 500ms);
  upgraded.Send("GET /ws HTTP/1.1\r\nHost: localhost:" + std::to_string(v.port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  auto head = upgraded.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(head && StatusOf(*head) == 101) << head.value_or("no answer");
  const int beforePartial = testsupport::CountFds(pid);
  RawConn partial(v.port);
  ASSERT_TRUE(partial.Send("GET /api/stats HTTP/1.1\r\nHost: loc"));
  // Accepted: veyra holds one more descriptor.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       testsupport::CountFds(pid) <= beforePartial;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the partial request was not accepted";
    std::this_thread::yield();
  }

  // Room for 40 more descriptors, and three times as many clients that
  // each get an answer and then stay idle.
  const int base = testsupport::CountFds(pid);
  rlimit lim{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &lim), 0);
  lim.rlim_cur = static_cast<rlim_t>(base + 40);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lim, nullptr), 0);
  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 120; ++i) {
    auto c = std::make_unique<RawConn>(v.port);
    ASSERT_TRUE(c->ok());
    ASSERT_TRUE(c->Send(testsupport::GetRequest("/static/css/styles.css")));
    auto res = c->ReadResponse();
    ASSERT_TRUE(res) << "client " << i << " not served";
    ASSERT_EQ(StatusOf(*res), 200) << "client " << i;
    idle.push_back(std::move(c));
  }
  const int fds = testsupport::CountFds(pid);
  std::printf("open-file limit %d: 120 clients served one after another, veyra holds %d\n",
              base + 40, fds);
  EXPECT_LE(fds, base + 40);
  EXPECT_TRUE(idle.front()->WaitClosed()) << "the longest-idle connection was kept";
  ASSERT_TRUE(idle.back()->Send(testsupport::GetRequest("/api/stats")));
  auto again = idle.back()->ReadResponse();
  ASSERT_TRUE(again);
  EXPECT_EQ(StatusOf(*again), 200);

  ASSERT_TRUE(upgraded.Send(std::string("\x89\x80\x01\x02\x03\x04", 6)));  // ping
  EXPECT_EQ(upgraded.ReadExactly(2).value_or("closed"), std::string("\x8a\x00", 2));
  ASSERT_TRUE(partial.Send("alhost\r\n\r\n"));
  auto stats = partial.ReadResponse();
  ASSERT_TRUE(stats) << "the request in progress was dropped";
  EXPECT_THAT(BodyOf(*stats), HasSubstr("\"total_issues\":3"));
  EXPECT_TRUE(v.veyra->Running());
}

// ---- the server in this process, limits lowered ----

// Routes of the test's own: "/big" builds a body of `bigBytes` (counting
// its calls), "/small" a short one, "/hold" takes the connection over and
// keeps it until the peer closes.
class LimitedServer {
 public:
  explicit LimitedServer(veyra::ServerLimits limits, size_t bigBytes = 16 << 20) {
    auto routes = std::make_shared<veyra::RouteTable>();
    routes->Handle(
        "/big",
        [this, bigBytes](const veyra::RouteRequest&) -> asio::awaitable<veyra::HttpResponse> {
          ++bigCalls;
          co_return veyra::JsonResponse(std::string(bigBytes, 'b'));
        });
    routes->Handle("/var",
                   [this](const veyra::RouteRequest&) -> asio::awaitable<veyra::HttpResponse> {
                     ++varCalls;
                     co_return veyra::JsonResponse(std::string(varBytes.load(), 'v'));
                   });
    routes->Handle("/small",
                   [](const veyra::RouteRequest&) -> asio::awaitable<veyra::HttpResponse> {
                     co_return veyra::JsonResponse("{}\n");
                   });
    routes->HandleUpgrade(
        "/hold",
        [](boost::beast::tcp_stream s, veyra::HttpRequest,
           [[maybe_unused]] veyra::ConnectionTable::Slot slot) -> asio::awaitable<void> {
          constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
          static constexpr std::string_view kTaken = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
          co_await asio::async_write(s, asio::buffer(kTaken), kAwait);
          char c;
          for (;;) {
            auto [ec, n] = co_await s.async_read_some(asio::buffer(&c, 1), kAwait);
            if (ec) co_return;
          }
        });
    port = testsupport::FreePort();
    auto ok = veyra::StartServer(io_, "localhost", port, routes,
                                 {.limits = limits, .logError = [](std::string_view) {}});
    EXPECT_TRUE(ok) << ok.error().message();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LimitedServer() {
    io_.stop();
    thread_.join();
  }

  int port = 0;
  std::atomic<int> bigCalls{0};
  std::atomic<int> varCalls{0};
  std::atomic<size_t> varBytes{20 << 20};

 private:
  asio::io_context io_{1};
  std::thread thread_;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  for (auto until = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(HttpLimits, AHeaderMustArriveWithinItsDeadlineOnceBegun) {
  LimitedServer server({.headerTimeout = 300ms});
  const std::string request = testsupport::GetRequest("/small");

  // One byte every 50 ms: the header is far from complete at the deadline.
  RawConn drip(server.port);
  for (size_t i = 0; i < 20 && drip.Send(request.substr(i, 1)); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  auto refused = drip.ReadResponse();
  ASSERT_TRUE(refused) << "the dripping client got no answer";
  EXPECT_EQ(StatusOf(*refused), 408);
  EXPECT_EQ(BodyOf(*refused), "408 Request Timeout\n");
  EXPECT_TRUE(drip.WaitClosed());

  // Waiting for a request, before its first byte, is not under the deadline:
  // neither on a new connection nor on a kept-alive one.
  RawConn fresh(server.port);
  RawConn kept(server.port);
  ASSERT_TRUE(kept.Send(request));
  ASSERT_TRUE(kept.ReadResponse());
  std::this_thread::sleep_for(1s);
  for (RawConn* c : {&fresh, &kept}) {
    ASSERT_TRUE(c->Send(request));
    auto res = c->ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_EQ(StatusOf(*res), 200);
  }
}

TEST(HttpLimits, AReaderThatStopsIsCutOffAtTheWriteDeadline) {
  constexpr size_t kBody = 32 << 20;
  LimitedServer server({.writeTimeout = 300ms}, kBody);
  RawConn stalled(server.port);
  ASSERT_TRUE(stalled.Send(testsupport::GetRequest("/big")));
  std::this_thread::sleep_for(1500ms);  // reads nothing for five deadlines
  // What the kernels had taken still arrives, then the stream ends.
  std::string got = stalled.ReadToEnd();
  std::printf("a %zu MiB response to a reader that stopped: %zu KiB sent before the close\n",
              kBody >> 20, got.size() / 1024);
  EXPECT_EQ(StatusOf(got), 200);
  EXPECT_LT(got.size(), kBody);

  // A reader that reads gets it all.
  RawConn reader(server.port);
  ASSERT_TRUE(reader.Send(testsupport::GetRequest("/big")));
  auto res = reader.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(BodyOf(*res).size(), kBody);
}

TEST(HttpLimits, LargeBodiesWaitTheirTurnWithinTheBudget) {
  // Room for one 16 MiB body at a time; the writes never time out here, and
  // a stalled one keeps its bytes counted.
  LimitedServer server({.bodyBudget = 24 << 20, .stallGrace = 60s});
  std::vector<std::unique_ptr<RawConn>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<RawConn>(server.port));
    ASSERT_TRUE(stalled.back()->Send(testsupport::GetRequest("/big")));
    if (i == 0) {
      ASSERT_TRUE(waitFor([&] { return server.bigCalls == 1; }));
    }
  }
  // Small answers are not held up behind them.
  RawConn small(server.port);
  ASSERT_TRUE(small.Send(testsupport::GetRequest("/small")));
  auto res = small.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(StatusOf(*res), 200);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.bigCalls, 1) << "bodies were built beyond the budget";

  // The client being written to goes away: the next one gets its turn.
  stalled[0].reset();
  EXPECT_TRUE(waitFor([&] { return server.bigCalls == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.bigCalls, 2);
}

// Nobody waits behind a client that does not read: a response that is not
// written within the grace gives its bytes back; a request whose client
// left while it waited is dropped; and a route's estimate follows its sizes
// down as well as up.
TEST(HttpLimits, ReadersThatDoNotReadHoldNobodyUp) {
  struct Case {
    const char* name;
    veyra::ServerLimits limits;
  } cases[] = {
      {"stalled reader gives its bytes back", {.bodyBudget = 24 << 20, .stallGrace = 100ms}},
      {"estimate follows the size down", {.bodyBudget = 24 << 20, .stallGrace = 60s}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    LimitedServer server(tc.limits);
    // /var measured large once, then small.
    for (size_t bytes : {size_t{20} << 20, size_t{1} << 20}) {
      server.varBytes = bytes;
      RawConn c(server.port);
      ASSERT_TRUE(c.Send(testsupport::GetRequest("/var")));
      ASSERT_TRUE(c.ReadResponse());
    }
    RawConn stalled(server.port);
    ASSERT_TRUE(stalled.Send(testsupport::GetRequest("/big")));
    ASSERT_TRUE(waitFor([&] { return server.bigCalls == 1; }));
    // Another large answer is served while the reader still reads nothing:
    // for the first case the same route, for the second the one measured
    // small last (at its largest it would not fit beside the stalled one).
    RawConn next(server.port, 10s);
    ASSERT_TRUE(next.Send(testsupport::GetRequest(
        std::string_view(tc.name).starts_with("stalled") ? "/big" : "/var")));
    auto res = next.ReadResponse();
    ASSERT_TRUE(res) << "held up behind the reader that does not read";
    EXPECT_EQ(StatusOf(*res), 200);
  }

  // Waiting requests whose client left are dropped, not served later.
  LimitedServer server({.bodyBudget = 24 << 20, .stallGrace = 60s});
  RawConn holder(server.port);
  ASSERT_TRUE(holder.Send(testsupport::GetRequest("/big")));
  ASSERT_TRUE(waitFor([&] { return server.bigCalls == 1; }));
  auto gone = std::make_unique<RawConn>(server.port);
  ASSERT_TRUE(gone->Send(testsupport::GetRequest("/big")));
  RawConn waiting(server.port);
  ASSERT_TRUE(waiting.Send(testsupport::GetRequest("/big")));
  gone.reset();
  // The holder reads its answer: the budget frees, and the one still there
  // gets its turn.
  ASSERT_TRUE(holder.ReadResponse());
  ASSERT_TRUE(waiting.ReadResponse());
  // One more after them: a dropped request would have been built first.
  RawConn last(server.port);
  ASSERT_TRUE(last.Send(testsupport::GetRequest("/big")));
  ASSERT_TRUE(last.ReadResponse());
  EXPECT_EQ(server.bigCalls, 3) << "a request whose client left was served";
}

TEST(HttpLimits, NearTheConnectionLimitTheLongestIdleAreClosedFirst) {
  LimitedServer server({.maxConnections = 8});
  // A taken-over connection and a request in progress are never reclaimed.
  RawConn upgraded(server.port, 300ms);
  ASSERT_TRUE(upgraded.Send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(upgraded.ReadUntil("\r\n\r\n"));
  RawConn partial(server.port);
  ASSERT_TRUE(partial.Send("GET /small HTTP/1.1\r\nHo"));

  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<RawConn>(server.port));
    ASSERT_TRUE(idle.back()->Send(testsupport::GetRequest("/small")));
    auto res = idle.back()->ReadResponse();
    ASSERT_TRUE(res) << "client " << i << " not served";
  }
  EXPECT_TRUE(idle.front()->WaitClosed()) << "the longest-idle connection was kept";
  ASSERT_TRUE(idle.back()->Send(testsupport::GetRequest("/small")));
  EXPECT_TRUE(idle.back()->ReadResponse());
  ASSERT_TRUE(partial.Send("st: localhost\r\n\r\n"));
  auto res = partial.ReadResponse();
  ASSERT_TRUE(res) << "the request in progress was dropped";
  EXPECT_EQ(StatusOf(*res), 200);
  EXPECT_FALSE(upgraded.WaitClosed()) << "the taken-over connection was reclaimed";
}

}  // namespace
}  // namespace vorlo
