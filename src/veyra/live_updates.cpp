/*
 * Makes the broadcast queue, then spawns the broadcaster and the poller on it. The queue must come
 * first, since both calls dereference the pointer; being detached, neither task is awaited here.
 */
#include "veyra/live_updates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veyra/broadcast.hpp"
#include "veyra/poller.hpp"
#include "veyra/ws_hub.hpp"

namespace vorlo::veyra {

std::unique_ptr<BroadcastChannel> wsBroadcast;

void StartLiveUpdates(boost::asio::io_context& io) {
  wsBroadcast = std::make_unique<BroadcastChannel>(io.get_executor(), kBroadcastCapacity);
  boost::asio::co_spawn(io, handleWebSocketBroadcast(*wsBroadcast), boost::asio::detached);
  boost::asio::co_spawn(io, pollMutations(*wsBroadcast), boost::asio::detached);
}

}  // namespace vorlo::veyra
