/*
 * Fills the route table with the page, static file and API handlers. The static tree is prepared
 * first, so that a failure returns before any route is added.
 */
#include <memory>

#include "veyra/api_handlers.hpp"
#include "veyra/server.hpp"
#include "veyra/static_files.hpp"
#include "veyra/web_files.hpp"

namespace vorlo::veyra {
namespace {

boost::asio::awaitable<HttpResponse> indexRoute(const HttpRequest& req) {
  co_return ServeIndex(webFiles(), req);
}

// The tree is taken by value so that the coroutine holds its own share while it runs; req is a
// reference and must outlive it.
boost::asio::awaitable<HttpResponse> staticRoute(std::shared_ptr<const WebTree> tree,
                                                 const HttpRequest& req) {
  co_return ServeStatic(*tree, req);
}

}  // namespace

Result<void> RegisterRoutes(RouteTable& routes) {
  auto tree = WebTree::Sub(webFiles(), "web");
  if (!tree) return Fail(tree.error());
  auto shared = std::make_shared<const WebTree>(std::move(*tree));

  routes.Handle("/", indexRoute);
  routes.Handle("/static/", [shared](const HttpRequest& req) { return staticRoute(shared, req); });
  routes.Handle("/api/issues", handleAPIIssues);
  routes.Handle("/api/issues/", handleAPIIssueDetail);
  routes.Handle("/api/ready", handleAPIReady);
  routes.Handle("/api/stats", handleAPIStats);
  return {};
}

}  // namespace vorlo::veyra
