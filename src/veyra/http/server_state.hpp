// What the listener and its sessions share: the Host allowlist, the token
// gate with its count of wrong tokens, the limits, where the server's own
// error lines go, the table of open connections (connection_table.hpp)
// and the budget of response bodies waiting to be sent. One thread runs the server, so none of it
// takes a lock.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "veyra/http/auth_gate.hpp"
#include "veyra/http/auth_limit.hpp"
#include "veyra/http/connection_table.hpp"
#include "veyra/http/host_check.hpp"
#include "veyra/http/intrusive_list.hpp"
#include "veyra/http/route_table.hpp"

namespace vorlo::veyra {

struct ServerLimits {
  // From a request's first byte to the end of its header; then 408 and close.
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(30);
  // A response write that makes no progress for this long closes the
  // connection.
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(60);
  // Bytes of response bodies built and not yet sent. Beyond it, a request
  // whose route has built large bodies waits before its handler runs, instead
  // of building one more copy.
  std::size_t bodyBudget = 128 * 1024 * 1024;
  // A large response whose write makes no progress for this long gives its
  // bytes back to the budget (the write goes on, within writeTimeout).
  std::chrono::steady_clock::duration stallGrace = std::chrono::seconds(1);
  // Open connections (WebSocket sessions included) beyond which waiting
  // ones are closed to make room for new ones (connection_table.hpp); 0:
  // the open-file limit less a reserve.
  std::size_t maxConnections = 0;
};

// One line without its line break.
using ServerLog = std::function<void(std::string_view line)>;

// The bytes of response bodies that were built and are not yet sent, and
// the handlers that are building them. Each route's last body is its
// estimate (it follows the real sizes down as well as up): a route that
// builds large bodies runs only while its estimate fits what is left of the
// budget (or nothing else is held), and while its size is still unknown,
// one request of it at a time. Requests of routes with small bodies never
// wait. A body shared by several responses is counted once; a response
// that makes no progress (its reader stopped) gives its bytes back, so a
// reader that does not read holds nobody up; a request whose client left
// while it waited is dropped.
//
// Routes may belong to groups (the projects of a dashboard that serves
// several): while several groups hold bodies or wait, each may hold at most
// an equal part of the budget, and a group that holds nothing is let in as
// if nothing else were held, so one group's large lists never hold up
// another's.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A turn for one request: held from before its handler runs until its
  // response has been written (or has failed).
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    // The handler is done and built a body of `bytes`, shared with other
    // responses when `shared` is not null (its address, the key); they
    // are held until the turn ends or stalls.
    void Built(std::size_t bytes, const void* shared = nullptr);
    // The response stopped making progress: its bytes no longer count.
    void Stalled();
    // Whether the body it holds is a large one (worth watching for stalls).
    bool countsLarge() const;

   private:
    friend class BodyBudget;
    Turn(BodyBudget& budget, const void* route, const void* group, std::size_t reserved, bool probe)
        : budget_(&budget), route_(route), group_(group), reserved_(reserved), probe_(probe) {}
    void letGo();
    BodyBudget* budget_;
    const void* route_;
    const void* group_;
    std::size_t reserved_;          // counted in the budget's held bytes
    bool probe_;                    // the one request of a route whose size is unknown
    const void* shared_ = nullptr;  // the shared body this turn holds a share of
    std::size_t sharedBytes_ = 0;
  };

  // Waits for a turn for a request of `route` (any stable key, e.g. its
  // handler's address) of `group` (null: the one group of a server without
  // groups); nullopt when `clientGone` turned true meanwhile.
  boost::asio::awaitable<std::optional<Turn>> Admit(const void* route,
                                                    std::function<bool()> clientGone = {},
                                                    const void* group = nullptr);

  std::size_t held() const { return held_; }

 private:
  struct RouteStats {
    std::optional<std::size_t> estimate;
    bool probing = false;
  };
  struct GroupStats {
    std::size_t held = 0;
    std::size_t waiting = 0;
  };
  struct Waiter;
  std::optional<Turn> tryAdmit(const void* route, const void* group);
  bool fitsGroupShare(const void* group, std::size_t estimate) const;
  void hold(const void* group, std::size_t bytes);
  void unhold(const void* group, std::size_t bytes, bool waited = false);
  void release(Turn& turn);
  void grantWaiting();

  const std::size_t capacity_;
  std::size_t held_ = 0;
  std::unordered_map<const void*, RouteStats> routes_;
  // Shared bodies: how many turns hold each (counted once in held_).
  std::unordered_map<const void*, std::size_t> sharers_;
  // The groups holding bodies or waiting for a turn.
  std::unordered_map<const void*, GroupStats> groups_;
  IntrusiveList<Waiter> waiters_;  // in arrival order
};

struct ServerState {
  // `lim.maxConnections` must be set.
  ServerState(HostNames hosts, std::shared_ptr<const RouteTable> table, ServerLimits lim,
              ServerLog log, std::optional<AccessGate> gate = {})
      : hostNames(std::move(hosts)),
        access(std::move(gate)),
        routes(std::move(table)),
        limits(lim),
        logError(std::move(log)),
        connections(std::make_shared<ConnectionTable>(lim.maxConnections)),
        bodies(lim.bodyBudget) {}

  HostNames hostNames;               // the Host allowlist
  std::optional<AccessGate> access;  // none: the dashboard is open to whoever may connect
  FailureLimit failedTokens;
  std::shared_ptr<const RouteTable> routes;
  ServerLimits limits;
  ServerLog logError;
  // Shared with the connections' slots, which WebSocket sessions keep.
  std::shared_ptr<ConnectionTable> connections;
  BodyBudget bodies;
};

}  // namespace vorlo::veyra
