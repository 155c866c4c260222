#include "veyra/routes/api_handlers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <boost/url/params_encoded_view.hpp>

#include <charconv>
#include <vector>

#include "json/writer.hpp"
#include "types/codec.hpp"
#include "types/transcode.hpp"
#include "utils/path.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/routes/list_stream.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kDetailPrefix = "/api/issues/";

HttpResponse failure(http::status status, std::string_view words, const Error& err) {
  // Never sent for want of room on the daemon link: the client may try again.
  if (err.code() == rpc::kTooManyWaiting) {
    return PlainError(http::status::service_unavailable,
                      "503 Service Unavailable: too many requests waiting for the daemon");
  }
  return PlainError(status, fmt::format("{}: {}", words, err.message()));
}

// The authority of an origin ("http://host:port" → "host:port").
std::string_view originHost(std::string_view origin) {
  if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  }
  return origin.substr(0, origin.find_first_of("/?#"));
}

// What decoding an empty input says: the reply carried no data at all.
Error missingData() { return Error("unexpected end of JSON input"); }

template <class T>
HttpResponse encoded(const T& value, size_t reserve) {
  std::string body;
  body.reserve(reserve + 1);
  json::Writer w(body);
  types::Encode(w, value);
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

}  // namespace

HttpResponse RenderIssueList(const Result<rpc::Response>& reply, std::string_view fetchMessage) {
  if (!reply) return failure(http::status::internal_server_error, fetchMessage, reply.error());
  constexpr std::string_view kDecode = "Error unmarshaling issues";
  if (!reply->data) return failure(http::status::internal_server_error, kDecode, missingData());
  // Straight from the parsed reply into the body: no records are built (and
  // torn down) for a large list, and text already in canonical form is
  // copied as it stands.
  std::string body;
  if (auto ok = types::TranscodeIssueList(*reply->data, body); !ok) {
    return failure(http::status::internal_server_error, kDecode, ok.error());
  }
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

HttpResponse RenderIssue(const Result<rpc::Response>& reply) {
  if (!reply) return failure(http::status::not_found, "Issue not found", reply.error());
  constexpr std::string_view kDecode = "Error unmarshaling issue";
  if (!reply->data) return failure(http::status::internal_server_error, kDecode, missingData());
  if (reply->data->is_null()) return JsonResponse("null\n");
  std::string body;
  if (auto ok = types::TranscodeIssue(*reply->data, body); !ok) {
    return failure(http::status::internal_server_error, kDecode, ok.error());
  }
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

HttpResponse RenderStatistics(const Result<rpc::Response>& reply) {
  if (!reply) {
    return failure(http::status::internal_server_error, "Error fetching statistics via RPC",
                   reply.error());
  }
  constexpr std::string_view kDecode = "Error unmarshaling statistics";
  if (!reply->data) return failure(http::status::internal_server_error, kDecode, missingData());
  if (reply->data->is_null()) return JsonResponse("null\n");
  types::Statistics stats;
  if (auto ok = types::Decode(*reply->data, stats); !ok) {
    return failure(http::status::internal_server_error, kDecode, ok.error());
  }
  return encoded(stats, 256);
}

HttpResponse RenderMutations(const Result<rpc::Response>& reply) {
  if (!reply) {
    return failure(http::status::internal_server_error, "Error fetching mutations via RPC",
                   reply.error());
  }
  constexpr std::string_view kDecode = "Error unmarshaling mutations";
  if (!reply->data) return failure(http::status::internal_server_error, kDecode, missingData());
  std::vector<rpc::MutationEvent> events;
  if (auto ok = rpc::Decode(*reply->data, events); !ok) {
    return failure(http::status::internal_server_error, kDecode, ok.error());
  }
  std::string body;
  body.reserve(64 * events.size() + 3);
  json::Writer w(body);
  w.BeginArray();
  for (const auto& event : events) rpc::Encode(w, event);
  w.EndArray();
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

Result<int64_t> MutationsSince(std::string_view rawQuery) {
  constexpr std::string_view kInvalid =
      "since must be a time in milliseconds since 1970 (a whole number, 0 or more)";
  int64_t since = 0;
  for (auto param : boost::urls::params_encoded_view(rawQuery)) {
    if (param.key != "since") continue;
    std::string value = param.value.decode();
    if (value.empty()) continue;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), since);
    if (ec != std::errc{} || end != value.data() + value.size() || since < 0) {
      return Fail(ErrorKind::InvalidArgument, std::string(kInvalid));
    }
  }
  return since;
}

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

std::optional<HttpResponse> RefuseCrossSite(const HttpRequest& req) {
  auto site = req.find("Sec-Fetch-Site");
  bool foreign = site != req.end() && boost::beast::iequals(site->value(), "cross-site");
  if (auto origin = req.find(http::field::origin); origin != req.end()) {
    foreign =
        foreign || !boost::beast::iequals(originHost(origin->value()), req[http::field::host]);
  }
  if (!foreign) return std::nullopt;
  return PlainError(http::status::forbidden, "403 Forbidden: cross-site request");
}

std::string IssueIdFromPath(std::string_view decodedPath) {
  if (!decodedPath.starts_with(kDetailPrefix)) return {};
  return std::string(decodedPath.substr(kDetailPrefix.size()));
}

namespace {

HttpResponse noClient() {
  return PlainError(http::status::internal_server_error, "Daemon client not initialized");
}

// Lists longer than this are written on a worker thread: 100,000 issues
// take long enough to stall every WebSocket on the loop meanwhile.
constexpr size_t kOffloadIssues = 2000;

// RenderIssueList, on a worker for a long list. The reply stays with the
// waiting caller; nothing else touches it until the worker is done.
boost::asio::awaitable<HttpResponse> renderList(RelayWorkers& workers,
                                                const Result<rpc::Response>& reply,
                                                std::string_view fetchMessage) {
  simdjson::dom::array arr;
  if (!reply || !reply->data || reply->data->get_array().get(arr) != simdjson::SUCCESS ||
      arr.size() < kOffloadIssues) {
    co_return RenderIssueList(reply, fetchMessage);
  }
  auto work = [&]() -> boost::asio::awaitable<HttpResponse> {
    co_return RenderIssueList(reply, fetchMessage);
  };
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto rendered = boost::asio::co_spawn(workers.render, work, boost::asio::use_awaitable);
  auto res = co_await std::move(rendered);
  co_return res;
}

// A list route: the body is written while the reply arrives (ListStream);
// a reply it lets go of is rendered whole, as RenderIssueList does.
boost::asio::awaitable<HttpResponse> relayList(rpc::Client& client, RelayWorkers& workers,
                                               const RouteRequest& req, std::string_view operation,
                                               std::string_view fetchMessage) {
  std::string args;
  json::Writer w(args);
  if (operation == "list") {
    rpc::Encode(w, rpc::ListArgs{});
  } else {
    rpc::Encode(w, rpc::ReadyArgs{});
  }
  auto stream = std::make_shared<ListStream>(workers);
  rpc::ExchangeOptions options{.observer = stream, .abandoned = req.clientGone};
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto exchange = client.Exchange(std::string(operation), std::move(args), {}, std::move(options));
  auto reply = co_await std::move(exchange);
  stream.reset();
  if (reply && reply->observed) {
    auto& taken = static_cast<ListStream&>(*reply->observed);
    // Requests that shared the exchange each get a copy; the last holder
    // takes the body.
    co_return JsonResponse(taken.Body(reply->observed.use_count() == 1));
  }
  auto res = co_await renderList(workers, reply, fetchMessage);
  co_return res;
}

}  // namespace

boost::asio::awaitable<HttpResponse> handleAPIIssues(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  auto res = co_await relayList(*daemonClient, *api.workers, req, "list", kFetchIssuesMessage);
  co_return res;
}

boost::asio::awaitable<HttpResponse> handleAPIIssueDetail(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  std::string id = IssueIdFromPath(req.target.path);
  if (id.empty()) co_return PlainError(http::status::bad_request, "Issue ID required");
  if (daemonClient == nullptr) co_return noClient();
  rpc::ShowArgs args{std::move(id)};
  auto reply = co_await daemonClient->Show(args, {.observer = {}, .abandoned = req.clientGone});
  co_return RenderIssue(reply);
}

boost::asio::awaitable<HttpResponse> handleAPIReady(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  auto res = co_await relayList(*daemonClient, *api.workers, req, "ready", kFetchReadyMessage);
  co_return res;
}

boost::asio::awaitable<HttpResponse> handleAPIMutations(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  auto since = MutationsSince(req.target.rawQuery);
  if (!since)
    co_return PlainError(http::status::bad_request, "Invalid since: " + since.error().message());
  if (daemonClient == nullptr) co_return noClient();
  rpc::GetMutationsArgs args{.since = *since};
  auto reply =
      co_await daemonClient->GetMutations(args, {.observer = {}, .abandoned = req.clientGone});
  co_return RenderMutations(reply);
}

boost::asio::awaitable<HttpResponse> handleAPIStats(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  if (daemonClient == nullptr) co_return noClient();
  auto reply = co_await daemonClient->Stats({.observer = {}, .abandoned = req.clientGone});
  co_return RenderStatistics(reply);
}

}  // namespace vorlo::veyra
