// The dashboard's shared state, built once by start-up and passed by
// reference to route registration, the WebSocket route and the poller:
// the one daemon connection, the console log, the worker pool and the
// WebSocket hub. It lives until the process ends.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <string>

#include "rpc/client.hpp"
#include "veyra/console/console_log.hpp"
#include "veyra/worker_pool.hpp"
#include "veyra/ws/hub.hpp"

namespace vorlo::veyra {

struct Dashboard {
  // Everything the dashboard runs waits on `ex` (one thread); CPU-heavy
  // work goes to `workers` threads and comes back to `ex`.
  explicit Dashboard(boost::asio::any_io_executor ex, ConsoleLog log = ConsoleLog::Open(),
                     HubLimits limits = {}, unsigned workers = WorkerPool::DefaultThreads());
  // One of several dashboards of a process, all on `workers`, which must
  // outlive them.
  Dashboard(boost::asio::any_io_executor ex, ConsoleLog log, HubLimits limits,
            WorkerPool& sharedWorkers);
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  // Set by the health gate, before any route or background task exists;
  // null until then (the API then answers "Daemon client not
  // initialized"). Only a dashboard that reconnects (live/daemon_link.hpp)
  // replaces it later, so whoever awaits on the client holds a copy.
  std::shared_ptr<rpc::Client> daemonClient;
  // The database shown, as an absolute path when it could be made one; set
  // with the client.
  std::string databasePath;
  ConsoleLog log;

 private:
  std::unique_ptr<WorkerPool> ownWorkers_;

 public:
  // The reply parse, the relay's runs and rendering, the broadcast rounds.
  WorkerPool& workers;
  Hub hub;
};

// Starts the hub's broadcaster and keep-alive; they run until the process
// ends.
void StartHub(Dashboard& dashboard);

// StartHub, and the mutation poller on daemonClient. Call once, after
// daemonClient is set; the tasks run until the process ends.
void StartLiveUpdates(Dashboard& dashboard);

}  // namespace vorlo::veyra
