// What a snapshot reads from the daemon, against a scripted one: history
// pages that end early at a millisecond, a daemon without history, and a
// moment before the latest change.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "rpc/client.hpp"
#include "support/run_coroutine.hpp"
#include "veyra/snapshot/snapshot_data.hpp"

namespace vorlo::veyra::snapshot {
namespace {

// Answers each operation with the data its function gives for the args,
// or fails the exchange with the daemon's words when it gives nullopt.
class ScriptedDaemon : public rpc::Client {
 public:
  // Has to be set before the first exchange: calling an empty std::function throws
  // std::bad_function_call.
  std::function<std::optional<std::string>(const std::string& op, const std::string& args)> answer;
  std::vector<std::string> asked;

  void SetDatabasePath(std::string) override {}
  const std::string& socketPath() const override { return path_; }
  void Close() override {}
  // The working directory is ignored. Whatever the answer is, the exchange ends in one of three
  // ways: a Remote error, a parse error passed on, or the parsed response.
  boost::asio::awaitable<Result<rpc::Response>> ExecuteWithCwd(std::string op, std::string args,
                                                               std::string) override {
    asked.push_back(op + " " + args);
    auto data = answer(op, args);
    if (!data) co_return Fail(ErrorKind::Remote, "operation failed: unknown operation: " + op);
    // The answer is spliced in unquoted, so it must be valid JSON by itself: "[]" becomes
    // {"success":true,"data":[]}. The doubled braces are fmt's escape for single ones.
    auto resp = rpc::ParseResponse(fmt::format(R"({{"success":true,"data":{}}})", *data));
    if (!resp) co_return Fail(resp.error());
    co_return resp;
  }

