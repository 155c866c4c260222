// The vx daemon as a real process: its protocol over a raw Unix socket,
// mutations seen by a polling client, and start/stop/stale-socket handling.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json/time.hpp"
#include "rpc/wire.hpp"
#include "support/process.hpp"
#include "types/codec.hpp"

namespace {

using namespace std::chrono_literals;
using vorlo::testsupport::Process;
using vorlo::testsupport::ProcessOptions;
using vorlo::testsupport::RunResult;
using vorlo::testsupport::TempDir;

// A blocking line-oriented client over a Unix socket.
class Conn {
 public:
  // A failed connect does not throw; it leaves fd_ at -1, and tests check ok() where they need a
  // certain connection.
  explicit Conn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Bounded by the size of sun_path, so the copy stays inside the address and ends with a null
    // byte.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // Closing here is what gives a place back to the daemon, so dropping a Conn in a test also ends
  // its session.
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // So that a client that does not read is soon seen not to.
  void ShrinkReceiveBuffer() {
    // Meant to be called before the request is sent, so that the small buffer already applies when
    // the reply starts to arrive.
    int size = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed
  // connection into a false return; without it SIGPIPE would end the whole test process.
  bool Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // The next line without its line feed; nullopt at end of stream or time-out.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s) {
    // The deadline is fixed once, so a peer that trickles bytes without a line feed cannot stretch
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before the socket is read, because one read can bring several
      // lines. For "a\nb\n" the first call returns "a" and the second returns "b" without touching
      // the socket.
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // The check for time left comes first because poll takes a negative time-out as waiting
      // without end.
      if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char tmp[65536];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      // At end of stream an unfinished line stays in the buffer and is not returned. The test of
      // cut-off replies relies on this: part of a reply is not a line.
      if (n <= 0) return std::nullopt;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  // Sends one request and waits for its one reply, adding the line feed itself, so callers pass
  // the bare request. A reply left unread by an earlier Send would be taken as the answer to this
  // one.
  vorlo::rpc::Response Exchange(const std::string& request) {
    EXPECT_TRUE(Send(request + "\n"));
    auto line = ReadLine();
    EXPECT_TRUE(line.has_value()) << request;
    auto resp = vorlo::rpc::ParseResponse(line.value_or(""));
    EXPECT_TRUE(resp.has_value()) << *line;
    return resp.value_or(vorlo::rpc::Response{});
  }

 private:
  int fd_ = -1;
  // Bytes received but not yet handed out as a line.
  std::string buf_;
};

// Minified so that two replies compare equal whatever their spacing. A reply without data gives an
// empty string, which differs from the "[]" of an empty list.
std::string dataText(const vorlo::rpc::Response& r) {
  return r.data ? vorlo::json::Minify(*r.data) : std::string();
}

// The parts of an event that tests compare. Time is the first sort key, and all three fields take
// part in equality, so a std::set of these drops only exact repeats.
struct Mutation {
  std::string type, id;
  int64_t ms;
  friend bool operator<(const Mutation& a, const Mutation& b) {
    return std::tie(a.ms, a.type, a.id) < std::tie(b.ms, b.type, b.id);
  }
  friend bool operator==(const Mutation&, const Mutation&) = default;
};

// Asks for events later than since, in milliseconds; one stamped exactly since is not returned.
// The order is kept as the daemon sent it, since tests check that order.
std::vector<Mutation> mutations(Conn& c, int64_t since) {
  auto r =
      c.Exchange(R"({"operation":"get_mutations","args":{"since":)" + std::to_string(since) + "}}");
  EXPECT_TRUE(r.success) << r.error;
  std::vector<vorlo::rpc::MutationEvent> events;
  if (r.data) {
    EXPECT_TRUE(vorlo::rpc::Decode(*r.data, events).has_value());
  }
  std::vector<Mutation> out;
  for (const auto& e : events) out.push_back({e.type, e.issueId, e.timestamp.UnixMillis()});
  return out;
}

// Sets up a workspace for the daemon and knows where its database and socket lie. Tests run the
// daemon either in the foreground, as a child process they signal and wait for, or in the
// background through the command itself. CLI calls reach the same database directly while the
// daemon runs.
class VxDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx({"init", "--prefix", "d"}).status, 0);
    db_ = dir_.Join(".vorlo/vorlo.db");
    // The socket sits in a second .vorlo directory beside the database, not next to the pid file.
    socket_ = dir_.Join(".vorlo/.vorlo/vorlo.db.sock");
  }
  void TearDown() override {
    // A background daemon is not our child: stop it by the pid it recorded.
    std::ifstream pidFile(dir_.Join(".vorlo/daemon.pid"));
    pid_t pid = 0;
    // The pid must be above 0 because kill treats 0 and negative numbers as process groups. After
    // a clean stop the pid file is gone, the read fails and nothing is signalled.
    if (pidFile >> pid && pid > 0) ::kill(pid, SIGKILL);
  }

  RunResult vx(std::vector<std::string> args) {
    ProcessOptions opts;
    opts.argv = {VX_BINARY};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.cwd = dir_.path();
    return vorlo::testsupport::Run(opts);
  }
  std::string create(std::vector<std::string> args) {
    args.insert(args.begin(), "create");
    RunResult r = vx(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Keeps the text up to the first line feed, or the whole output if there is none.
    return r.out.substr(0, r.out.find('\n'));
  }
  // Returns only after the daemon has announced that it is listening, so a test can connect at
  // once without racing the start-up. Extra flags go after --foreground.
  std::unique_ptr<Process> startForeground(std::vector<std::string> extra = {}) {
    ProcessOptions opts;
    opts.argv = {VX_BINARY, "daemon", "--foreground"};
    opts.argv.insert(opts.argv.end(), extra.begin(), extra.end());
    opts.cwd = dir_.path();
    auto p = Process::Spawn(opts);
    EXPECT_TRUE(p->WaitForStdout("listening on")) << p->Stderr();
    return p;
  }

  TempDir dir_;
  std::string db_, socket_;
};

