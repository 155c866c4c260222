/*
 * Brings the dashboard server up in a fixed order and turns each failure into a message and an
 * exit status. Start settles access, then the paths, then passes connectToDaemon's health gate;
 * only after that does it start the tasks that follow the daemon, register routes and listen. The
 * connected client and the database path are stored in the shared Dashboard before tasks and
 * routes receive it. StartSeveral settles access the same way but leaves the rest to
 * StartProjects.
 */
#include "veyra/startup.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "rpc/unix_client.hpp"
#include "utils/path.hpp"
#include "veyra/access_setup.hpp"
#include "veyra/http/listener.hpp"
#include "veyra/projects/daemon_link.hpp"
#include "veyra/projects/projects_start.hpp"
#include "veyra/routes/register_routes.hpp"
#include "veyra/snapshot/route.hpp"
#include "vorlo/discovery.hpp"
#include "vorlo/socket_path.hpp"

namespace vorlo::veyra {
namespace {

void writeOut(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Builds the same advice for both places that refuse a daemon by its status; the daemon's own
// error line appears only when it sent one.
std::string notHealthy(const rpc::HealthResponse& health) {
  std::string text = fmt::format("daemon is not healthy (status: {})", health.status);
  if (!health.error.empty()) text += fmt::format("\nError: {}", health.error);
  text += "\n\nTry restarting the daemon:\n  vx daemon --stop\n  vx daemon";
  return text;
}

// -reconnect: the link keeps the dashboard connected once start-up's gate
// let it through; each change of its state is one console line.
void keepConnected(Dashboard& dashboard, std::string socketPath, std::string dbPath) {
  StartHub(dashboard);
  LinkOptions options;
  options.socketPath = std::move(socketPath);
  options.dbPath = std::move(dbPath);
  // Holds the dashboard's log by reference, so the dashboard must outlive the link. last starts as
  // kUp with no reason because connectToDaemon has already printed the connection line; a first
  // report of kUp without a reason therefore prints nothing.
  auto report = [&log = dashboard.log,
                 last = LinkStatus{LinkState::kUp, {}, {}}](const LinkStatus& now) mutable {
    // The version is not compared. Two reports with the same state and reason give one line, while
    // a new reason within the same state gives another.
    bool news = now.state != last.state || now.reason != last.reason;
    last = now;
    if (!news) return;
    if (now.state == LinkState::kUp) {
      log.Out(fmt::format("✓ Connected to daemon (version {})", now.version));
    } else if (now.state == LinkState::kSlow) {
      log.Err(now.reason);
    } else {
      log.Err(fmt::format("{}; trying again every 5 seconds", now.reason));
    }
  };
  // The shared_ptr made here is a temporary, so this function keeps no hold on the link once Start
  // returns.
  std::make_shared<DaemonLink>(dashboard, std::move(options), std::move(report))->Start();
}

}  // namespace

std::string getSocketPath(std::string_view dbPath) { return vorlo::GetSocketPath(dbPath); }

boost::asio::awaitable<Result<std::unique_ptr<rpc::Client>>> connectToDaemon(
    boost::asio::any_io_executor ex, std::string socketPath, std::string dbPath,
    std::string program, boost::asio::any_io_executor parseOn) {
  rpc::ClientOptions options;
  options.parseOn = std::move(parseOn);
  // This attempt and the probe below each get their own two-second limit, so a refusal can take
  // longer than two seconds to appear.
  auto client =
      co_await rpc::TryConnectWithOptions(ex, socketPath, std::chrono::seconds(2), options);
  if (!client) {
    // A daemon that answers but turns us away (too many connections, say)
    // or reports itself unhealthy (a damaged database) is running: say why
    // instead of saying it is not.
    if (auto probe = co_await rpc::DialUnix(ex, socketPath, std::chrono::seconds(2))) {
      auto health = co_await (*probe)->Health();
      (*probe)->Close();
      if (!health) co_return Fail(health.error().wrap("daemon health check failed"));
      // Any other status falls through to the advice to start the daemon, as does a probe that
      // cannot connect at all.
      if (health->status == "unhealthy") co_return Fail(notHealthy(*health));
    }
    co_return Fail(fmt::format(
        "vx veyra requires the daemon to be running\n\n"
        "The monitor uses the daemon's RPC interface to avoid database locking conflicts.\n"
        "Please start the daemon first:\n\n"
        "  vx daemon\n\n"
        "Then start the monitor:\n\n"
        "  {}",
        program));
  }

  auto health = co_await client->Health();
  // Only the exact word "healthy" passes; any other status is refused below with notHealthy.
  if (health && health->status == "healthy") {
    // If the path cannot be made absolute, the client goes without a database path and the
    // connection still counts as a success.
    if (auto abs = utils::AbsPath(dbPath)) client->SetDatabasePath(std::move(*abs));
    writeOut(stdout, fmt::format("✓ Connected to daemon (version {})\n", health->version));
    co_return std::move(client);
  }

  // Both refusals below give up a client that is still connected, so it is closed first.
  client->Close();
  if (!health) co_return Fail(health.error().wrap("daemon health check failed"));
  co_return Fail(notHealthy(*health));
}

boost::asio::awaitable<int> Start(boost::asio::io_context& io, Dashboard& dashboard,
                                  std::string program, Options options) {
  // Access is settled before anything is looked up or connected, so bad settings fail early.
  // getenv gives null when VEYRA_TOKEN is not set.
  auto access = SetUpAccess(options, std::getenv("VEYRA_TOKEN"));
  if (!access) {
    writeOut(stderr, fmt::format("Error: {}\n", access.error().message()));
    co_return 1;
  }
  std::string dbPath = options.db.empty() ? vorlo::FindDatabasePath() : options.db;
  if (dbPath.empty()) {
    writeOut(stderr,
             "Error: no vorlo database found\n"
             "Hint: run 'vx init' to create a database in the current directory\n"
             "Or specify database path with -db flag\n");
    co_return 1;
  }
  // An explicit socket option wins; otherwise the socket follows from the database path, so
  // choosing another database also chooses another daemon.
  std::string socketPath = options.socket.empty() ? getSocketPath(dbPath) : options.socket;

  // The dashboard's worker pool is handed over for parsing long replies, which keeps this loop
  // free; the snapshot command passes none.
  auto client = co_await connectToDaemon(io.get_executor(), socketPath, dbPath, program,
                                         dashboard.workers.executor());
  if (!client) {
    writeOut(stderr, fmt::format("Error: {}\n", client.error().message()));
    co_return 1;
  }
  // Has to precede the tasks and routes below, which are given the dashboard and not the client.
  dashboard.daemonClient = std::move(*client);
  auto absolute = utils::AbsPath(dbPath);
  dashboard.databasePath = absolute ? *absolute : dbPath;

  // One or the other: either the link keeps the connection up and reports its changes, or live
  // updates start directly on the connection made above.
  if (options.reconnect) {
    keepConnected(dashboard, socketPath, dbPath);
  } else {
    StartLiveUpdates(dashboard);
  }

  auto routes = std::make_shared<RouteTable>();
  if (auto ok = RegisterRoutes(*routes, dashboard); !ok) {
    writeOut(stderr, fmt::format("Error accessing web files: {}\n", ok.error().message()));
    co_return 1;
  }
  snapshot::RegisterSnapshotRoute(*routes, dashboard);

  // Bind before the banner so that whoever waits for it can connect at once;
  // a failure is still reported after the banner. Once serving, the
  // server's own lines go through the log's queue like every other.
  ServerOptions server;
  server.logError = dashboard.log.err;
  server.hostNames = access->hostNames;
  // Without shared access the gate keeps its default value, and the banner below leaves out the
  // token line.
  if (access->shared) server.access = access->shared->gate;
  // The outcome is kept rather than checked at once, because the banner is printed first in either
  // case. routes is moved away here, so every route must be registered before this call.
  auto listening =
      StartServer(io, options.host, options.port, std::move(routes), std::move(server));

  const std::string addr = fmt::format("{}:{}", options.host, options.port);
  writeOut(stdout, fmt::format("🖥️  vx veyra starting on http://{}\n"
                               "📊 Open your browser to view real-time issue tracking\n"
                               "🔌 WebSocket endpoint available at ws://{}/ws\n"
                               "{}"
                               "Press Ctrl+C to stop\n\n",
                               addr, addr, access->shared ? TokenBannerLine(*access->shared) : ""));
  if (!listening) {
    writeOut(stderr, fmt::format("Error starting server: {}\n", listening.error().message()));
    co_return 1;
  }
  // Zero means start-up is done, not that the server has ended; serving goes on for as long as the
  // caller runs io.
  co_return 0;
}

boost::asio::awaitable<int> StartSeveral(boost::asio::io_context& io, ProjectSet& set,
                                         Options options) {
  auto access = SetUpAccess(options, std::getenv("VEYRA_TOKEN"));
  if (!access) {
    writeOut(stderr, fmt::format("Error: {}\n", access.error().message()));
    co_return 1;
  }
  ServerOptions server;
  server.hostNames = access->hostNames;
  if (access->shared) server.access = access->shared->gate;
  // Made before server is moved into StartProjects. It is empty when access is not shared.
  std::string line = access->shared ? TokenBannerLine(*access->shared) : "";
  // No database is looked up and no health gate passed here; the status returned is the one
  // StartProjects gives.
  co_return co_await StartProjects(io, set, std::move(options), std::move(server), std::move(line));
}

}  // namespace vorlo::veyra
