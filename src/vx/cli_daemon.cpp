// vx daemon: start it in the background, run it in the foreground, stop it
// or ask whether it runs.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include "vx/cli_context.hpp"
#include "vx/daemon.hpp"
#include "vx/daemon_control.hpp"
#include "vx/pidfile.hpp"

namespace vorlo::vx {

namespace {

struct DaemonArgs {
  bool foreground = false, stop = false, status = false;
  std::string socket;
  int64_t idleTimeoutMs = kIdleTimeout.count();
  int64_t writeTimeoutMs = kWriteTimeout.count();
};

// Picks one of four modes; with no mode flag the daemon is started in the background. The database
// path is resolved first because each mode identifies its daemon by it.
int runDaemon(const CliContext& cli, const DaemonArgs& a) {
  auto db = cli.DbPath();
  if (!db) return fail(db.error());
  // Only this branch uses the two timeouts; the background start below is handed just the database
  // and the socket.
  if (a.foreground) {
    DaemonOptions opts;
    opts.dbPath = *db;
    opts.socketPath = a.socket;
    opts.idleTimeout = std::chrono::milliseconds(a.idleTimeoutMs);
    opts.writeTimeout = std::chrono::milliseconds(a.writeTimeoutMs);
    auto r = RunDaemon(opts);
    return r ? 0 : fail(r.error());
  }
  if (a.stop) {
    auto pid = StopDaemon(*db);
    if (!pid) return fail(pid.error());
    out(fmt::format("Daemon stopped (pid {})\n", *pid));
    return 0;
  }
  if (a.status) {
    auto info = RunningDaemon(PidFilePath(*db));
    if (!info) {
      out(fmt::format("Daemon not running for {}\n", *db));
      // Not running is an answer, not an error: it goes to stdout, but the status of 1 lets a
      // script test for it.
      return 1;
    }
    out(fmt::format("Daemon running (pid {})\nSocket: {}\nDatabase: {}\n", info->pid,
                    info->socketPath, *db));
    return 0;
  }
  auto socket = StartDaemonInBackground(*db, a.socket);
  if (!socket) return fail(socket.error());
  // Prints the socket path alone on its line, so a script can capture it directly.
  out(*socket + "\n");
  return 0;
}

}  // namespace

void AddDaemonCommand(CLI::App& app, CliContext& cli) {
  // The options registered below write into this object during the parse, after this function has
  // returned. The callback's shared pointer keeps it alive until the command runs.
  auto a = std::make_shared<DaemonArgs>();
  auto* sub = app.add_subcommand("daemon", "Start the daemon in the background");
  auto* fg = sub->add_flag("--foreground", a->foreground, "Run in the foreground");
  auto* stop = sub->add_flag("--stop", a->stop, "Stop the running daemon");
  auto* status = sub->add_flag("--status", a->status, "Say whether the daemon runs");
  // `excludes` returns the option it was called on, so this chain bars --foreground with either of
  // the others. The next line covers the remaining pair, and runDaemon can then test the flags in
  // any order.
  fg->excludes(stop)->excludes(status);
  stop->excludes(status);
  sub->add_option("--socket", a->socket, "Socket path (default: derived from the database)");
  // For tests that cannot wait a minute; not in the help.
  sub->add_option("--idle-timeout-ms", a->idleTimeoutMs)->check(CLI::PositiveNumber)->group("");
  sub->add_option("--write-timeout-ms", a->writeTimeoutMs)->check(CLI::PositiveNumber)->group("");
  // Registered with OnRun, not OnStore, so this command does not open the store itself; it needs
  // only the path.
  cli.OnRun(sub, [&cli, a] { return runDaemon(cli, *a); });
}

}  // namespace vorlo::vx