// The data is written by CLI commands before the daemon starts, so the answers must come from the
// database and not from anything the daemon saw happen. One connection then carries each kind of
// request in turn.
TEST_F(VxDaemon, AnswersEveryOperation) {
  // Four distinct priorities, 0 to 3, make the listing order certain. The epic's only child gets
  // closed, which makes the epic eligible for closure in the statistics.
  std::string epic = create({"Epic", "-t", "epic", "-p", "1"});
  std::string blocker = create({"Blocker <b>", "-p", "0", "-l", "core"});
  std::string waiting = create({"Waiting", "-p", "2"});
  std::string child = create({"Child", "-p", "3"});
  ASSERT_EQ(vx({"dep", "add", waiting, blocker}).status, 0);
  ASSERT_EQ(vx({"dep", "add", child, epic, "--type", "parent-child"}).status, 0);
  ASSERT_EQ(vx({"comment", waiting, "note", "--author", "ann"}).status, 0);
  ASSERT_EQ(vx({"close", child}).status, 0);
  auto daemon = startForeground();
  Conn c(socket_);
  ASSERT_TRUE(c.ok());

  // The client version is deliberately different from the daemon's; the reply must still say
  // compatible and echo it back.
  auto health =
      c.Exchange(R"({"operation":"health","args":null,"client_version":"0.0.0","expected_db":")" +
                 db_ + "\"}");
  ASSERT_TRUE(health.success) << health.error;
  vorlo::rpc::HealthResponse h;
  ASSERT_TRUE(vorlo::rpc::Decode(*health.data, h).has_value());
  EXPECT_EQ(h.status, "healthy");
  EXPECT_EQ("vx " + h.version + "\n", vx({"--version"}).out);
  EXPECT_TRUE(h.compatible);
  EXPECT_EQ(h.clientVersion, "0.0.0");
  EXPECT_EQ(h.maxConnections, 100);
  // Only this connection is open; the CLI commands do not count as clients.
  EXPECT_EQ(h.activeConnections, 1);
  EXPECT_GT(h.memoryAllocMb, 0u);
  EXPECT_GE(h.uptimeSeconds, 0);

  ASSERT_TRUE(c.Send(R"({"operation":"list","args":{}})"
                     "\n"));
  auto rawList = c.ReadLine();
  ASSERT_TRUE(rawList.has_value());
  EXPECT_NE(rawList->find("Blocker \\u003cb\\u003e"), std::string::npos) << *rawList;
  auto list = vorlo::rpc::ParseResponse(*rawList).value();
  ASSERT_TRUE(list.success);
  vorlo::types::IssueList issues;
  ASSERT_TRUE(vorlo::types::Decode(*list.data, issues).has_value());
  std::vector<std::string> order;
  for (const auto& is : *issues) order.push_back(is.id);
  // Ordered by priority, with the closed child still in the list.
  EXPECT_EQ(order, (std::vector<std::string>{blocker, epic, waiting, child}));
  EXPECT_EQ((*issues)[0].labels, std::vector<std::string>{"core"});
  EXPECT_EQ((*issues)[2].dependencies.size(), 1u);

  // The streamed full listing and the filtered path agree record for record.
  auto limited = c.Exchange(R"({"operation":"list","args":{"limit":1000}})");
  EXPECT_EQ(dataText(limited), dataText(list));

  auto filtered = c.Exchange(R"({"operation":"list","args":{"status":"closed"}})");
  EXPECT_EQ(dataText(filtered).find(blocker), std::string::npos);
  EXPECT_NE(dataText(filtered).find(child), std::string::npos);
  // Two filters at once: the limit of 5 leaves room for more, so the single result is due to the
  // label.
  auto labelled = c.Exchange(R"({"operation":"list","args":{"label":"core","limit":5}})");
  ASSERT_TRUE(vorlo::types::Decode(*labelled.data, issues).has_value());
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0].id, blocker);

  auto show = c.Exchange(R"({"operation":"show","args":{"id":")" + waiting + "\"}}");
  ASSERT_TRUE(show.success);
  vorlo::types::Issue shown;
  ASSERT_TRUE(vorlo::types::Decode(*show.data, shown).has_value());
  ASSERT_EQ(shown.comments.size(), 1u);
  EXPECT_EQ(shown.comments[0].author, "ann");
  ASSERT_EQ(shown.dependencies.size(), 1u);
  EXPECT_EQ(shown.dependencies[0].dependsOnId, blocker);
  auto missing = c.Exchange(R"({"operation":"show","args":{"id":"d-404"}})");
  EXPECT_FALSE(missing.success);
  // An unknown id is an ordinary failed reply, and the same connection goes on to serve the next
  // request.
  EXPECT_EQ(missing.error, "issue not found: d-404");

  // Waiting is blocked by an open issue; the closed child is not open.
  auto ready = c.Exchange(R"({"operation":"ready","args":{}})");
  ASSERT_TRUE(vorlo::types::Decode(*ready.data, issues).has_value());
  order.clear();
  for (const auto& is : *issues) order.push_back(is.id);
  // The epic is ready although it has a child: a parent-child link does not block the parent.
  EXPECT_EQ(order, (std::vector<std::string>{blocker, epic}));

  auto stats = c.Exchange(R"({"operation":"stats","args":null})");
  vorlo::types::Statistics s;
  ASSERT_TRUE(vorlo::types::Decode(*stats.data, s).has_value());
  // Four issues are three open and one closed. Of the open ones, Waiting is blocked and the other
  // two are ready.
  EXPECT_EQ(s.totalIssues, 4);
  EXPECT_EQ(s.openIssues, 3);
  EXPECT_EQ(s.closedIssues, 1);
  EXPECT_EQ(s.inProgressIssues, 0);
  EXPECT_EQ(s.blockedIssues, 1);
  EXPECT_EQ(s.readyIssues, 2);
  EXPECT_EQ(s.epicsEligibleForClosure, 1);
  // The child was closed moments after it was made, so only a lower bound can be checked.
  EXPECT_GE(s.averageLeadTimeHours, 0);

  auto all = mutations(c, 0);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().type, "create");
  // The time is copied from the event itself, so only the type and the id are really compared.
  EXPECT_EQ(all.back(), (Mutation{"close", child, all.back().ms}));
  // Times must rise strictly, not just stay level. A client asks for events later than the newest
  // it has seen, so if two shared a millisecond and only the first had been read, the second would
  // be missed.
  for (size_t k = 1; k < all.size(); ++k) EXPECT_LT(all[k - 1].ms, all[k].ms);
  EXPECT_EQ(mutations(c, all.back().ms).size(), 0u);
  auto none = c.Exchange(R"({"operation":"get_mutations","args":{"since":)" +
                         std::to_string(all.back().ms) + "}}");
  // No events must be an empty array, not null or an absent field.
  EXPECT_EQ(dataText(none), "[]");
  // SIGTERM is the orderly way to stop: the daemon has to exit by itself with status 0.
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(), 0);
}

