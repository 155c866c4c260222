// Response shapes shared by the routes.
#pragma once

#include <string>
#include <string_view>

#include "veyra/http/message.hpp"

namespace vorlo::veyra {

// The plain-text error form: the status, "text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", body = message + "\n".
HttpResponse PlainError(boost::beast::http::status status, std::string_view message);

// 200 "application/json"; `body` is sent as it is (the caller adds the
// trailing line feed), so a large body is never copied again.
HttpResponse JsonResponse(std::string body);

// 301 to `location` (already escaped). GET and HEAD get the short HTML note
// browsers show while following it.
HttpResponse MovedPermanently(std::string_view location, boost::beast::http::verb method);

// `s` with & < > " ' replaced by their HTML entities.
std::string HtmlEscape(std::string_view s);

}  // namespace vorlo::veyra
