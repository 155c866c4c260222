// The veyra program against the scripted fake daemon: the API's answers to
// replies a real daemon never sends, through the real client and server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_daemon.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeDaemon;
using testsupport::Process;

// The daemon answers health and get_mutations by itself (the poller asks
// every two seconds) and every other request with `next`.
class VeyraApiFakeDaemon : public testing::Test {
 protected:
  // The fallback is installed before veyra is spawned, so that even its first request finds an
  // answer. The handler and the test body share next and requests, and both go through mu to reach
  // them.
  void SetUp() override {
    daemon.SetFallback([this](const std::string& line) -> FakeDaemon::Answer {
      if (line.find(R"("operation":"health")") != std::string::npos) {
        return FakeDaemon::Reply(FakeDaemon::HealthReply());
      }
      // Returning before the push_back keeps the poller's traffic out of requests, so
      // lastRequest() and the size checks see only what the API calls caused.
      if (line.find(R"("operation":"get_mutations")") != std::string::npos) {
        return FakeDaemon::Reply(R"({"success":true,"data":[]})");
      }
      std::lock_guard lock(mu);
      requests.push_back(line);
      // This hands out a copy, so one scripted answer serves every later request until answer()
      // replaces it.
      return next;
    });
    port = testsupport::FreePort();
    testsupport::ProcessOptions opts;
    opts.argv = {VEYRA_BINARY,  "-db",   dir.Join("w/.vorlo/vorlo.db"), "-socket",
                 daemon.path(), "-port", std::to_string(port)};
    opts.cwd = dir.path();
    veyra = Process::Spawn(opts);
    ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
  }

  void answer(FakeDaemon::Answer a) {
    std::lock_guard lock(mu);
    next = std::move(a);
  }
  void reply(std::string_view json) { answer(FakeDaemon::Reply(json)); }
  // Gives the raw request line as the daemon received it, or an empty string when nothing has been
  // recorded yet.
  std::string lastRequest() {
    std::lock_guard lock(mu);
    return requests.empty() ? "" : requests.back();
  }

  testsupport::HttpReply request(std::string target, http::verb method = http::verb::get) {
    return testsupport::HttpRequestOnce(port, target, method);
  }

  testsupport::TempDir dir;
  // The socket path comes from dir, so dir has to be declared first. veyra is declared after the
  // daemon and is therefore destroyed before it.
  FakeDaemon daemon{dir.Join("d.sock")};
  std::unique_ptr<Process> veyra;
  int port = 0;
  std::mutex mu;
  FakeDaemon::Answer next;
  std::vector<std::string> requests;
};