// Sends a run of bad requests over one connection, then checks that a good one still works. After
// that it tests the two cases in which the daemon does end a connection: an overlong line and a
// full house.
TEST_F(VxDaemon, BadRequestsGetErrorsAndTheConnectionStaysUsable) {
  auto daemon = startForeground();
  Conn c(socket_);
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string line, error;
  };
  // The empty line counts as a request and gets an error, which keeps replies in step with lines
  // sent. A since of 1.5 is refused because the watermark is a whole number.
  const Case cases[] = {
      {R"({"operation":"list","args":{},"expected_db":"/elsewhere/other.db"})",
       "/elsewhere/other.db"},
      {R"({"operation":"frobnicate","args":null})", "unknown operation: frobnicate"},
      {R"({"operation":"list",)", "invalid request"},
      {"", "invalid request"},
      {R"({"operation":"show","args":"d-1"})", "invalid args for show"},
      {R"({"operation":"list","args":{"limit":"ten"}})", "invalid args for list"},
      {R"({"operation":"get_mutations","args":{"since":1.5}})", "invalid args for get_mutations"},
  };
  for (const Case& k : cases) {
    auto r = c.Exchange(k.line);
    EXPECT_FALSE(r.success) << k.line;
    EXPECT_NE(r.error.find(k.error), std::string::npos) << r.error;
  }
  auto mismatch = c.Exchange(R"({"operation":"health","args":null,"expected_db":"/x/y.db"})");
  // The first case showed that the error names the database asked for; this one shows that it
  // names the one being served too.
  EXPECT_NE(mismatch.error.find(db_), std::string::npos) << mismatch.error;
  EXPECT_TRUE(c.Exchange(R"({"operation":"health","args":null})").success);

  // Over 1 MiB without a line feed: an error reply, then the connection closes.
  ASSERT_TRUE(c.Send(std::string((1 << 20) + 10, ' ')));
  auto line = c.ReadLine();
  ASSERT_TRUE(line.has_value());
  auto resp = vorlo::rpc::ParseResponse(*line);
  ASSERT_TRUE(resp.has_value());
  EXPECT_FALSE(resp->success);
  EXPECT_NE(resp->error.find("too long"), std::string::npos);
  EXPECT_FALSE(c.ReadLine(5s).has_value());

  // Beyond the connection limit a client is told so and let go; the others keep working.
  std::vector<std::unique_ptr<Conn>> conns;
  for (int k = 0; k < 100; ++k) {
    conns.push_back(std::make_unique<Conn>(socket_));
    // Waiting for each reply makes sure the daemon has taken the connection in before the next one
    // is opened.
    ASSERT_TRUE(conns.back()->Exchange(R"({"operation":"health","args":null})").success) << k;
  }
  Conn extra(socket_);
  // Nothing was sent on this connection: the refusal comes without a request.
  auto refused = extra.ReadLine();
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("too many connections"), std::string::npos) << *refused;
  EXPECT_TRUE(conns.front()->Exchange(R"({"operation":"stats","args":null})").success);
  conns.clear();
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(), 0);
}

