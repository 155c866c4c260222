#include "veyra/live/hub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veyra/live/ws_session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

Hub::Hub(asio::any_io_executor ex, LiveLog& log, HubLimits limits)
    : wsBroadcast(std::move(ex), kBroadcastCapacity), log_(log), limits_(limits) {}

void Hub::Join(WsSession& session) { wsClients_.insert(&session); }

void Hub::Leave(WsSession& session) { wsClients_.erase(&session); }

void Hub::Broadcast(const WsMessage& message) {
  if (wsClients_.empty()) return;
  const WsFrame frame = EncodeFrame(WsOpcode::kText, *message);
  for (auto it = wsClients_.begin(); it != wsClients_.end();) {
    WsSession* session = *it++;  // Deliver may drop the session from the set
    session->Deliver(frame);
  }
}

asio::awaitable<void> Hub::Run() {
  for (;;) {
    auto [ec, message] = co_await wsBroadcast.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    Broadcast(message);
  }
}

}  // namespace vorlo::veyra
