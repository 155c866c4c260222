// A dashboard's link to its daemon that outlives the daemon: it connects
// (the health gate of start-up, in short words), polls for changes while the
// daemon answers, and when the daemon stops, restarts or turns unhealthy it
// suspends the dashboard's WebSocket hub (pages reconnect, and reload, once
// it is back) and tries again every few seconds, replacing the client once
// a daemon answers healthy again.
// A poll that takes long marks the link slow until it ends.
//
// The watermark of the changes survives reconnections, so a daemon that
// comes back sends what changed meanwhile, and nothing twice.
//
// Runs on the dashboard's loop; the dashboard must outlive the link, which
// keeps itself alive while it runs.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/client.hpp"
#include "veyra/dashboard.hpp"
#include "veyra/live/poller.hpp"

namespace vorlo::veyra {

enum class LinkState { kConnecting, kUp, kSlow, kDown };

// "connecting", "up", "slow", "down".
std::string_view StateName(LinkState state);

struct LinkStatus {
  LinkState state = LinkState::kConnecting;
  // Why the link is down or slow, in words for the user.
  std::string reason;
  // The daemon's version, once it answered.
  std::string version;
  bool operator==(const LinkStatus&) const = default;
};

struct LinkOptions {
  std::string socketPath;
  std::string dbPath;  // given to the client, made absolute
  std::chrono::steady_clock::duration retryEvery = std::chrono::seconds(5);
  std::chrono::steady_clock::duration pollPeriod = kPollPeriod;
  std::chrono::steady_clock::duration slowAfter = std::chrono::seconds(5);
  std::chrono::milliseconds dialTimeout = std::chrono::seconds(2);
};

// The health gate in a link's words: a connected client and the daemon's
// version, or why not ("Daemon not running: dial unix ...", "Daemon is not
// healthy (status: unhealthy): <its error>", "Daemon health check failed:
// ...").
struct Connected {
  std::unique_ptr<rpc::Client> client;
  std::string version;
};
boost::asio::awaitable<Result<Connected>> ConnectHealthy(boost::asio::any_io_executor ex,
                                                         const LinkOptions& options,
                                                         boost::asio::any_io_executor parseOn);

class DaemonLink : public std::enable_shared_from_this<DaemonLink> {
 public:
  using Listener = std::function<void(const LinkStatus&)>;

  // `changed` hears every change of status; `changes` each poll that
  // queued events, and each (re)connection.
  DaemonLink(Dashboard& dashboard, LinkOptions options, Listener changed,
             std::function<void()> changes = {});
  DaemonLink(const DaemonLink&) = delete;
  DaemonLink& operator=(const DaemonLink&) = delete;

  // Starts the link's task: with the dashboard's client when it has one
  // (start-up's gate let it through; `version` is its daemon's), else by
  // connecting. A stopped link may be started again.
  void Start(std::string version = {});
  // Ends the task, closes the connection and suspends the hub with `why`.
  void Stop(std::string why);

  const LinkStatus& status() const { return status_; }

 private:
  struct Run;
  // `self` keeps the link alive while it runs.
  boost::asio::awaitable<void> run(std::shared_ptr<DaemonLink> self, std::shared_ptr<Run> run,
                                   std::string version);
  // Polls until the daemon is judged gone; returns why.
  boost::asio::awaitable<std::string> pollWhileUp(Run& run, rpc::Client& client);
  boost::asio::awaitable<bool> sleep(Run& run, std::chrono::steady_clock::time_point until);
  void set(LinkStatus status);

  Dashboard& dashboard_;
  LinkOptions options_;
  Listener changed_;
  std::function<void()> changes_;
  LinkStatus status_;
  int64_t lastPollTime_ = 0;
  std::shared_ptr<Run> run_;
};

}  // namespace vorlo::veyra
