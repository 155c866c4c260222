// End to end: the veyra program in front of a real tracker daemon, with the
// data made through the tracker's command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <set>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "utils/path.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using ::testing::HasSubstr;
using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Drives the veyra program over HTTP while it talks to a live tracker daemon, and checks its
// replies against data written with the command line. A test writes its issues with vx(), then
// calls start(), and only then reads with get(), because port stays 0 until start() picks one. The
// command line, the daemon and veyra share one working directory, dir, and that is how they come
// to use the same workspace.
class VeyraApiEndToEnd : public testing::Test {
 protected:
  ProcessOptions in(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.cwd = dir.path();
    return options;
  }

  // Returns only the first line of the output, which for "create" is the new issue's id. Without a
  // newline find() gives npos and substr() keeps the whole text. A failing command marks the test
  // failed but does not stop it; args[1] is the subcommand, since the program's path was put in
  // front.
  std::string vx(std::vector<std::string> args) {
    args.insert(args.begin(), VX_BINARY);
    RunResult r = testsupport::Run(in(args));
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // Has to return void, because ASSERT_TRUE leaves the function with a plain return.
  void start() {
    daemon = Process::Spawn(in({VX_BINARY, "daemon", "--foreground"}));
    // The daemon must report that it is listening before veyra is started, as veyra gets its data
    // from it.
    ASSERT_TRUE(daemon->WaitForStdout("vx daemon listening on")) << daemon->Stderr();
    port = testsupport::FreePort();
    veyra = Process::Spawn(in({VEYRA_BINARY, "-port", std::to_string(port)}));
    ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
  }

  testsupport::HttpReply get(std::string target, http::verb method = http::verb::get) {
    return testsupport::HttpRequestOnce(port, target, method, "localhost:" + std::to_string(port));
  }

  TempDir dir;
  // Members are destroyed in reverse order, so veyra goes before daemon, and both handles go
  // before dir removes the directory they run in.
  std::unique_ptr<Process> daemon, veyra;
  int port = 0;
};

// Collects into a set, so callers compare which issues came back and not their order. Elements
// without a string "id" are skipped, and a body that does not parse fails the test and yields an
// empty set.
std::set<std::string> idsOf(const std::string& body) {
  std::set<std::string> ids;
  auto doc = json::Document::Parse(body);
  EXPECT_TRUE(doc) << body;
  // EXPECT_TRUE does not return, so this check keeps the empty result from being dereferenced
  // below.
  if (!doc) return ids;
  simdjson::dom::array arr;
  EXPECT_EQ((*doc)->Root().get(arr), simdjson::SUCCESS) << body;
  for (auto issue : arr) {
    std::string_view id;
    if (issue["id"].get(id) == simdjson::SUCCESS) ids.insert(std::string(id));
  }
  return ids;
}

// Three issues are enough to tell the endpoints apart: the list must show 3, while one closed and
// one waiting issue leave 1 ready.
TEST_F(VeyraApiEndToEnd, RelaysTheTrackersData) {
  vx({"init", "--prefix", "api"});
  // The title holds <, > and & so that the reply's escaping of them can be checked below.
  std::string blocker = vx({"create", "Fix <b>login</b> & logout", "-p", "1", "-t", "bug", "-l",
                            "auth", "-d", "Users get logged out"});
  std::string blocked = vx({"create", "Ship release", "-p", "2", "-t", "feature"});
  std::string done = vx({"create", "Old chore", "-t", "chore"});
  // The first id depends on the second, so "blocked" waits for "blocker".
  vx({"dep", "add", blocked, blocker});
  vx({"comment", blocker, "Seen on staging"});
  vx({"close", done});
  start();

  auto issues = get("/api/issues");
  EXPECT_EQ(issues.result(), http::status::ok);
  EXPECT_EQ(issues[http::field::content_type], "application/json");
  EXPECT_TRUE(issues.body().ends_with("]\n")) << issues.body();
  EXPECT_EQ(idsOf(issues.body()), (std::set<std::string>{blocker, blocked, done}));
  EXPECT_THAT(issues.body(), HasSubstr(R"(Fix \u003cb\u003elogin\u003c/b\u003e \u0026 logout)"));
  EXPECT_EQ(get("/api/issues", http::verb::post).body(), issues.body());

  auto detail = get("/api/issues/" + blocker);
  EXPECT_EQ(detail.result(), http::status::ok);
  // The closing quote is part of the pattern, so a longer id that merely begins with this one does
  // not match.
  EXPECT_THAT(detail.body(), HasSubstr(R"("id":")" + blocker + "\""));
  EXPECT_THAT(detail.body(), HasSubstr(R"("labels":["auth"])"));
  EXPECT_THAT(detail.body(), HasSubstr("Seen on staging"));
  EXPECT_TRUE(detail.body().ends_with("}\n"));

  auto missing = get("/api/issues/api-nothing");
  EXPECT_EQ(missing.result(), http::status::not_found);
  EXPECT_THAT(missing.body(), ::testing::StartsWith("Issue not found: operation failed: "));
  // An empty id after the slash gets its own message and is not looked up as an unknown issue.
  EXPECT_EQ(get("/api/issues/").body(), "Issue ID required\n");

