/*
 * Decides whether a request may go on to its route. CheckAccess gathers the credentials from the
 * query, the Cookie header and the Authorization header, takes at most one of them as a guess at
 * the token, and asks the caller's FailureLimit before comparing it. The outcome is empty for a
 * request let through; otherwise it holds the finished response: a 401, a 429, or the answer that
 * sets the session cookie and leads to the address without the token.
 */
#include "veyra/http/auth_gate.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/url/pct_string_view.hpp>

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "veyra/http/auth_secret.hpp"
#include "veyra/http/responses.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kTokenParam = "token";

constexpr std::string_view kSignInPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>veyra: the address with the token is needed</title>
<style>
body{font:16px/1.5 system-ui,sans-serif;max-width:36rem;margin:3rem auto;padding:0 1rem;color:#1f2328;background:#fff}
h1{font-size:1.5rem;line-height:1.3}
code{background:#eef1f4;padding:.1rem .3rem;border-radius:4px;white-space:nowrap}
@media (prefers-color-scheme:dark){body{color:#e6edf3;background:#0d1117}code{background:#262c36}}
</style>
</head>
<body>
<h1>This dashboard is shared with a token</h1>
<p>Open the address that veyra printed when it started; it ends in <code>/?token=…</code>. Whoever runs veyra can give it to you.</p>
<p>Scripts send the token in the header <code>Authorization: Bearer …</code>.</p>
</body>
</html>
)";

// The two views point into the request's header fields, so the request must outlive this; the
// query parts are copies.
struct Credentials {
  std::vector<std::string> queryTokens;  // decoded values of every "token" parameter
  std::string otherQuery;                // the query without them, as sent
  std::optional<std::string_view> cookie;
  std::optional<std::string_view> bearer;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Text with a broken escape, such as "%zz", is taken as it stands instead of being refused.
std::string decoded(std::string_view s) {
  auto escaped = boost::urls::make_pct_string_view(s);
  return escaped ? escaped->decode() : std::string(s);
}

// Sorts the parameters into token values and the rest: "a=1&token=x&b=2" gives queryTokens {"x"}
// and otherQuery "a=1&b=2". Names are decoded before they are compared, so "%74oken=x" is taken
// out as well.
void splitQuery(std::string_view query, Credentials& out) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = part.find('=');
    if (decoded(part.substr(0, eq)) == kTokenParam) {
      // A bare "token" counts as an empty value: still a guess, and one that SameSecret turns
      // down.
      out.queryTokens.push_back(eq == std::string_view::npos ? "" : decoded(part.substr(eq + 1)));
      continue;
    }
    if (!out.otherQuery.empty()) out.otherQuery.push_back('&');
    out.otherQuery.append(part);
  }
}

std::optional<std::string_view> cookieValue(const HttpRequest& req, std::string_view name) {
  for (auto [it, end] = req.equal_range(http::field::cookie); it != end; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// nullopt means there is no Authorization field, which is no guess at all; an empty view means a
// field without a usable token, which CheckAccess can count as a failed guess.
std::optional<std::string_view> bearerToken(const HttpRequest& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  std::string_view value = trim(it->value());
  constexpr std::string_view kScheme = "bearer ";
  if (value.size() < kScheme.size() || !boost::beast::iequals(value.substr(0, 7), kScheme)) {
    return std::string_view{};  // another scheme: presented, and wrong
  }
  return trim(value.substr(kScheme.size()));
}

Credentials credentialsOf(const HttpRequest& req, const RequestTarget& target,
                          const AccessGate& gate) {
  Credentials c;
  splitQuery(target.rawQuery, c);
  c.cookie = cookieValue(req, gate.cookieName);
  c.bearer = bearerToken(req);
  return c;
}

bool isApiOrSocket(std::string_view path) {
  return path == "/api" || path.find("/api/") != std::string_view::npos || path.ends_with("/ws");
}

HttpResponse unauthorized(const RequestTarget& target) {
  HttpResponse res;
  if (isApiOrSocket(target.path)) {
    res = PlainError(http::status::unauthorized,
                     "401 Unauthorized: send the session cookie or \"Authorization: Bearer\" with "
                     "the token veyra printed when it started");
  } else {
    res = HttpResponse{http::status::unauthorized, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.body() = std::string(kSignInPage);
  }
  res.set(http::field::www_authenticate, "Bearer realm=\"veyra\"");
  res.set(http::field::cache_control, "no-store");
  return res;
}

HttpResponse tooMany() {
  HttpResponse res = PlainError(http::status::too_many_requests,
                                "429 Too Many Requests: too many wrong tokens from this address; "
                                "try again in a minute");
  res.set(http::field::retry_after, "60");
  res.set(http::field::cache_control, "no-store");
  return res;
}

// The cookie and the way on to the address without the token. A browser
// that followed a link from another site would not send a SameSite=Strict
// cookie along a redirect that began there, so it gets a page that moves
// on by itself from here instead.
HttpResponse signedIn(const HttpRequest& req, const RequestTarget& target, const Credentials& creds,
                      const AccessGate& gate, bool tls) {
  // The query is still escaped as it was sent, so it is appended unchanged, while the path is
  // escaped afresh.
  std::string location = EscapePath(CleanRequestPath(target.path));
  if (!creds.otherQuery.empty()) location += "?" + creds.otherQuery;
  auto site = req.find("Sec-Fetch-Site");
  bool crossSite = site != req.end() && boost::beast::iequals(site->value(), "cross-site");
  HttpResponse res;
  if (crossSite) {
    res = HttpResponse{http::status::ok, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    std::string href = HtmlEscape(location);
    res.body() = fmt::format(
        "<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; "
        "url={0}\">\n<title>veyra</title>\n<a href=\"{0}\">Open the dashboard</a>\n",
        href);
  } else {
    res = MovedPermanently(location, req.method());
    // 303 has the browser fetch the new address with GET; a permanent status would tell it that
    // the redirect holds for good.
    res.result(http::status::see_other);
  }
  // Secure is added only for TLS, as a browser would not send such a cookie back over plain HTTP.
  // Without Max-Age or Expires the cookie lasts for the browser's session.
  res.set(http::field::set_cookie,
          fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}", gate.cookieName, gate.session,
                      tls ? "; Secure" : ""));
  res.set(http::field::cache_control, "no-store");
  // The address of this response still has the token in it; the policy keeps it out of the Referer
  // header of what the browser loads next.
  res.set("Referrer-Policy", "no-referrer");
  return res;
}

}  // namespace

// Browsers do not keep cookies apart by port, so the port goes into the name: 8080 gives
// "veyra_session_8080".
std::string SessionCookieName(int64_t port) { return fmt::format("veyra_session_{}", port); }

// A token in the query takes precedence over the cookie and the bearer header, so a wrong one
// there gets a 401 even when the request also carries a valid cookie.
GateOutcome CheckAccess(const AccessGate& gate, FailureLimit& failures, const HttpRequest& req,
                        const RequestTarget& target, const RequestClient& client,
                        FailureLimit::Clock::time_point now) {
  Credentials creds = credentialsOf(req, target, gate);
  // One guess per request: of several token parameters only the first
  // counts (all of them leave the address).
  std::optional<std::string_view> attempt;
  if (!creds.queryTokens.empty()) {
    attempt = creds.queryTokens.front();
  } else if (creds.cookie && SameSecret(*creds.cookie, gate.session)) {
    // Returned before the limit is asked, so a signed-in browser keeps working while token
    // attempts from its address are refused.
    return {};
  } else {
    // A stale cookie (from an earlier run) is no guess at the token: it is
    // not counted, so that it cannot lock its owner out.
    attempt = creds.bearer;
  }
  if (!attempt) return {unauthorized(target), {}};
  if (failures.Refused(client.address, now)) return {tooMany(), {}};
  if (SameSecret(*attempt, gate.token)) {
    // A token from the query gets the cookie and the redirect whatever the path; a bearer token
    // goes straight on to the route and sets no cookie.
    if (!creds.queryTokens.empty()) return {signedIn(req, target, creds, gate, client.tls), {}};
    return {};
  }
  GateOutcome out{unauthorized(target), {}};
  // True just for the failure that fills the limit, so attempts made while refused add no further
  // log line.
  if (failures.Failed(client.address, now)) {
    out.logLine = fmt::format(
        "Too many wrong tokens from {}: its attempts are refused for a minute", client.address);
  }
  return out;
}

}  // namespace vorlo::veyra
