/*
 * Puts together the state that the dashboard's tasks share and launches those tasks, detached, on
 * the executor of the hub's `wsBroadcast`. The two constructors differ in whether the worker pool
 * is owned or borrowed; either way the log and the pool are set up before the hub, which is given
 * both.
 */
#include "veyra/dashboard.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cassert>
#include <utility>

#include "veyra/live/poller.hpp"

namespace vorlo::veyra {

// The hub gets `this->log` because the parameter `log` has been moved from by then, and
// `this->workers` because plain `workers` is the thread count here.
Dashboard::Dashboard(boost::asio::any_io_executor ex, ConsoleLog log, HubLimits limits,
                     unsigned workers)
    : log(std::move(log)),
      ownWorkers_(std::make_unique<WorkerPool>(workers)),
      workers(*ownWorkers_),
      hub(std::move(ex), this->log, limits, &this->workers) {}

Dashboard::Dashboard(boost::asio::any_io_executor ex, ConsoleLog log, HubLimits limits,
                     WorkerPool& sharedWorkers)
    : log(std::move(log)),
      workers(sharedWorkers),
      hub(std::move(ex), this->log, limits, &workers) {}

void StartHub(Dashboard& dashboard) {
  auto ex = dashboard.hub.wsBroadcast.get_executor();
  boost::asio::co_spawn(ex, dashboard.hub.Run(), boost::asio::detached);
  boost::asio::co_spawn(ex, dashboard.hub.RunPings(), boost::asio::detached);
}

void StartLiveUpdates(Dashboard& dashboard) {
  assert(dashboard.daemonClient && "live updates start after the health gate");
  StartHub(dashboard);
  auto ex = dashboard.hub.wsBroadcast.get_executor();
  boost::asio::co_spawn(
      ex, pollMutations(*dashboard.daemonClient, dashboard.hub.wsBroadcast, dashboard.log),
      boost::asio::detached);
}

}  // namespace vorlo::veyra
