// The server's open connections, and what each is waiting for, so that when
// descriptors run short the ones that cost the least to lose are closed to
// make room: first a connection that has not sent its first byte (the
// newest first, but never the one accepted last, which is what room is
// made for), then the one kept alive longest between requests, then the
// request head that has been arriving the longest. A connection in a request (its
// head read) or taken over by a WebSocket is never closed for room; the
// WebSocket sessions have a cap of their own below the limit instead, so
// that they can never take every descriptor from HTTP. One thread uses it.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "veyra/http/intrusive_list.hpp"

namespace vorlo::veyra {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  // `maxConnections`: open connections beyond which room is made; the
  // WebSocket cap is seven eighths of it (at least one).
  explicit ConnectionTable(std::size_t maxConnections)
      : max_(maxConnections), maxWebSockets_(std::max<std::size_t>(1, maxConnections / 8 * 7)) {}

  // Counts one open connection for as long as it lives (moved along with
  // the connection when a route takes it over). An empty slot counts
  // nothing (a connection served outside a table, as in tests).
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<ConnectionTable> table)
        : table_(std::move(table)), accepted_(++table_->accepted_) {
      ++table_->open_;
    }
    Slot(Slot&& other) noexcept
        : table_(std::move(other.table_)),
          accepted_(other.accepted_),
          webSocket_(std::exchange(other.webSocket_, false)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    // Counts the connection as a WebSocket session from now on; false (and
    // nothing counted) when the sessions are at their cap.
    bool CountAsWebSocket();
    // The table's cap on WebSocket sessions (unbounded without a table).
    std::size_t WebSocketCap() const {
      return table_ ? table_->maxWebSockets() : static_cast<std::size_t>(-1);
    }

   private:
    friend class ConnectionTable;
    std::shared_ptr<ConnectionTable> table_;
    uint64_t accepted_ = 0;  // which accept this was, counting from 1
    bool webSocket_ = false;
  };

  enum class Waiting {
    kFirstByte,    // accepted, nothing sent yet
    kNextRequest,  // kept alive between requests
    kHead,         // a request head under way
  };

  // Marks `socket` (of the connection counted by `slot`) as waiting while it
  // lives. When reclaimed, the socket has been closed (its pending operation
  // fails) and reclaimed() turns true.
  class Waiter : public ListHook {
   public:
    Waiter(ConnectionTable& table, boost::asio::ip::tcp::socket& socket, Waiting what,
           const Slot& slot);
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter();
    bool reclaimed() const { return reclaimed_; }

   private:
    friend class ConnectionTable;
    IntrusiveList<Waiter>& list_;
    boost::asio::ip::tcp::socket& socket_;
    uint64_t accepted_;
    bool reclaimed_ = false;
  };

  std::size_t max() const { return max_; }
  std::size_t open() const { return open_; }
  std::size_t webSockets() const { return webSockets_; }
  std::size_t maxWebSockets() const { return maxWebSockets_; }
  // Waiting for their first byte or the next request.
  std::size_t idle() const { return firstByte_.size() + nextRequest_.size(); }
  std::size_t heads() const { return heads_.size(); }

  // Closes up to `n` waiting connections in the order above; returns how
  // many.
  std::size_t Reclaim(std::size_t n);

 private:
  IntrusiveList<Waiter>& listFor(Waiting what);

  const std::size_t max_;
  const std::size_t maxWebSockets_;
  uint64_t accepted_ = 0;  // connections accepted so far
  std::size_t open_ = 0;
  std::size_t webSockets_ = 0;
  IntrusiveList<Waiter> firstByte_;    // oldest first
  IntrusiveList<Waiter> nextRequest_;  // oldest first
  IntrusiveList<Waiter> heads_;        // the head begun first, first
};

}  // namespace vorlo::veyra
