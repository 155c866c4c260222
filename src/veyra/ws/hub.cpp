#include "veyra/ws/hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "veyra/ws/send_round.hpp"
#include "veyra/ws/session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

Hub::Hub(asio::any_io_executor ex, ConsoleLog& log, HubLimits limits, WorkerPool* workers)
    : wsBroadcast(std::move(ex), kBroadcastCapacity),
      log_(log),
      limits_(limits),
      workers_(workers) {}

Hub::~Hub() = default;

void Hub::Join(WsSession& session) { wsClients_.insert(&session); }

void Hub::Leave(WsSession& session) { wsClients_.erase(&session); }

void Hub::Suspend(std::string why) {
  suspended_ = why.empty() ? std::string("unavailable") : std::move(why);
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;  // Close takes the session out of the set
    session->Close(1011);
  }
}

std::size_t Hub::SessionShare(std::size_t total) const {
  if (!sharers_) return total;
  return std::max<std::size_t>(1, total / std::max<std::size_t>(1, sharers_()));
}

asio::awaitable<void> Hub::Broadcast(const WsMessage& message) {
  if (wsClients_.empty()) co_return;
  const WsFrame frame = EncodeFrame(WsOpcode::kText, *message);
  if (wsClients_.size() >= limits_.parallelFrom && workers_ != nullptr && workers_->threads() > 1) {
    co_await sendInParallel(frame);
    co_return;
  }
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;  // Deliver may drop the session from the set
    session->Deliver(frame);
  }
}

// The sessions with nothing waiting have their frame sent by the workers;
// the others queue it here. While the round is out, its sessions queue
// what else they send and keep their sockets open (session.hpp); outcomes
// are handled after the round, on this thread, in the set's order.
asio::awaitable<void> Hub::sendInParallel(const WsFrame& frame) {
  std::vector<std::shared_ptr<WsSession>> batch;
  std::vector<int> fds;
  batch.reserve(wsClients_.size());
  fds.reserve(wsClients_.size());
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;
    if (session->SendsAtOnce()) {
      fds.push_back(session->BeginRound());
      batch.push_back(session->shared_from_this());
    } else {
      session->Deliver(frame);
    }
  }
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto round = SendRound(workers_->executor(), workers_->threads(), frame, std::move(fds));
  const std::vector<SendOutcome> outcomes = co_await std::move(round);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i]->Sent(frame, outcomes[i]);
}

asio::awaitable<void> Hub::Run() {
  for (;;) {
    auto [ec, message] = co_await wsBroadcast.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await Broadcast(message);
  }
}

}  // namespace vorlo::veyra

namespace vorlo::veyra {

asio::awaitable<void> Hub::RunPings() {
  asio::steady_timer tick(wsBroadcast.get_executor());
  const WsFrame ping = EncodeFrame(WsOpcode::kPing, {});
  while (wsBroadcast.is_open()) {
    tick.expires_after(limits_.pingEvery);
    auto [ec] = co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    for (auto it = wsClients_.begin(); it != wsClients_.end();) {
      WsSession* session = *it++;  // Tick may drop the session from the set
      session->Tick(ping);
    }
  }
}

}  // namespace vorlo::veyra
