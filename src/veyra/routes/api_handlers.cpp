/*
 * Answers the JSON API's routes from the daemon's replies. A handler checks the request's own
 * input, then that there is a client, awaits one exchange, and passes the reply to a renderer,
 * which settles the status and the body. The two list routes go through the relay instead, which
 * calls their renderer only when the body was not streamed. The renderers here keep no state
 * between calls, which lets the relay run them on a worker.
 */
#include "veyra/routes/api_handlers.hpp"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <boost/url/parse_query.hpp>

#include <charconv>
#include <vector>

#include "json/writer.hpp"
#include "types/codec.hpp"
#include "types/transcode.hpp"
#include "utils/path.hpp"
#include "veyra/http/origin_check.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/routes/reply_render.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kDetailPrefix = "/api/issues/";

}  // namespace

// `status` and `words` are the route's, but a full waiting line overrides both: even a caller that
// passes 404 gets the 503 then.
HttpResponse ReplyFailure(http::status status, std::string_view words, const Error& err) {
  // Never sent for want of room on the daemon link: the client may try again.
  if (err.code() == rpc::kTooManyWaiting) {
    return PlainError(http::status::service_unavailable,
                      "503 Service Unavailable: too many requests waiting for the daemon");
  }
  return PlainError(status, fmt::format("{}: {}", words, err.message()));
}

HttpResponse RenderIssueList(const Result<rpc::Response>& reply, std::string_view fetchMessage) {
  // Straight from the parsed reply into the body: no records are built (and
  // torn down) for a large list, and text already in canonical form is
  // copied as it stands.
  return RenderReply(
      reply,
      {http::status::internal_server_error, fetchMessage, "Error unmarshaling issues", false},
      [](const json::Value& data, std::string& body) {
        return types::TranscodeIssueList(data, body);
      });
}

HttpResponse RenderIssue(const Result<rpc::Response>& reply) {
  return RenderReply(
      reply, {http::status::not_found, "Issue not found", "Error unmarshaling issue", true},
      [](const json::Value& data, std::string& body) { return types::TranscodeIssue(data, body); });
}

HttpResponse RenderStatistics(const Result<rpc::Response>& reply) {
  return RenderReply(reply,
                     {http::status::internal_server_error, "Error fetching statistics via RPC",
                      "Error unmarshaling statistics", true},
                     [](const json::Value& data, std::string& body) -> Result<void> {
                       types::Statistics stats;
                       // Returning before the writer is made leaves `body` untouched when the data
                       // does not decode.
                       if (auto ok = types::Decode(data, stats); !ok) return ok;
                       body.reserve(257);
                       json::Writer w(body);
                       types::Encode(w, stats);
                       return {};
                     });
}

HttpResponse RenderMutations(const Result<rpc::Response>& reply) {
  return RenderReply(reply,
                     {http::status::internal_server_error, "Error fetching mutations via RPC",
                      "Error unmarshaling mutations", false},
                     [](const json::Value& data, std::string& body) -> Result<void> {
                       std::vector<rpc::MutationEvent> events;
                       if (auto ok = rpc::Decode(data, events); !ok) return ok;
                       // An estimate of 64 bytes an event to spare regrowth, not a limit: ten
                       // events reserve 643 bytes, and a longer body still grows.
                       body.reserve(64 * events.size() + 3);
                       json::Writer w(body);
                       w.BeginArray();
                       for (const auto& event : events) rpc::Encode(w, event);
                       w.EndArray();
                       return {};
                     });
}

// When "since" is repeated, each one with a value is checked and the last wins: "since=5&since=9"
// gives 9, "since=5&since=" stays 5, and "since=x&since=9" fails. Other keys are passed over once
// the encoding of the whole query is found valid.
Result<int64_t> MutationsSince(std::string_view rawQuery) {
  constexpr std::string_view kInvalid =
      "Invalid since: since must be a time in milliseconds since 1970 (a whole number, 0 or more)";
  // Checked before it is read: reading a bad escape throws.
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) {
    return Fail(ErrorKind::InvalidArgument, "Invalid query: malformed percent-encoding");
  }
  int64_t since = 0;
  for (auto param : *params) {
    if (param.key != "since") continue;
    std::string value = param.value.decode();
    if (value.empty()) continue;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), since);
    // from_chars stops at the first character it cannot use and still reports success, so "12ab"
    // is caught by `end`. A number too large for int64_t is caught by `ec`, and "-5", which reads
    // well, by the sign test.
    if (ec != std::errc{} || end != value.data() + value.size() || since < 0) {
      return Fail(ErrorKind::InvalidArgument, std::string(kInvalid));
    }
  }
  return since;
}

