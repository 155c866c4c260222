// The token gate on its own: which requests pass, how the token becomes a
// cookie, the wrong-token limit with the time passed in, and that the
// token shows in no answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>

#include <string>
#include <utility>
#include <vector>

#include "veyra/http/auth_forwarded.hpp"
#include "veyra/http/auth_gate.hpp"
#include "veyra/http/auth_secret.hpp"
#include "veyra/http/request_target.hpp"

namespace vorlo::veyra {
namespace {

namespace http = boost::beast::http;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = FailureLimit::Clock;

constexpr std::string_view kToken = "T0ken-4e7b9c2a";
constexpr std::string_view kSession = "5e55107a";

// The cookie's name ends in the port the requests use, so a cookie named for another port does not
// match even when it holds the right session value.
AccessGate gate() { return {std::string(kToken), std::string(kSession), "veyra_session_8080", {}}; }

HttpRequest request(std::string_view target,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest req{http::verb::get, target, 11};
  req.set(http::field::host, "dash.example:8080");
  // insert adds a field beside one of the same name, where set would replace it; the cases with
  // two Cookie or two X-Forwarded-For headers need both to arrive.
  for (auto& [name, value] : headers) req.insert(name, value);
  return req;
}

// One client as the gate sees it over several requests. `failures` carries the wrong-token count
// from one check to the next, so a test that wants a clean count makes a new Gate. The clock
// stands still unless a test adds to `now`.
struct Gate {
  AccessGate config = gate();
  FailureLimit failures;
  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::string address = "192.0.2.9";
  bool tls = false;

