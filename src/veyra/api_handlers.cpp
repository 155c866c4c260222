#include "veyra/api_handlers.hpp"

#include <boost/beast/http/status.hpp>

#include <fmt/format.h>

#include <algorithm>

#include "json/writer.hpp"
#include "types/codec.hpp"
#include "veyra/daemon_client.hpp"
#include "veyra/request_target.hpp"
#include "veyra/responses.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kDetailPrefix = "/api/issues/";

HttpResponse failure(http::status status, std::string_view words, const Error& err) {
  return PlainError(status, fmt::format("{}: {}", words, err.message()));
}

// Go-style complaint for a reply that carried no data at all.
Error missingData() { return Error("unexpected end of JSON input"); }

// Enough room for the encoded issue so that a large list is written into
// one allocation: the texts plus the fixed keys and times.
size_t estimateSize(const types::Issue& issue) {
  size_t n = 400 + issue.id.size() + issue.contentHash.size() + issue.title.size() +
             issue.description.size() + issue.design.size() + issue.acceptanceCriteria.size() +
             issue.notes.size() + issue.assignee.size() + issue.sourceRepo.size();
  for (const auto& l : issue.labels) n += l.size() + 3;
  n += issue.dependencies.size() * 200;
  for (const auto& c : issue.comments) n += 150 + c.text.size() + c.author.size();
  // Escapes (\u003c and the like) grow a text by up to six times; allow a little.
  return n + n / 16;
}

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
  simdjson::dom::array arr;
  if (reply->data->get_array().get(arr) != simdjson::SUCCESS) {
    // null, or the wrong kind of value, which the list decoder names.
    types::IssueList none;
    if (auto ok = types::Decode(*reply->data, none); !ok) {
      return failure(http::status::internal_server_error, kDecode, ok.error());
    }
    return encoded(none, 4);
  }
  // One issue at a time, straight from the parsed reply into the body: no
  // list of records is built (and torn down) for a large reply, and each
  // issue's strings are still in cache when they are written.
  const size_t count = arr.size();
  constexpr size_t kSample = 64;
  std::string body;
  body.reserve(std::min(count, kSample) * 1024 + 4);
  json::Writer w(body);
  w.BeginArray();
  size_t done = 0;
  for (json::Value element : arr) {
    types::Issue issue;
    if (auto ok = types::Decode(element, issue); !ok) {
      return failure(http::status::internal_server_error, kDecode, ok.error());
    }
    types::Encode(w, issue);
    if (++done == kSample && count > kSample) {
      // The rest will look like the first ones; one reallocation at most.
      body.reserve(body.size() / kSample * count * 17 / 16 + 4);
    }
  }
  w.EndArray();
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

HttpResponse RenderIssue(const Result<rpc::Response>& reply) {
  if (!reply) return failure(http::status::not_found, "Issue not found", reply.error());
  constexpr std::string_view kDecode = "Error unmarshaling issue";
  if (!reply->data) return failure(http::status::internal_server_error, kDecode, missingData());
  if (reply->data->is_null()) return JsonResponse("null\n");
  types::Issue issue;
  if (auto ok = types::Decode(*reply->data, issue); !ok) {
    return failure(http::status::internal_server_error, kDecode, ok.error());
  }
  return encoded(issue, estimateSize(issue));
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

std::string IssueIdFromPath(std::string_view decodedPath) {
  if (!decodedPath.starts_with(kDetailPrefix)) return {};
  return std::string(decodedPath.substr(kDetailPrefix.size()));
}

namespace {

HttpResponse noClient() {
  return PlainError(http::status::internal_server_error, "Daemon client not initialized");
}

}  // namespace

boost::asio::awaitable<HttpResponse> handleAPIIssues(const HttpRequest&) {
  if (!daemonClient) co_return noClient();
  // Arguments and replies are named: GCC 12 mishandles temporaries that
  // live across a co_await.
  rpc::ListArgs args;
  auto reply = co_await daemonClient->List(args);
  co_return RenderIssueList(reply, kFetchIssuesMessage);
}

boost::asio::awaitable<HttpResponse> handleAPIIssueDetail(const HttpRequest& req) {
  auto target = ParseTarget(req.target());
  std::string id = target ? IssueIdFromPath(target->path) : std::string();
  if (id.empty()) co_return PlainError(http::status::bad_request, "Issue ID required");
  if (!daemonClient) co_return noClient();
  rpc::ShowArgs args{std::move(id)};
  auto reply = co_await daemonClient->Show(args);
  co_return RenderIssue(reply);
}

boost::asio::awaitable<HttpResponse> handleAPIReady(const HttpRequest&) {
  if (!daemonClient) co_return noClient();
  rpc::ReadyArgs args;
  auto reply = co_await daemonClient->Ready(args);
  co_return RenderIssueList(reply, kFetchReadyMessage);
}

boost::asio::awaitable<HttpResponse> handleAPIStats(const HttpRequest&) {
  if (!daemonClient) co_return noClient();
  auto reply = co_await daemonClient->Stats();
  co_return RenderStatistics(reply);
}

}  // namespace vorlo::veyra