// Steps up one more level only when the database sits in ".vorlo": "/work/app/.vorlo/x.db" gives
// "/work/app" and the name "app", and so does "/work/app/x.db".
WorkspaceInfo WorkspaceOf(std::string_view databasePath) {
  std::string dir = utils::DirName(databasePath);
  if (utils::BaseName(dir) == ".vorlo") dir = utils::DirName(dir);
  return {utils::BaseName(dir), dir};
}

HttpResponse RenderWorkspace(const WorkspaceInfo& workspace) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("name");
  w.String(workspace.name);
  w.Key("path");
  w.String(workspace.path);
  w.EndObject();
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

// nullopt means the request may go on; a response is to be sent in place of the route's own.
std::optional<HttpResponse> RefuseCrossSite(const HttpRequest& req) {
  if (!FromForeignSite(req)) return std::nullopt;
  return PlainError(http::status::forbidden, "403 Forbidden: cross-site request");
}

// A path outside the prefix and one that ends right after it both give "", which the detail
// handler answers with 400. Later slashes stay in the ID: "/api/issues/a/b" gives "a/b".
std::string IssueIdFromPath(std::string_view decodedPath) {
  if (!decodedPath.starts_with(kDetailPrefix)) return {};
  return std::string(decodedPath.substr(kDetailPrefix.size()));
}

namespace {

HttpResponse noClient() {
  return PlainError(http::status::internal_server_error, "Daemon client not initialized");
}

// The relay takes a plain function pointer with one parameter, so the route's message is bound
// here and not in a capturing lambda. This may run on a worker, so it must touch nothing but
// `reply`.
HttpResponse renderIssues(const Result<rpc::Response>& reply) {
  return RenderIssueList(reply, kFetchIssuesMessage);
}

HttpResponse renderReady(const Result<rpc::Response>& reply) {
  return RenderIssueList(reply, kFetchReadyMessage);
}

}  // namespace

// Needs `api.relay` set whenever `api.daemonClient` is. `req` is held by reference across the
// exchange, so it must stay alive until the coroutine is done.
boost::asio::awaitable<HttpResponse> handleAPIIssues(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  auto res = co_await api.relay->Relay(*daemonClient, req, "list", renderIssues);
  co_return res;
}

boost::asio::awaitable<HttpResponse> handleAPIIssueDetail(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  std::string id = IssueIdFromPath(req.target.path);
  // Checked before the client, so a request without an ID gets its 400 even while there is no
  // daemon client.
  if (id.empty()) co_return PlainError(http::status::bad_request, "Issue ID required");
  if (daemonClient == nullptr) co_return noClient();
  rpc::ShowArgs args{std::move(id)};
  auto reply = co_await daemonClient->Show(args, {.observer = {}, .abandoned = req.clientGone});
  co_return RenderIssue(reply);
}

boost::asio::awaitable<HttpResponse> handleAPIReady(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  auto res = co_await api.relay->Relay(*daemonClient, req, "ready", renderReady);
  co_return res;
}

boost::asio::awaitable<HttpResponse> handleAPIMutations(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  auto since = MutationsSince(req.target.rawQuery);
  if (!since) co_return PlainError(http::status::bad_request, since.error().message());
  if (daemonClient == nullptr) co_return noClient();
  rpc::GetMutationsArgs args{.since = *since};
  auto reply =
      co_await daemonClient->GetMutations(args, {.observer = {}, .abandoned = req.clientGone});
  co_return RenderMutations(reply);
}

boost::asio::awaitable<HttpResponse> handleAPIStats(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  // Nothing in the request shapes this exchange; `clientGone` is passed on only so that it can be
  // dropped while unsent.
  auto reply = co_await daemonClient->Stats({.observer = {}, .abandoned = req.clientGone});
  co_return RenderStatistics(reply);
}

}  // namespace vorlo::veyra