// A client advancing its watermark to the newest event it has seen, as the
// dashboard's poller does, sees every write of concurrent CLI processes once.
TEST_F(VxDaemon, MutationsFromCliWritesArriveExactlyOnce) {
  std::string first = create({"First"});
  auto daemon = startForeground();
  Conn c(socket_);
  ASSERT_TRUE(c.ok());
  std::vector<Mutation> seen;
  int64_t watermark = 0;
  // Keeps the largest time seen and asks only for later events next time. An event committed with
  // an older time than one already read would never be fetched, and the comparison at the end
  // would expose that.
  auto poll = [&] {
    for (const auto& m : mutations(c, watermark)) {
      seen.push_back(m);
      watermark = std::max(watermark, m.ms);
    }
  };
  poll();
  // First was created before the daemon started, yet its event is there, so events are not limited
  // to the daemon's own lifetime.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, "create");

  // Set by the writers' thread and read by the polling loop, hence atomic.
  std::atomic<bool> done = false;
  // An outer thread starts and joins the three writers, which leaves the main thread free to poll
  // while they run. Each writer starts four processes in turn, so up to three compete for the
  // database at a time.
  std::thread writers([&] {
    std::vector<std::thread> ts;
    for (int w = 0; w < 3; ++w) {
      ts.emplace_back([&, w] {
        for (int k = 0; k < 4; ++k) {
          ProcessOptions opts;
          opts.argv = {VX_BINARY, "create", "w" + std::to_string(w) + "-" + std::to_string(k), "-l",
                       "x"};
          opts.cwd = dir_.path();
          EXPECT_EQ(vorlo::testsupport::Run(opts).status, 0);
        }
      });
    }
    for (auto& t : ts) t.join();
    done = true;
  });
  while (!done) {
    poll();
    std::this_thread::sleep_for(5ms);
  }
  // Needed even though done is already true: destroying a thread that was not joined ends the
  // program.
  writers.join();
  ASSERT_EQ(vx({"update", first, "--title", "Renamed"}).status, 0);
  ASSERT_EQ(vx({"comment", first, "hello"}).status, 0);
  ASSERT_EQ(vx({"close", first}).status, 0);
  ASSERT_EQ(vx({"reopen", first}).status, 0);
  // Collects the four writes just made and anything the loop had not yet fetched when it ended.
  poll();

  auto everything = mutations(c, 0);
  // What was gathered piece by piece must equal one full read, in content and in order. The set
  // below then rules out repeats that both might share.
  EXPECT_EQ(seen, everything);
  std::set<Mutation> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), seen.size());
  // 1 + 12 creates, 12 labels, then update, comment, close, reopen.
  ASSERT_EQ(seen.size(), 1u + 12 + 12 + 4);
  std::vector<std::string> tail;
  // The last four were written one after another once the writers had finished, so their order is
  // known.
  for (size_t k = seen.size() - 4; k < seen.size(); ++k) tail.push_back(seen[k].type);
  EXPECT_EQ(tail, (std::vector<std::string>{"update", "comment", "close", "reopen"}));
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(), 0);
}

