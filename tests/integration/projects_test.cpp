// One veyra serving several workspaces (-projects): start-up with projects
// up, down and unhealthy, each project's routes against those of a veyra
// of that workspace alone, faults that stay in their project (a scripted
// fake daemon for one project, real daemons for the others), workspaces
// coming and going, and -reconnect for a veyra of one workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "support/fake_daemon.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"

namespace vorlo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::FakeDaemon;
using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::TempDir;

// Polls `pred` until it holds; the bound only keeps a broken build from
// hanging the suite.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  // The condition is tested before the deadline, so it runs at least once and gets one more try
  // after the last sleep. It may run many times, so a predicate must bear repetition.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A blocking WebSocket client; each read waits at most a few seconds.
class WsClient {
 public:
  // A failed TCP connect throws, but a failed WebSocket handshake is only recorded in ok_. That
  // lets a test build a client it expects to be refused and ask ok() afterwards.
  WsClient(int port, const std::string& target) : ws_(io_) {
    tcp::socket& s = ws_.next_layer();
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    timeval tv{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    beast::error_code ec;
    ws_.handshake("localhost:" + std::to_string(port), target, ec);
    ok_ = !ec;
  }
  bool ok() const { return ok_; }
  // The next message, or "" when none came (or the connection ended).
  std::string Read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    // An end of the connection and another read error both give an empty string. closed_ tells
    // them apart: it is set for a WebSocket close or an end of stream, and stays false for other
    // errors.
    if (ec) {
      closed_ = ec == websocket::error::closed || ec == asio::error::eof;
      return {};
    }
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until a message holds `text`.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The limit is checked between reads, not during one. An empty result from Read() matches no
    // non-empty text, so a closed connection ends the loop through closed_ and the answer is
    // false.
    while (std::chrono::steady_clock::now() < end && !closed_) {
      if (Read().find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool closed() const { return closed_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  bool ok_ = false;
  bool closed_ = false;
};

// A project's entry in /api/projects.
struct Entry {
  std::string state, reason;
  // True when the entry's "stats" is a JSON object; a missing or null value counts as false.
  bool hasStats = false;
};

// Maps project name to entry. A body that does not parse, or whose root is not an array, gives an
// empty map, so callers see a missing project rather than an exception. Should a name occur twice,
// the later entry wins.
std::map<std::string, Entry> projectsOf(const std::string& body) {
  std::map<std::string, Entry> out;
  auto doc = json::Document::Parse(body);
  if (!doc) return out;
  simdjson::dom::array arr;
  if ((*doc)->Root().get(arr) != simdjson::SUCCESS) return out;
  for (auto p : arr) {
    std::string_view name, state, reason;
    // get() returns an error code that is non-zero on failure, so an entry lacking one of the
    // three strings is skipped whole instead of being listed half filled.
    if (p["name"].get(name) || p["state"].get(state) || p["reason"].get(reason)) continue;
    // The string_views point into the parsed document, which ends with this function, so the entry
    // takes copies.
    out[std::string(name)] = Entry{std::string(state), std::string(reason), p["stats"].is_object()};
  }
  return out;
}

// Tests compare this text byte for byte with what veyra sends, so field order and spacing matter.
// The doubled braces are fmt's escapes: fakeStats(7) begins {"total_issues":7,"open_issues":0 and
// ends with a single brace.
std::string fakeStats(int total) {
  return fmt::format(
      R"({{"total_issues":{},"open_issues":0,"in_progress_issues":0,"closed_issues":0,)"
      R"("blocked_issues":0,"ready_issues":0,"epics_eligible_for_closure":0,)"
      R"("average_lead_time_hours":0}})",
      total);
}

// Fixture with one directory per project under root, real daemons kept by project name, at most
// one scripted daemon, and the veyra under test. A test sets up its projects first and then starts
// veyra, except where a workspace is meant to appear later.
class Projects : public testing::Test {
 protected:
  // The working directory is what ties a vx command, a daemon or a lone veyra to its workspace; no
  // path is passed on their command lines.
  ProcessOptions in(const std::string& cwd, std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    o.cwd = cwd;
    return o;
  }
  // Runs vx in the project's directory and returns the first line it prints, which for "create"
  // the tests use as the new issue's id. Output without a newline comes back whole, since substr
  // then gets npos. A non-zero exit is recorded as a failure but does not stop the test.
  std::string vx(const std::string& project, std::vector<std::string> args) {
    // With the binary put in front, args[1] below is the subcommand, so a failure message names
    // it.
    args.insert(args.begin(), VX_BINARY);
    auto r = testsupport::Run(in(root.Join(project), args));
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  // A workspace with a real daemon.
  void realProject(const std::string& name) {
    fs::create_directories(root.Join(name));
    // The issue prefix is the first three letters of the name: "alpha" gives "alp" and "beta"
    // gives "bet".
    vx(name, {"init", "--prefix", name.substr(0, 3)});
    startDaemon(name);
  }
  void startDaemon(const std::string& name) {
    // Refers to the map's own slot, so calling this again for a stopped daemon replaces the old
    // process under the same name. An ASSERT here leaves this helper, not the calling test.
    auto& d = daemons[name];
    d = Process::Spawn(in(root.Join(name), {VX_BINARY, "daemon", "--foreground"}));
    ASSERT_TRUE(d->WaitForStdout("vx daemon listening on")) << d->Stderr();
  }
  // A workspace whose daemon is `fake`, answering by operation with
  // `answer` (health, stats and the rest by default).
  void fakeProject(const std::string& name) {
    // A Unix socket cannot be created in a missing directory, so the directories come before the
    // fake daemon.
    fs::create_directories(root.Join(name + "/.vorlo/.vorlo"));
    fake = std::make_unique<FakeDaemon>(root.Join(name + "/.vorlo/.vorlo/vorlo.db.sock"));
    // An operation set through answer() takes precedence over the defaults below. The table is
    // looked up for each request, so a change applies from the next one and clearing the table
    // restores the healthy replies.
    fake->SetFallback([this](const std::string& line) {
      std::string op = testsupport::OperationOf(line);
      {
        std::lock_guard lock(fakeMu);
        // The scripted function runs with fakeMu held. It must not call answer(), which would lock
        // the same mutex again, and it should return at once; a wait belongs in a FakeDaemon::Call
        // step of the returned answer, as in the slow-reply case.
        if (auto it = fakeAnswers.find(op); it != fakeAnswers.end()) return it->second(line);
      }
      if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
      if (op == "stats")
        return FakeDaemon::Reply(R"({"success":true,"data":)" + fakeStats(7) + "}");
      // These operations get an empty array for their data, whereas the final fallback sends null.
      if (op == "list" || op == "ready" || op == "get_mutations") {
        return FakeDaemon::Reply(R"({"success":true,"data":[]})");
      }
      return FakeDaemon::Reply(R"({"success":true,"data":null})");
    });
  }
  void answer(const std::string& op, std::function<FakeDaemon::Answer(const std::string&)> fn) {
    std::lock_guard lock(fakeMu);
    fakeAnswers[op] = std::move(fn);
  }

  // Starts veyra over root and waits first for the last line of its start-up report, then for the
  // port. After this returns, tests can inspect the report in Stdout() as well as send requests.
  // Extra arguments go after the standard ones.
  void startVeyra(std::vector<std::string> extra = {}) {
    port = testsupport::FreePort();
    std::vector<std::string> argv = {VEYRA_BINARY, "-port", std::to_string(port), "-projects",
                                     root.path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    veyra = Process::Spawn(in(root.path(), argv));
    ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
    ASSERT_TRUE(testsupport::WaitForListening(port));
  }
  // A zero `at` means the fixture's own veyra; another port addresses a second one, such as the
  // single-workspace veyra used for comparison. The Host header carries the same port as the
  // connection.
  testsupport::HttpReply get(const std::string& target, int at = 0) {
    return testsupport::HttpRequestOnce(at ? at : port, target, http::verb::get,
                                        "localhost:" + std::to_string(at ? at : port));
  }
  std::map<std::string, Entry> projects() { return projectsOf(get("/api/projects").body()); }
  // Fetches the list anew on each call, which makes it fit for eventually(). A project that is not
  // listed is in no state, so the result is false.
  bool stateIs(const std::string& name, const std::string& state) {
    auto p = projects();
    return p.contains(name) && p[name].state == state;
  }

  // Members are destroyed in reverse order, so the directory object outlives the objects for the
  // processes working inside it.
  TempDir root;
  std::map<std::string, std::unique_ptr<Process>> daemons;
  std::unique_ptr<FakeDaemon> fake;
  std::mutex fakeMu;
  std::map<std::string, std::function<FakeDaemon::Answer(const std::string&)>> fakeAnswers;
  std::unique_ptr<Process> veyra;
  int port = 0;
};

TEST_F(Projects, StartUpListsEachProjectWithItsState) {
  realProject("alpha");
  fs::create_directories(root.Join("group/gamma"));
  // gamma is initialised but gets no daemon yet, which makes it the project whose socket cannot be
  // dialled. It lies one level down, in group/, yet is listed and routed by its last path
  // component.
  vx("group/gamma", {"init", "--prefix", "gam"});
  fakeProject("delta");
  // Set before veyra starts, so that its first health check already finds delta unhealthy.
  answer("health", [](const std::string&) {
    return FakeDaemon::Reply(
        FakeDaemon::HealthReply("unhealthy", "9.9.9", "database disk image is malformed"));
  });
  startVeyra();

  const std::string base = fmt::format("http://localhost:{}", port);
  EXPECT_THAT(veyra->Stdout(), HasSubstr(fmt::format("📁 Projects (3):\n"
                                                     "   alpha: up (daemon version ")));
  // The match resumes after alpha's version, which comes from the real daemon and is left
  // unchecked. The two down projects each carry their reason on an indented line of its own.
  EXPECT_THAT(veyra->Stdout(),
              HasSubstr(fmt::format(") at {}/p/alpha/ ({})\n"
                                    "   delta: down at {}/p/delta/ ({})\n"
                                    "      Daemon is not healthy (status: unhealthy): "
                                    "database disk image is malformed\n"
                                    "   gamma: down at {}/p/gamma/ ({})\n"
                                    "      Daemon not running: dial unix ",
                                    base, root.Join("alpha"), base, root.Join("delta"), base,
                                    root.Join("group/gamma"))));
  EXPECT_THAT(veyra->Stdout(), HasSubstr("Press Ctrl+C to stop\n\n"));

  auto listed = projects();
  ASSERT_EQ(listed.size(), 3u) << get("/api/projects").body();
  // `listed` is a snapshot taken before any daemon below is started, so the checks on delta and
  // gamma stay valid; the wait for alpha's statistics fetches a new list instead.
  EXPECT_EQ(listed["alpha"].state, "up");
  // Fetched once the project is up.
  EXPECT_TRUE(eventually([&] { return projects()["alpha"].hasStats; }));
  EXPECT_EQ(listed["delta"].state, "down");
  EXPECT_EQ(listed["delta"].reason,
            "Daemon is not healthy (status: unhealthy): database disk image is malformed");
  EXPECT_EQ(listed["gamma"].state, "down");
  EXPECT_THAT(listed["gamma"].reason, ::testing::StartsWith("Daemon not running: dial unix "));
  EXPECT_FALSE(listed["gamma"].hasStats);

  // A project that is down answers as a dashboard without a client would;
  // its WebSocket is refused until it is back.
  auto down = get("/p/gamma/api/stats");
  EXPECT_EQ(down.result(), http::status::internal_server_error);
  EXPECT_EQ(down.body(), "Daemon client not initialized\n");
  EXPECT_FALSE(WsClient(port, "/p/gamma/ws").ok());

  // Both come back by themselves once their daemons answer.
  startDaemon("group/gamma");
  // The scripted reply turns healthy while veyra is running; veyra is not restarted for either
  // project.
  answer("health", [](const std::string&) { return FakeDaemon::Reply(FakeDaemon::HealthReply()); });
  EXPECT_TRUE(eventually([&] { return stateIs("gamma", "up") && stateIs("delta", "up"); }))
      << get("/api/projects").body();
  EXPECT_TRUE(veyra->WaitForStdout("Project gamma: up (daemon version ")) << veyra->Stdout();
  EXPECT_TRUE(veyra->WaitForStdout("Project delta: up (daemon version 1.2.3)")) << veyra->Stdout();
  // The statistics pass through unchanged, with a newline added at the end.
  EXPECT_EQ(get("/p/delta/api/stats").body(), fakeStats(7) + "\n");
  EXPECT_TRUE(WsClient(port, "/p/gamma/ws").ok());
}

// Every route of a project answers with the bytes a veyra of that
// workspace alone sends.
TEST_F(Projects, EachProjectHasTheRoutesOfASingleWorkspace) {
  realProject("alpha");
  realProject("beta");
  // The ids come from the output of "create", so the single-issue route below can ask for an issue
  // that exists in the project being compared.
  std::map<std::string, std::string> ids = {
      {"alpha", vx("alpha", {"create", "Alpha <one>", "-p", "1"})},
      {"beta", vx("beta", {"create", "Beta one", "-t", "bug"})},
  };
  vx("beta", {"create", "Beta two"});
  startVeyra();

  for (const std::string project : {"alpha", "beta"}) {
    // The lone veyra runs beside the one under test, on its own port and against the same daemon,
    // so both answer from the same data.
    const int single = testsupport::FreePort();
    auto alone =
        Process::Spawn(in(root.Join(project), {VEYRA_BINARY, "-port", std::to_string(single)}));
    ASSERT_TRUE(alone->WaitForStdout("Press Ctrl+C to stop")) << alone->Stderr();
    ASSERT_TRUE(testsupport::WaitForListening(single));
    for (const std::string& route : std::vector<std::string>{
             "/", "/static/css/styles.css", "/static/js/app.js", "/api/issues", "/api/ready",
             "/api/stats", "/api/issues/" + ids[project], "/api/issues/nothing-1", "/api/issues/",
             "/api/workspace", "/api/mutations", "/api/history?limit=5", "/static",
             "/index.html"}) {
      auto want = get(route, single);
      auto got = get("/p/" + project + route);
      EXPECT_EQ(got.result(), want.result()) << project << route;
      EXPECT_EQ(got[http::field::content_type], want[http::field::content_type])
          << project << route;
      // A redirect has to keep the browser inside the project, so its Location gains the prefix: a
      // lone veyra's "/static/" would have to become "/p/alpha/static/". For redirects the
      // Location is compared in place of the body.
      if (want.result() == http::status::moved_permanently) {
        EXPECT_EQ(got[http::field::location],
                  "/p/" + project + std::string(want[http::field::location]))
            << project << route;
      } else {
        EXPECT_EQ(got.body(), want.body()) << project << route;
      }
    }
    alone->Stop();
  }
  // A snapshot of a project is taken of that project (its bytes carry the moment taken).
  auto snapshot = get("/p/beta/api/snapshot");
  EXPECT_EQ(snapshot.result(), http::status::ok);
  EXPECT_EQ(snapshot[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_THAT(std::string(snapshot[http::field::content_disposition]), HasSubstr("beta"));
  // The projects are not one another's.
  EXPECT_THAT(get("/p/alpha/api/issues").body(), HasSubstr(ids["alpha"]));
  EXPECT_THAT(get("/p/alpha/api/issues").body(), ::testing::Not(HasSubstr(ids["beta"])));
  EXPECT_EQ(get("/p/nothing/api/stats").result(), http::status::not_found);
  // A relative link on a page at /p/alpha would resolve against /p/, so the bare path redirects to
  // the one with a slash.
  EXPECT_EQ(get("/p/alpha")[http::field::location], "/p/alpha/");
}

// A change in one project reaches that project's pages, and the projects'
// list of "/ws", and no other project's.
TEST_F(Projects, ChangesReachTheirProjectsPagesAndTheList) {
  realProject("alpha");
  realProject("beta");
  startVeyra();
  // All three sockets are open before the first change, so whatever that change sends out can be
  // seen on each of them.
  WsClient alphaPage(port, "/p/alpha/ws"), betaPage(port, "/p/beta/ws"), list(port, "/ws");
  ASSERT_TRUE(alphaPage.ok() && betaPage.ok() && list.ok());
  // A finished handshake does not show that the server has registered the client. This line does,
  // and its total of 1 counts beta's clients alone although three sockets are open.
  ASSERT_TRUE(veyra->WaitForStdout("[beta] WebSocket client connected (total: 1)"));

  std::string id = vx("beta", {"create", "Fresh"});
  EXPECT_TRUE(betaPage.ReadUntil(R"("IssueID":")" + id + "\""));
  // Only beta holds an issue.
  EXPECT_TRUE(list.ReadUntil(R"("total_issues":1)")) << "no list after beta's change";
  EXPECT_THAT(get("/api/projects").body(), HasSubstr(R"("total_issues":1)"));
  std::string own = vx("alpha", {"create", "Own"});
  // This takes the first message alpha's page received, not the first that matches. Had beta's
  // earlier change leaked to this page, it would be queued ahead of alpha's own and fail the
  // check.
  EXPECT_THAT(alphaPage.Read(), HasSubstr(R"("IssueID":")" + own + "\""))
      << "alpha's page heard of something before its own change";
}

TEST_F(Projects, FaultsStayInTheirProject) {
  realProject("alpha");
  fakeProject("delta");
  startVeyra();
  ASSERT_TRUE(eventually([&] { return stateIs("delta", "up"); }));
  WsClient alphaPage(port, "/p/alpha/ws");
  ASSERT_TRUE(alphaPage.ok());
  // Two probes run during each fault: this one covers alpha's HTTP route, and alphaIsLive covers
  // the whole way from a new issue in alpha's daemon to its open page.
  auto alphaAnswers = [&] {
    auto stats = get("/p/alpha/api/stats");
    return stats.result() == http::status::ok && stats.body().starts_with(R"({"total_issues":)");
  };
  auto alphaIsLive = [&] {
    // A new issue is created on each call, so an event left over from an earlier call cannot
    // satisfy the wait.
    std::string id = vx("alpha", {"create", "Live"});
    return alphaPage.ReadUntil(R"("IssueID":")" + id + "\"");
  };

  {
    SCOPED_TRACE("a slow reply");
    std::promise<void> release;
    // A shared_future can be copied into the scripted answer, which std::function requires, and
    // lets several requests wait for the same release. Once released, later "stats" requests pass
    // straight through.
    std::shared_future<void> released = release.get_future().share();
    answer("stats", [released](const std::string&) {
      return FakeDaemon::Answer{
          FakeDaemon::Call([released] { released.wait(); }),
          FakeDaemon::Write(R"({"success":true,"data":)" + fakeStats(8) + "}\n")};
    });
    // The request runs on its own thread because its reply is held back until release.set_value().
    // The checks until then are EXPECTs: an ASSERT would return early, and the destructor of
    // `slow` would block on a request that nobody has released.
    auto slow = std::async(std::launch::async, [&] { return get("/p/delta/api/stats"); });
    // The poll waits behind the slow exchange: the project is marked slow.
    EXPECT_TRUE(eventually([&] { return stateIs("delta", "slow"); }))
        << get("/api/projects").body();
    EXPECT_TRUE(alphaAnswers());
    EXPECT_TRUE(alphaIsLive());
    release.set_value();
    EXPECT_EQ(slow.get().body(), fakeStats(8) + "\n");
    EXPECT_TRUE(eventually([&] { return stateIs("delta", "up"); }));
  }
  {
    SCOPED_TRACE("a huge reply");
    std::string huge = R"({"success":true,"data":[)";
    for (int i = 0; i < 18000; ++i) {  // within the test client's 8 MB
      if (i > 0) huge += ',';
      // An issue comes to about 350 bytes, 200 of them title, so 18000 of them make about 6.3 MB.
      huge += fmt::format(R"({{"id":"del-{}","title":"{}","status":"open","priority":2,)"
                          R"("issue_type":"task","created_at":"2025-01-02T03:04:05Z",)"
                          R"("updated_at":"2025-01-02T03:04:05Z"}})",
                          i, std::string(200, 'x'));
    }
    huge += "]}\n";
    answer("list",
           [huge](const std::string&) { return FakeDaemon::Answer{FakeDaemon::Write(huge)}; });
    auto big = std::async(std::launch::async, [&] { return get("/p/delta/api/issues"); });
    EXPECT_TRUE(alphaAnswers());
    EXPECT_TRUE(alphaIsLive());
    auto reply = big.get();
    EXPECT_EQ(reply.result(), http::status::ok);
    // Ids run from 0, so del-17999 is the last of the 18000 and shows that the end of the reply
    // arrived too.
    EXPECT_THAT(reply.body(), HasSubstr(R"("id":"del-17999")"));
  }
  {
    SCOPED_TRACE("a damaged database");
    // The poll and the health check now both report the damage; the reason expected below is the
    // one built from the health reply.
    answer("get_mutations", [](const std::string&) {
      return FakeDaemon::Reply(R"({"success":false,"error":"database disk image is malformed"})");
    });
    answer("health", [](const std::string&) {
      return FakeDaemon::Reply(
          FakeDaemon::HealthReply("unhealthy", "1.2.3", "database disk image is malformed"));
    });
    EXPECT_TRUE(eventually([&] {
      auto p = projects();
      // Indexing a missing name gives a blank entry, so an absent delta simply fails the
      // comparison and is polled again.
      return p["delta"].state == "down" &&
             p["delta"].reason ==
                 "Daemon is not healthy (status: unhealthy): database disk image is malformed";
    })) << get("/api/projects").body();
    EXPECT_TRUE(alphaAnswers());
    EXPECT_TRUE(alphaIsLive());
    std::lock_guard lock(fakeMu);
    // Back to the default replies, so delta can recover; the next block waits for that before it
    // opens a page.
    fakeAnswers.clear();
  }
  {
    SCOPED_TRACE("the daemon killed");
    ASSERT_TRUE(eventually([&] { return stateIs("delta", "up"); }));
    WsClient deltaPage(port, "/p/delta/ws");
    ASSERT_TRUE(deltaPage.ok());
    // Destroying the fake daemon plays the part of the kill, with delta's page still connected.
    fake.reset();
    EXPECT_TRUE(eventually([&] {
      auto p = projects();
      return p["delta"].state == "down" && p["delta"].reason.starts_with("Daemon ");
    })) << get("/api/projects").body();
    // Its page is told to reconnect, which it can once the daemon is back.
    deltaPage.ReadUntil("\x01");
    // closed_ is set only by a read, hence the ReadUntil before this. No JSON message holds a raw
    // control byte, so that call consumes messages until the connection ends.
    EXPECT_TRUE(deltaPage.closed());
    EXPECT_TRUE(alphaAnswers());
    EXPECT_TRUE(alphaIsLive());
  }
  // Stderr has gathered the output of all the faults above, so the second check covers the whole
  // test: no line about alpha was logged in any of them.
  EXPECT_THAT(veyra->Stderr(), HasSubstr("Project delta: slow: Daemon slow: no answer for 5s"));
  EXPECT_THAT(veyra->Stderr(), ::testing::Not(HasSubstr("Project alpha")));
}

// With 64 descriptors the server keeps 28 WebSocket sessions, shared by
// the two projects' hubs and the list's: nine each.
TEST_F(Projects, WebSocketSessionsAreSharedBetweenProjects) {
  realProject("alpha");
  realProject("beta");
  port = testsupport::FreePort();
  // With sh -c, the argument after the script becomes $0 and the rest become $@, so the shell
  // lowers its limit and then runs veyra with its flags. exec keeps the same process, so the
  // spawned process becomes veyra itself and inherits the limit.
  veyra = Process::Spawn(
      in(root.path(), {"/bin/sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\"", VEYRA_BINARY, "-port",
                       std::to_string(port), "-projects", root.path()}));
  ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
  // A project that is down refuses WebSockets, so both must be up before a refusal can be put down
  // to the session limit.
  ASSERT_TRUE(eventually([&] { return stateIs("alpha", "up") && stateIs("beta", "up"); }));

  // Holding the clients keeps their sessions open. 28 sessions over three hubs is 9 each with one
  // left over, so nine must succeed and the tenth must fail.
  std::vector<std::unique_ptr<WsClient>> alpha;
  for (int i = 0; i < 9; ++i) {
    alpha.push_back(std::make_unique<WsClient>(port, "/p/alpha/ws"));
    ASSERT_TRUE(alpha.back()->ok()) << i;
  }
  // WsClient keeps just a yes or no from its handshake; the raw connection lets the test read the
  // status and body of the refusal.
  testsupport::RawConn refused(port);
  ASSERT_TRUE(
      refused.Send("GET /p/alpha/ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
  auto res = refused.ReadResponse();
  ASSERT_TRUE(res);
  EXPECT_EQ(testsupport::StatusOf(*res), 503);
  EXPECT_EQ(testsupport::BodyOf(*res), "503 Service Unavailable: too many WebSocket clients\n");
  EXPECT_TRUE(WsClient(port, "/p/beta/ws").ok()) << "alpha took beta's sessions";
  EXPECT_TRUE(WsClient(port, "/ws").ok()) << "alpha took the list's sessions";
}

// A token shares a dashboard of several projects as it does one of one: on
// every route, the projects' own included.
TEST_F(Projects, ATokenGuardsEveryProject) {
  realProject("alpha");
  const std::string token = "projects-token-0123456789abcdef";
  // The file ends in a newline that the bearer header below leaves out, so the token has to match
  // without it.
  testsupport::WriteFile(root.Join("token"), token + "\n");
  startVeyra({"-token-file", root.Join("token")});
  EXPECT_THAT(veyra->Stdout(), HasSubstr("?token=")) << veyra->Stdout();
  auto status = [&](const std::string& target, const std::string& extra) {
    testsupport::RawConn conn(port);
    EXPECT_TRUE(conn.Send(testsupport::GetRequest(target, extra)));
    auto res = conn.ReadResponse();
    // 0 stands for no response and equals neither expected status, so a dropped connection fails
    // the check.
    return res ? testsupport::StatusOf(*res) : 0;
  };
  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  for (const std::string target : {"/api/projects", "/p/alpha/api/stats", "/"}) {
    EXPECT_EQ(status(target, ""), 401) << target;
    EXPECT_EQ(status(target, bearer), 200) << target;
  }
}

TEST_F(Projects, WorkspacesAddedOrRemovedArePickedUp) {
  realProject("alpha");
  startVeyra();
  ASSERT_EQ(projects().size(), 1u);
  // Opened before beta exists, so that its arrival is seen as a message on an open list page.
  WsClient list(port, "/ws");
  ASSERT_TRUE(list.ok());

  fs::create_directories(root.Join("later/beta"));
  vx("later/beta", {"init", "--prefix", "bet"});
  EXPECT_TRUE(list.ReadUntil(R"("name":"beta")"));
  // beta has been initialised but has no daemon, so it joins the list as down.
  EXPECT_TRUE(eventually([&] { return stateIs("beta", "down"); }));
  EXPECT_TRUE(veyra->WaitForStdout("Project beta added (" + root.Join("later/beta") + ")"));

  WsClient alphaPage(port, "/p/alpha/ws");
  ASSERT_TRUE(alphaPage.ok());
  // The daemon is stopped before its directory goes, so it is not running in a workspace that is
  // being deleted.
  daemons["alpha"]->Stop();
  fs::remove_all(root.Join("alpha"));
  EXPECT_TRUE(eventually([&] { return !projects().contains("alpha"); }));
  EXPECT_TRUE(veyra->WaitForStdout("Project alpha removed"));
  EXPECT_EQ(get("/p/alpha/api/stats").result(), http::status::not_found);
  alphaPage.ReadUntil("\x01");
  EXPECT_TRUE(alphaPage.closed());
}

TEST_F(Projects, ReconnectKeepsAWorkspaceOfItsOwnServing) {
  realProject("alpha");
  std::string id = vx("alpha", {"create", "Kept"});
  port = testsupport::FreePort();
  // Started inside the workspace and without -projects, so the routes here have no /p/ prefix.
  veyra = Process::Spawn(
      in(root.Join("alpha"), {VEYRA_BINARY, "-port", std::to_string(port), "-reconnect"}));
  ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
  ASSERT_TRUE(testsupport::WaitForListening(port));
  WsClient page(port, "/ws");
  ASSERT_TRUE(page.ok());

  daemons["alpha"]->Stop();
  EXPECT_TRUE(veyra->WaitForStderr("; trying again every 5 seconds", 30s)) << veyra->Stderr();
  page.ReadUntil("\x01");
  EXPECT_TRUE(page.closed()) << "the page was not told to reconnect";
  EXPECT_FALSE(WsClient(port, "/ws").ok());
  // Meanwhile the API answers as a veyra that does not reconnect does.
  auto meanwhile = get("/api/stats");
  EXPECT_EQ(meanwhile.result(), http::status::internal_server_error);
  EXPECT_THAT(meanwhile.body(), ::testing::StartsWith("Error fetching statistics via RPC: "));

  startDaemon("alpha");
  // The issue was created before the daemon stopped, so finding it again shows that veyra reads
  // from the restarted daemon.
  EXPECT_TRUE(eventually([&] { return get("/api/issues").body().find(id) != std::string::npos; }));
  auto connectedLines = [&] {
    std::string out = veyra->Stdout();
    std::size_t n = 0;
    for (auto at = out.find("✓ Connected to daemon (version "); at != std::string::npos;
         at = out.find("✓ Connected to daemon (version ", at + 1)) {
      // Each search resumes one byte past the last match. Two is the expected count: one line from
      // start-up and one from the reconnection.
      ++n;
    }
    return n;
  };
  EXPECT_TRUE(eventually([&] { return connectedLines() == 2; })) << veyra->Stdout();
  // The first page was closed when the daemon went, so a new socket checks that changes are
  // delivered again.
  WsClient again(port, "/ws");
  ASSERT_TRUE(again.ok());
  std::string next = vx("alpha", {"create", "After"});
  EXPECT_TRUE(again.ReadUntil(R"("IssueID":")" + next + "\""));
}

}  // namespace
}  // namespace vorlo
