#include "veyra/routes/register_routes.hpp"

#include <memory>
#include <string>

#include "veyra/relay/relay.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/history_route.hpp"
#include "veyra/routes/static_files.hpp"
#include "veyra/routes/web_files.hpp"
#include "veyra/ws/route.hpp"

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

// An API route bound to the dashboard's client and the list relay, which
// the route table keeps for as long as it exists. The request keeps the
// client it started with, even when a reconnect replaces it meanwhile.
Handler api(Dashboard& dashboard, std::shared_ptr<ListRelay> relay, Api handler) {
  return sameSiteOnly([&dashboard, relay = std::move(relay),
                       handler](const RouteRequest& req) -> boost::asio::awaitable<HttpResponse> {
    std::shared_ptr<rpc::Client> client = dashboard.daemonClient;
    co_return co_await handler(ApiContext{client.get(), relay.get()}, req);
  });
}

boost::asio::awaitable<HttpResponse> indexRoute(std::shared_ptr<const WebTree> tree,
                                                const RouteRequest& req) {
  co_return ServeIndex(*tree, req);
}

boost::asio::awaitable<HttpResponse> staticRoute(std::shared_ptr<const WebTree> tree,
                                                 const RouteRequest& req) {
  co_return ServeStatic(*tree, req);
}

}  // namespace

Result<void> RegisterPageRoutes(RouteTable& routes) {
  auto tree = WebTree::Sub(webFiles(), "web");
  if (!tree) return Fail(tree.error());
  auto shared = std::make_shared<const WebTree>(std::move(*tree));

  routes.Handle("/", [shared](const RouteRequest& req) { return indexRoute(shared, req); });
  routes.Handle("/static/", [shared](const RouteRequest& req) { return staticRoute(shared, req); });
  // The tab's icon, at the one path browsers ask for by themselves.
  routes.Handle("/favicon.ico",
                [shared](const RouteRequest& req) { return staticRoute(shared, req); });
  return {};
}

Result<void> RegisterRoutes(RouteTable& routes, Dashboard& dashboard) {
  if (auto page = RegisterPageRoutes(routes); !page) return page;
  auto relay =
      std::make_shared<ListRelay>(dashboard.hub.wsBroadcast.get_executor(), dashboard.workers);
  routes.Handle("/api/issues", api(dashboard, relay, handleAPIIssues));
  routes.Handle("/api/issues/", api(dashboard, relay, handleAPIIssueDetail));
  routes.Handle("/api/ready", api(dashboard, relay, handleAPIReady));
  routes.Handle("/api/stats", api(dashboard, relay, handleAPIStats));
  routes.Handle("/api/mutations", api(dashboard, relay, handleAPIMutations));
  routes.Handle("/api/history", api(dashboard, relay, handleAPIHistory));
  routes.Handle("/api/workspace",
                sameSiteOnly([workspace = WorkspaceOf(dashboard.databasePath)](
                                 const RouteRequest&) -> boost::asio::awaitable<HttpResponse> {
                  co_return RenderWorkspace(workspace);
                }));
  routes.HandleUpgrade("/ws", [&hub = dashboard.hub](boost::beast::tcp_stream stream,
                                                     HttpRequest req, ConnectionTable::Slot slot) {
    return handleWebSocket(hub, std::move(stream), std::move(req), std::move(slot));
  });
  return {};
}

}  // namespace vorlo::veyra