// Takes a background daemon through its life: start over a leftover socket, refuse a second
// daemon, report status, stop, and report that nothing runs.
TEST_F(VxDaemon, BackgroundStartStopStatusAndStaleSocket) {
  // A socket file whose daemon died: bound, never listened on again.
  ::mkdir(dir_.Join(".vorlo/.vorlo").c_str(), 0700);
  {
    // bind creates the socket file, and closing the descriptor does not remove it. The daemon must
    // recognise that nobody answers there and take the path over.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  RunResult start = vx({"daemon"});
  ASSERT_EQ(start.status, 0) << start.err;
  // The command returns once the daemon is up and prints only the socket path, so a script can use
  // the output directly.
  EXPECT_EQ(start.out, socket_ + "\n");
  struct stat sb {};
  ASSERT_EQ(::stat(socket_.c_str(), &sb), 0);
  // The mask leaves only the permission bits: read and write for the owner on the socket, and the
  // owner alone on its directory.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Join(".vorlo/.vorlo").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  Conn c(socket_);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.Exchange(R"({"operation":"health","args":null})").success);

  RunResult second = vx({"daemon"});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  // The foreground form must respect a daemon started in the background as well.
  RunResult secondFg = vx({"daemon", "--foreground"});
  EXPECT_EQ(secondFg.status, 1);
  EXPECT_NE(secondFg.err.find("already running"), std::string::npos) << secondFg.err;

  RunResult status = vx({"daemon", "--status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("Daemon running (pid"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(socket_), std::string::npos);

  // Stopping closes idle connections and removes the socket and pid file.
  RunResult stop = vx({"daemon", "--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  // A failing stat shows that the file is gone.
  EXPECT_NE(::stat(socket_.c_str(), &sb), 0);
  EXPECT_NE(::stat(dir_.Join(".vorlo/daemon.pid").c_str(), &sb), 0);
  EXPECT_FALSE(c.ReadLine(2s).has_value());
  status = vx({"daemon", "--status"});
  // The exit status carries the answer as well as the text: 0 when a daemon runs, 1 when none
  // does.
  EXPECT_EQ(status.status, 1);
  EXPECT_NE(status.out.find("not running"), std::string::npos);
  RunResult stopAgain = vx({"daemon", "--stop"});
  EXPECT_EQ(stopAgain.status, 1);
  EXPECT_NE(stopAgain.err.find("no daemon is running"), std::string::npos);

  // This path is 5 + 120 = 125 characters long, more than the 108 bytes Linux has for a socket
  // address. It must be refused, not cut short.
  RunResult tooLong = vx({"daemon", "--foreground", "--socket", "/tmp/" + std::string(120, 's')});
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_NE(tooLong.err.find("too long for a Unix socket"), std::string::npos) << tooLong.err;
}

// Idle clients cannot hold every place for good: silent connections are let
// go after the idle time-out, one that keeps talking stays, and a veyra
// turned away while the places are full says why.
TEST_F(VxDaemon, IdleClientsAreLetGoAndARefusedVeyraSaysWhy) {
  auto daemon = startForeground({"--idle-timeout-ms", "1500"});
  std::vector<std::unique_ptr<Conn>> conns;
  for (int k = 0; k < 100; ++k) {
    conns.push_back(std::make_unique<Conn>(socket_));
    ASSERT_TRUE(conns.back()->Exchange(R"({"operation":"health","args":null})").success) << k;
  }
  ProcessOptions veyra;
  // A real veyra process pointed at the same database, started while the 100 connections above
  // take up the daemon's places.
  veyra.argv = {VEYRA_BINARY, "-db", db_, "-port", std::to_string(vorlo::testsupport::FreePort())};
  veyra.cwd = dir_.path();
  RunResult refused = vorlo::testsupport::Run(veyra);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: daemon health check failed: operation failed: too many connections (at most "
            "100)\n");

  // Nine rounds of 300 ms make 2700 ms, well past the time-out of 1500 ms, while each gap stays
  // far below it. The first connection therefore survives only if each request restarts its idle
  // time.
  for (int k = 0; k < 9; ++k) {
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(conns[0]->Exchange(R"({"operation":"stats","args":null})").success) << k;
  }
  // Starts at 1 because connection 0 is the one that kept talking.
  for (size_t k = 1; k < conns.size(); ++k) {
    EXPECT_FALSE(conns[k]->ReadLine(3s).has_value()) << "connection " << k << " still open";
  }
  EXPECT_TRUE(conns[0]->Exchange(R"({"operation":"health","args":null})").success);
  // A new client being served shows that the places were really given back.
  Conn fresh(socket_);
  EXPECT_TRUE(fresh.Exchange(R"({"operation":"health","args":null})").success);
  daemon->Signal(SIGTERM);
  EXPECT_EQ(daemon->Wait(), 0);
}

// The daemon's threads, from /proc.
int threadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line looks like "Threads:\t7". The label is 8 characters long, so the substring starts
    // at the tab, which stoi skips.
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  // Reached when the process has gone or the line is absent; the test's lower bound of 1 catches
  // it.
  return -1;
}

// Clients that ask for a long list and never read it hold neither the
// daemon's places nor its threads: with every place taken by them a fresh
// client is answered (the longest-stalled reply gives way, long before
// the write time-out), the listings' threads stay within their bound
// across sessions, and a reply that makes no progress for the write
// time-out is cut off.
TEST_F(VxDaemon, ClientsThatNeverReadHoldNoPlaceAndFewThreads) {
  // About 4 MB of reply: far more than the socket buffers, and more pieces
  // than a listing's writers work ahead of their reader, so that writers
  // of a reply nobody reads would wait for good.
  std::string lines;
  for (int k = 1; k <= 12000; ++k) {
    // Doubled braces are how fmt writes a literal brace. Each record is around 350 bytes, and
    // 12000 of them give the size named above.
    lines += fmt::format(
        R"({{"id":"d-{}","title":"Issue {}","description":"{}","status":"open","priority":2,)"
        R"("issue_type":"task","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}})"
        "\n",
        k, k, std::string(200, 'x'));
  }
  vorlo::testsupport::WriteFile(dir_.Join("many.jsonl"), lines);
  ASSERT_EQ(vx({"import", "many.jsonl"}).status, 0);

  // Opens a connection, shrinks its buffer and only then asks for the full list, so the reply soon
  // has nowhere to go. The caller must keep the returned pointer, since dropping it would close
  // the connection and end the stall.
  auto nonReader = [&] {
    auto c = std::make_unique<Conn>(socket_);
    c->ShrinkReceiveBuffer();
    EXPECT_TRUE(c->Send("{\"operation\":\"list\",\"args\":{}}\n"));
    return c;
  };
  {
    // One minute is far longer than the retry loop's pauses add up to, so a place that comes free
    // was not freed by this time-out.
    auto daemon = startForeground({"--write-timeout-ms", "60000"});
    std::vector<std::unique_ptr<Conn>> stalled;
    for (int k = 0; k < 100; ++k) stalled.push_back(nonReader());
    int maxThreads = 0;
    std::string reply;
    // Up to 100 tries with 100 ms between them, about ten seconds. Early tries may be refused
    // while a stalled reply is still being given up, so only the lack of a healthy answer in the
    // end is a failure.
    for (int attempt = 0; attempt < 100 && reply.find(R"("status":"healthy")") == std::string::npos;
         ++attempt) {
      maxThreads = std::max(maxThreads, threadsOf(daemon->pid()));
      if (attempt > 0) std::this_thread::sleep_for(100ms);
      // A new connection for each try, because a refused one is closed by the daemon.
      Conn fresh(socket_);
      ASSERT_TRUE(fresh.Send("{\"operation\":\"health\",\"args\":null}\n"));
      reply = fresh.ReadLine().value_or("");
    }
    EXPECT_NE(reply.find(R"("status":"healthy")"), std::string::npos) << reply;
    maxThreads = std::max(maxThreads, threadsOf(daemon->pid()));
    // The loop and at most six listing writers, against three per listing.
    EXPECT_LE(maxThreads, 7);
    // Guards the upper bound: a failed reading of -1 would otherwise pass it.
    EXPECT_GE(maxThreads, 1);
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(), 0);
  }
  {
    auto daemon = startForeground({"--write-timeout-ms", "300"});
    auto stalled = nonReader();
    // Waiting for the log line means the cut has happened before the client starts to read.
    // Reading earlier would let the reply move on.
    ASSERT_TRUE(
        daemon->WaitForStderr("closed 1 connection(s) whose reply made no progress for 300ms"))
        << daemon->Stderr();
    // What was sent before the cut, then the end: never the whole reply.
    EXPECT_FALSE(stalled->ReadLine(10s).has_value());
    daemon->Signal(SIGTERM);
    EXPECT_EQ(daemon->Wait(), 0);
  }
}

// Links planted at the pid and log paths are refused, never followed; the
// files the daemon creates are private to the user.
TEST_F(VxDaemon, LinksAtItsFilesAreRefusedAndItsFilesArePrivate) {
  // Stands in for a file of the user's that a link might lead to; its content is compared after
  // each attempt.
  const std::string target = dir_.Join("precious.txt");
  vorlo::testsupport::WriteFile(target, "keep me\n");
  struct Case {
    std::string link;
    std::vector<std::string> args;
    std::string error;
  };
  // The pid file is tried in both modes, the log file only with the background start.
  const Case cases[] = {
      {dir_.Join(".vorlo/daemon.pid"), {"daemon", "--foreground"}, "pid file"},
      {dir_.Join(".vorlo/daemon.pid"), {"daemon"}, "pid file"},
      {dir_.Join(".vorlo/daemon.log"), {"daemon"}, "log file"},
  };
  for (const Case& c : cases) {
    // A failed background start leaves its (real) log file behind.
    ::unlink(c.link.c_str());
    // symlink fails if the path exists, hence the unlink before it.
    ASSERT_EQ(::symlink(target.c_str(), c.link.c_str()), 0);
    RunResult r = vx(c.args);
    EXPECT_EQ(r.status, 1) << c.args.size();
    EXPECT_NE(r.err.find("refusing to open " + c.error + " " + c.link + ": it is a symbolic link"),
              std::string::npos)
        << r.err;
    // The refusal must come before the file is opened for writing, or the target could already
    // have been emptied or filled with a pid.
    EXPECT_EQ(vorlo::testsupport::ReadFile(target), "keep me\n");
    ::unlink(c.link.c_str());
  }

  // With the links gone the same command works, so the refusals above were due to the links alone.
  RunResult start = vx({"daemon"});
  ASSERT_EQ(start.status, 0) << start.err;
  // The -wal and -shm files are SQLite's companions to a database in write-ahead mode. They are
  // checked while the daemon runs because SQLite normally removes them when the last connection
  // closes.
  for (const char* name :
       {"vorlo.db", "vorlo.db-wal", "vorlo.db-shm", "daemon.pid", "daemon.log"}) {
    struct stat sb {};
    ASSERT_EQ(::stat(dir_.Join(std::string(".vorlo/") + name).c_str(), &sb), 0) << name;
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(vx({"daemon", "--stop"}).status, 0);
}

}  // namespace
