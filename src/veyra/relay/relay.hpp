// The list relay: "list" and "ready" answered with the body written while
// the daemon's reply arrives (list_stream.hpp), or, for a reply the stream
// lets go of, from the whole line the daemon client parsed. Those are the
// only two ways a list is rendered, and both run on the worker pool; the
// run size that cuts a reply into work for the workers is the stream's
// (kRunBytes), the size above which the client parses a line off the loop
// is the client's.
//
// Built once with the routes (in a shared_ptr: the bodies it hands out give
// themselves back to it) and shared by every list request; used on the
// loop's thread. Requests that share an exchange share its body.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

#include <memory>
#include <string_view>

#include "rpc/client.hpp"
#include "veyra/http/message.hpp"
#include "veyra/relay/body_keeper.hpp"
#include "veyra/relay/buffer_pool.hpp"
#include "veyra/worker_pool.hpp"

namespace vorlo::veyra {

class ListRelay : public std::enable_shared_from_this<ListRelay> {
 public:
  // `loop`: the thread that serves the routes. `workers` must outlive the
  // relay and every request it serves.
  ListRelay(boost::asio::any_io_executor loop, WorkerPool& workers);

  // How long the last long list's body is kept for the next one.
  static constexpr std::chrono::seconds kKeepBodyFor{30};

  // Renders a whole reply (with its failures) the way the route does.
  using RenderWhole = HttpResponse (*)(const Result<rpc::Response>& reply);

  // One exchange of `operation` ("list" or "ready", no filters) for `req`:
  // the streamed body, else `renderWhole` of the reply, on the workers.
  // Either way the bytes and status are those `renderWhole` gives.
  boost::asio::awaitable<HttpResponse> Relay(rpc::Client& client, const RouteRequest& req,
                                             std::string_view operation, RenderWhole renderWhole);

  const boost::asio::any_io_executor& loop() const { return loop_; }
  WorkerPool& workers() { return workers_; }
  // The runs' copies and written parts (about kRunBytes each), reused: a
  // long list passes through hundreds of them. Shared with the runs in
  // flight, which may outlive the relay.
  const std::shared_ptr<BufferPool>& runBuffers() const { return runBuffers_; }

  // The body kept from the last long list (body_keeper.hpp), or "".
  std::string TakeKeptBody() { return keeper_.Take(); }
  // `body` as a response body: shared by whoever sends it, and once the
  // last is done, kept for the next long list if it is one.
  std::shared_ptr<const std::string> Share(std::string body);

 private:
  void keep(std::string body);
  void expireLater(BodyKeeper::Clock::time_point when);

  boost::asio::any_io_executor loop_;
  WorkerPool& workers_;
  std::shared_ptr<BufferPool> runBuffers_ = std::make_shared<BufferPool>(16);
  BodyKeeper keeper_{kKeepBodyFor};
  boost::asio::steady_timer expiry_;
};

}  // namespace vorlo::veyra
