// veyra's start-up against a scripted fake daemon and against the real
// tracker daemon: every message, the banner and the exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_daemon.hpp"
#include "support/process.hpp"
#include "veyra/options.hpp"

namespace vorlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::FakeDaemon;
using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Starts the veyra binary as a child process and compares its output and exit status with the
// expected text, much of it shared through kNoDaemon and banner. The Startup fixture gives each
// test its own directory and builds the command lines. Starts that should end by themselves go
// through run, which waits for the exit; a monitor that should keep serving is spawned, watched
// through its output and then stopped. Start-up makes two health checks before it judges the
// daemon, so tests that script a refusal queue two replies for each run.
const std::string kNoDaemon =
    "Error: vx veyra requires the daemon to be running\n\n"
    "The monitor uses the daemon's RPC interface to avoid database locking conflicts.\n"
    "Please start the daemon first:\n\n"
    "  vx daemon\n\n"
    "Then start the monitor:\n\n"
    "  " VEYRA_BINARY "\n";

// The address is pasted in as given, which lets tests expect a banner even for an impossible port.
// The text ends in an empty line, so a wait for "Press Ctrl+C to stop" with two newlines returns
// only when the banner is complete.
std::string banner(const std::string& addr) {
  return "🖥️  vx veyra starting on http://" + addr +
         "\n📊 Open your browser to view real-time issue tracking\n"
         "🔌 WebSocket endpoint available at ws://" +
         addr + "/ws\nPress Ctrl+C to stop\n\n";
}

