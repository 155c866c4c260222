#include "veyra/live/hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <thread>

#include "veyra/live/ws_session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

namespace {

// Threads for a parallel round, the broadcaster's included. Past a few the
// receivers' side, not the senders, sets the pace.
unsigned sendThreads() {
  static const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return threads;
}

}  // namespace

Hub::Hub(asio::any_io_executor ex, LiveLog& log, HubLimits limits)
    : wsBroadcast(std::move(ex), kBroadcastCapacity), log_(log), limits_(limits) {}

Hub::~Hub() = default;

void Hub::Join(WsSession& session) { wsClients_.insert(&session); }

void Hub::Leave(WsSession& session) { wsClients_.erase(&session); }

void Hub::Broadcast(const WsMessage& message) {
  if (wsClients_.empty()) return;
  const WsFrame frame = EncodeFrame(WsOpcode::kText, *message);
  if (wsClients_.size() >= limits_.parallelFrom && sendThreads() > 1) {
    sendInParallel(frame);
    return;
  }
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;  // Deliver may drop the session from the set
    session->Deliver(frame);
  }
}

// The sessions with nothing waiting have their frame sent by the pool; the
// others queue it here. Outcomes are handled after the round, on this
// thread, in the set's order.
void Hub::sendInParallel(const WsFrame& frame) {
  batch_.clear();
  fds_.clear();
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;
    if (session->SendsAtOnce()) {
      batch_.push_back(session);
      fds_.push_back(session->NativeHandle());
    } else {
      session->Deliver(frame);
    }
  }
  outcomes_.assign(batch_.size(), SendOutcome{});
  if (!pool_) pool_ = std::make_unique<SendPool>(sendThreads() - 1);
  pool_->SendAll(*frame, fds_, outcomes_);
  // A session dropped here stays alive until its reader's handler runs, so
  // the pointers of this round stay valid.
  for (std::size_t i = 0; i < batch_.size(); ++i) batch_[i]->Sent(frame, outcomes_[i]);
}

asio::awaitable<void> Hub::Run() {
  for (;;) {
    auto [ec, message] = co_await wsBroadcast.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    Broadcast(message);
  }
}

}  // namespace vorlo::veyra
