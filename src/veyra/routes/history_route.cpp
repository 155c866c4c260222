/*
 * Serves the history route: the query is parsed into arguments, these go to the daemon as JSON in
 * one exchange, and the reply's entries are decoded and written out again. Bad input is answered
 * with 400 before the client is looked at. A failed exchange is sorted into 501, 503 or 500 by its
 * error, and a reply that cannot be decoded is a 500 too.
 */
#include "veyra/routes/history_route.hpp"

#include <boost/beast/http/status.hpp>
#include <boost/url/params_encoded_view.hpp>

#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "veyra/http/responses.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

// Empty text is refused here, where MutationsSince skips it; "-1", "12ab" and a number too large
// for int64_t give nullopt as well, while "0" is good.
std::optional<int64_t> wholeNumber(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v < 0) {
    return std::nullopt;
  }
  return v;
}

Error invalid(std::string_view words) {
  return Error(ErrorKind::InvalidArgument, std::string(words));
}

// The daemon answers an operation it does not have with "unknown operation:
// <name>"; the protocol carries no code for it, so its words are the sign.
bool unknownOperation(const Error& err) {
  return err.kind() == ErrorKind::Remote &&
         err.message().find("unknown operation: history") != std::string::npos;
}

}  // namespace

// Unknown keys are passed over, and a repeated key overwrites the earlier one: "issue=a&issue=b"
// gives "b". A key left out keeps the default of HistoryArgs, so callers need not send them all.
Result<rpc::HistoryArgs> ParseHistoryQuery(std::string_view rawQuery) {
  rpc::HistoryArgs args;
  for (auto param : boost::urls::params_encoded_view(rawQuery)) {
    std::string value = param.value.decode();
    if (param.key == "issue") {
      args.issueId = std::move(value);
    } else if (param.key == "since" || param.key == "until") {
      auto ms = wholeNumber(value);
      if (!ms) {
        return Fail(invalid(fmt::format(
            "Invalid {0}: {0} must be a time in milliseconds since 1970 (a whole number, 0 or "
            "more)",
            std::string_view(param.key))));
      }
      (param.key == "since" ? args.since : args.until.emplace()) = *ms;
    } else if (param.key == "limit") {
      auto n = wholeNumber(value);
      // wholeNumber lets 0 through, so the lower bound is tested here; `!n` must come first, since
      // the other tests read the value.
      if (!n || *n < 1 || *n > rpc::kHistoryMaxLimit) {
        return Fail(invalid(fmt::format("Invalid limit: limit must be a whole number from 1 to {}",
                                        rpc::kHistoryMaxLimit)));
      }
      args.limit = *n;
    }
  }
  return args;
}

HttpResponse RenderHistory(const Result<rpc::Response>& reply) {
  if (!reply) {
    // Tested ahead of the general 500 below, so that a daemon without the operation is told apart
    // from one that has it and failed.
    if (unknownOperation(reply.error())) {
      return PlainError(http::status::not_implemented, kHistoryUnavailable);
    }
    // Never sent for want of room on the daemon link: the client may try again.
    if (reply.error().code() == rpc::kTooManyWaiting) {
      return PlainError(http::status::service_unavailable,
                        "503 Service Unavailable: too many requests waiting for the daemon");
    }
    return PlainError(http::status::internal_server_error,
                      fmt::format("Error fetching history via RPC: {}", reply.error().message()));
  }
  auto undecodable = [](std::string_view why) {
    return PlainError(http::status::internal_server_error,
                      fmt::format("Error unmarshaling history: {}", why));
  };
  // A reply can succeed and still carry no data; it has to stop here, before `*reply->data` is
  // read.
  if (!reply->data) return undecodable("unexpected end of JSON input");
  std::vector<rpc::HistoryEntry> entries;
  if (auto ok = rpc::Decode(*reply->data, entries); !ok) return undecodable(ok.error().message());
  std::string body;
  // 160 bytes an entry is an estimate, with 3 more for the brackets and the newline: two entries
  // reserve 323.
  body.reserve(160 * entries.size() + 3);
  json::Writer w(body);
  w.BeginArray();
  for (const auto& e : entries) rpc::Encode(w, e);
  w.EndArray();
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

boost::asio::awaitable<HttpResponse> handleAPIHistory(ApiContext api, const RouteRequest& req) {
  rpc::Client* daemonClient = api.daemonClient;
  auto args = ParseHistoryQuery(req.target.rawQuery);
  if (!args) co_return PlainError(http::status::bad_request, args.error().message());
  if (daemonClient == nullptr) {
    co_return PlainError(http::status::internal_server_error, "Daemon client not initialized");
  }
  std::string encoded;
  json::Writer w(encoded);
  // The writer appends to `encoded`, so this has to be done before the string is moved into the
  // exchange.
  rpc::Encode(w, *args);
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto exchange = daemonClient->Exchange("history", std::move(encoded), {},
                                         {.observer = {}, .abandoned = req.clientGone});
  auto reply = co_await std::move(exchange);
  co_return RenderHistory(reply);
}

}  // namespace vorlo::veyra
