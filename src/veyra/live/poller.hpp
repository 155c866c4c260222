// The mutation poller: every two seconds asks the daemon for the change
// events recorded since the newest one already seen and queues each, encoded
// as JSON, on the hub's broadcast queue.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "rpc/client.hpp"
#include "veyra/console/console_log.hpp"
#include "veyra/ws/broadcast.hpp"

namespace vorlo::veyra {

inline constexpr std::chrono::steady_clock::duration kPollPeriod = std::chrono::seconds(2);

// The tick after the one that fell due at `due`, seen at `now`: the next
// point of the period's grid after `now`. Ticks that fell due while a poll
// ran collapse into the one being taken; the grid never shifts.
std::chrono::steady_clock::time_point NextTick(std::chrono::steady_clock::time_point due,
                                               std::chrono::steady_clock::time_point now,
                                               std::chrono::steady_clock::duration period);

// One poll: a get_mutations exchange with "since" = `lastPollTime`, then
// every event queued on `out` in the order received (waiting while `out` is
// full), `lastPollTime` raised to the newest event's millisecond. A failed
// exchange is silent; a batch that does not decode logs one line on `log`
// and queues nothing, so the same batch is asked for again. Returns how
// many events were queued, or the exchange's failure. `answered`, when
// given, is called as soon as the exchange is over, before the queueing.
boost::asio::awaitable<Result<std::size_t>> pollOnce(rpc::Client& client, BroadcastChannel& out,
                                                     const ConsoleLog& log, int64_t& lastPollTime,
                                                     std::function<void()> answered = {});

// Polls `client` for ever, the first tick one period after the start.
// Returns when `out` is closed.
boost::asio::awaitable<void> pollMutations(
    rpc::Client& client, BroadcastChannel& out, const ConsoleLog& log,
    std::chrono::steady_clock::duration period = kPollPeriod);

}  // namespace vorlo::veyra
