/*
 * Answers a request for a snapshot with an HTML file to download. The handler refuses cross-site
 * requests, reads the query, gathers the data through the daemon client and renders it on the
 * worker pool, ending with a plain error at the first step that fails. Registration builds the
 * state all requests share, namely the page, the workspace name and a reference to the dashboard.
 */
#include "veyra/snapshot/route.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/url/parse_query.hpp>

#include <fmt/format.h>

#include "veyra/http/responses.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/web_files.hpp"
#include "veyra/snapshot/document.hpp"
#include "veyra/snapshot/redact.hpp"

namespace vorlo::veyra::snapshot {
namespace {

namespace http = boost::beast::http;

struct Query {
  std::string at;
  std::string redact;
};

Result<Query> parseQuery(std::string_view rawQuery) {
  // Checked before it is read: reading a bad escape throws.
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return Fail(ErrorKind::InvalidArgument, "Invalid query: malformed percent-encoding");
  Query q;
  for (auto param : *params) {
    // A repeated key overwrites the earlier value, so the last one counts; keys other than these
    // two are ignored.
    if (param.key == "at") q.at = param.value.decode();
    if (param.key == "redact") q.redact = param.value.decode();
  }
  return q;
}

// The dashboard is only referred to, so it must outlive the route and its running requests. `page`
// may hold an error in place of a page.
struct Shared {
  Dashboard& dashboard;
  std::shared_ptr<const Result<InlinedPage>> page;
  std::string workspace;
};

// `req` is read only before the first co_await; later steps use locals and `shared`, which the
// coroutine holds by value.
boost::asio::awaitable<HttpResponse> serve(std::shared_ptr<const Shared> shared,
                                           const RouteRequest& req) {
  if (auto refused = RefuseCrossSite(req.message)) co_return std::move(*refused);
  auto query = parseQuery(req.target.rawQuery);
  if (!query) co_return PlainError(http::status::bad_request, query.error().message());
  auto redact = ParseRedact(query->redact);
  if (!redact) {
    co_return PlainError(http::status::bad_request,
                         fmt::format("Invalid redact: {}", redact.error().message()));
  }
  bool atGiven = false;
  // The current time serves both as the moment for an empty `at` and as the limit a given one may
  // not pass.
  auto atMs = ParseMoment(query->at, json::Time::Now().UnixMillis(), atGiven);
  if (!atMs) co_return PlainError(http::status::bad_request, atMs.error().message());
  // A page that could not be built is reported here, before the daemon is asked for anything.
  if (!*shared->page) {
    co_return PlainError(
        http::status::internal_server_error,
        fmt::format("Error building the snapshot page: {}", shared->page->error().message()));
  }
  // Kept for the whole request: a dashboard that reconnects may replace it.
  std::shared_ptr<rpc::Client> client = shared->dashboard.daemonClient;
  if (client == nullptr) {
    co_return PlainError(http::status::internal_server_error, "Daemon client not initialized");
  }
  CollectOptions options{.workspace = shared->workspace,
                         .atMs = *atMs,
                         .atGiven = atGiven,
                         .redact = std::move(*redact),
                         .progress = {}};
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto collecting = Collect(*client, std::move(options));
  auto collected = co_await std::move(collecting);
  if (!collected) {
    // Collect gives InvalidArgument when a moment was asked for but the daemon keeps no history:
    // the request cannot be met as made, hence a 400.
    auto status = collected.error().kind() == ErrorKind::InvalidArgument
                      ? http::status::bad_request
                      : http::status::internal_server_error;
    co_return PlainError(status,
                         fmt::format("Error taking the snapshot: {}", collected.error().message()));
  }
  // Compressing tens of megabytes would hold up every other connection.
  auto data = std::make_shared<SnapshotData>(std::move(*collected));
  // The lambda holds both pointers by value, so the page and the data stay alive while the worker
  // uses them.
  auto rendering = boost::asio::co_spawn(
      shared->dashboard.workers.executor(),
      [shared, data]() -> boost::asio::awaitable<Result<std::string>> {
        co_return RenderDocument(**shared->page, *data);
      },
      boost::asio::use_awaitable);
  auto bytes = co_await std::move(rendering);
  if (!bytes) {
    co_return PlainError(http::status::internal_server_error,
                         fmt::format("Error building the snapshot: {}", bytes.error().message()));
  }
  HttpResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::content_disposition,
          fmt::format("attachment; filename=\"{}\"", DefaultFileName(shared->workspace)));
  res.body() = std::move(*bytes);
  co_return res;
}

}  // namespace

// A failure is stored inside the result, so the pointer itself is not null; a null pointer is how
// RegisterSnapshotRoute recognises that no page was given.
std::shared_ptr<const Result<InlinedPage>> SnapshotPage() {
  auto tree = WebTree::Sub(webFiles(), "web");
  return std::make_shared<const Result<InlinedPage>>(
      tree ? InlinePage(*tree) : Result<InlinedPage>(Fail(tree.error())));
}

void RegisterSnapshotRoute(RouteTable& routes, Dashboard& dashboard,
                           std::shared_ptr<const Result<InlinedPage>> page) {
  // Built once at registration, not per request, so a failed build stays failed for this route.
  if (!page) page = SnapshotPage();
  auto shared = std::make_shared<const Shared>(
      Shared{dashboard, std::move(page), WorkspaceOf(dashboard.databasePath).name});
  routes.Handle("/api/snapshot", [shared](const RouteRequest& req) { return serve(shared, req); });
}

}  // namespace vorlo::veyra::snapshot
