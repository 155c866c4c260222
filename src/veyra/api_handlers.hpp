// The read-only JSON API: each request makes one daemon exchange through
// `daemonClient`, decodes the reply's data into the issue records and
// encodes them again (dropping keys the records do not have).
//
// The Render* functions turn a daemon reply into the response and do no
// I/O; the handle* coroutines add the exchange around them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "rpc/wire.hpp"
#include "veyra/http.hpp"

namespace vorlo::veyra {

inline constexpr std::string_view kFetchIssuesMessage = "Error fetching issues via RPC";
inline constexpr std::string_view kFetchReadyMessage = "Error fetching ready work via RPC";

// A list of issues (or null) for "list" and "ready"; `fetchMessage` is the
// route's words for a failed exchange.
HttpResponse RenderIssueList(const Result<rpc::Response>& reply, std::string_view fetchMessage);
// One issue (or null) for "show"; every exchange failure is a 404.
HttpResponse RenderIssue(const Result<rpc::Response>& reply);
HttpResponse RenderStatistics(const Result<rpc::Response>& reply);

// The detail route's ID: the decoded path after "/api/issues/", as it stands.
std::string IssueIdFromPath(std::string_view decodedPath);

boost::asio::awaitable<HttpResponse> handleAPIIssues(const HttpRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIIssueDetail(const HttpRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIReady(const HttpRequest& req);
boost::asio::awaitable<HttpResponse> handleAPIStats(const HttpRequest& req);

}  // namespace vorlo::veyra