TEST_F(VeyraApiFakeDaemon, RelaysRepliesAndFailures) {
  // The issue has no description and carries a dependency_count. The expected list has an empty
  // description, no dependency_count and an escaped <, so veyra rebuilds each issue from the
  // fields it knows and does not forward the daemon's bytes.
  reply(R"({"success":true,"data":[{"id":"f-1","title":"x < y","status":"open","priority":0,)"
        R"("issue_type":"task","created_at":"2024-05-06T07:08:09Z","updated_at":)"
        R"("2024-05-06T07:08:09Z","dependency_count":2}]})");
  auto list = request("/api/issues");
  EXPECT_EQ(list.result(), http::status::ok);
  EXPECT_EQ(list[http::field::content_type], "application/json");
  EXPECT_EQ(list.body(),
            R"([{"id":"f-1","title":"x \u003c y","description":"","status":"open","priority":0,)"
            R"("issue_type":"task","created_at":"2024-05-06T07:08:09Z",)"
            R"("updated_at":"2024-05-06T07:08:09Z"}])"
            "\n");
  // Only the start of the line is compared, which leaves whatever follows args open.
  EXPECT_THAT(lastRequest(), StartsWith(R"({"operation":"list","args":{},)"));
  EXPECT_EQ(request("/api/issues", http::verb::post).body(), list.body());

  // An empty array and a null are kept apart on the way through: the first gives [] and the second
  // null, both with status 200 semantics for the caller.
  reply(R"({"success":true,"data":[]})");
  EXPECT_EQ(request("/api/ready").body(), "[]\n");
  EXPECT_THAT(lastRequest(), StartsWith(R"({"operation":"ready","args":{},)"));
  reply(R"({"success":true,"data":null})");
  EXPECT_EQ(request("/api/issues").body(), "null\n");

  // A success without data still fails for stats, because there is nothing to decode into
  // statistics. This request also sends null as its args, where list and ready send an empty
  // object.
  reply(R"({"success":true})");
  auto stats = request("/api/stats", http::verb::post);
  EXPECT_EQ(stats.result(), http::status::internal_server_error);
  EXPECT_EQ(stats.body(), "Error unmarshaling statistics: unexpected end of JSON input\n");
  EXPECT_THAT(lastRequest(), StartsWith(R"({"operation":"stats","args":null,)"));

  // The daemon's text ends up behind two prefixes, "Issue not found: " for the route and
  // "operation failed: " for a refused operation.
  reply(R"({"success":false,"error":"issue f-9 not found"})");
  auto missing = request("/api/issues/f-9");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_EQ(missing.body(), "Issue not found: operation failed: issue f-9 not found\n");

  // Everything after /api/issues/ is the id, further slashes included, so abc-12/extra reaches the
  // daemon whole.
  reply(R"({"success":true,"data":{"id":"abc-12/extra","title":"t"}})");
  EXPECT_EQ(request("/api/issues/abc-12/extra").result(), http::status::ok);
  EXPECT_THAT(lastRequest(), StartsWith(R"({"operation":"show","args":{"id":"abc-12/extra"},)"));
  EXPECT_EQ(request("/api/issues/").body(), "Issue ID required\n");

  // A reply that is not JSON breaks only that exchange.
  struct Case {
    std::string target;
    http::status code;
    std::string prefix;
  } cases[] = {
      {"/api/issues", http::status::internal_server_error,
       "Error fetching issues via RPC: failed to unmarshal response: "},
      {"/api/ready", http::status::internal_server_error,
       "Error fetching ready work via RPC: failed to unmarshal response: "},
      {"/api/stats", http::status::internal_server_error,
       "Error fetching statistics via RPC: failed to unmarshal response: "},
      {"/api/issues/f-1", http::status::not_found,
       "Issue not found: failed to unmarshal response: "},
  };
  // The same broken reply serves all four requests, and each must still get its own answer. The
  // route for a single issue turns even this failure into a 404, while the others give 500.
  reply("this is not json");
  for (const auto& c : cases) {
    auto res = request(c.target);
    EXPECT_EQ(res.result(), c.code) << c.target;
    EXPECT_THAT(res.body(), StartsWith(c.prefix)) << c.target;
    // Errors are plain text, unlike the JSON of successful replies.
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  }

  // Once the daemon hangs up, every route reports the lost connection.
  answer({FakeDaemon::HangUp()});
  auto lost = request("/api/stats");
  EXPECT_EQ(lost.result(), http::status::internal_server_error);
  EXPECT_THAT(lost.body(), StartsWith("Error fetching statistics via RPC: "));
  // A second route is asked to show that the failure is not limited to the request that met the
  // hang-up.
  auto after = request("/api/issues");
  EXPECT_EQ(after.result(), http::status::internal_server_error);
  EXPECT_THAT(after.body(), StartsWith("Error fetching issues via RPC: "));
  // The root page does not depend on the daemon, so it still loads.
  EXPECT_EQ(request("/").result(), http::status::ok);
}

// The real client's view of a daemon's refusals: one that has no "history"
// (an older tracker) is told apart from one whose "history" failed.
TEST_F(VeyraApiFakeDaemon, HistoryIsOneExchangeAndAnOlderDaemonIsA501) {
  reply(R"({"success":true,"data":[{"issue_id":"f-1","field":"status","old_value":"open",)"
        R"("new_value":"closed","actor":"ann","changed_at":"2026-12-21T10:04:00Z"}]})");
  // The issue parameter travels as issue_id, and the three numbers are sent as JSON numbers, not
  // strings.
  auto ok = request("/api/history?issue=f-1&since=1&until=2&limit=3");
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok[http::field::content_type], "application/json");
  EXPECT_EQ(ok.body(),
            R"([{"issue_id":"f-1","field":"status","old_value":"open","new_value":"closed",)"
            R"("actor":"ann","changed_at":"2026-12-21T10:04:00Z"}])"
            "\n");
  EXPECT_THAT(lastRequest(),
              StartsWith(R"({"operation":"history","args":{"issue_id":"f-1","since":1,)"
                         R"("until":2,"limit":3},)"));

  // This error text is what selects the 501; the "history failed" error further down gives a 500
  // and is passed on in the body.
  reply(R"({"success":false,"error":"unknown operation: history"})");
  auto older = request("/api/history");
  EXPECT_EQ(older.result(), http::status::not_implemented);
  EXPECT_EQ(older.body(), "History is not available from this tracker daemon\n");
  // Without parameters since is still sent, as 0, while issue_id, until and limit are left out.
  EXPECT_THAT(lastRequest(), StartsWith(R"({"operation":"history","args":{"since":0},)"));

  reply(R"({"success":false,"error":"history failed: database is locked"})");
  auto failed = request("/api/history");
  EXPECT_EQ(failed.result(), http::status::internal_server_error);
  EXPECT_EQ(failed.body(),
            "Error fetching history via RPC: operation failed: history failed: database is "
            "locked\n");

  size_t before = daemon.Requests().size();
  // A limit of 0 is refused and not read as "no limit".
  auto bad = request("/api/history?limit=0");
  EXPECT_EQ(bad.result(), http::status::bad_request);
  EXPECT_THAT(bad.body(), StartsWith("Invalid limit: "));
  EXPECT_EQ(daemon.Requests().size(), before) << "a bad parameter makes no exchange";
}

