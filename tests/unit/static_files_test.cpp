/*
 * Exercises the routes that serve the page and its assets from a table of files held in memory.
 * Requests are built by get, parsed by routed as a session would do it, and passed to the real
 * route, so the escapes in a target go through the same parser as in use. Most tests run on the
 * small table kFiles, whose contents are chosen to make wrong answers visible; the last one runs
 * on the table compiled into the program. Both tables must be sorted by path and hold a "web/"
 * entry, since WebTree::Sub refuses others.
 */
#include <gtest/gtest.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "veyra/http/request_target.hpp"
#include "veyra/routes/static_files.hpp"

namespace vorlo::veyra {
namespace {

namespace http = boost::beast::http;
using http::status;

// Stored in the files outside "web/", so finding this text in a body shows that an answer came
// from the wrong place.
constexpr std::string_view kCanary = "CANARY-outside-the-web-tree";

// A tree with entries outside "web/" that must never be served, and names
// that only an escape or a traversal could reach.
const WebFile kFiles[] = {
    {"secret.txt", false, kCanary},
    {"web/", true, {}},
    {"web/index.html", false, "<!doctype html><title>x</title>"},
    {"web/static/", true, {}},
    {"web/static/b.js", false, "let b;"},
    {"web/static/css/", true, {}},
    {"web/static/css/styles.css", false, "0123456789"},
    {"web/static/data.bin", false, std::string_view("\x00\x01\x02", 3)},
    {"web/static/empty.txt", false, ""},
    {"web/static/js/", true, {}},
    {"web/static/js/app.js", false, "console.log(1);"},
    {"web/static/sub/", true, {}},
    {"web/static/sub/index.html", false, "<p>sub</p>"},
    {"web/static/x.y", false, "?"},
    {"web/static/x/", true, {}},
    {"websecret.txt", false, kCanary},
};

// The number 11 is Beast's form of HTTP/1.1. Tests that need a Range or If-Range header add it to
// the returned request.
HttpRequest get(std::string target, http::verb method = http::verb::get) {
  HttpRequest req{method, target, 11};
  req.set(http::field::host, "localhost");
  return req;
}

// What the session hands the route: the request with its target parsed.
template <class Serve>
HttpResponse routed(Serve serve, const HttpRequest& req) {
  auto target = ParseTarget(req.target());
  EXPECT_TRUE(target) << req.target();
  // A target that does not parse has already failed the test above; the empty response keeps the
  // missing value from being used.
  if (!target) return {};
  return serve(RouteRequest{req, *target});
}
// The wrappers share the names of the routes but take a plain HttpRequest, so the tests read like
// direct calls. The qualified name inside selects the route itself.
HttpResponse ServeStatic(const WebTree& t, const HttpRequest& req) {
  return routed([&](const RouteRequest& r) { return veyra::ServeStatic(t, r); }, req);
}
HttpResponse ServeIndex(std::span<const WebFile> files, const HttpRequest& req) {
  return routed([&](const RouteRequest& r) { return veyra::ServeIndex(files, r); }, req);
}

WebTree tree() {
  auto t = WebTree::Sub(kFiles, "web");
  EXPECT_TRUE(t) << t.error().message();
  return *t;
}

// "web/" is a prefix of "web/z" and so must come before it. The second table is in order but has
// no "web/" folder to take as the root.
TEST(WebTreeTest, RefusesUnusableTables) {
  const WebFile unsorted[] = {{"web/z", false, ""}, {"web/", true, {}}};
  EXPECT_FALSE(WebTree::Sub(unsorted, "web"));
  const WebFile noWeb[] = {{"other/", true, {}}, {"other/index.html", false, "x"}};
  EXPECT_FALSE(WebTree::Sub(noWeb, "web"));
}

TEST(ServeIndexTest, ServesThePageAtTheRootOnly) {
  auto res = ServeIndex(kFiles, get("/"));
  EXPECT_EQ(res.result(), status::ok);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res.body(), "<!doctype html><title>x</title>");
  // The method makes no difference here: a POST gets the page as a GET does.
  EXPECT_EQ(ServeIndex(kFiles, get("/", http::verb::post)).body(), res.body());

