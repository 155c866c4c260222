// What the listener and its sessions share: the limits, where the server's
// own error lines go, the table of open connections (whose idle ones can be
// closed to make room) and the budget of response bodies waiting to be
// sent. One thread runs the server, so none of it takes a lock.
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
  // Open connections at which the longest-idle keep-alive ones are closed to
  // make room for new ones; 0: the open-file limit less a reserve.
  std::size_t maxConnections = 0;
};

// One line without its line break.
using ServerLog = std::function<void(std::string_view line)>;

// The open connections, and among them the idle ones (waiting for a request,
// nothing of it read yet) in the order they fell idle.
class ConnectionTable {
 public:
  // Counts one open connection for as long as it lives (moved along with
  // the connection when a route takes it over).
  class Slot {
   public:
    explicit Slot(ConnectionTable& table) : table_(&table) { ++table.open_; }
    Slot(Slot&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (table_ != nullptr) --table_->open_;
    }

   private:
    ConnectionTable* table_;
  };

  // Marks `socket` idle while it lives. When reclaimed, the socket has been
  // closed (its pending wait fails) and reclaimed() turns true.
  class Idle : public ListHook {
   public:
    Idle(ConnectionTable& table, boost::asio::ip::tcp::socket& socket);
    Idle(const Idle&) = delete;
    Idle& operator=(const Idle&) = delete;
    ~Idle();
    bool reclaimed() const { return reclaimed_; }

   private:
    friend class ConnectionTable;
    ConnectionTable& table_;
    boost::asio::ip::tcp::socket& socket_;
    bool reclaimed_ = false;
  };

  std::size_t open() const { return open_; }
  std::size_t idle() const { return idle_.size(); }

  // Closes up to `n` connections, longest idle first; returns how many.
  std::size_t ReclaimIdle(std::size_t n);

 private:
  std::size_t open_ = 0;
  IntrusiveList<Idle> idle_;  // oldest first
};

// The bytes of response bodies that were built and are not yet sent, and
// the handlers that are building them. Each route's largest body so far is
// its estimate: a route that builds large bodies runs only while its
// estimate fits what is left of the budget (or nothing else is held), and
// while its size is still unknown, one request of it at a time. Requests of
// routes with small bodies never wait.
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
    // The handler is done and built a body of `bytes`; they are held until
    // the turn ends.
    void Built(std::size_t bytes);

   private:
    friend class BodyBudget;
    Turn(BodyBudget& budget, const void* route, std::size_t reserved, bool probe)
        : budget_(&budget), route_(route), reserved_(reserved), probe_(probe) {}
    BodyBudget* budget_;
    const void* route_;
    std::size_t reserved_;  // counted in the budget's held bytes
    bool probe_;            // the one request of a route whose size is unknown
  };

  // Waits for a turn for a request of `route` (any stable key, e.g. its
  // handler's address).
  boost::asio::awaitable<Turn> Admit(const void* route);

  std::size_t held() const { return held_; }

 private:
  struct RouteStats {
    std::optional<std::size_t> largest;
    bool probing = false;
  };
  struct Waiter;
  std::optional<Turn> tryAdmit(const void* route);
  void release(Turn& turn);
  void grantWaiting();

  const std::size_t capacity_;
  std::size_t held_ = 0;
  std::unordered_map<const void*, RouteStats> routes_;
  IntrusiveList<Waiter> waiters_;  // in arrival order
};

struct ServerState {
  ServerState(std::string host, std::shared_ptr<const RouteTable> table, ServerLimits lim,
              ServerLog log)
      : listenHost(std::move(host)),
        routes(std::move(table)),
        limits(lim),
        logError(std::move(log)),
        bodies(lim.bodyBudget) {}

  std::string listenHost;  // the host option, for the Host allowlist
  std::shared_ptr<const RouteTable> routes;
  ServerLimits limits;
  ServerLog logError;
  ConnectionTable connections;
  BodyBudget bodies;
};

}  // namespace vorlo::veyra
