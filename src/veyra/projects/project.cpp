/*
 * Keeps one workspace connected and its statistics current. Listing the project starts its link;
 * each connection, and each poll that queued events, asks for a statistics exchange, whose result
 * is stored and announced if it differs. These steps share plain flags and the stored text without
 * a lock, so they must all run on the dashboard's loop.
 */
#include "veyra/projects/project.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cassert>
#include <utility>

#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/register_routes.hpp"
#include "veyra/snapshot/route.hpp"
#include "vorlo/socket_path.hpp"

namespace vorlo::veyra {

ConsoleLog NamedLog(const ConsoleLog& log, std::string name) {
  auto prefix = std::make_shared<const std::string>("[" + std::move(name) + "] ");
  return ConsoleLog{
      .out = [out = log.out, prefix](std::string_view line) { out(*prefix + std::string(line)); },
      .err = [err = log.err, prefix](std::string_view line) { err(*prefix + std::string(line)); },
  };
}

Project::Project(boost::asio::any_io_executor ex, std::string name, Workspace workspace,
                 const ConsoleLog& log, WorkerPool& workers, std::function<void(Project&)> changed,
                 std::shared_ptr<const Result<snapshot::InlinedPage>> snapshotPage)
    : name_(std::move(name)),
      workspace_(std::move(workspace)),
      dashboard_(std::move(ex), NamedLog(log, name_), HubLimits{}, workers),
      changed_(std::move(changed)) {
  dashboard_.databasePath = workspace_.dbPath;
  // The embedded page tree was checked when the dashboard's own routes were
  // registered, before any project exists.
  [[maybe_unused]] auto ok = RegisterRoutes(routes_, dashboard_);
  assert(ok && "the page tree is usable");
  snapshot::RegisterSnapshotRoute(routes_, dashboard_, std::move(snapshotPage));
  LinkOptions options;
  options.socketPath = vorlo::GetSocketPath(workspace_.dbPath);
  options.dbPath = workspace_.dbPath;
  // Both callbacks hold a bare `this`, and a running link keeps itself alive but not the project,
  // so the project must outlast the link's task. Nothing connects until the project is first
  // listed.
  link_ = std::make_shared<DaemonLink>(
      dashboard_, std::move(options), [this](const LinkStatus&) { changed_(*this); },
      [this] { refreshStats(); });
  StartHub(dashboard_);
}

void Project::SetListed(bool listed) {
  if (listed == listed_) return;
  listed_ = listed;
  if (listed) {
    link_->Start();
  } else {
    // listed_ is already false when this reports the link down, so the listener sees an unlisted
    // project.
    link_->Stop("Project removed");
    stats_.clear();
  }
}

void Project::refreshStats() {
  if (fetching_) {
    fetchAgain_ = true;
    return;
  }
  fetching_ = true;
  boost::asio::co_spawn(dashboard_.hub.wsBroadcast.get_executor(), fetchStats(),
                        boost::asio::detached);
}

// One exchange at a time; changes that arrive meanwhile make one more.
boost::asio::awaitable<void> Project::fetchStats() {
  do {
    // Cleared before the exchange, so that a change arriving during the wait is not lost; several
    // such changes still make one more round.
    fetchAgain_ = false;
    // Held across the wait, as the link may reset or replace the dashboard's client meanwhile.
    std::shared_ptr<rpc::Client> client = dashboard_.daemonClient;
    if (!client) break;
    auto reply = co_await client->Stats();
    HttpResponse res = RenderStatistics(reply);
    // `continue` goes to the loop's test, so a failed exchange is repeated only if another change
    // came. listed_ is read after the wait, or a late reply would refill statistics that unlisting
    // had cleared.
    if (res.result() != boost::beast::http::status::ok || !listed_) continue;
    std::string_view body = res.body().bytes();
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body == stats_) continue;
    stats_ = std::string(body);
    changed_(*this);
  } while (fetchAgain_);
  fetching_ = false;
}

}  // namespace vorlo::veyra
