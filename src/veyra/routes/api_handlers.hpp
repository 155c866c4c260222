// The read-only JSON API: each request makes one exchange with the daemon
// through the dashboard's `daemonClient` and answers with the reply's data
// in the records' canonical JSON (keys the records do not have dropped,
// strings and times in canonical form).
//
// Exchanges are abandoned when the client goes before they are sent, and
// beyond the daemon client's bound of waiting exchanges a request is
// answered 503 at once.
//
// The Render* functions turn a daemon reply into the response and do no
// I/O, each down the one ladder of reply_render.hpp; the handle* coroutines
// add the exchange around them. A null client
// is answered with 500 "Daemon client not initialized".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/client.hpp"
#include "rpc/wire.hpp"
#include "veyra/http/message.hpp"
#include "veyra/relay/relay.hpp"

namespace vorlo::veyra {

inline constexpr std::string_view kFetchIssuesMessage = "Error fetching issues via RPC";
inline constexpr std::string_view kFetchReadyMessage = "Error fetching ready work via RPC";

// A list of issues (or null) for "list" and "ready"; `fetchMessage` is the
// route's words for a failed exchange.
HttpResponse RenderIssueList(const Result<rpc::Response>& reply, std::string_view fetchMessage);
// One issue (or null) for "show"; every exchange failure is a 404.
HttpResponse RenderIssue(const Result<rpc::Response>& reply);
HttpResponse RenderStatistics(const Result<rpc::Response>& reply);

// The retained change events after `since` (milliseconds), as the
// WebSocket sends them, in one JSON array.
HttpResponse RenderMutations(const Result<rpc::Response>& reply);

// The "since" of a mutations request's query: absent or empty is 0; anything
// but a decimal count of milliseconds, and a query that is not valid
// percent-encoding, fails with the words the 400 shows.
Result<int64_t> MutationsSince(std::string_view rawQuery);

// The workspace a dashboard shows, for telling two dashboards apart: the
// project directory (the one holding ".vorlo") and its name. Nothing else
// about the machine is revealed.
struct WorkspaceInfo {
  std::string name;
  std::string path;
};
WorkspaceInfo WorkspaceOf(std::string_view databasePath);
HttpResponse RenderWorkspace(const WorkspaceInfo& workspace);

// API requests from a page of another site (FromForeignSite, the one Origin
// rule in http/origin_check.hpp, which /ws uses too) get a 403 before any
// exchange, so a foreign page can make the monitor do no work. Route
// registration puts it in front of every API route.
std::optional<HttpResponse> RefuseCrossSite(const HttpRequest& req);

// The detail route's ID: the decoded path after "/api/issues/", as it stands.
std::string IssueIdFromPath(std::string_view decodedPath);

// What the API handlers work with: the dashboard's daemon client (null
// before the health gate: "Daemon client not initialized") and the list
// relay.
struct ApiContext {
  rpc::Client* daemonClient = nullptr;
  ListRelay* relay = nullptr;
};

boost::asio::awaitable<HttpResponse> handleAPIIssues(ApiContext api, const RouteRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIIssueDetail(ApiContext api, const RouteRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIReady(ApiContext api, const RouteRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIMutations(ApiContext api, const RouteRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIStats(ApiContext api, const RouteRequest& req);

}  // namespace vorlo::veyra
