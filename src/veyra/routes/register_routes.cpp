#include "veyra/routes/register_routes.hpp"

#include <memory>
#include <string>

#include "veyra/live/websocket_route.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/history_route.hpp"
#include "veyra/routes/list_stream.hpp"
#include "veyra/routes/static_files.hpp"
#include "veyra/routes/web_files.hpp"

namespace vorlo::veyra {
namespace {

using Api = boost::asio::awaitable<HttpResponse> (*)(ApiContext, const RouteRequest&);

// Every API route refuses what a browser marks as coming from another site
// before doing any work, so a foreign page cannot make the monitor work.
Handler sameSiteOnly(Handler handler) {
  return [handler =
              std::move(handler)](const RouteRequest& req) -> boost::asio::awaitable<HttpResponse> {
    if (auto refused = RefuseCrossSite(req.message)) co_return std::move(*refused);
    auto res = co_await handler(req);
    co_return res;
  };
}

// An API route bound to the dashboard's client and the relay's workers,
// which the route table keeps for as long as it exists.
Handler api(Dashboard& dashboard, std::shared_ptr<RelayWorkers> workers, Api handler) {
  return sameSiteOnly([&dashboard, workers = std::move(workers), handler](const RouteRequest& req) {
    return handler(ApiContext{dashboard.daemonClient.get(), workers.get()}, req);
  });
}

boost::asio::awaitable<HttpResponse> indexRoute(const RouteRequest& req) {
  co_return ServeIndex(webFiles(), req);
}

boost::asio::awaitable<HttpResponse> staticRoute(std::shared_ptr<const WebTree> tree,
                                                 const RouteRequest& req) {
  co_return ServeStatic(*tree, req);
}

}  // namespace

Result<void> RegisterRoutes(RouteTable& routes, Dashboard& dashboard) {
  auto tree = WebTree::Sub(webFiles(), "web");
  if (!tree) return Fail(tree.error());
  auto shared = std::make_shared<const WebTree>(std::move(*tree));

  routes.Handle("/", indexRoute);
  routes.Handle("/static/", [shared](const RouteRequest& req) { return staticRoute(shared, req); });
  // The tab's icon, at the one path browsers ask for by themselves.
  routes.Handle("/favicon.ico",
                [shared](const RouteRequest& req) { return staticRoute(shared, req); });
  auto workers = std::make_shared<RelayWorkers>(dashboard.hub.wsBroadcast.get_executor());
  routes.OnBodyWritten(
      [workers](std::string&& body) { ListStream::Recycle(*workers, std::move(body)); });
  routes.Handle("/api/issues", api(dashboard, workers, handleAPIIssues));
  routes.Handle("/api/issues/", api(dashboard, workers, handleAPIIssueDetail));
  routes.Handle("/api/ready", api(dashboard, workers, handleAPIReady));
  routes.Handle("/api/stats", api(dashboard, workers, handleAPIStats));
  routes.Handle("/api/mutations", api(dashboard, workers, handleAPIMutations));
  routes.Handle("/api/history", api(dashboard, workers, handleAPIHistory));
  routes.Handle("/api/workspace",
                sameSiteOnly([workspace = WorkspaceOf(dashboard.databasePath)](
                                 const RouteRequest&) -> boost::asio::awaitable<HttpResponse> {
                  co_return RenderWorkspace(workspace);
                }));
  routes.HandleUpgrade("/ws",
                       [&hub = dashboard.hub](boost::beast::tcp_stream stream, HttpRequest req) {
                         return handleWebSocket(hub, std::move(stream), std::move(req));
                       });
  return {};
}

}  // namespace vorlo::veyra
