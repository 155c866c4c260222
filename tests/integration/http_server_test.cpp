// The server in this process on a loopback port, driven with raw bytes so
// that the limits, the Host allowlist, keep-alive and the redirects are
// seen exactly as a client sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/process.hpp"
#include "veyra/http/listener.hpp"
#include "veyra/routes/register_routes.hpp"
#include "veyra/routes/web_files.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the io_context on one background thread while the test body acts as the client on its own.
// Bind errors come back from StartServer itself, so once the constructor returns a test can
// connect straight away.
class Server {
 public:
  explicit Server(std::string host = "localhost") {
    auto routes = std::make_shared<RouteTable>();
    // Failures here are EXPECTs because the ASSERT macros return from the enclosing function,
    // which a constructor does not allow.
    EXPECT_TRUE(RegisterRoutes(*routes, dashboard_));
    // The lambda keeps a raw `this`, so the Server must stay in place until its thread has been
    // joined.
    routes->HandleUpgrade("/takeover", [this](beast::tcp_stream s, HttpRequest req) {
      return upgraded(std::move(s), std::move(req));
    });
    // The unreachable co_return makes the lambda a coroutine. Without it the throw would happen in
    // the call itself rather than when the awaitable is awaited.
    routes->Handle("/boom", [](const RouteRequest&) -> asio::awaitable<HttpResponse> {
      throw std::runtime_error("boom");
      co_return HttpResponse{};
    });
    port = testsupport::FreePort();
    auto ok = StartServer(io_, host, port, routes);
    EXPECT_TRUE(ok) << ok.error().message();
    // run() returns as soon as there is no outstanding work, so the thread must start after
    // StartServer and not before.
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return without waiting for open connections. The join has to follow before
  // the members go, because handlers use them and destroying a joinable std::thread ends the
  // process.
  ~Server() {
    io_.stop();
    thread_.join();
  }

  int port;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> upgrades{0};

 private:
  // The stream is taken by value, so it lives in the coroutine frame and its socket closes when
  // the coroutine ends; that close is what ends a client's ReadToEnd. The count goes up before the
  // write, so a client that has seen the reply also sees the new count.
  asio::awaitable<void> upgraded(beast::tcp_stream s, HttpRequest req) {
    ++upgrades;
    // The handler writes the 101 head itself. The string must be a local of the coroutine, since
    // the buffer only points at it while the write is suspended.
    std::string reply =
        "HTTP/1.1 101 Switching Protocols\r\n\r\ntaken over " + std::string(req.target()) + "\n";
    co_await asio::async_write(s, asio::buffer(reply), asio::use_awaitable);
  }

  // Declared ahead of dashboard_, whose initializer takes this context's executor, and therefore
  // destroyed after it.
  asio::io_context io_;
  Dashboard dashboard_{io_.get_executor(),
                       LiveLog{[](std::string_view) {}, [](std::string_view) {}}};
  std::thread thread_;
};

// A blocking client connection with a receive time-out, so that a server
// that stops answering fails the test instead of hanging it.
class Conn {
 public:
  // Connects over IPv4 to match a server told to listen on "localhost", which binds 127.0.0.1. The
  // client's io_context is never run, as the calls here are all synchronous.
  explicit Conn(int port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(std::string_view raw) { asio::write(socket_, asio::buffer(raw)); }
  // Reads one response; `head` for the answer to a HEAD request.
  http::response<http::string_body> Read(bool head = false) {
    // Each response needs a fresh parser, but buffer_ outlives the call: a read may pull in the
    // start of the next response, and those bytes must be there for the next Read.
    http::response_parser<http::string_body> parser;
    // Raises Beast's default cap on response bodies, so that a large asset does not fail the read.
    parser.body_limit(64 * 1024 * 1024);
    // Has to be set before parsing starts. It ends the message at the header even when
    // Content-Length announces a body.
    parser.skip(head);
    beast::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    EXPECT_FALSE(ec) << ec.message();
    return parser.release();
  }
  // Everything up to the end of the stream.
  std::string ReadToEnd() {
    // Starts with what the last Read took in beyond its own message, then empties the buffer so
    // that those bytes are not returned twice.
    std::string out = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    char buf[4096];
    beast::error_code ec;
    // End of stream arrives as an error too, so any error ends the loop; n is then 0 and the
    // append adds nothing.
    while (!ec) {
      size_t n = socket_.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
    }
    return out;
  }
  // True when the server closed the connection (nothing more to read).
  bool Closed() {
    beast::error_code ec;
    char c;
    // Leftover bytes mean the server sent more than the test has read, which counts as not closed.
    if (buffer_.size() > 0) return false;
    socket_.read_some(asio::buffer(&c, 1), ec);
    // A reset counts as a close, because a socket closed with request bytes still unread may send
    // one instead of an orderly end. If a byte does arrive, the result is false and that byte is
    // lost.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// `extra` holds complete header lines, each with its own CRLF, because the final CRLF added here
// is the blank line that ends the head.
std::string get(std::string_view target, std::string_view host = "localhost",
                std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
         std::string(extra) + "\r\n";
}

// An unknown path gives an empty string, so a misspelt one shows up as a mismatch with the served
// body.
std::string fileBytes(std::string_view path) {
  for (const WebFile& f : webFiles()) {
    if (f.path == path) return std::string(f.bytes);
  }
  return {};
}

// `body` is given without the final newline, which is added here. A missing header reads as an
// empty string in Beast and so fails the comparison.
void expectPlain(const http::response<http::string_body>& res, http::status code,
                 std::string_view body) {
  EXPECT_EQ(res.result(), code);
  EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res.body(), std::string(body) + "\n");
}

TEST(HttpServerTest, ServesThePageAndAssetsOnOneKeptAliveConnection) {
  Server server;
  Conn c(server.port);
  c.Send(get("/"));
  auto page = c.Read();
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page.body(), fileBytes("web/index.html"));
  // Counted rather than read, since a missing field and an empty one both read as "".
  EXPECT_EQ(page.count(http::field::last_modified), 0u);

  c.Send(get("/static/css/styles.css"));
  auto css = c.Read();
  EXPECT_EQ(css[http::field::content_type], "text/css; charset=utf-8");
  EXPECT_EQ(css.body(), fileBytes("web/static/css/styles.css"));

  // The Host here is the loopback address with a port, which must pass as well as a bare name.
  // Range ends are inclusive, so 0-9 is ten bytes and matches substr(0, 10).
  c.Send(
      get("/static/js/app.js", "127.0.0.1:" + std::to_string(server.port), "Range: bytes=0-9\r\n"));
  auto js = c.Read();
  EXPECT_EQ(js.result(), http::status::partial_content);
  EXPECT_EQ(js.body(), fileBytes("web/static/js/app.js").substr(0, 10));

  c.Send(get("/favicon.ico"));
  auto icon = c.Read();
  EXPECT_EQ(icon.result(), http::status::ok);
  EXPECT_EQ(icon[http::field::content_type], "image/vnd.microsoft.icon");
  EXPECT_EQ(icon.body(), fileBytes("web/favicon.ico"));
  c.Send(get("/favicon.ico/"));
  expectPlain(c.Read(), http::status::not_found, "404 page not found");
  c.Send(get("/static/favicon.ico"));
  expectPlain(c.Read(), http::status::not_found, "404 page not found");
  // The fixture's Dashboard has no daemon client, so the route answers 500 by itself. Unlike a
  // handler that throws, this leaves the connection open for the next request.
  c.Send(get("/api/stats"));
  expectPlain(c.Read(), http::status::internal_server_error, "Daemon client not initialized");
  c.Send("POST /api/issues/ HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc");
  expectPlain(c.Read(), http::status::bad_request, "Issue ID required");
}

TEST(HttpServerTest, RedirectsKeepTheQuery) {
  Server server;
  Conn c(server.port);
  // The cases add a slash to a directory, drop one after a file, and clean doubled slashes and dot
  // segments. Escapes are decoded before cleaning: /static/%2e%2e/%2e%2e/etc/passwd becomes
  // /static/../../etc/passwd, which stops at the root and gives /etc/passwd, sent only as a
  // redirect target.
  struct Case {
    std::string target, location;
  } cases[] = {
      {"/static", "/static/"},
      {"/static?x=1", "/static/?x=1"},
      {"/static/css", "/static/css/"},
      {"/x/../static/css/styles.css?v=2", "/static/css/styles.css?v=2"},
      {"//api//stats", "/api/stats"},
      {"/static/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd"},
      {"/static/css/styles.css/", "/static/css/styles.css"},
  };
  for (const auto& k : cases) {
    c.Send(get(k.target));
    auto res = c.Read();
    EXPECT_EQ(res.result(), http::status::moved_permanently) << k.target;
    EXPECT_EQ(res[http::field::location], k.location) << k.target;
  }
}

TEST(HttpServerTest, HeadSendsTheLengthWithoutTheBody) {
  Server server;
  Conn c(server.port);
  c.Send("HEAD /static/css/styles.css HTTP/1.1\r\nHost: localhost\r\n\r\n" + get("/static/"));
  // Without `true` the parser would wait for the announced length and swallow the listing's
  // response as the body.
  auto head = c.Read(true);
  EXPECT_EQ(head.result(), http::status::ok);
  EXPECT_EQ(head[http::field::content_length],
            std::to_string(fileBytes("web/static/css/styles.css").size()));
  // Had a body been sent, it would be read as the next response's start.
  auto listing = c.Read();
  EXPECT_EQ(listing.result(), http::status::ok);
  EXPECT_THAT(listing.body(), HasSubstr("<a href=\"css/\">css/</a>"));
}

TEST(HttpServerTest, ForeignHostsAreRefusedOnEveryRoute) {
  Server server;
  Conn c(server.port);
  // The list mixes a page, an asset, the API, upgrade routes and an unknown path. A 403 for the
  // unknown one too shows that the host is checked before the route's own answer.
  for (std::string target :
       {"/", "/static/css/styles.css", "/api/stats", "/ws", "/takeover", "/nothing"}) {
    c.Send(get(target, "evil.example:" + std::to_string(server.port)));
    auto res = c.Read();
    EXPECT_EQ(res.result(), http::status::forbidden) << target;
    EXPECT_EQ(res[http::field::content_type], "text/plain; charset=utf-8");
  }
  // A proxy-style target names the host itself.
  c.Send("GET http://evil.example/ HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // The Host header is an allowed one here, so the refusal can only come from the host in the
  // target.
  EXPECT_EQ(c.Read().result(), http::status::forbidden);
  // The /takeover request above must have been refused before its handler ran. The 200 that
  // follows shows that a 403 does not cost the connection.
  EXPECT_EQ(server.upgrades, 0);
  c.Send(get("/"));
  EXPECT_EQ(c.Read().result(), http::status::ok);
}

TEST(HttpServerTest, MissingOrMalformedHostIsABadRequest) {
  Server server;
  // In order: no Host in 1.1, none in 1.0, an IPv6 address without brackets, a space in the name,
  // and two Host lines. Each gets its own connection because the server closes after the answer.
  for (std::string request :
       {std::string("GET / HTTP/1.1\r\n\r\n"), std::string("GET / HTTP/1.0\r\n\r\n"),
        get("/", "::1"), get("/", "local host"), get("/", "localhost", "Host: localhost\r\n")}) {
    Conn c(server.port);
    c.Send(request);
    auto res = c.Read();
    EXPECT_EQ(res.result(), http::status::bad_request) << request;
    EXPECT_THAT(res.body(), StartsWith("400 Bad Request"));
    EXPECT_TRUE(c.Closed()) << request;
  }
}

TEST(HttpServerTest, UpgradeRouteTakesTheConnectionAfterTheHostCheck) {
  Server server;
  Conn c(server.port);
  // A bracketed IPv6 loopback address passes, and port 1 is not the server's port, so the port
  // does not decide the check.
  c.Send(get("/takeover?x=1", "[::1]:1"));
  auto res = c.Read(true);
  EXPECT_EQ(res.result(), http::status::switching_protocols);
  EXPECT_EQ(server.upgrades, 1);
  // What follows on the stream is the handler's own.
  EXPECT_EQ(c.ReadToEnd(), "taken over /takeover?x=1\n");
}

TEST(HttpServerTest, OversizedHeadersAre431) {
  Server server;
  Conn c(server.port);
  // 9000 bytes of value are refused and 7000 below are served, so the limit lies between the two.
  c.Send(get("/", "localhost", "X-Big: " + std::string(9000, 'a') + "\r\n"));
  expectPlain(c.Read(), http::status::request_header_fields_too_large,
              "431 Request Header Fields Too Large");
  EXPECT_TRUE(c.Closed());

  // Just inside the limit is served.
  Conn ok(server.port);
  ok.Send(get("/", "localhost", "X-Big: " + std::string(7000, 'a') + "\r\n"));
  EXPECT_EQ(ok.Read().result(), http::status::ok);
}

TEST(HttpServerTest, BodiesUpToTheLimitAreDiscardedAndKeepAliveGoesOn) {
  Server server;
  Conn c(server.port);
  // Exactly 1 MiB, 1048576 bytes, is the largest body accepted; the next test declares one byte
  // more.
  std::string body(1024 * 1024, 'x');
  c.Send("POST /api/stats HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
  expectPlain(c.Read(), http::status::internal_server_error, "Daemon client not initialized");
  // If the chunked body were left unread, its bytes would be taken for the start of the next
  // request.
  c.Send(
      "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(c.Read().result(), http::status::ok);
  // The body is held back until the interim 100 has been read. That is a response of its own, so
  // two Reads belong to this one request.
  c.Send("PUT / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.Read(true).result(), http::status::continue_);
  c.Send("hello");
  EXPECT_EQ(c.Read().result(), http::status::ok);
  c.Send(get("/"));
  EXPECT_EQ(c.Read().result(), http::status::ok);
}

TEST(HttpServerTest, BodiesOverTheLimitAre413) {
  Server server;
  {
    Conn c(server.port);
    // Only the head is sent, so the refusal must come from the declared length without waiting for
    // a body.
    c.Send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1048577\r\n\r\n");
    expectPlain(c.Read(), http::status::payload_too_large, "413 Request Entity Too Large");
    EXPECT_TRUE(c.Closed());
  }
  {
    Conn c(server.port);
    std::string chunk(64 * 1024, 'y');
    std::string req = "POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size is hexadecimal: 10000 is 65536 bytes. Sixteen chunks would be exactly 1 MiB,
    // so the seventeenth goes over, and with no declared length the server has to count as it
    // reads.
    for (int i = 0; i < 17; ++i) req += "10000\r\n" + chunk + "\r\n";
    req += "0\r\n\r\n";
    c.Send(req);
    expectPlain(c.Read(), http::status::payload_too_large, "413 Request Entity Too Large");
    EXPECT_TRUE(c.Closed());
  }
}

TEST(HttpServerTest, MalformedRequestsAre400AndClose) {
  Server server;
  // Covers a junk request line, an unknown version, a bad percent escape, `*` with GET, a header
  // without a colon and a length that is not a number.
  for (std::string raw :
       {"GARBAGE\r\n\r\n", "GET / HTTP/9.9\r\nHost: localhost\r\n\r\n",
        "GET /a%zz HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "GET * HTTP/1.1\r\nHost: localhost\r\n\r\n", "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
        "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: x\r\n\r\n"}) {
    Conn c(server.port);
    c.Send(raw);
    auto res = c.Read();
    EXPECT_EQ(res.result(), http::status::bad_request) << raw;
    EXPECT_TRUE(c.Closed()) << raw;
  }
}

TEST(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Server server;
  Conn c(server.port);
  // One write carries three requests whose expected statuses all differ, so an answer out of order
  // would show.
  c.Send(get("/static/") + get("/nothing") + get("/static"));
  EXPECT_EQ(c.Read().result(), http::status::ok);
  EXPECT_EQ(c.Read().result(), http::status::not_found);
  EXPECT_EQ(c.Read().result(), http::status::moved_permanently);
}

TEST(HttpServerTest, AFailingHandlerCostsOnlyItsConnection) {
  Server server;
  Conn c(server.port);
  c.Send(get("/boom"));
  EXPECT_EQ(c.Read().result(), http::status::internal_server_error);
  EXPECT_TRUE(c.Closed());
  // A second connection shows that the exception did not escape run(), which would have ended the
  // process from the server's thread.
  Conn next(server.port);
  next.Send(get("/"));
  EXPECT_EQ(next.Read().result(), http::status::ok);
}

// Each body, once written, goes to the table's sink, for handlers that
// build the next one in the same memory.
TEST(HttpServerTest, WrittenBodiesGoToTheSink) {
  asio::io_context io;
  auto routes = std::make_shared<RouteTable>();
  routes->Handle("/big", [](const RouteRequest&) -> asio::awaitable<HttpResponse> {
    // 11 is Beast's way of writing HTTP/1.1.
    HttpResponse res{http::status::ok, 11};
    res.body() = std::string(300000, 'b');
    co_return res;
  });
  // A promise can be set only once, so the test sends a single request. It is captured by
  // reference and must outlive the server thread.
  std::promise<std::string> written;
  routes->OnBodyWritten([&written](std::string&& body) { written.set_value(std::move(body)); });
  const int port = testsupport::FreePort();
  ASSERT_TRUE(StartServer(io, "localhost", port, routes));
  std::thread server([&io] { io.run(); });
  Conn c(port);
  c.Send(get("/big"));
  EXPECT_EQ(c.Read().body(), std::string(300000, 'b'));
  // Taking the future after the value may have been set is fine, as the shared state keeps it.
  auto body = written.get_future();
  // The client can have the whole body before the server thread reaches the sink, hence the wait.
  ASSERT_EQ(body.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(body.get(), std::string(300000, 'b'));
  io.stop();
  server.join();
}

TEST(HttpServerTest, ListenFailuresAreReported) {
  Server first;
  asio::io_context io;
  auto routes = std::make_shared<const RouteTable>();
  // `io` is never run in this test: each failure has to come back from the StartServer call
  // itself.
  auto taken = StartServer(io, "localhost", first.port, routes);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "listen tcp 127.0.0.1:" + std::to_string(first.port) +
                                         ": bind: address already in use");

  // An IPv6 host needs brackets before the port is appended. This fails on the address text, so it
  // does not matter whether 8080 is free.
  auto colons = StartServer(io, "::1", 8080, routes);
  ASSERT_FALSE(colons);
  EXPECT_EQ(colons.error().message(), "listen tcp: address ::1:8080: too many colons in address");
  // 70000 is above 65535, the highest port, and is also rejected as an address error rather than
  // by bind.
  auto badPort = StartServer(io, "localhost", 70000, routes);
  ASSERT_FALSE(badPort);
  EXPECT_EQ(badPort.error().message(), "listen tcp: address localhost:70000: invalid port");
}

// An empty host widens where the server listens but not which Host values it accepts: the loopback
// address passes and another name still gets 403.
TEST(HttpServerTest, EmptyHostListensOnEveryInterface) {
  Server server("");
  Conn c(server.port);
  c.Send(get("/", "127.0.0.1"));
  EXPECT_EQ(c.Read().result(), http::status::ok);
  c.Send(get("/", "dash.example"));
  EXPECT_EQ(c.Read().result(), http::status::forbidden);
}

}  // namespace
}  // namespace vorlo::veyra