  // The blocked issue waits for its blocker, the closed one is done.
  EXPECT_EQ(idsOf(get("/api/ready").body()), (std::set<std::string>{blocker}));

  auto stats = get("/api/stats");
  EXPECT_EQ(stats.result(), http::status::ok);
  auto doc = json::Document::Parse(stats.body());
  ASSERT_TRUE(doc) << stats.body();
  // Starting at -1 keeps a field that could not be read from passing as a count.
  int64_t total = -1, closed = -1, ready = -1;
  EXPECT_EQ((*doc)->Root()["total_issues"].get(total), simdjson::SUCCESS);
  EXPECT_EQ((*doc)->Root()["closed_issues"].get(closed), simdjson::SUCCESS);
  EXPECT_EQ((*doc)->Root()["ready_issues"].get(ready), simdjson::SUCCESS);
  EXPECT_EQ(total, 3);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(ready, 1);
  // Pins the order of the keys as well: total_issues comes first and open_issues follows it.
  EXPECT_TRUE(stats.body().starts_with(R"({"total_issues":3,"open_issues":)")) << stats.body();

  // Every change so far is retained: three creations, a dependency, a
  // comment and a close, oldest first, in the WebSocket's shape.
  auto mutations = get("/api/mutations?since=0");
  EXPECT_EQ(mutations.result(), http::status::ok);
  EXPECT_THAT(mutations.body(), HasSubstr(R"({"Type":"create","IssueID":")" + blocker + "\""));
  EXPECT_THAT(mutations.body(), HasSubstr(R"({"Type":"close","IssueID":")" + done + "\""));
  // A cursor beyond every recorded change gives an empty array, while one that is not a number is
  // refused with 400.
  EXPECT_EQ(get("/api/mutations?since=99999999999999").body(), "[]\n");
  EXPECT_EQ(get("/api/mutations?since=soon").result(), http::status::bad_request);

  auto workspace = get("/api/workspace");
  EXPECT_EQ(workspace.result(), http::status::ok);
  EXPECT_EQ(workspace.body(), R"({"name":")" + utils::BaseName(dir.path()) + R"(","path":")" +
                                  *utils::AbsPath(dir.path()) + "\"}\n");
}

// The tracker's own daemon answers "history" with what the CLI recorded,
// actor included, through veyra unchanged.
TEST_F(VeyraApiEndToEnd, HistoryOfCliWritesThroughTheDaemon) {
  // With the prefix "h" the first issue is h-1, the id written out in the commands below.
  vx({"init", "--prefix", "h"});
  vx({"create", "First", "--actor", "ann"});
  vx({"update", "h-1", "--status", "in_progress", "--actor", "bob"});
  vx({"label", "add", "h-1", "ui", "--actor", "bob"});
  start();
  auto res = get("/api/history?issue=h-1");
  ASSERT_EQ(res.result(), http::status::ok) << res.body();
  auto doc = json::Document::Parse(res.body());
  ASSERT_TRUE(doc) << res.body();
  // Each row is folded into "field old>new actor", so a status change reads "status
  // open>in_progress bob" and a creation has nothing before the ">".
  std::vector<std::string> seen;
  for (auto e : (*doc)->Root().get_array()) {
    seen.push_back(std::string(e["field"].get_string().value()) + " " +
                   std::string(e["old_value"].get_string().value()) + ">" +
                   std::string(e["new_value"].get_string().value()) + " " +
                   std::string(e["actor"].get_string().value()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"created >First ann", "status open>in_progress bob",
                                            "labels >ui bob"}));
  // No issue h-2 was created, yet asking for its history gives an empty array and not an error.
  EXPECT_EQ(get("/api/history?issue=h-2").body(), "[]\n");
  EXPECT_EQ(get("/api/history?until=x").result(), http::status::bad_request);

  // By the cursor, a row a page: each once, in commit order, with the time
  // it was written.
  std::vector<std::string> paged;
  int64_t after = 0;
  // Three rows take four requests, the last of which is empty and ends the loop. The bound of ten
  // stops a cursor that fails to advance from looping forever.
  for (int pages = 0; pages < 10; ++pages) {
    auto page = get("/api/history?limit=1&after=" + std::to_string(after));
    ASSERT_EQ(page.result(), http::status::ok) << page.body();
    auto rows = json::Document::Parse(page.body());
    ASSERT_TRUE(rows) << page.body();
    auto list = (*rows)->Root().get_array();
    if (list.begin() == list.end()) break;
    for (auto e : list) {
      int64_t id = e["id"].get_int64().value();
      // Ids that rise strictly across pages show that no row is returned twice; the final
      // comparison shows that none is left out.
      EXPECT_GT(id, after);
      after = id;
      EXPECT_TRUE(json::ParseTime(e["recorded_at"].get_string().value())) << page.body();
      paged.push_back(std::string(e["field"].get_string().value()));
    }
  }
  EXPECT_EQ(paged, (std::vector<std::string>{"created", "status", "labels"}));
}

}  // namespace
}  // namespace vorlo
