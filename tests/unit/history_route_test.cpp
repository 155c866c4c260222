// /api/history: reading its parameters and answering the daemon's reply.
#include <gtest/gtest.h>

#include <boost/beast/http/status.hpp>

#include <string>

#include "rpc/client.hpp"
#include "veyra/routes/history_route.hpp"

namespace vorlo::veyra {
namespace {

namespace http = boost::beast::http;

TEST(HistoryQuery, ReadsEachParameterAndNamesTheOneItCannot) {
  struct Case {
    std::string query;
    // The arguments come in a fixed order whatever the query's order. `since` is written as 0 when
    // not given, while the others appear only when present, so "until=0" differs from leaving it
    // out. A repeated parameter takes its last value. An unknown one is ignored, though its
    // percent-encoding must still be valid.
    std::string args;   // the daemon's arguments, encoded
    std::string error;  // else the 400's words start so
  } cases[] = {
      {"", R"({"since":0})", ""},
      {"issue=demo-1&since=5&until=9&limit=10",
       R"({"issue_id":"demo-1","since":5,"until":9,"limit":10})", ""},
      {"issue=a%2Fb%20c&other=1", R"({"issue_id":"a/b c","since":0})", ""},
      {"limit=10000&limit=3", R"({"since":0,"limit":3})", ""},
      {"until=0", R"({"since":0,"until":0})", ""},
      {"after=0", R"({"since":0,"after":0})", ""},
      {"after=41&issue=d-1&since=7&limit=5", R"({"issue_id":"d-1","since":7,"limit":5,"after":41})",
       ""},
      {"after=-1", "", "Invalid after: after must be a row id"},
      {"after=", "", "Invalid after:"},
      {"after=1e3", "", "Invalid after:"},
      {"since=-1", "", "Invalid since: since must be a time in milliseconds"},
      {"since=1.5", "", "Invalid since:"},
      {"until=soon", "", "Invalid until: until must be a time in milliseconds"},
      {"since=", "", "Invalid since:"},
      {"limit=0", "", "Invalid limit: limit must be a whole number from 1 to 10000"},
      {"limit=10001", "", "Invalid limit:"},
      {"limit=ten", "", "Invalid limit:"},
      {"issue=%zz", "", "Invalid query: malformed percent-encoding"},
      {"x=%", "", "Invalid query: malformed percent-encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto args = ParseHistoryQuery(c.query);
    if (!c.error.empty()) {
      ASSERT_FALSE(args);
      // rfind with position 0 tests for a prefix, so a case may give just the start of the
      // message.
      EXPECT_EQ(args.error().message().rfind(c.error, 0), 0u) << args.error().message();
      continue;
    }
    ASSERT_TRUE(args) << args.error().message();
    std::string encoded;
    json::Writer w(encoded);
    // Comparing the encoded form checks what the daemon would be sent, including which arguments
    // are left out.
    rpc::Encode(w, *args);
    EXPECT_EQ(encoded, c.args);
  }
}

// The expectation marks the test failed when the line is no valid response, yet the result is
// passed on as it is, error included.
Result<rpc::Response> replyOf(std::string_view line) {
  auto r = rpc::ParseResponse(line);
  EXPECT_TRUE(r) << line;
  return r;
}

TEST(HistoryRender, AnswersTheRowsOrSaysWhyNot) {
  auto ok = RenderHistory(replyOf(
      R"({"success":true,"data":[{"issue_id":"d-1","field":"title","old_value":"a","new_value":"<b>",)"
      R"("actor":"ann","changed_at":"2026-12-21T10:04:00.120+01:00","extra":1},{"issue_id":"d-2"}]})"));
  EXPECT_EQ(ok.result(), http::status::ok);
  EXPECT_EQ(ok.body(),
            R"([{"issue_id":"d-1","field":"title","old_value":"a","new_value":"\u003cb\u003e",)"
            R"("actor":"ann","changed_at":"2026-12-21T10:04:00.12+01:00"},)"
            R"({"issue_id":"d-2","field":"","old_value":"","new_value":"","actor":"",)"
            R"("changed_at":"0001-01-01T00:00:00Z"}])"
            "\n");
  // null counts as no rows, unlike the missing "data" further down, which is an error.
  EXPECT_EQ(RenderHistory(replyOf(R"({"success":true,"data":null})")).body(), "[]\n");

  struct Case {
    Result<rpc::Response> reply;
    // 501 is for a daemon that does not know the operation, 503 for too many requests waiting, and
    // 500 for the rest. The 503 is chosen by the error's code, since its text here is just "boom".
    http::status status;
    std::string body;
  } cases[] = {
      {Fail(ErrorKind::Remote, "operation failed: unknown operation: history"),
       http::status::not_implemented, "History is not available from this tracker daemon\n"},
      {Fail(ErrorKind::Remote, "operation failed: history failed: disk I/O error"),
       http::status::internal_server_error,
       "Error fetching history via RPC: operation failed: history failed: disk I/O error\n"},
      {Fail("failed to read response: EOF"), http::status::internal_server_error,
       "Error fetching history via RPC: failed to read response: EOF\n"},
      {Fail("boom", rpc::kTooManyWaiting), http::status::service_unavailable,
       "503 Service Unavailable: too many requests waiting for the daemon\n"},
      {replyOf(R"({"success":true})"), http::status::internal_server_error,
       "Error unmarshaling history: unexpected end of JSON input\n"},
  };
  for (const auto& c : cases) {
    auto res = RenderHistory(c.reply);
    EXPECT_EQ(res.result(), c.status) << c.body;
    EXPECT_EQ(res.body(), c.body);
  }
  // Ids and recorded times pass through, in the record's order; a cut
  // value is said.
  auto rows = R"({"success":true,"data":[{"issue_id":"d-1","field":"notes","old_value":"",)"
              R"("new_value":"x","actor":"ann","changed_at":"2020-01-01T00:00:00Z","id":7,)"
              R"("recorded_at":"2026-12-21T10:04:00Z","values_cut":true}]})";
  const std::string rendered =
      R"([{"id":7,"issue_id":"d-1","field":"notes","old_value":"","new_value":"x","actor":"ann",)"
      R"("changed_at":"2020-01-01T00:00:00Z","recorded_at":"2026-12-21T10:04:00Z","values_cut":true}])"
      "\n";
  EXPECT_EQ(RenderHistory(replyOf(rows)).body(), rendered);
  // The second argument says that the request used the `after` cursor. A row with an id satisfies
  // it, so both calls give the same body.
  EXPECT_EQ(RenderHistory(replyOf(rows), true).body(), rendered);
  // A daemon without ids ignores `after` and would answer the first page
  // to every ask: the cursor is not available from it.
  auto idless = RenderHistory(
      replyOf(
          R"({"success":true,"data":[{"issue_id":"d-1","changed_at":"2020-01-01T00:00:00Z"}]})"),
      true);
  EXPECT_EQ(idless.result(), http::status::not_implemented);
  EXPECT_EQ(idless.body(), "History is not available from this tracker daemon\n");
  // An empty page has no row that could lack an id, so it stays an empty list rather than a 501.
  EXPECT_EQ(RenderHistory(replyOf(R"({"success":true,"data":[]})"), true).body(), "[]\n");

  // A number where a text belongs fails the whole reply; no partial list is sent. The reader's own
  // words after the prefix are left open.
  auto bad = RenderHistory(replyOf(R"({"success":true,"data":[{"issue_id":5}]})"));
  EXPECT_EQ(bad.result(), http::status::internal_server_error);
  EXPECT_EQ(bad.body().rfind("Error unmarshaling history: ", 0), 0u) << bad.body();
}

}  // namespace
}  // namespace vorlo::veyra