  // Requests given here need a target that ParseTarget accepts, since CheckAccess takes the parsed
  // form beside the request itself.
  GateOutcome check(const HttpRequest& req) {
    auto target = ParseTarget(req.target());
    EXPECT_TRUE(target);
    return CheckAccess(config, failures, req, *target, RequestClient{address, tls}, now);
  }
  // The status, or 0 when the request goes through to its route.
  int status(const HttpRequest& req) {
    auto out = check(req);
    return out.response ? static_cast<int>(out.response->result_int()) : 0;
  }
};

const std::string kCookie = "veyra_session_8080=" + std::string(kSession);
const std::string kBearer = "Bearer " + std::string(kToken);

TEST(AuthGateTest, WhatPassesAndWhatNot) {
  struct Case {
    std::string name;
    HttpRequest req;
    // 0 stands for a request let through. A token in the query is judged ahead of a cookie, so a
    // wrong one is refused even with a good cookie. With the parameter given twice the first
    // decides: "guess" followed by the right token is still 401.
    int status;
  } cases[] = {
      {"nothing", request("/"), 401},
      {"nothing on the API", request("/api/stats"), 401},
      {"cookie", request("/api/stats", {{"Cookie", kCookie}}), 0},
      {"cookie among others", request("/", {{"Cookie", "a=1; " + kCookie + "; b=2"}}), 0},
      {"cookie in a second header", request("/ws", {{"Cookie", "a=1"}, {"Cookie", kCookie}}), 0},
      {"stale cookie", request("/", {{"Cookie", "veyra_session_8080=old"}}), 401},
      {"another port's cookie", request("/", {{"Cookie", "veyra_session_9090=5e55107a"}}), 401},
      {"cookie value as a name", request("/", {{"Cookie", std::string(kSession)}}), 401},
      {"bearer", request("/api/issues", {{"Authorization", kBearer}}), 0},
      {"bearer any case", request("/ws", {{"Authorization", "bEaReR  " + std::string(kToken)}}), 0},
      {"wrong bearer", request("/api/issues", {{"Authorization", "Bearer nope"}}), 401},
      {"token as basic", request("/", {{"Authorization", "Basic " + std::string(kToken)}}), 401},
      {"session as bearer", request("/", {{"Authorization", "Bearer " + std::string(kSession)}}),
       401},
      {"token as cookie", request("/", {{"Cookie", "veyra_session_8080=" + std::string(kToken)}}),
       401},
      {"query token", request("/?token=" + std::string(kToken)), 303},
      {"escaped query token", request("/?token=T0ken%2D4e7b9c2a"), 303},
      {"wrong query token", request("/?token=T0ken-4e7b9c2b"), 401},
      {"token prefix", request("/?token=T0ken-4e7b9c2"), 401},
      {"token with more", request("/?token=T0ken-4e7b9c2aa"), 401},
      {"empty token", request("/?token="), 401},
      {"wrong token with a good cookie", request("/?token=x", {{"Cookie", kCookie}}), 401},
      {"token in another parameter", request("/?t=" + std::string(kToken)), 401},
      // One guess per request.
      {"right token second", request("/?token=guess&token=" + std::string(kToken)), 401},
  };
  for (auto& c : cases) {
    // A new Gate for each case keeps wrong tokens from adding up, so the order and number of cases
    // cannot turn a 401 into a 429.
    Gate g;
    EXPECT_EQ(g.status(c.req), c.status) << c.name;
  }
}

TEST(AuthGateTest, TheTokenBecomesACookieAndLeavesTheAddress) {
  struct Case {
    // `location` is the target without its token parameters: the others keep their order and their
    // escapes as written, and the "?" goes when nothing is left. The path is normalised too, so
    // "/static/css/../css/styles.css" loses its dot segment and two leading slashes become one; a
    // browser would read a Location that starts with "//" as another host.
    std::string target, location;
  } cases[] = {
      {"/?token=" + std::string(kToken), "/"},
      {"/?view=graph&token=" + std::string(kToken) + "&focus=a-1", "/?view=graph&focus=a-1"},
      {"/?token=" + std::string(kToken) + "&token=other", "/"},
      {"/static/css/../css/styles.css?token=" + std::string(kToken), "/static/css/styles.css"},
      {"//evil.example/?token=" + std::string(kToken), "/evil.example/"},
      {"/a%20b?q=%26&token=" + std::string(kToken), "/a%20b?q=%26"},
  };
  for (const auto& c : cases) {
    for (bool tls : {false, true}) {
      Gate g;
      g.tls = tls;
      auto out = g.check(request(c.target));
      ASSERT_TRUE(out.response) << c.target;
      const HttpResponse& res = *out.response;
      EXPECT_EQ(res.result(), http::status::see_other) << c.target;
      EXPECT_EQ(res[http::field::location], c.location) << c.target;
      std::string cookie = "veyra_session_8080=5e55107a; Path=/; HttpOnly; SameSite=Strict";
      // Secure is the one part that depends on `tls`. Browsers keep Secure cookies off plain HTTP,
      // so there the redirect would arrive without its session.
      EXPECT_EQ(res[http::field::set_cookie], tls ? cookie + "; Secure" : cookie) << c.target;
      EXPECT_EQ(res[http::field::cache_control], "no-store");
      // The address just requested still holds the token; without this header the browser could
      // pass it on as the referrer.
      EXPECT_EQ(res["Referrer-Policy"], "no-referrer");
    }
  }
}

// A SameSite=Strict cookie set along a redirect that began on another site
// is not sent to where it leads; a page of ours that moves on is.
TEST(AuthGateTest, ALinkFromAnotherSiteGetsAPageThatMovesOn) {
  Gate g;
  auto out = g.check(
      request("/?view=board&token=" + std::string(kToken), {{"Sec-Fetch-Site", "cross-site"}}));
  ASSERT_TRUE(out.response);
  EXPECT_EQ(out.response->result(), http::status::ok);
  // The token is gone from the refresh target as it is from a Location, while the other parameter
  // stays.
  EXPECT_THAT(out.response->body().bytes(),
              HasSubstr("<meta http-equiv=\"refresh\" content=\"0; url=/?view=board\">"));
  EXPECT_THAT(std::string(out.response->at(http::field::set_cookie)),
              HasSubstr("veyra_session_8080=5e55107a"));
}

TEST(AuthGateTest, RefusalsSayHowToGetIn) {
  Gate g;
  for (std::string path : {"/", "/static/js/app.js", "/favicon.ico"}) {
    auto out = g.check(request(path));
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->at(http::field::content_type), "text/html; charset=utf-8") << path;
    EXPECT_THAT(out.response->body().bytes(), HasSubstr("/?token=")) << path;
    // HTTP requires a 401 to name a way to authenticate. at() throws when the header is missing,
    // where [] would give an empty string.
    EXPECT_EQ(out.response->at(http::field::www_authenticate), "Bearer realm=\"veyra\"");
  }
  // What a program calls gets plain text instead of a page: the API, the API below a "/p/" prefix,
  // and the socket path.
  for (std::string path : {"/api/stats", "/api/issues/a-1", "/p/web/api/issues", "/ws"}) {
    auto out = g.check(request(path));
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->at(http::field::content_type), "text/plain; charset=utf-8") << path;
    EXPECT_THAT(out.response->body().bytes(), HasSubstr("401 Unauthorized")) << path;
  }
}

TEST(AuthGateTest, WrongTokensBeyondTenAMinuteAre429) {
  Gate g;
  const auto wrong = request("/?token=guess");
  const auto right = request("/api/stats", {{"Authorization", kBearer}});
  // Counting from 1 makes `i` the number of wrong tokens so far. With ten allowed, the tenth is
  // still answered 401 and the eleventh is the first 429.
  for (size_t i = 1; i <= FailureLimit::kMaxFailures; ++i) {
    auto out = g.check(wrong);
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->result(), http::status::unauthorized) << i;
    // Said once, when the address is shut out, and without the guess.
    EXPECT_EQ(out.logLine.empty(), i < FailureLimit::kMaxFailures) << i;
  }
  EXPECT_EQ(g.status(wrong), 429);
  // While refused, the right token is refused too: the answer must not
  // tell a hit from a guess.
  EXPECT_EQ(g.status(right), 429);
  EXPECT_EQ(g.status(request("/?token=" + std::string(kToken))), 429);
  // A cookie is no attempt and still lets its holder in.
  EXPECT_EQ(g.status(request("/", {{"Cookie", kCookie}})), 0);
  // Another address is not held up.
  g.address = "192.0.2.10";
  EXPECT_EQ(g.status(right), 0);
  g.address = "192.0.2.9";
  // Attempts while refused do not stretch the window.
  g.now += FailureLimit::kWindow - std::chrono::seconds(1);
  EXPECT_EQ(g.status(right), 429);
  g.now += std::chrono::seconds(1);
  EXPECT_EQ(g.status(right), 0);
  // 401 and not 429 shows that the count began anew after the window.
  EXPECT_EQ(g.status(wrong), 401);
}