  // The page has one address. Even its own file name is not found through this route.
  for (std::string path : {"/index.html", "/favicon.ico", "/x/"}) {
    auto nf = ServeIndex(kFiles, get(path));
    EXPECT_EQ(nf.result(), status::not_found) << path;
    EXPECT_EQ(nf.body(), "404 page not found\n");
    EXPECT_EQ(nf[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(nf["X-Content-Type-Options"], "nosniff");
  }
}

// The two messages tell the cases apart: a tree without its index.html, and a table with no "web/"
// folder at all.
TEST(ServeIndexTest, MissingPageOrTreeIsAServerError) {
  const WebFile noIndex[] = {{"web/", true, {}}};
  auto res = ServeIndex(noIndex, get("/"));
  EXPECT_EQ(res.result(), status::internal_server_error);
  EXPECT_EQ(res.body(), "Error reading index.html\n");
  const WebFile noTree[] = {{"x/", true, {}}};
  EXPECT_EQ(ServeIndex(noTree, get("/")).body(), "Error accessing web files\n");
}

// The explicit length 3 on data.bin keeps its leading zero byte, which would otherwise end the
// string at once. An empty file still answers 200 with its type.
TEST(ServeStaticTest, ServesFilesWithTheirContentTypes) {
  struct Case {
    std::string path, type, body;
  } cases[] = {
      {"/static/css/styles.css", "text/css; charset=utf-8", "0123456789"},
      {"/static/js/app.js", "text/javascript; charset=utf-8", "console.log(1);"},
      {"/static/empty.txt", "text/plain; charset=utf-8", ""},
      {"/static/data.bin", "application/octet-stream", std::string("\x00\x01\x02", 3)},
      {"/static/x.y", "text/plain; charset=utf-8", "?"},
      // The directory's own index.html stands in for its listing.
      {"/static/sub/", "text/html; charset=utf-8", "<p>sub</p>"},
  };
  WebTree t = tree();
  for (const auto& c : cases) {
    auto res = ServeStatic(t, get(c.path));
    EXPECT_EQ(res.result(), status::ok) << c.path;
    EXPECT_EQ(res[http::field::content_type], c.type) << c.path;
    EXPECT_EQ(res.body(), c.body) << c.path;
    EXPECT_EQ(res[http::field::accept_ranges], "bytes");
    // No modification time is sent with a file, so a client has no date to compare against.
    EXPECT_EQ(res.count(http::field::last_modified), 0u);
  }
}

// A folder needs its final slash, or the relative links in its listing would resolve against the
// parent; a file must not have one. The query survives the redirect. The index.html rule goes by
// the name alone: /static/nothing/ does not exist, yet the redirect to it is still given.
TEST(ServeStaticTest, RedirectsToCanonicalPaths) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/static/css", "/static/css/"},
      {"/static/css?v=2", "/static/css/?v=2"},
      {"/static/css/styles.css/", "/static/css/styles.css"},
      {"/static/index.html", "/static/"},
      {"/static/css/index.html", "/static/css/"},
      {"/static/nothing/index.html", "/static/nothing/"},
  };
  WebTree t = tree();
  for (const auto& c : cases) {
    auto res = ServeStatic(t, get(c.target));
    EXPECT_EQ(res.result(), status::moved_permanently) << c.target;
    EXPECT_EQ(res[http::field::location], c.location) << c.target;
  }
}

TEST(ServeStaticTest, ListsDirectoriesInNameOrder) {
  WebTree t = tree();
  // /static/ has no index.html of its own, so it gets a listing, unlike /static/sub/. Only direct
  // children appear, and folders carry a final slash.
  auto res = ServeStatic(t, get("/static/"));
  EXPECT_EQ(res.result(), status::ok);
  EXPECT_EQ(res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res.body(),
            "<pre>\n"
            "<a href=\"b.js\">b.js</a>\n"
            "<a href=\"css/\">css/</a>\n"
            "<a href=\"data.bin\">data.bin</a>\n"
            "<a href=\"empty.txt\">empty.txt</a>\n"
            "<a href=\"js/\">js/</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            // "x" sorts before "x.y" by name, though "x/" sorts after it as a path.
            "<a href=\"x/\">x/</a>\n"
            "<a href=\"x.y\">x.y</a>\n"
            "</pre>\n");
  // An empty folder is still a listing, not a 404.
  EXPECT_EQ(ServeStatic(t, get("/static/x/")).body(), "<pre>\n</pre>\n");
}

// Names match exactly and by case. "app.js.map" merely begins like a real file, and "/staticx"
// begins like the prefix without the slash that should end it.
TEST(ServeStaticTest, MissingEntriesAreNotFound) {
  WebTree t = tree();
  for (std::string path : {"/static/nothing.js", "/static/css/x.css", "/static/CSS/styles.css",
                           "/static/js/app.js.map", "/staticx"}) {
    auto res = ServeStatic(t, get(path));
    EXPECT_EQ(res.result(), status::not_found) << path;
    EXPECT_EQ(res.body(), "404 page not found\n") << path;
  }
}

// Whatever the target, the answer is never a byte outside web/, and real
// files are still served through the same escapes.
TEST(ServeStaticTest, TraversalNeverLeavesTheTree) {
  WebTree t = tree();
  // The forms cover plain dots, encoded dots and slashes, backslashes both raw and as %5c, a zero
  // byte, and doubled slashes. "%252e" decodes once to "%2e"; decoding it a second time would turn
  // it into a dot. Several have more ".." than the path has folders.
  const char* attempts[] = {
      "/static/../secret.txt",
      "/static/../../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2e%2e/%2e%2e/secret.txt",
      "/static/..%2fsecret.txt",
      "/static/..%2f..%2fsecret.txt",
      "/static/%2e%2e%2f%2e%2e%2fsecret.txt",
      "/static/..\\secret.txt",
      "/static/..%5c..%5csecret.txt",
      "/static/\\..\\..\\secret.txt",
      "/static/....//secret.txt",
      "/static/%252e%252e/secret.txt",
      "/static/../../websecret.txt",
      "/static/%00/../../secret.txt",
      "/static//../secret.txt",
      "/static/./../../secret.txt",
      "/static/css/../../../secret.txt",
  };
  for (const char* target : attempts) {
    auto res = ServeStatic(t, get(target));
    EXPECT_EQ(res.body().find(kCanary), std::string::npos) << target;
    // Any status but 200 will do, since a redirect or a 404 is as good an answer as another here.
    EXPECT_NE(res.result(), status::ok) << target;
  }
  // %63 is "c" and %2f is a slash, so all four targets name the same stylesheet. This guards
  // against a rule so strict that it rejects every escape or dot segment.
  for (const char* target : {"/static/css%2fstyles.css", "/static/%63ss/styles.css",
                             "/static/css/./styles.css", "/static/js/../css/styles.css"}) {
    auto res = ServeStatic(t, get(target));
    EXPECT_EQ(res.result(), status::ok) << target;
    EXPECT_EQ(res.body(), "0123456789") << target;
  }
}

TEST(ServeStaticTest, HonoursByteRanges) {
  WebTree t = tree();
  struct Case {
    std::string range;
    status code;
    std::string contentRange, body;
  } cases[] = {
      {"bytes=0-3", status::partial_content, "bytes 0-3/10", "0123"},
      {"bytes=7-", status::partial_content, "bytes 7-9/10", "789"},
      {"bytes=-2", status::partial_content, "bytes 8-9/10", "89"},
      {"bytes=-20", status::partial_content, "bytes 0-9/10", "0123456789"},
      {"bytes=5-100", status::partial_content, "bytes 5-9/10", "56789"},
      {"bytes= 2-2 ", status::partial_content, "bytes 2-2/10", "2"},
      {"bytes=20-30,4-4", status::partial_content, "bytes 4-4/10", "4"},
      {"bytes=10-", status::range_not_satisfiable, "bytes */10",
       "invalid range: failed to overlap\n"},
      {"bytes=-0", status::range_not_satisfiable, "bytes */10",
       "invalid range: failed to overlap\n"},
      {"bytes=5-2", status::range_not_satisfiable, "", "invalid range\n"},
      {"bytes=x-", status::range_not_satisfiable, "", "invalid range\n"},
      {"items=0-1", status::range_not_satisfiable, "", "invalid range\n"},
      {"bytes=0-9,0-9", status::ok, "", "0123456789"},  // more than the file: ignored
  };
  for (const auto& c : cases) {
    auto req = get("/static/css/styles.css");
    req.set(http::field::range, c.range);
    auto res = ServeStatic(t, req);
    EXPECT_EQ(res.result(), c.code) << c.range;
    // Beast gives an empty string for an absent header, so "" in the table means that none was
    // sent.
    EXPECT_EQ(res[http::field::content_range], c.contentRange) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
  }

  // A range is honoured only if the If-Range tag matches the file. This one does not, so the full
  // file comes back with 200 instead of a part.
  auto withIfRange = get("/static/css/styles.css");
  withIfRange.set(http::field::range, "bytes=0-1");
  withIfRange.set(http::field::if_range, "\"abc\"");
  EXPECT_EQ(ServeStatic(t, withIfRange).result(), status::ok);
}

// The parts keep the order of the request, and "-3" of ten bytes becomes 7-9. Each part names its
// own range and type, as the outer type is taken up by the multipart form.
TEST(ServeStaticTest, MultipleRangesAreMultipart) {
  WebTree t = tree();
  auto req = get("/static/css/styles.css");
  req.set(http::field::range, "bytes=0-1,-3");
  auto res = ServeStatic(t, req);
  ASSERT_EQ(res.result(), status::partial_content);
  std::string type(res[http::field::content_type]);
  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(kPrefix)) << type;
  // The route picks the boundary, so the expected body is built from the one it announced.
  std::string b = type.substr(kPrefix.size());
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(res.body(), "--" + b +
                            "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/css; "
                            "charset=utf-8\r\n\r\n01\r\n--" +
                            b +
                            "\r\nContent-Range: bytes 7-9/10\r\nContent-Type: text/css; "
                            "charset=utf-8\r\n\r\n789\r\n--" +
                            b + "--\r\n");
}

