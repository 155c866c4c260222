/*
 * Builds complete HTTP/1.1 responses for errors, JSON and redirects. Content-Length and the
 * connection headers are not set here, so whoever sends a response has to finish it first.
 */
#include "veyra/http/responses.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace vorlo::veyra {

namespace http = boost::beast::http;

HttpResponse PlainError(http::status status, std::string_view message) {
  HttpResponse res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body().reserve(message.size() + 1);
  res.body().append(message);
  res.body().push_back('\n');
  return res;
}

HttpResponse JsonResponse(std::string body) {
  HttpResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  return res;
}

HttpResponse MovedPermanently(std::string_view location, http::verb method) {
  HttpResponse res{http::status::moved_permanently, 11};
  res.set(http::field::location, location);
  // Other methods get the Location header with an empty body.
  if (method == http::verb::get || method == http::verb::head) {
    res.set(http::field::content_type, "text/html; charset=utf-8");
    // EscapePath keeps "&" and a query is appended as sent, so the location needs HTML escaping
    // here: "/a?x=1&y=2" is written as "/a?x=1&amp;y=2".
    res.body() = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace vorlo::veyra
