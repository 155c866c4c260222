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
  std::function<std::optional<std::string>(const std::string& op, const std::string& args)> answer;
  std::vector<std::string> asked;

  void SetDatabasePath(std::string) override {}
  const std::string& socketPath() const override { return path_; }
  void Close() override {}
  boost::asio::awaitable<Result<rpc::Response>> ExecuteWithCwd(std::string op, std::string args,
                                                               std::string) override {
    asked.push_back(op + " " + args);
    auto data = answer(op, args);
    if (!data) co_return Fail(ErrorKind::Remote, "operation failed: unknown operation: " + op);
    auto resp = rpc::ParseResponse(fmt::format(R"({{"success":true,"data":{}}})", *data));
    if (!resp) co_return Fail(resp.error());
    co_return resp;
  }

 private:
  std::string path_ = "/scripted.sock";
};

std::string issueJson(const std::string& id, const std::string& status, const std::string& at) {
  return fmt::format(
      R"({{"id":"{}","title":"t","description":"","status":"{}","priority":2,"issue_type":"task","created_at":"{}","updated_at":"{}"}})",
      id, status, at, at);
}

std::string rowJson(const std::string& id, const std::string& field, const std::string& from,
                    const std::string& to, const std::string& at) {
  return fmt::format(
      R"({{"issue_id":"{}","field":"{}","old_value":"{}","new_value":"{}","actor":"ann","changed_at":"{}"}})",
      id, field, from, to, at);
}

// A tracker of two issues; b was closed at 3 s. History comes in pages that
// end at a millisecond's end before the limit.
void script(ScriptedDaemon& d, bool history = true) {
  d.answer = [history](const std::string& op, const std::string& args) -> std::optional<std::string> {
    if (op == "list") {
      return "[" + issueJson("a", "open", "1970-01-01T00:00:01Z") + "," +
             issueJson("b", "closed", "1970-01-01T00:00:02Z") + "]";
    }
    if (op == "show") {
      bool a = args.find("\"a\"") != std::string::npos;
      return a ? issueJson("a", "open", "1970-01-01T00:00:01Z")
               : issueJson("b", "closed", "1970-01-01T00:00:02Z");
    }
    if (op == "ready") return "[" + issueJson("a", "open", "1970-01-01T00:00:01Z") + "]";
    if (op == "stats") return R"({"total_issues":2,"open_issues":1,"closed_issues":1,"ready_issues":1})";
    if (op != "history" || !history) return std::nullopt;
    auto doc = json::Document::Parse(args);
    int64_t since = 0;
    if ((*doc)->Root()["since"].get(since) != simdjson::SUCCESS) since = 0;
    if (since == 0) {
      return "[" + rowJson("a", "created", "", "t", "1970-01-01T00:00:01Z") + "]";
    }
    if (since == 1000) {
      return "[" + rowJson("b", "created", "", "t", "1970-01-01T00:00:02Z") + "," +
             rowJson("b", "status", "open", "closed", "1970-01-01T00:00:03Z") + "]";
    }
    return "[]";
  };
}

Result<SnapshotData> collect(ScriptedDaemon& d, int64_t atMs, bool atGiven) {
  boost::asio::io_context io;
  return testsupport::RunCoroutine(
      io, Collect(d, CollectOptions{.workspace = "w", .atMs = atMs, .atGiven = atGiven, .redact = {},
                                   .progress = {}}));
}

TEST(SnapshotCollect, ReadsEveryHistoryPageAndTheDaemonsFigures) {
  ScriptedDaemon d;
  script(d);
  auto data = collect(d, 10'000, false);
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(data->history.size(), 3u) << "a short page is not the last one";
  EXPECT_TRUE(data->historyAvailable);
  EXPECT_EQ(data->issues.size(), 2u);
  EXPECT_EQ(data->readyIds, std::vector<std::string>{"a"});
  EXPECT_EQ(data->stats.totalIssues, 2);
  EXPECT_EQ(data->stats.blockedIssues, 0);
  EXPECT_EQ(data->at.UnixMillis(), 10'000);
}

TEST(SnapshotCollect, AMomentBeforeTheLatestChangeIsRolledBackTo) {
  ScriptedDaemon d;
  script(d);
  auto data = collect(d, 2'500, true);
  ASSERT_TRUE(data) << data.error().message();
  ASSERT_EQ(data->history.size(), 2u) << "nothing after the moment";
  ASSERT_EQ(data->issues.size(), 2u);
  EXPECT_EQ(data->issues[1].status.value, "open");
  EXPECT_EQ(data->stats.openIssues, 2) << "counted then, not the daemon's figures of now";
  EXPECT_EQ(data->readyIds, (std::vector<std::string>{"a", "b"}));

  auto before = collect(d, 500, true);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->issues.empty());
  EXPECT_EQ(before->stats.totalIssues, 0);
}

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
      return "[]";
    };
    std::vector<std::string> lines;
    boost::asio::io_context io;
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

  auto past = collect(d, 10'000, true);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_NE(past.error().message().find("needs the tracker's history"), std::string::npos);
}

}  // namespace
}  // namespace vorlo::veyra::snapshot