// The tree compiled into the program holds the page, its stylesheets, its
// script modules and the vendored libraries; a browser runs a module only
// when it comes with a JavaScript type.
TEST(EmbeddedTreeTest, HoldsThePageAndItsAssets) {
  auto t = WebTree::Sub(webFiles(), "web");
  ASSERT_TRUE(t) << t.error().message();
  auto css = ServeStatic(*t, get("/static/css/styles.css"));
  EXPECT_EQ(css.result(), status::ok);
  EXPECT_FALSE(css.body().empty());
  // styles.css only imports the region files: each is in the tree and served as CSS.
  std::vector<std::string> imports;
  std::string_view sheet = css.body();
  for (auto at = sheet.find("@import url('"); at != std::string_view::npos;
       at = sheet.find("@import url('", at + 1)) {
    // 13 is the length of "@import url('", so the name starts there and runs to the closing quote.
    auto from = at + 13;
    imports.emplace_back("/static/css/" +
                         std::string(sheet.substr(from, sheet.find('\'', from) - from)));
  }
  // The lower bound keeps the loop below from passing on an empty list, as it would if the sheet
  // wrote its imports in another form.
  EXPECT_GE(imports.size(), 6u);
  for (const auto& path : imports) {
    auto part = ServeStatic(*t, get(path));
    EXPECT_EQ(part.result(), status::ok) << path;
    EXPECT_EQ(part[http::field::content_type], "text/css; charset=utf-8") << path;
    EXPECT_FALSE(part.body().empty()) << path;
  }
  std::vector<std::string> modules;
  for (const WebFile& f : webFiles()) {
    std::string_view path = f.path;
    if (!f.isDirectory && path.starts_with("web/static/") &&
        (path.ends_with(".js") || path.ends_with(".mjs"))) {
      // Dropping the three characters of "web" turns "web/static/js/app.js" into the target
      // "/static/js/app.js".
      modules.emplace_back(path.substr(3));
    }
  }
  // These names prove that the collection found real modules before each one is requested.
  for (const char* expected :
       {"/static/js/app.js", "/static/js/state/store.js", "/static/vendor/marked/marked.esm.js",
        "/static/vendor/dompurify/purify.es.mjs"}) {
    EXPECT_NE(std::ranges::find(modules, expected), modules.end()) << expected;
  }
  for (const auto& path : modules) {
    auto js = ServeStatic(*t, get(path));
    EXPECT_EQ(js.result(), status::ok) << path;
    EXPECT_EQ(js[http::field::content_type], "text/javascript; charset=utf-8") << path;
    EXPECT_FALSE(js.body().empty()) << path;
  }
  // The match is exact, so a new file or folder directly under web/static/ must be added here too.
  EXPECT_EQ(ServeStatic(*t, get("/static/")).body(),
            "<pre>\n<a href=\"css/\">css/</a>\n<a href=\"js/\">js/</a>\n"
            "<a href=\"vendor/\">vendor/</a>\n</pre>\n");
  // The vendored layout library is a module too, served beside its licence.
  auto dagre = ServeStatic(*t, get("/static/vendor/dagre/dagre.esm.js"));
  EXPECT_EQ(dagre.result(), status::ok);
  EXPECT_EQ(dagre[http::field::content_type], "text/javascript; charset=utf-8");
  // The file has no suffix to take a type from, yet must come as readable text.
  auto licence = ServeStatic(*t, get("/static/vendor/dagre/LICENSE"));
  EXPECT_EQ(licence.result(), status::ok);
  EXPECT_EQ(licence[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_NE(licence.body().find("Permission is hereby granted"), std::string::npos);
  auto page = ServeIndex(webFiles(), get("/"));
  EXPECT_EQ(page.result(), status::ok);
  EXPECT_NE(page.body().find("<html"), std::string::npos);
  // The tag is compared letter for letter, and its source must be one of the modules checked
  // above.
  EXPECT_NE(page.body().find(R"(<script type="module" src="/static/js/app.js"></script>)"),
            std::string::npos);
}

}  // namespace
}  // namespace vorlo::veyra