class Startup : public testing::Test {
 protected:
  // The child runs in the test's directory, so relative -db and -socket values resolve there and
  // nothing of the caller's own workspace is picked up.
  ProcessOptions veyra(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    ProcessOptions o;
    o.argv = {VEYRA_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = std::move(env);
    o.cwd = dir.path();
    return o;
  }
  // Returns only after veyra has exited, so it suits the starts that are expected to fail or to
  // print help.
  RunResult run(std::vector<std::string> args,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    return testsupport::Run(veyra(std::move(args), std::move(env)));
  }
  // The socket veyra derives for -db data/x.db run in `dir`.
  std::string derivedSocket() {
    // Binding a socket does not create its parent directory, so that is made first. The database
    // file itself is not created; these tests need only its path.
    fs::create_directories(dir.Join("data/.vorlo"));
    return dir.Join("data/.vorlo/x.db.sock");
  }

  TempDir dir;
};

TEST_F(Startup, OptionOutcomes) {
  auto r = run({"-help"});
  EXPECT_EQ(r.status, 0);
  // Help exits with 0 yet prints to standard error, and the usage text names the program by the
  // path it was started with.
  EXPECT_EQ(r.err, veyra::Usage(VEYRA_BINARY));
  EXPECT_EQ(r.out, "");

  r = run({"-port", "http"});
  // A value that cannot be parsed gives 2, while the later start-up failures in these tests give
  // 1.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "invalid value \"http\" for flag -port: parse error\n" + veyra::Usage(VEYRA_BINARY));
  EXPECT_EQ(r.out, "");
}

TEST_F(Startup, NoDatabaseFound) {
  // Without -db a database is looked for upwards from the current directory, as the end-to-end
  // test relies on. This case therefore needs a temporary directory with none in it or above it.
  auto r = run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: no vorlo database found\n"
            "Hint: run 'vx init' to create a database in the current directory\n"
            "Or specify database path with -db flag\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Startup, DaemonNotRunning) {
  // The db option is used as given, even though no such file exists.
  auto r = run({"-db", "data/x.db"}, {{"VX_DEBUG", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Debug: RPC endpoint does not exist: data/.vorlo/x.db.sock\n" + kNoDaemon);
  EXPECT_EQ(r.out, "");

  // A name without a directory part gives a path that begins with .vorlo, with no "./" in front.
  r = run({"-db", "vorlo.db"}, {{"VX_DEBUG", "1"}});
  EXPECT_EQ(r.err, "Debug: RPC endpoint does not exist: .vorlo/vorlo.db.sock\n" + kNoDaemon);
}

// An unhealthy daemon is running: it is refused with the reason it gives,
// which only it can know (a damaged database, say).
TEST_F(Startup, UnhealthyDaemonIsRefusedWithItsReason) {
  FakeDaemon daemon(derivedSocket());
  // One reply answers the check made while connecting, the other the explicit check after it. With
  // only one queued, the second check would get the fake's own answer, which is a healthy one, as
  // ConnectsAndServes relies on.
  daemon.PushReply(FakeDaemon::HealthReply("unhealthy", "1.2.3", "db locked"));
  daemon.PushReply(FakeDaemon::HealthReply("unhealthy", "1.2.3", "db locked"));
  auto r = run({"-db", "data/x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: daemon is not healthy (status: unhealthy)\nError: db locked\n\n"
            "Try restarting the daemon:\n  vx daemon --stop\n  vx daemon\n");
}

TEST_F(Startup, DegradedDaemonIsRefused) {
  FakeDaemon daemon(derivedSocket());
  daemon.PushReply(FakeDaemon::HealthReply("degraded", "1.2.3", "disk slow"));
  daemon.PushReply(FakeDaemon::HealthReply("degraded", "1.2.3", "disk slow"));
  auto r = run({"-db", "data/x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: daemon is not healthy (status: degraded)\nError: disk slow\n\n"
            "Try restarting the daemon:\n  vx daemon --stop\n  vx daemon\n");
  EXPECT_EQ(r.out, "");

  // The first run used up both of its replies, so this pair answers the second run. It carries no
  // reason, and the line that would show one is left out of the message while the blank line
  // stays.
  daemon.PushReply(FakeDaemon::HealthReply("starting"));
  daemon.PushReply(FakeDaemon::HealthReply("starting"));
  r = run({"-db", "data/x.db"});
  EXPECT_EQ(r.err,
            "Error: daemon is not healthy (status: starting)\n\n"
            "Try restarting the daemon:\n  vx daemon --stop\n  vx daemon\n");
}

TEST_F(Startup, SecondHealthCheckFails) {
  FakeDaemon daemon(derivedSocket());
  // A good first reply lets the connection succeed, so the failure that follows belongs to the
  // second check and is reported in its own words.
  daemon.PushReply(FakeDaemon::HealthReply());
  daemon.PushReply(R"({"success":false,"error":"shutting down"})");
  auto r = run({"-db", "data/x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: daemon health check failed: operation failed: shutting down\n");

  daemon.PushReply(FakeDaemon::HealthReply());
  // The daemon closes the connection in place of its second answer, which the client reports as an
  // EOF while reading.
  daemon.Push({FakeDaemon::HangUp()});
  r = run({"-db", "data/x.db"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: daemon health check failed: failed to read response: EOF\n");
}

TEST_F(Startup, ConnectsAndServes) {
  // No replies are scripted: the fake answers health checks by itself, as healthy and with version
  // 1.2.3.
  FakeDaemon daemon(derivedSocket());
  const int port = testsupport::FreePort();
  auto p = Process::Spawn(
      veyra({"-db", "data/x.db", "-host", "127.0.0.1", "-port", std::to_string(port)}));
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(p->WaitForStdout("Press Ctrl+C to stop\n\n")) << p->Stderr();
  EXPECT_EQ(p->Stdout(), "✓ Connected to daemon (version 1.2.3)\n" + banner(addr));

  // The poller's first exchange follows the two health checks; only it
  // carries the database path, made absolute.
  ASSERT_TRUE(daemon.WaitForRequests(3, 10s));
  auto lines = daemon.Requests();
  // Compared as a whole line, which also proves that the health checks carry no expected_db field.
  const std::string health = R"({"operation":"health","args":null,"cwd":")" + dir.path() +
                             R"(","client_version":"0.0.0"})";
  EXPECT_EQ(lines[0], health);
  EXPECT_EQ(lines[1], health);
  // The closing brace in the pattern makes this the last field of the request.
  EXPECT_NE(lines[2].find(R"(,"expected_db":")" + dir.Join("data/x.db") + "\"}"), std::string::npos)
      << lines[2];
  EXPECT_TRUE(p->Running());
  p->Stop();
  EXPECT_EQ(p->Stderr(), "");
}

TEST_F(Startup, SocketOptionWinsOverDerivation) {
  FakeDaemon daemon(dir.Join("elsewhere.sock"));
  const int port = testsupport::FreePort();
  // The fake listens only at the -socket path. A socket derived from VORLO_DB would be
  // from/.vorlo/env.db.sock, where nothing listens, yet that database is still the one named to
  // the daemon.
  auto p = Process::Spawn(veyra({"-socket", "elsewhere.sock", "-port", std::to_string(port)},
                                {{"VORLO_DB", "from/env.db"}}));
  ASSERT_TRUE(p->WaitForStdout("Press Ctrl+C to stop\n\n")) << p->Stderr();
  ASSERT_TRUE(daemon.WaitForRequests(3, 10s));
  EXPECT_NE(daemon.Requests()[2].find(R"("expected_db":")" + dir.Join("from/env.db") + "\""),
            std::string::npos);
  p->Stop();
}

TEST_F(Startup, PortTakenAfterBanner) {
  FakeDaemon daemon(derivedSocket());
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
  // socket stays open and listening until veyra has exited, which keeps the port taken for the
  // whole run.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  auto r = run({"-db", "data/x.db", "-host", "127.0.0.1", "-port", port});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "✓ Connected to daemon (version 1.2.3)\n" + banner("127.0.0.1:" + port));
  EXPECT_TRUE(r.err.starts_with("Error starting server: ")) << r.err;
  // The rest of the message depends on the system, so only its start and the fact that it is a
  // single line are checked.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A port no socket can have is refused after the banner, named as given.
TEST_F(Startup, PortOutOfRangeIsNamedAsGiven) {
  FakeDaemon daemon(derivedSocket());
  // One value too big for a 32-bit integer, one just past the highest port 65535, and one below
  // zero. They pass as numbers, unlike "http", so they fail with status 1 when the server starts
  // listening.
  for (const std::string port : {"99999999999", "65536", "-1"}) {
    SCOPED_TRACE(port);
    auto r = run({"-db", "data/x.db", "-host", "127.0.0.1", "-port", port});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(banner("127.0.0.1:" + port))) << r.out;
    EXPECT_EQ(r.err, "Error starting server: listen tcp: address 127.0.0.1:" + port +
                         ": invalid port\n");
  }
}

// The real tracker daemon: a workspace made with vx, discovery from the
// current directory, a second monitor on the same port.
TEST_F(Startup, EndToEndWithTrackerDaemon) {
  ProcessOptions init;
  init.argv = {VX_BINARY, "init"};
  init.cwd = dir.path();
  auto made = testsupport::Run(init);
  ASSERT_EQ(made.status, 0) << made.err;

  ProcessOptions daemonOpts;
  daemonOpts.argv = {VX_BINARY, "daemon", "--foreground"};
  daemonOpts.cwd = dir.path();
  auto daemon = Process::Spawn(daemonOpts);
  // The monitor must not start sooner: without a listening daemon it would give up.
  ASSERT_TRUE(daemon->WaitForStdout("listening")) << daemon->Stderr();

  fs::create_directories(dir.Join("src/deep"));
  const int port = testsupport::FreePort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  ProcessOptions first = veyra({"-host", "127.0.0.1", "-port", std::to_string(port)});
  // Two levels below the workspace and without -db, so the start succeeds only if discovery climbs
  // to the parent directories.
  first.cwd = dir.Join("src/deep");
  auto monitor = Process::Spawn(first);
  ASSERT_TRUE(monitor->WaitForStdout("Press Ctrl+C to stop\n\n")) << monitor->Stderr();
  EXPECT_TRUE(monitor->Stdout().starts_with("✓ Connected to daemon (version "));
  // The real daemon's version is not fixed here, so only the text on both sides of it is compared.
  EXPECT_TRUE(monitor->Stdout().ends_with(")\n" + banner(addr))) << monitor->Stdout();

  // The same options include the same port. The second monitor gets through its health checks and
  // the banner, then fails when it tries to listen.
  auto second = testsupport::Run(first);
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.out.ends_with(banner(addr))) << second.out;
  EXPECT_TRUE(second.err.starts_with("Error starting server: ")) << second.err;

  EXPECT_TRUE(monitor->Running());
  monitor->Stop();
  EXPECT_EQ(monitor->Stderr(), "");
  daemon->Stop();
}

}  // namespace
}  // namespace vorlo
