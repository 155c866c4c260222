// The WebSocket hub: the set of connected browsers and the broadcaster that
// sends every queued message to each of them.
//
// One thread runs everything, so the set needs no lock. Each session owns a
// bounded outgoing queue and a single writer, so a slow or stalled browser
// only ever delays itself; a session whose send fails, whose write does not
// finish in time or whose queue overflows is dropped and closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <set>

#include "veyra/broadcast.hpp"

namespace vorlo::veyra {

struct HubLimits {
  // A session with this many messages waiting to be written is dropped.
  std::size_t maxQueued = 1024;
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(10);
  // Larger incoming messages close the connection with status 1009.
  std::size_t maxIncoming = 64 * 1024;
};

// Read when a session starts; tests shrink them.
extern HubLimits hubLimits;

class WsSession;
// The sessions whose handshake completed and that were not dropped yet.
extern std::set<WsSession*> wsClients;

// Takes each message from `in` and queues it on every session in wsClients.
// Returns when `in` is closed.
boost::asio::awaitable<void> handleWebSocketBroadcast(BroadcastChannel& in);

}  // namespace vorlo::veyra
