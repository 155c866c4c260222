/*
 * Runs the API route handlers directly, with no socket or daemon behind them. A fake RPC client
 * takes the daemon's place: it records the operation and arguments of each exchange, then answers
 * from a scripted reply line or fails. The fixture's call() parses a target, drives one handler to
 * its end on a private io_context and returns the response, which the tests compare byte for byte
 * or by its prefix. Tests set the script before calling, and the record of exchanges grows until a
 * test clears it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/field.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rpc/client.hpp"
#include "veyra/http/request_target.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/history_route.hpp"

namespace vorlo::veyra {
namespace {

namespace http = boost::beast::http;
using http::status;

// Answers each exchange from a script: a reply line (decoded as the real
// client would, success false becoming "operation failed: ...") or a
// broken exchange.
class FakeClient : public rpc::Client {
 public:
  struct Exchange {
    std::string operation, args;
    bool bulk;
  };
  // Holds the exchanges in call order, including those that then fail, so a test can also prove
  // that none was made.
  std::vector<Exchange> exchanges;
  std::optional<std::string> replyLine;  // nullopt: the exchange fails
  std::string failure = "failed to read response: EOF";

  void SetDatabasePath(std::string) override {}
  const std::string& socketPath() const override { return path_; }
  void Close() override {}
  // Hands over to ExecuteWithCwd so that both entry points share one script and one record. The
  // bulk option has no parameter there, so it travels through nextBulk_.
  boost::asio::awaitable<Result<rpc::Response>> Exchange(std::string operation,
                                                         std::string argsJson, std::string cwd,
                                                         rpc::ExchangeOptions options) override {
    nextBulk_ = options.bulk;
    return ExecuteWithCwd(std::move(operation), std::move(argsJson), std::move(cwd));
  }
  boost::asio::awaitable<Result<rpc::Response>> ExecuteWithCwd(std::string operation,
                                                               std::string argsJson,
                                                               std::string) override {
    // Recording comes before the script is looked at, so a failing exchange is counted too.
    // std::exchange resets the flag as it reads it; otherwise one bulk exchange would mark a later
    // direct ExecuteWithCwd call as bulk as well.
    exchanges.push_back({operation, argsJson, std::exchange(nextBulk_, false)});
    if (!replyLine) co_return Fail(failure);
    // There are three ways to fail, each with its own wording: a broken exchange, a line that does
    // not parse, and a well-formed reply with success false. The handlers put their own prefix
    // before these texts.
    auto resp = rpc::ParseResponse(*replyLine);
    if (!resp) co_return Fail(resp.error().wrap("failed to unmarshal response"));
    if (!resp->success) co_return Fail("operation failed: " + resp->error);
    co_return resp;
  }

 private:
  std::string path_ = "/fake.sock";
  bool nextBulk_ = false;
};

using HandlerFn = boost::asio::awaitable<HttpResponse> (*)(ApiContext, const RouteRequest&);

class ApiHandlersTest : public ::testing::Test {
 protected:
  // `client` starts out pointing at the fake; a test can set it to null while the fixture still
  // owns the object.
  void SetUp() override {
    fake = std::make_unique<FakeClient>();
    client = fake.get();
  }

  // The coroutine captures this function's locals by reference, which holds because io.run()
  // returns only after the coroutine has ended. An exception inside the handler is dropped by
  // `detached`; it shows up as an empty `out`, which fails the expectation and yields a default
  // response.
  HttpResponse call(HandlerFn fn, std::string target, http::verb method = http::verb::get) {
    HttpRequest req{method, target, 11};
    auto parsed = ParseTarget(target);
    EXPECT_TRUE(parsed) << target;
    boost::asio::io_context io;
    std::optional<HttpResponse> out;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          RouteRequest routed{req, *parsed};
          out = co_await fn(ApiContext{client, &workers}, routed);
        },
        boost::asio::detached);
    io.run();
    EXPECT_TRUE(out.has_value());
    return out ? *out : HttpResponse{};
  }

  std::unique_ptr<FakeClient> fake;
  FakeClient* client = nullptr;  // what the handlers are given; null for "no client"
  // The relay is built from the loop and the pool, so both must be declared before it and are
  // destroyed after it. No test runs this loop; call() uses its own.
  boost::asio::io_context loop;  // where the relay's runs would post back
  WorkerPool pool{2};
  ListRelay workers{loop.get_executor(), pool};
};

// Chosen to exercise the encoder: characters that get escaped, an empty description, a zero
// priority, a fractional second with an offset, and a dependency_count that the output does not
// carry.
constexpr std::string_view kIssue =
    R"({"id":"vx-1","title":"a <b> & c","description":"","status":"open","priority":0,)"
    R"("issue_type":"bug","created_at":"2024-01-02T03:04:05Z","updated_at":)"
    R"("2024-01-02T03:04:05.5+02:00","dependency_count":3,"labels":["x"]})";
constexpr std::string_view kIssueOut =
    R"({"id":"vx-1","title":"a \u003cb\u003e \u0026 c","description":"","status":"open",)"
    R"("priority":0,"issue_type":"bug","created_at":"2024-01-02T03:04:05Z",)"
    R"("updated_at":"2024-01-02T03:04:05.5+02:00","labels":["x"]})";

// The body must end in exactly one newline after the JSON.
void expectJson(const HttpResponse& res, std::string_view body) {
  EXPECT_EQ(res.result(), status::ok);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  EXPECT_EQ(res.body().bytes(), std::string(body) + "\n");
}

// Error responses are plain text with sniffing turned off, so a browser does not treat a message
// that echoes daemon text as HTML.
void expectPlain(const HttpResponse& res, status code, std::string_view message) {
  EXPECT_EQ(res.result(), code);
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res.body(), std::string(message) + "\n");
}

// The daemon's JSON is decoded and written again, not passed through. The query status=open does
// not reach the daemon, as the arguments stay "{}", and the ready route answers a POST like a GET.
TEST_F(ApiHandlersTest, ListsReEncodeIssuesByTheWritingRules) {
  client->replyLine = R"({"success":true,"data":[)" + std::string(kIssue) + "]}";
  expectJson(call(handleAPIIssues, "/api/issues?status=open"), "[" + std::string(kIssueOut) + "]");
  expectJson(call(handleAPIReady, "/api/ready", http::verb::post),
             "[" + std::string(kIssueOut) + "]");
  ASSERT_EQ(client->exchanges.size(), 2u);
  EXPECT_EQ(client->exchanges[0].operation, "list");
  EXPECT_EQ(client->exchanges[0].args, "{}");
  EXPECT_EQ(client->exchanges[1].operation, "ready");
  EXPECT_EQ(client->exchanges[1].args, "{}");
}

// An empty list and a null are different answers and must stay so: neither may be turned into the
// other. The mutations route behaves differently and has its own test.
TEST_F(ApiHandlersTest, NullAndEmptyDataStayAsTheyAre) {
  struct Case {
    HandlerFn fn;
    std::string target, data, want;
  } cases[] = {
      {handleAPIIssues, "/api/issues", "[]", "[]"},
      {handleAPIIssues, "/api/issues", "null", "null"},
      {handleAPIReady, "/api/ready", "[]", "[]"},
      {handleAPIReady, "/api/ready", "null", "null"},
      {handleAPIStats, "/api/stats", "null", "null"},
      {handleAPIIssueDetail, "/api/issues/vx-1", "null", "null"},
  };
  for (const auto& c : cases) {
    client->replyLine = R"({"success":true,"data":)" + c.data + "}";
    expectJson(call(c.fn, c.target), c.want);
  }
}

// Keys the daemon leaves out are written as 0, such as blocked_issues here, and unknown ones such
// as "extra" are dropped. The arguments sent are the JSON text null, unlike the "{}" of the list
// routes.
TEST_F(ApiHandlersTest, StatsAreWrittenWithEveryKey) {
  client->replyLine =
      R"({"success":true,"data":{"total_issues":3,"open_issues":1,"closed_issues":2,)"
      R"("average_lead_time_hours":1.5,"extra":true}})";
  expectJson(call(handleAPIStats, "/api/stats", http::verb::post),
             R"({"total_issues":3,"open_issues":1,"in_progress_issues":0,"closed_issues":2,)"
             R"("blocked_issues":0,"ready_issues":0,"epics_eligible_for_closure":0,)"
             R"("average_lead_time_hours":1.5})");
  ASSERT_EQ(client->exchanges.size(), 1u);
  EXPECT_EQ(client->exchanges[0].operation, "stats");
  EXPECT_EQ(client->exchanges[0].args, "null");
}

// The id is everything after "/api/issues/" in the path, percent-decoded and without the query. A
// slash does not end it: "abc-12/extra" goes out whole, and "a%20b%2Fc?x=1" becomes "a b/c".
TEST_F(ApiHandlersTest, DetailAsksForTheIdAsItStands) {
  client->replyLine = R"({"success":true,"data":)" + std::string(kIssue) + "}";
  expectJson(call(handleAPIIssueDetail, "/api/issues/vx-1"), kIssueOut);
  // The responses of these two calls are ignored; only the recorded arguments matter.
  call(handleAPIIssueDetail, "/api/issues/abc-12/extra");
  call(handleAPIIssueDetail, "/api/issues/a%20b%2Fc?x=1");
  ASSERT_EQ(client->exchanges.size(), 3u);
  EXPECT_EQ(client->exchanges[0].operation, "show");
  EXPECT_EQ(client->exchanges[0].args, R"({"id":"vx-1"})");
  EXPECT_EQ(client->exchanges[1].args, R"({"id":"abc-12/extra"})");
  EXPECT_EQ(client->exchanges[2].args, R"({"id":"a b/c"})");
}

// History pages queue among themselves (bulk); nothing else may, or the
// dashboard's requests would wait behind them again.
TEST_F(ApiHandlersTest, OnlyHistoryPagesAreBulkExchanges) {
  // Only the recorded exchange is checked and the responses are dropped, so one reply serves all
  // the routes.
  fake->replyLine = R"({"success":true,"data":null})";
  struct Route {
    HandlerFn fn;
    const char* target;
    bool bulk;
  } routes[] = {
      {handleAPIHistory, "/api/history?limit=10", true},
      {handleAPIStats, "/api/stats", false},
      {handleAPIIssues, "/api/issues", false},
      {handleAPIReady, "/api/ready", false},
      {handleAPIIssueDetail, "/api/issues/vx-1", false},
      {handleAPIMutations, "/api/mutations", false},
  };
  for (const auto& r : routes) {
    // Cleared on each turn so that the size check below proves one exchange per route.
    fake->exchanges.clear();
    call(r.fn, r.target);
    ASSERT_EQ(fake->exchanges.size(), 1u) << r.target;
    EXPECT_EQ(fake->exchanges[0].bulk, r.bulk) << r.target;
  }
}

// The list and statistics routes report a failed exchange as 500, while the detail route answers
// 404 for every failure, even a broken connection.
TEST_F(ApiHandlersTest, FailedExchangesUseEachRoutesWords) {
  client->replyLine.reset();
  expectPlain(call(handleAPIIssues, "/api/issues"), status::internal_server_error,
              "Error fetching issues via RPC: failed to read response: EOF");
  expectPlain(call(handleAPIReady, "/api/ready"), status::internal_server_error,
              "Error fetching ready work via RPC: failed to read response: EOF");
  expectPlain(call(handleAPIStats, "/api/stats"), status::internal_server_error,
              "Error fetching statistics via RPC: failed to read response: EOF");
  expectPlain(call(handleAPIIssueDetail, "/api/issues/vx-1"), status::not_found,
              "Issue not found: failed to read response: EOF");

  // Here the exchange works but the daemon refuses, which adds "operation failed: " between the
  // route's prefix and the daemon's message.
  client->replyLine = R"({"success":false,"error":"issue vx-9 not found"})";
  expectPlain(call(handleAPIIssueDetail, "/api/issues/vx-9"), status::not_found,
              "Issue not found: operation failed: issue vx-9 not found");
  expectPlain(call(handleAPIIssues, "/api/issues"), status::internal_server_error,
              "Error fetching issues via RPC: operation failed: issue vx-9 not found");
}

// A reply can succeed and still carry data of the wrong shape. That is always a 500, on the detail
// route as well, where a failed exchange would be a 404.
TEST_F(ApiHandlersTest, UndecodableDataIsAServerError) {
  // With no data key at all, the decoder is given empty input, hence the message about an
  // unexpected end.
  client->replyLine = R"({"success":true})";
  expectPlain(call(handleAPIStats, "/api/stats"), status::internal_server_error,
              "Error unmarshaling statistics: unexpected end of JSON input");
  auto res = call(handleAPIIssues, "/api/issues");
  EXPECT_EQ(res.result(), status::internal_server_error);
  EXPECT_EQ(res.body(), "Error unmarshaling issues: unexpected end of JSON input\n");

  // A string where an array or object belongs. Only the prefix is compared, so the decoder's own
  // wording may change.
  client->replyLine = R"({"success":true,"data":"nope"})";
  struct Case {
    HandlerFn fn;
    std::string target, prefix;
  } cases[] = {
      {handleAPIIssues, "/api/issues", "Error unmarshaling issues: "},
      {handleAPIReady, "/api/ready", "Error unmarshaling issues: "},
      {handleAPIStats, "/api/stats", "Error unmarshaling statistics: "},
      {handleAPIIssueDetail, "/api/issues/x", "Error unmarshaling issue: "},
  };
  for (const auto& c : cases) {
    auto r = call(c.fn, c.target);
    EXPECT_EQ(r.result(), status::internal_server_error) << c.target;
    EXPECT_THAT(r.body(), ::testing::StartsWith(c.prefix)) << c.target;
  }
  // A wrong type deep inside a list must still name the field, here priority, so that the message
  // leads to the bad value.
  client->replyLine = R"({"success":true,"data":[{"id":"x","priority":"high"}]})";
  EXPECT_THAT(call(handleAPIIssues, "/api/issues").body(),
              ::testing::AllOf(::testing::StartsWith("Error unmarshaling issues: "),
                               ::testing::HasSubstr("priority")));
}

// Each event is written with its three keys only, so "extra" disappears. The fraction .500 is
// shortened to .5 while the +01:00 offset stays, and the `since` of the query goes to the daemon
// as a number.
TEST_F(ApiHandlersTest, MutationsRelayTheEventsAsTheWebSocketSendsThem) {
  client->replyLine =
      R"({"success":true,"data":[{"Type":"close","IssueID":"vx-<3>","Timestamp":)"
      R"("2025-01-02T03:04:05.500+01:00","extra":1},{"Type":"create","IssueID":"vx-4",)"
      R"("Timestamp":"2025-01-02T03:04:06Z"}]})";
  expectJson(call(handleAPIMutations, "/api/mutations?since=1735783445000"),
             R"([{"Type":"close","IssueID":"vx-\u003c3\u003e","Timestamp":)"
             R"("2025-01-02T03:04:05.5+01:00"},{"Type":"create","IssueID":"vx-4",)"
             R"("Timestamp":"2025-01-02T03:04:06Z"}])");
  ASSERT_EQ(client->exchanges.size(), 1u);
  EXPECT_EQ(client->exchanges[0].operation, "get_mutations");
  EXPECT_EQ(client->exchanges[0].args, R"({"since":1735783445000})");

  // Unlike the issue lists, null data becomes an empty array here. Leaving out `since` asks from
  // 0.
  client->replyLine = R"({"success":true,"data":null})";
  expectJson(call(handleAPIMutations, "/api/mutations"), "[]");
  EXPECT_EQ(client->exchanges.back().args, R"({"since":0})");

  // A number where the event's type should be a string makes decoding fail.
  client->replyLine = R"({"success":true,"data":[{"Type":1}]})";
  EXPECT_THAT(call(handleAPIMutations, "/api/mutations").body(),
              ::testing::StartsWith("Error unmarshaling mutations: "));
  client->replyLine.reset();
  expectPlain(call(handleAPIMutations, "/api/mutations"), status::internal_server_error,
              "Error fetching mutations via RPC: failed to read response: EOF");
}

// A missing or empty value means 0, and the value is percent-decoded first, so "%35" reads as 5.
// Signs, fractions and exponents are refused, and so is the row of twenty nines, which is above
// the largest 64-bit signed value of about 9.2e18.
TEST(MutationsSinceTest, AcceptsWholeMillisecondsOnly) {
  struct Case {
    std::string query;
    int64_t want;  // -1: refused
  } cases[] = {
      {"", 0},
      {"since=", 0},
      {"since=0", 0},
      {"since=1735783445000", 1735783445000},
      {"x=1&since=%35", 5},
      {"since=-1", -1},
      {"since=abc", -1},
      {"since=1.5", -1},
      {"since=1e3", -1},
      {"since=+7", -1},
      {"since=99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    auto got = MutationsSince(c.query);
    // No accepted value is negative, which leaves -1 free to mark the refused rows.
    if (c.want < 0) {
      ASSERT_FALSE(got) << c.query;
      EXPECT_THAT(got.error().message(), ::testing::HasSubstr("milliseconds")) << c.query;
    } else {
      ASSERT_TRUE(got) << c.query;
      EXPECT_EQ(*got, c.want) << c.query;
    }
  }
}

// No reply is scripted, and the empty record shows that the query is checked before the daemon is
// asked. A bad value is the caller's error, so the status is 400 and not 500.
TEST_F(ApiHandlersTest, BadSinceIsRefusedBeforeAnyExchange) {
  auto res = call(handleAPIMutations, "/api/mutations?since=yesterday");
  EXPECT_EQ(res.result(), status::bad_request);
  EXPECT_THAT(res.body(), ::testing::StartsWith("Invalid since: "));
  EXPECT_TRUE(client->exchanges.empty());
}

// For a database inside a ".vorlo" directory the project is the directory above it; for any other
// path it is the directory that holds the file. The name is the last part of that path.
TEST(WorkspaceTest, NamesTheProjectDirectoryOnly) {
  struct Case {
    std::string db, name, path;
  } cases[] = {
      {"/home/ann/shop/.vorlo/vorlo.db", "shop", "/home/ann/shop"},
      {"/srv/data/tracker.db", "data", "/srv/data"},
  };
  for (const auto& c : cases) {
    WorkspaceInfo w = WorkspaceOf(c.db);
    EXPECT_EQ(w.name, c.name) << c.db;
    EXPECT_EQ(w.path, c.path) << c.db;
  }
  // Directory names can contain "<", so both fields are escaped like issue text.
  EXPECT_EQ(RenderWorkspace({"a<b", "/x/a<b"}).body(),
            "{\"name\":\"a\\u003cb\",\"path\":\"/x/a\\u003cb\"}\n");
}

// Fixes the order of the checks: an empty id gives 400 even with no client, so the id must be
// looked at first. With a usable target, a missing client gives the same 500 on each of these
// routes.
TEST_F(ApiHandlersTest, MissingIdIsCheckedBeforeTheClient) {
  // The handlers receive this pointer through ApiContext, so each must test it before making an
  // exchange.
  client = nullptr;
  expectPlain(call(handleAPIIssueDetail, "/api/issues/"), status::bad_request, "Issue ID required");
  struct Case {
    HandlerFn fn;
    std::string target;
  } cases[] = {{handleAPIIssues, "/api/issues"},
               {handleAPIReady, "/api/ready"},
               {handleAPIStats, "/api/stats"},
               {handleAPIMutations, "/api/mutations"},
               {handleAPIIssueDetail, "/api/issues/vx-1"}};
  for (const auto& c : cases) {
    expectPlain(call(c.fn, c.target), status::internal_server_error,
                "Daemon client not initialized");
  }
}

}  // namespace
}  // namespace vorlo::veyra
