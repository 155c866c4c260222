/*
 * Runs a timer loop that turns the daemon's mutation events into JSON messages on the broadcast
 * queue. The loop owns the newest timestamp seen and lends it by reference to each poll, which
 * raises it as events are queued. Polls never overlap, because the loop awaits one before waiting
 * for its next tick.
 */
#include "veyra/live/poller.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "rpc/wire.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// With `due` at 4 s, `now` at 7 s and a period of 2 s, 3 / 2 truncates to 1 and the result is 8 s.
// `period` must not be zero.
Clock::time_point NextTick(Clock::time_point due, Clock::time_point now, Clock::duration period) {
  if (now < due) return due + period;
  return due + period * (1 + (now - due) / period);
}

asio::awaitable<Result<std::size_t>> pollOnce(rpc::Client& client, BroadcastChannel& out,
                                              const ConsoleLog& log, int64_t& lastPollTime,
                                              std::function<void()> answered) {
  auto reply = co_await client.GetMutations(rpc::GetMutationsArgs{.since = lastPollTime});
  if (answered) answered();
  if (!reply) co_return Fail(reply.error());

  std::vector<rpc::MutationEvent> events;
  Result<void> decoded;
  if (reply->data) {
    decoded = rpc::Decode(*reply->data, events);
  } else {
    // A reply without "data" holds no JSON value at all, which is not a list.
    decoded = Fail("unexpected end of JSON input");
  }
  if (!decoded) {
    log.Err("Error unmarshaling mutations: " + decoded.error().message());
    co_return 0;
  }

  std::size_t queued = 0;
  for (const auto& event : events) {
    auto text = std::make_shared<std::string>();
    json::Writer w(*text);
    rpc::Encode(w, event);
    auto [ec] = co_await out.async_send(boost::system::error_code{}, WsMessage(std::move(text)),
                                        asio::as_tuple(asio::use_awaitable));
    if (ec) co_return queued;  // the queue was closed: nobody will ever read it
    // Raised only once the queue has taken the event; max keeps an older event arriving later from
    // moving it back.
    lastPollTime = std::max(lastPollTime, event.timestamp.UnixMillis());
    ++queued;
  }
  co_return queued;
}

asio::awaitable<void> pollMutations(rpc::Client& client, BroadcastChannel& out,
                                    const ConsoleLog& log, Clock::duration period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  int64_t lastPollTime = 0;
  auto due = Clock::now() + period;
  for (;;) {
    timer.expires_at(due);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    // Computed before the poll, so a slow one leaves `due` in the past and the next wait ends at
    // once.
    due = NextTick(due, Clock::now(), period);
    if (!out.is_open()) co_return;
    // The result is dropped: a failed exchange leaves `lastPollTime` alone, so the next tick
    // repeats the request.
    co_await pollOnce(client, out, log, lastPollTime);
  }
}

}  // namespace vorlo::veyra
