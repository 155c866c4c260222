// The one ladder every API route's answer goes down, from a daemon reply to
// the response: a failed exchange (the route's status and words, or 503
// when too many requests wait for the daemon), a reply without data (500,
// "unexpected end of JSON input"), null (answered "null" where the route
// says so), then the route's own writing, whose failure is a 500 with the
// route's decode words. A new route renders with it; it does no I/O.
#pragma once

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "json/reader.hpp"
#include "rpc/wire.hpp"
#include "veyra/http/message.hpp"
#include "veyra/http/responses.hpp"

namespace vorlo::veyra {

// The words of one route's answers.
struct ReplyWords {
  boost::beast::http::status failStatus;  // of a failed exchange
  std::string_view fetch;                 // "Error fetching issues via RPC"
  std::string_view decode;                // "Error unmarshaling issues"
  bool nullIsNull;                        // a null "data" is answered "null"
};

// "<words>: <cause>" with `status`, as a plain-text error.
HttpResponse ReplyFailure(boost::beast::http::status status, std::string_view words,
                          const Error& err);

// `write` is a Result<void>(const json::Value& data, std::string& body); the
// body it writes is sent with a line feed after it as "application/json".
template <class Write>
HttpResponse RenderReply(const Result<rpc::Response>& reply, const ReplyWords& words, Write write) {
  namespace http = boost::beast::http;
  if (!reply) return ReplyFailure(words.failStatus, words.fetch, reply.error());
  if (!reply->data) {
    return ReplyFailure(http::status::internal_server_error, words.decode,
                        Error("unexpected end of JSON input"));
  }
  if (words.nullIsNull && reply->data->is_null()) return JsonResponse("null\n");
  std::string body;
  if (auto ok = write(*reply->data, body); !ok) {
    return ReplyFailure(http::status::internal_server_error, words.decode, ok.error());
  }
  body.push_back('\n');
  return JsonResponse(std::move(body));
}

}  // namespace vorlo::veyra
