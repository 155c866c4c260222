#include "veyra/relay/relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>
#include <utility>

#include "json/writer.hpp"
#include "rpc/wire.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/relay/list_stream.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

ListRelay::ListRelay(asio::any_io_executor loop, WorkerPool& workers)
    : loop_(loop), workers_(workers), expiry_(std::move(loop)) {}

std::shared_ptr<const std::string> ListRelay::Share(std::string body) {
  if (body.capacity() < kBodyRoom) return std::make_shared<const std::string>(std::move(body));
  // Responses let go of their body on the loop, so the keeper is only
  // touched there; a relay already gone (a test's) takes nothing back.
  return std::shared_ptr<const std::string>(
      new std::string(std::move(body)), [relay = weak_from_this()](const std::string* sent) {
        std::unique_ptr<std::string> owned(const_cast<std::string*>(sent));
        if (auto r = relay.lock()) r->keep(std::move(*owned));
      });
}

void ListRelay::keep(std::string body) {
  const auto now = BodyKeeper::Clock::now();
  keeper_.Keep(std::move(body), now);
  expireLater(now + kKeepBodyFor);
}

void ListRelay::expireLater(BodyKeeper::Clock::time_point when) {
  // Replaces the wait armed before, whose handler then sees the abort.
  expiry_.expires_at(when);
  expiry_.async_wait([relay = weak_from_this()](const boost::system::error_code& ec) {
    auto r = relay.lock();
    if (ec || !r) return;
    if (auto next = r->keeper_.Expire(BodyKeeper::Clock::now())) r->expireLater(*next);
  });
}

asio::awaitable<HttpResponse> ListRelay::Relay(rpc::Client& client, const RouteRequest& req,
                                               std::string_view operation,
                                               RenderWhole renderWhole) {
  std::string args;
  json::Writer w(args);
  if (operation == "list") {
    rpc::Encode(w, rpc::ListArgs{});
  } else {
    rpc::Encode(w, rpc::ReadyArgs{});
  }
  auto stream = std::make_shared<ListStream>(*this);
  rpc::ExchangeOptions options{.observer = stream, .abandoned = req.clientGone};
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto exchange = client.Exchange(std::string(operation), std::move(args), {}, std::move(options));
  auto reply = co_await std::move(exchange);
  stream.reset();
  if (reply && reply->observed) {
    // The observer that took the reply is the stream of whichever request
    // made the exchange; every request that shared it sends the same body.
    auto& taken = static_cast<ListStream&>(*reply->observed);
    HttpResponse res = JsonResponse({});
    res.body().Share(taken.SharedBody());
    co_return res;
  }
  // A failure is a line of text; only a list is worth a worker. The reply
  // stays with this frame, and nothing else touches it meanwhile.
  if (!reply || !reply->data) co_return renderWhole(reply);
  auto render = [&reply, renderWhole]() -> asio::awaitable<HttpResponse> {
    co_return renderWhole(reply);
  };
  auto rendered = asio::co_spawn(workers_.executor(), render, asio::use_awaitable);
  auto res = co_await std::move(rendered);
  co_return res;
}

}  // namespace vorlo::veyra
