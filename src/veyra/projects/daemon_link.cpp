#include "veyra/projects/daemon_link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "rpc/unix_client.hpp"
#include "utils/path.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::string notHealthy(const rpc::HealthResponse& health) {
  std::string text = fmt::format("Daemon is not healthy (status: {})", health.status);
  if (!health.error.empty()) text += ": " + health.error;
  return text;
}

}  // namespace

std::string_view StateName(LinkState state) {
  switch (state) {
    case LinkState::kConnecting:
      return "connecting";
    case LinkState::kUp:
      return "up";
    case LinkState::kSlow:
      return "slow";
    case LinkState::kDown:
      return "down";
  }
  return "down";
}

asio::awaitable<Result<Connected>> ConnectHealthy(asio::any_io_executor ex,
                                                  const LinkOptions& options,
                                                  asio::any_io_executor parseOn) {
  rpc::ClientOptions clientOptions;
  clientOptions.parseOn = std::move(parseOn);
  auto dialed = co_await rpc::DialUnix(ex, options.socketPath, options.dialTimeout, clientOptions);
  if (!dialed) co_return Fail(dialed.error().wrap("Daemon not running"));
  std::unique_ptr<rpc::Client> client = std::move(*dialed);
  auto health = co_await client->Health();
  if (!health || health->status != "healthy") {
    client->Close();
    if (!health) co_return Fail(health.error().wrap("Daemon health check failed"));
    co_return Fail(notHealthy(*health));
  }
  if (auto abs = utils::AbsPath(options.dbPath)) client->SetDatabasePath(std::move(*abs));
  co_return Connected{std::move(client), health->version};
}

// One start of the link: its timer, and whether it was stopped meanwhile.
struct DaemonLink::Run {
  explicit Run(asio::any_io_executor ex) : timer(std::move(ex)) {}
  asio::steady_timer timer;
  bool stopped = false;
};

DaemonLink::DaemonLink(Dashboard& dashboard, LinkOptions options, Listener changed,
                       std::function<void()> changes)
    : dashboard_(dashboard),
      options_(std::move(options)),
      changed_(std::move(changed)),
      changes_(std::move(changes)) {}

void DaemonLink::Start(std::string version) {
  if (run_) return;
  auto ex = dashboard_.hub.wsBroadcast.get_executor();
  run_ = std::make_shared<Run>(ex);
  asio::co_spawn(ex, run(shared_from_this(), run_, std::move(version)), asio::detached);
}

void DaemonLink::Stop(std::string why) {
  if (!run_) return;
  run_->stopped = true;
  run_->timer.cancel();
  run_.reset();
  if (dashboard_.daemonClient) {
    // Exchanges under way fail now; requests holding the client keep it
    // until they are answered.
    dashboard_.daemonClient->Close();
    dashboard_.daemonClient.reset();
  }
  dashboard_.hub.Suspend(why);
  set(LinkStatus{LinkState::kDown, std::move(why), {}});
}

void DaemonLink::set(LinkStatus status) {
  if (status == status_) return;
  status_ = std::move(status);
  if (changed_) changed_(status_);
}

asio::awaitable<bool> DaemonLink::sleep(Run& run, Clock::time_point until) {
  run.timer.expires_at(until);
  co_await run.timer.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return !run.stopped;
}

asio::awaitable<void> DaemonLink::run([[maybe_unused]] std::shared_ptr<DaemonLink> self,
                                      std::shared_ptr<Run> run, std::string version) {
  auto ex = dashboard_.hub.wsBroadcast.get_executor();
  // The client start-up's gate let through, if any, is live.
  bool live = dashboard_.daemonClient != nullptr;
  for (;;) {
    if (!live) {
      auto connected = co_await ConnectHealthy(ex, options_, dashboard_.workers.executor());
      if (run->stopped) {
        if (connected) connected->client->Close();
        co_return;
      }
      if (!connected) {
        set(LinkStatus{LinkState::kDown, connected.error().message(), {}});
        dashboard_.hub.Suspend(connected.error().message());
        if (!co_await sleep(*run, Clock::now() + options_.retryEvery)) co_return;
        continue;
      }
      dashboard_.daemonClient = std::move(connected->client);
      version = std::move(connected->version);
      live = true;
    }
    dashboard_.hub.Resume();
    set(LinkStatus{LinkState::kUp, {}, version});
    if (changes_) changes_();

    std::shared_ptr<rpc::Client> client = dashboard_.daemonClient;
    std::string why = co_await pollWhileUp(*run, *client);
    if (run->stopped) co_return;
    // The old client stays until a new one replaces it, so that the API
    // answers meanwhile as a dashboard that does not reconnect would (the
    // daemon's own errors, or the lost connection's).
    live = false;
    dashboard_.hub.Suspend(why);
    set(LinkStatus{LinkState::kDown, why, {}});
    if (!co_await sleep(*run, Clock::now() + options_.retryEvery)) co_return;
  }
}

asio::awaitable<std::string> DaemonLink::pollWhileUp(Run& run, rpc::Client& client) {
  const std::string version = status_.version;
  auto due = Clock::now() + options_.pollPeriod;
  for (;;) {
    if (!co_await sleep(run, due)) co_return std::string();
    due = NextTick(due, Clock::now(), options_.pollPeriod);

    // Marks the link slow while the poll's exchange goes on past slowAfter
    // (queueing what it brought is our own business); the flag outlives the
    // poll for the timer's sake.
    auto polling = std::make_shared<bool>(true);
    asio::steady_timer watch(dashboard_.hub.wsBroadcast.get_executor(), options_.slowAfter);
    watch.async_wait(
        [this, polling, after = options_.slowAfter, version](const boost::system::error_code& ec) {
          if (ec || !*polling) return;
          auto seconds = std::chrono::duration_cast<std::chrono::seconds>(after).count();
          set(LinkStatus{LinkState::kSlow, fmt::format("Daemon slow: no answer for {}s", seconds),
                         version});
        });
    auto polled =
        co_await pollOnce(client, dashboard_.hub.wsBroadcast, dashboard_.log, lastPollTime_, [&] {
          *polling = false;
          watch.cancel();
        });
    if (run.stopped) co_return std::string();
    if (polled) {
      set(LinkStatus{LinkState::kUp, {}, version});
      if (*polled > 0 && changes_) changes_();
      continue;
    }
    // The exchange failed: the daemon refusing one operation is no reason
    // to leave it, a daemon that no longer answers health is.
    auto health = co_await client.Health();
    if (run.stopped) co_return std::string();
    if (!health) co_return health.error().wrap("Daemon connection lost").message();
    if (health->status != "healthy") co_return notHealthy(*health);
    set(LinkStatus{LinkState::kUp, {}, version});
  }
}

}  // namespace vorlo::veyra