// Sends hand-written headers over raw connections and compares both the status and the number of
// recorded requests. Either header alone is enough for a refusal, and the value of Sec-Fetch-Site
// is matched without regard to case.
TEST_F(VeyraApiFakeDaemon, CrossSiteApiRequestsAreRefusedBeforeAnyExchange) {
  reply(R"({"success":true,"data":[]})");
  struct Case {
    const char* target;
    // Complete header lines, each with its own \r\n, or an empty string for a request with neither
    // header. The host in Origin has to match as a whole: localhost.evil.example is refused
    // although it begins with localhost.
    const char* headers;
    int status;
  } cases[] = {
      {"/api/issues", "Sec-Fetch-Site: cross-site\r\n", 403},
      {"/api/stats", "Sec-Fetch-Site: Cross-Site\r\n", 403},
      {"/api/ready", "Origin: http://evil.example\r\n", 403},
      {"/api/issues/f-1", "Origin: null\r\n", 403},
      {"/api/mutations?since=0", "Origin: http://localhost.evil.example\r\n", 403},
      {"/api/workspace", "Sec-Fetch-Site: cross-site\r\n", 403},
      // The page's own requests, and tools that send neither header.
      {"/api/issues", "Origin: http://localhost\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"/api/ready", "Sec-Fetch-Site: same-site\r\n", 200},
      {"/api/issues", "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with " + c.headers);
    // Taken anew for each case, since the accepted requests add to the count.
    size_t before;
    {
      // The inner block releases mu before the request is sent. The daemon's handler needs the
      // same lock to answer, so holding it here would leave ReadResponse() waiting for a reply
      // that cannot come.
      std::lock_guard lock(mu);
      before = requests.size();
    }
    testsupport::RawConn conn(port);
    ASSERT_TRUE(conn.Send(testsupport::GetRequest(c.target, c.headers)));
    auto res = conn.ReadResponse();
    ASSERT_TRUE(res);
    EXPECT_THAT(*res, StartsWith("HTTP/1.1 " + std::to_string(c.status)));
    std::lock_guard lock(mu);
    if (c.status == 403) {
      // The blank line in the pattern ties the message to the start of the body.
      EXPECT_THAT(*res, HasSubstr("\r\n\r\n403 Forbidden: cross-site request\n"));
      EXPECT_EQ(requests.size(), before);
    }
  }
}

// Requests dropped right after sending (as a page on another site can make
// a browser do by the thousand) must not hold up the next one: their
// exchanges are never sent, and beyond the bound they are refused at once.
TEST_F(VeyraApiFakeDaemon, AbandonedRequestsDoNotHoldUpTheNextOne) {
  // Each exchange takes at least 20 ms, so working through 3000 of them one after another would
  // need 60 seconds, far beyond the 2 seconds allowed below. The newline is written by hand
  // because the delayed answer is built from Write.
  answer({FakeDaemon::Sleep(std::chrono::milliseconds(20)),
          FakeDaemon::Write(R"({"success":true,"data":null})"
                            "\n")});
  constexpr int kDropped = 3000;
  for (int i = 0; i < kDropped; ++i) {
    // The connection lives for one iteration only and goes away without its response being read.
    testsupport::RawConn conn(port);
    // Each asks for another issue, so that none share an exchange.
    ASSERT_TRUE(conn.Send(testsupport::GetRequest("/api/issues/f-" + std::to_string(i))));
  }
  // The clock starts after the last drop, so only the wait of the one request that matters is
  // measured.
  const auto start = std::chrono::steady_clock::now();
  auto res = request("/api/issues/legit");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res.body(), "null\n");
  EXPECT_LT(waited, std::chrono::seconds(2));
  // The handler appends to requests under this lock, and leftover exchanges may still be arriving.
  std::lock_guard lock(mu);
  // Fewer than 300 of the 3000 dropped requests, with the last one counted in, may have reached
  // the daemon. This catches a server that answers quickly but still sends the abandoned work.
  EXPECT_LT(requests.size(), size_t{kDropped / 10});
}

}  // namespace
}  // namespace vorlo
