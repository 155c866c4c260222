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
    // made the exchange; requests that shared it each get a copy, and the
    // last holder takes the body.
    auto& taken = static_cast<ListStream&>(*reply->observed);
    co_return JsonResponse(taken.Body(reply->observed.use_count() == 1));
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