 private:
  std::string path_ = "/scripted.sock";
};

// Both created_at and updated_at take the one time given, and no closed_at is written, even for a
// closed issue. The strings go in unescaped, so they must hold no quotes or backslashes.
std::string issueJson(const std::string& id, const std::string& status, const std::string& at) {
  return fmt::format(
      R"({{"id":"{}","title":"t","description":"","status":"{}","priority":2,"issue_type":"task","created_at":"{}","updated_at":"{}"}})",
      id, status, at, at);
}

struct Row {
  int64_t id;
  std::string issue, field, from, to;
  int64_t ms;
};

// The daemon's history: ids in commit order, the row of id 4 (an import of
// an earlier change, say) taking effect before those of ids 2 and 3, and
// its value too long to come whole in a page of all issues.
const std::vector<Row> kRows = {
    {1, "a", "created", "", "t", 1000},
    {2, "b", "created", "", "t", 2000},
    {3, "b", "status", "open", "closed", 3000},
    {4, "a", "notes", "", "LONG-WHOLE", 1500},
};

// With cut set, a new value longer than 4 bytes keeps its first 4 and the row is flagged: "closed"
// becomes "clos" and "LONG-WHOLE" becomes "LONG", both with values_cut, while "t" passes
// untouched. The old value is left whole.
std::string rowJson(const Row& r, bool ids, bool cut) {
  std::string id = ids ? fmt::format(R"("id":{},)", r.id) : "";
  std::string to = cut && r.to.size() > 4 ? r.to.substr(0, 4) : r.to;
  // The optional pieces bring their own comma, after the id and before values_cut, so the object
  // stays valid JSON with either, both or neither.
  return fmt::format(
      R"({{{}"issue_id":"{}","field":"{}","old_value":"{}","new_value":"{}","actor":"ann","changed_at":"{}"{}}})",
      id, r.issue, r.field, r.from, to, json::FormatTime(json::Time::FromUnixMillis(r.ms)),
      cut && to != r.to ? R"(,"values_cut":true)" : "");
}

// Pages of two rows at most, as when pages end at their byte cap: by the id
// cursor, or (a daemon from before ids) by time, from after `since`.
std::string historyPage(const std::string& args, bool ids) {
  // The issue view read below points into the parsed document, so doc must live until the loop is
  // done.
  auto doc = json::Document::Parse(args);
  auto root = (*doc)->Root();
  int64_t since = 0, after = -1;
  std::string_view issue;
  if (root["since"].get(since) != simdjson::SUCCESS) since = 0;
  // The id cursor needs both a daemon with ids and a request that carries "after". A request
  // without it is answered by time even when ids is true.
  bool byId = ids && root["after"].get(after) == simdjson::SUCCESS;
  if (root["issue_id"].get(issue) != simdjson::SUCCESS) issue = "";
  std::vector<Row> rows = kRows;
  // kRows is already in id order, so sorting is needed for paging by time alone, where the ids
  // come as 1, 4, 2, 3. By the cursor the pages are 1, 2 and then 3, 4.
  if (!byId) std::ranges::sort(rows, {}, &Row::ms);
  std::string page;
  int n = 0;
  for (const auto& r : rows) {
    // Both bounds are exclusive, so a reader may pass the last id or millisecond it saw: after 2
    // gives ids 3 and 4, and since 1500 gives the rows at 2000 and 3000.
    if (byId ? r.id <= after : r.ms <= since) continue;
    if (!issue.empty() && r.issue != issue) continue;
    // Counted after the filters, so a page for one issue can still hold two of its rows. The third
    // match ends the page.
    if (n++ == 2) break;
    // Values are cut when the request names no issue, so the whole "LONG-WHOLE" can come only from
    // a request for issue a.
    page += (page.empty() ? "" : ",") + rowJson(r, ids, issue.empty());
  }
  return "[" + page + "]";
}

// A tracker of two issues; b was closed at 3 s.
void script(ScriptedDaemon& d, bool history = true, bool ids = true) {
  // The flags are captured by value because the lambda stays in the daemon after script() has
  // returned.
  d.answer = [history, ids](const std::string& op, const std::string& args) -> std::optional<std::string> {
    if (op == "list") {
      return "[" + issueJson("a", "open", "1970-01-01T00:00:01Z") + "," +
             issueJson("b", "closed", "1970-01-01T00:00:02Z") + "]";
    }
    if (op == "show") {
      // Looks for the quoted id anywhere in the arguments. Any other id is answered with b.
      bool a = args.find("\"a\"") != std::string::npos;
      return a ? issueJson("a", "open", "1970-01-01T00:00:01Z")
               : issueJson("b", "closed", "1970-01-01T00:00:02Z");
    }
    if (op == "ready") return "[" + issueJson("a", "open", "1970-01-01T00:00:01Z") + "]";
    // There is no blocked_issues here, which lets the first test check that a missing figure reads
    // as 0.
    if (op == "stats") return R"({"total_issues":2,"open_issues":1,"closed_issues":1,"ready_issues":1})";
    // Without history the operation fails as an unknown one would, which a reader must tell apart
    // from an empty page.
    if (op != "history" || !history) return std::nullopt;
    return historyPage(args, ids);
  };
}

// Runs Collect to its end on an io_context of its own. atGiven tells a moment that was asked for
// from the present one, and the same atMs can give different results with it.
Result<SnapshotData> collect(ScriptedDaemon& d, int64_t atMs, bool atGiven) {
  boost::asio::io_context io;
  return testsupport::RunCoroutine(
      io, Collect(d, CollectOptions{.workspace = "w", .atMs = atMs, .atGiven = atGiven, .redact = {},
                                   .progress = {}}));
}

// Both ways of paging must lead to the same four rows, sorted by time and not by id: 1000, 1500,
// 2000 and 3000 ms.
TEST(SnapshotCollect, ReadsEveryHistoryPageAndTheDaemonsFigures) {
  for (bool ids : {true, false}) {
    ScriptedDaemon d;
    script(d, true, ids);
    auto data = collect(d, 10'000, false);
    ASSERT_TRUE(data) << data.error().message();
    std::vector<std::string> rows;
    for (const auto& r : data->history) rows.push_back(r.issueId + " " + r.field + " " + r.newValue);
    EXPECT_EQ(rows, (std::vector<std::string>{"a created t", "a notes LONG-WHOLE", "b created t",
                                              "b status closed"}))
        << (ids ? "by the id cursor" : "by time") << ": every page, in the order of time, whole";
  }
  ScriptedDaemon d;
  script(d);
  auto data = collect(d, 10'000, false);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_TRUE(data->historyAvailable);
  EXPECT_EQ(data->issues.size(), 2u);
  EXPECT_EQ(data->readyIds, std::vector<std::string>{"a"});
  EXPECT_EQ(data->stats.totalIssues, 2);
  EXPECT_EQ(data->stats.blockedIssues, 0);
  EXPECT_EQ(data->at.UnixMillis(), 10'000);
}

// At 2500 ms the rows of 1000, 1500 and 2000 remain. The closing of b at 3000 is undone from that
// row's old value, so b is open again and both issues are ready.
TEST(SnapshotCollect, AMomentBeforeTheLatestChangeIsRolledBackTo) {
  ScriptedDaemon d;
  script(d);
  auto data = collect(d, 2'500, true);
  ASSERT_TRUE(data) << data.error().message();
  ASSERT_EQ(data->history.size(), 3u) << "nothing after the moment";
  ASSERT_EQ(data->issues.size(), 2u);
  EXPECT_EQ(data->issues[1].status.value, "open");
  EXPECT_EQ(data->stats.openIssues, 2) << "counted then, not the daemon's figures of now";
  EXPECT_EQ(data->readyIds, (std::vector<std::string>{"a", "b"}));

  // The first creation is at 1000 ms, so at 500 there is nothing yet: an empty snapshot, not an
  // error.
  auto before = collect(d, 500, true);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->issues.empty());
  EXPECT_EQ(before->stats.totalIssues, 0);
}

// A line is due at each full thousand and none at the end: 2500 issues give lines at 1000 and
// 2000, and 2 issues give none.
TEST(SnapshotCollect, SaysHowFarItIsOnLargeWorkspacesOnly) {
  for (size_t count : {2u, 2500u}) {
    ScriptedDaemon d;
    d.answer = [count](const std::string& op, const std::string&) -> std::optional<std::string> {
      if (op == "list") {
        std::string list = "[";
        for (size_t k = 0; k < count; ++k) {
          list += (k ? "," : "") + issueJson(fmt::format("i{}", k), "open", "1970-01-01T00:00:01Z");
        }
        return list + "]";
      }
      if (op == "show") return issueJson("i", "open", "1970-01-01T00:00:01Z");
      if (op == "stats") return "{}";
      // History falls through to here too, so this daemon has the operation but no rows to give.
      return "[]";
    };
    std::vector<std::string> lines;
    boost::asio::io_context io;
    // The callback writes to lines by reference, so lines must outlive the run. It copies the
    // text, so the checks don't rest on how long the view lasts.
    auto data = testsupport::RunCoroutine(
        io, Collect(d, CollectOptions{.workspace = "w", .atMs = 1, .atGiven = false, .redact = {},
                                     .progress = [&](std::string_view l) { lines.emplace_back(l); }}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->issues.size(), count);
    if (count < 1000) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, (std::vector<std::string>{"Issues: 1000 of 2500", "Issues: 2000 of 2500"}));
    }
  }
}

TEST(SnapshotCollect, WithoutHistoryOnlyNowCanBeShown) {
  ScriptedDaemon d;
  script(d, false);
  auto now = collect(d, 10'000, false);
  ASSERT_TRUE(now) << now.error().message();
  EXPECT_FALSE(now->historyAvailable);
  EXPECT_TRUE(now->history.empty());
  EXPECT_EQ(now->issues.size(), 2u);

  // The same time as above, now as a moment asked for. Without rows to roll back with, this has to
  // be refused, even though 10'000 is later than both issues' last update.
  auto past = collect(d, 10'000, true);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_NE(past.error().message().find("needs the tracker's history"), std::string::npos);
}

}  // namespace
}  // namespace vorlo::veyra::snapshot