TEST(AuthGateTest, StaleCookiesAreNotCountedAsGuesses) {
  Gate g;
  // Fifty is well past the limit, so if a stale cookie counted, the right token below would get
  // 429 rather than 303.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(g.status(request("/", {{"Cookie", "veyra_session_8080=old"}})), 401);
  }
  EXPECT_EQ(g.status(request("/?token=" + std::string(kToken))), 303);
}

TEST(AuthGateTest, TheTokenIsInNoAnswerAndNoLine) {
  Gate g;
  std::vector<HttpRequest> requests = {
      request("/?token=" + std::string(kToken)),
      request("/?token=" + std::string(kToken), {{"Sec-Fetch-Site", "cross-site"}}),
      request("/"),
      request("/api/stats"),
  };
  // Twelve wrong tokens pass the limit of ten, so the loop also sees the log line of the shut-out,
  // the 429 answers and, with the request added last, the answer to the right token while it is
  // refused.
  for (int i = 0; i < 12; ++i) requests.push_back(request("/ws?token=no"));
  requests.push_back(request("/?token=" + std::string(kToken)));
  for (const auto& req : requests) {
    auto out = g.check(req);
    ASSERT_TRUE(out.response) << req.target();
    EXPECT_THAT(out.logLine, Not(HasSubstr(kToken)));
    EXPECT_THAT(out.response->body().bytes(), Not(HasSubstr(kToken))) << req.target();
    for (const auto& field : *out.response) {
      EXPECT_THAT(std::string(field.value()), Not(HasSubstr(kToken))) << req.target();
    }
  }
}

TEST(AuthSecretTest, SecretsAreLongRandomAndComparedWhole) {
  auto a = NewSecret();
  auto b = NewSecret();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 48u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);

  // An empty secret matches nothing, not even an empty guess, so a secret left unset lets nobody
  // in. Lengths count as well: a prefix fails either way round, and "ab" with a zero byte after it
  // differs from "ab", which a C string comparison would miss.
  struct {
    std::string given, secret;
    bool same;
  } cases[] = {
      {"abc", "abc", true},
      {"abd", "abc", false},
      {"ab", "abc", false},
      {"abcd", "abc", false},
      {"", "abc", false},
      {"", "", false},
      {std::string("ab\0", 3), "ab", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameSecret(c.given, c.secret), c.same) << c.given;
}

TEST(AuthForwardedTest, ProxyHeadersCountOnlyFromTheTrustedProxy) {
  namespace ip = boost::asio::ip;
  auto proxy = ip::make_address("127.0.0.1");
  // The forwarded headers count when the peer is the trusted proxy and are ignored otherwise, also
  // from loopback when no proxy is trusted. An IPv4 peer written as mapped IPv6 is compared and
  // reported as IPv4. Of several forwarded addresses the last one wins, and one that does not
  // parse falls back to the peer.
  struct Case {
    std::string peer;
    std::optional<ip::address> trusted;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string address;
    bool tls;
  } cases[] = {
      {"127.0.0.1",
       std::nullopt,
       {{"X-Forwarded-For", "198.51.100.4"}, {"X-Forwarded-Proto", "https"}},
       "127.0.0.1",
       false},
      {"192.0.2.5",
       proxy,
       {{"X-Forwarded-For", "198.51.100.4"}, {"X-Forwarded-Proto", "https"}},
       "192.0.2.5",
       false},
      {"127.0.0.1",
       proxy,
       {{"X-Forwarded-For", "198.51.100.4"}, {"X-Forwarded-Proto", "https"}},
       "198.51.100.4",
       true},
      {"::ffff:127.0.0.1", proxy, {{"X-Forwarded-Proto", "HTTPS"}}, "127.0.0.1", true},
      // The client's own X-Forwarded-For comes first; the proxy adds the
      // address it saw last.
      {"127.0.0.1", proxy, {{"X-Forwarded-For", "10.9.9.9, 198.51.100.4"}}, "198.51.100.4", false},
      {"127.0.0.1",
       proxy,
       {{"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", "198.51.100.7"}},
       "198.51.100.7",
       false},
      {"127.0.0.1",
       proxy,
       {{"X-Forwarded-For", "not-an-address"}, {"X-Forwarded-Proto", "http"}},
       "127.0.0.1",
       false},
      {"::ffff:192.0.2.1", std::nullopt, {}, "192.0.2.1", false},
  };
  for (const auto& c : cases) {
    HttpRequest req = request("/", c.headers);
    auto got = ClientOf(req, ip::make_address(c.peer), c.trusted);
    EXPECT_EQ(got.address, c.address) << c.peer;
    EXPECT_EQ(got.tls, c.tls) << c.peer;
  }
}

}  // namespace
}  // namespace vorlo::veyra
