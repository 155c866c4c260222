#include "veyra/routes/history_route.hpp"

#include <boost/beast/http/status.hpp>
#include <boost/url/parse_query.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/routes/reply_render.hpp"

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

Result<rpc::HistoryArgs> ParseHistoryQuery(std::string_view rawQuery) {
  // Checked before it is read: reading a bad escape throws.
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return Fail(invalid("Invalid query: malformed percent-encoding"));
  rpc::HistoryArgs args;
  for (auto param : *params) {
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
    } else if (param.key == "after") {
      auto id = wholeNumber(value);
      if (!id)
        return Fail(invalid("Invalid after: after must be a row id (a whole number, 0 or more)"));
      args.after = *id;
    } else if (param.key == "limit") {
      auto n = wholeNumber(value);
      if (!n || *n < 1 || *n > rpc::kHistoryMaxLimit) {
        return Fail(invalid(fmt::format("Invalid limit: limit must be a whole number from 1 to {}",
                                        rpc::kHistoryMaxLimit)));
      }
      args.limit = *n;
    }
  }
  return args;
}

HttpResponse RenderHistory(const Result<rpc::Response>& reply, bool byId) {
  if (!reply && unknownOperation(reply.error())) {
    return PlainError(http::status::not_implemented, kHistoryUnavailable);
  }
  bool withoutIds = false;
  static constexpr ReplyWords kWords{http::status::internal_server_error,
                                     "Error fetching history via RPC", "Error unmarshaling history",
                                     false};
  // A null "data" decodes to no rows and is answered [].
  auto res =
      RenderReply(reply, kWords, [&](const json::Value& data, std::string& body) -> Result<void> {
        std::vector<rpc::HistoryEntry> entries;
        if (auto ok = rpc::Decode(data, entries); !ok) return Fail(ok.error());
        // A daemon from before ids ignores `after` and would answer the same
        // first page to every ask.
        withoutIds = byId && std::ranges::any_of(entries, [](const auto& e) { return !e.id; });
        if (withoutIds) return {};
        body.reserve(200 * entries.size() + 3);
        json::Writer w(body);
        w.BeginArray();
        for (const auto& e : entries) rpc::Encode(w, e);
        w.EndArray();
        return {};
      });
  if (withoutIds) return PlainError(http::status::not_implemented, kHistoryUnavailable);
  return res;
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
  rpc::Encode(w, *args);
  // Bulk: pages asked for by many pages at once take their turns among
  // themselves, so that the dashboard's other requests never queue behind
  // all of them.
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto exchange =
      daemonClient->Exchange("history", std::move(encoded), {},
                             {.observer = {}, .abandoned = req.clientGone, .bulk = true});
  auto reply = co_await std::move(exchange);
  co_return RenderHistory(reply, args->after.has_value());
}

}  // namespace vorlo::veyra
