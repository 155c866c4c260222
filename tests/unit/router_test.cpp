/*
 * Checks which handler a path reaches, when a redirect is given instead, and how a raw request
 * target is split, decoded and escaped. Route returns a variant, which the helpers turn into short
 * strings so that the cases can be tables of plain text. Handlers are told apart by address: the
 * helper routes each known pattern again and looks for the same pointer. Mounted tables are
 * checked the same way, with the chosen table and its prefix reported through an extra argument.
 */
#include <gtest/gtest.h>

#include <string>

#include "veyra/http/request_target.hpp"
#include "veyra/http/route_table.hpp"

namespace vorlo::veyra {
namespace {

// No test calls the handlers; only which one was chosen matters, so an empty response is enough.
boost::asio::awaitable<HttpResponse> noop(const RouteRequest&) { co_return HttpResponse{}; }
boost::asio::awaitable<void> noopUpgrade(boost::beast::tcp_stream, HttpRequest,
                                         ConnectionTable::Slot) {
  co_return;
}

// The production table's patterns, each with its own handler so a test can
// tell which one was chosen.
struct Table {
  RouteTable routes;
  // Initialised before the constructor body runs, which registers each entry. "/ws" is not listed
  // because route() knows it by its variant alternative and never has to search for it.
  std::vector<std::string> patterns = {"/",          "/api/issues", "/api/issues/",
                                       "/api/ready", "/api/stats",  "/static/"};
  Table() {
    // The function is the same for each pattern, so route() relies on every registration having a
    // Handler object of its own; only the address tells them apart.
    for (const auto& p : patterns) routes.Handle(p, noop);
    routes.HandleUpgrade("/ws", noopUpgrade);
  }
  // The pattern whose handler `path` reaches, "redirect <location>",
  // "upgrade" or "404".
  std::string route(std::string_view path, std::string_view query = "") {
    auto d = routes.Route(path, query);
    if (auto* r = std::get_if<RouteTable::Redirect>(&d)) return "redirect " + r->location;
    if (std::holds_alternative<RouteTable::NotFound>(d)) return "404";
    if (std::holds_alternative<const UpgradeHandler*>(d)) return "upgrade";
    const Handler* h = std::get<const Handler*>(d);
    for (const auto& p : patterns) {
      // A pattern taken as a path is its own longest match, so routing it yields its own handler.
      // Should a pattern ever lead to a redirect or an upgrade, std::get would throw and fail the
      // test.
      auto again = routes.Route(p, "");
      if (std::get<const Handler*>(again) == h) return p;
    }
    // "?" equals no expected value, so a handler that belongs to no listed pattern fails its case.
    return "?";
  }
};

TEST(RouteTableTest, ChoosesLongestMatchingPattern) {
  Table t;
  // A pattern that ends in a slash also covers what lies below it; one without a slash matches
  // only itself. "/api/issuesx" therefore does not reach "/api/issues" and falls to "/", which
  // takes whatever no longer pattern claims.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/", "/"},
      {"/index.html", "/"},
      {"/favicon.ico", "/"},
      {"/api/issues", "/api/issues"},
      {"/api/issues/", "/api/issues/"},
      {"/api/issues/abc-12/extra", "/api/issues/"},
      {"/api/issuesx", "/"},
      {"/api/ready", "/api/ready"},
      {"/api/ready/", "/"},  // exact patterns do not match below themselves
      {"/api/stats", "/api/stats"},
      {"/api/", "/"},
      {"/static/", "/static/"},
      {"/static/css/styles.css", "/static/"},
      {"/ws", "upgrade"},
      {"/ws/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.route(c.path), c.want) << c.path;
}

TEST(RouteTableTest, RedirectsToCleanedPathsKeepingTheQuery) {
  Table t;
  // A redirect has two causes here: a missing final slash, as in "/static", or a path that changes
  // when cleaned of ".", ".." and doubled slashes. ".." stops at the root, so
  // "/static/../../etc/passwd" becomes "/etc/passwd". Paths come in decoded, so the location is
  // escaped again: "/x/../a b" gives "/a%20b".
  struct Case {
    std::string path, query, want;
  } cases[] = {
      {"/static", "", "redirect /static/"},
      {"/static", "v=1", "redirect /static/?v=1"},
      {"/api/issues/../stats", "", "redirect /api/stats"},
      {"/static/./css/", "", "redirect /static/css/"},
      {"//api//stats", "a=b", "redirect /api/stats?a=b"},
      {"/static/../../etc/passwd", "", "redirect /etc/passwd"},
      {"/a/..", "", "redirect /"},
      {"/static/a b", "", "/static/"},  // clean already: no redirect
      {"/x/../a b", "", "redirect /a%20b"},
      {"", "", "redirect /"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.route(c.path, c.query), c.want) << c.path;
}

TEST(RouteTableTest, WithoutRoutesEverythingIsNotFound) {
  RouteTable empty;
  // Even "/" is not found, as the catch-all is an ordinary pattern that has to be registered.
  EXPECT_TRUE(std::holds_alternative<RouteTable::NotFound>(empty.Route("/", "")));
  EXPECT_TRUE(std::holds_alternative<RouteTable::NotFound>(empty.Route("/api/stats", "")));
}

// Tables mounted below "/p/": each project's paths reach its own
// handlers, as the single table's paths reach them, and redirects keep the
// mount's prefix.
TEST(RouteTableTest, MountedTablesRouteBelowTheirName) {
  // Declared before root because its mount callback refers to them and hands out pointers into
  // them, so they must outlive it. Both hold the same patterns but separate handlers.
  Table alpha, beta;
  RouteTable root;
  root.Handle("/", noop);
  // A null result means 404, not a fall back to root's own "/" handler. Names arrive decoded,
  // hence "b eta" with a space, and are compared exactly, so "ALPHA" finds nothing.
  root.Mount("/p/", [&](std::string_view name) -> const RouteTable* {
    if (name == "alpha") return &alpha.routes;
    if (name == "b eta") return &beta.routes;
    return nullptr;
  });
  auto route = [&](std::string_view path, std::string_view query = "") -> std::string {
    RouteTable::Mounted mounted;
    auto d = root.Route(path, query, &mounted);
    if (auto* r = std::get_if<RouteTable::Redirect>(&d)) return "redirect " + r->location;
    if (std::holds_alternative<RouteTable::NotFound>(d)) return "404";
    // For a path outside the mount the pointer matches neither table, and the case reads "root".
    Table* t = mounted.table == &alpha.routes  ? &alpha
               : mounted.table == &beta.routes ? &beta
                                               : nullptr;
    if (t == nullptr) return "root";
    // The prefix is reported decoded, "/p/b eta", while a redirect's location carries it escaped,
    // "/p/b%20eta/".
    std::string where = (t == &alpha ? "alpha " : "beta ") + mounted.prefix + " ";
    if (std::holds_alternative<const UpgradeHandler*>(d)) return where + "upgrade";
    for (const auto& p : t->patterns) {
      if (std::get<const Handler*>(t->routes.Route(p, "")) == std::get<const Handler*>(d)) {
        return where + p;
      }
    }
    return where + "?";
  };
  // An unknown name gives 404 with or without the final slash, so "/p/gamma" is not first
  // redirected to "/p/gamma/". "/p/" has an empty name and is not found either, though "/p" still
  // redirects to it.
  struct Case {
    std::string path, query, want;
  } cases[] = {
      {"/p/alpha/", "", "alpha /p/alpha /"},
      {"/p/alpha/api/stats", "", "alpha /p/alpha /api/stats"},
      {"/p/alpha/api/issues/abc-1/x", "", "alpha /p/alpha /api/issues/"},
      {"/p/alpha/static/css/styles.css", "", "alpha /p/alpha /static/"},
      {"/p/alpha/ws", "", "alpha /p/alpha upgrade"},
      {"/p/alpha/nothing", "", "alpha /p/alpha /"},
      {"/p/b eta/api/ready", "", "beta /p/b eta /api/ready"},
      {"/p/alpha", "x=1", "redirect /p/alpha/?x=1"},
      {"/p/b eta", "", "redirect /p/b%20eta/"},
      {"/p/alpha/static", "v=2", "redirect /p/alpha/static/?v=2"},
      {"/p/alpha/api/../ws", "", "redirect /p/alpha/ws"},
      {"/p", "", "redirect /p/"},
      {"/p/", "", "404"},
      {"/p/gamma/", "", "404"},
      {"/p/gamma", "", "404"},
      {"/p/ALPHA/", "", "404"},
      {"/api/stats", "", "root"},
  };
  for (const auto& c : cases) EXPECT_EQ(route(c.path, c.query), c.want) << c.path;
}

TEST(RequestTargetTest, StripPrefixLeavesWhatTheMountedTableRoutes) {
  struct Case {
    std::string target, prefix, path, rawPath;
  } cases[] = {
      {"/p/alpha/api/stats?x", "/p/alpha", "/api/stats", "/api/stats"},
      {"/p/%61lpha/static/a%20b", "/p/alpha", "/static/a b", "/static/a%20b"},
      {"/p/b%20eta/", "/p/b eta", "/", "/"},
  };
  for (const auto& c : cases) {
    auto t = ParseTarget(c.target);
    ASSERT_TRUE(t) << c.target;
    // The prefix is given decoded but has to come off the raw path as well, where it may be
    // longer: "/p/%61lpha" takes 10 characters for the 8 of "/p/alpha". Cutting both by the
    // prefix's length would leave a wrong raw path.
    StripPrefix(*t, c.prefix);
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->rawPath, c.rawPath) << c.target;
    EXPECT_EQ(t->rawQuery, c.target.find('?') == std::string::npos ? "" : "x") << c.target;
  }
}

TEST(RequestTargetTest, SplitsAndDecodes) {
  // "%2F" becomes a slash in path only; rawPath and rawQuery keep the text as sent, so "%41" in
  // the query stays undecoded.
  auto t = ParseTarget("/static/css%2Fstyles.css?x=%41");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/static/css/styles.css");
  EXPECT_EQ(t->rawPath, "/static/css%2Fstyles.css");
  EXPECT_EQ(t->rawQuery, "x=%41");
  EXPECT_EQ(t->authority, "");

  auto abs = ParseTarget("http://localhost:8080/api/stats?q");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->authority, "localhost:8080");
  EXPECT_EQ(abs->path, "/api/stats");
  EXPECT_EQ(abs->rawQuery, "q");

  // The first three hold a "%" without two hex digits after it; the others neither start with a
  // slash nor have a scheme before "://".
  for (std::string_view bad : {"/a%zz", "/a%4", "/%", "*", "a/b", "://x/"}) {
    EXPECT_FALSE(ParseTarget(bad)) << bad;
  }
}

TEST(RequestTargetTest, EscapesPathsForLocations) {
  // "?", "#" and "%" have to be escaped, or a client would read them as the start of a query, a
  // fragment or an escape.
  EXPECT_EQ(EscapePath("/a b/c?d#e%f"), "/a%20b/c%3Fd%23e%25f");
  EXPECT_EQ(EscapePath("/k-_.~$&+,:;=@/"), "/k-_.~$&+,:;=@/");
  // Bytes outside ASCII are escaped one at a time, so a two-byte UTF-8 letter gives two escapes.
  EXPECT_EQ(EscapePath("/\xc3\xa9"), "/%C3%A9");
}

}  // namespace
}  // namespace vorlo::veyra
