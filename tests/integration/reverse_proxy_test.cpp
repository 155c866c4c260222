// veyra behind nginx (Debian's package) terminating TLS with a self-signed
// certificate, set up as the README shows: the page, the API and /ws work
// through it, the cookie is Secure, and a request without the cookie is
// refused. Skipped where nginx or openssl is not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/raw_client.hpp"

namespace vorlo::testsupport {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kToken = "proxy-token-8c41d2e0a7";
// The fake daemon sends this text as a mutation and the test expects the same bytes from the
// WebSocket, so spacing and field order matter.
constexpr std::string_view kEvent =
    R"({"Type":"update","IssueID":"t-1","Timestamp":"2025-01-02T03:04:05Z"})";

// The program's path, from PATH or the system directories a user's PATH
// may lack; empty when it is not installed.
std::string findProgram(const std::string& name) {
  // Constructing a std::string from a null pointer is undefined, so an unset PATH becomes an empty
  // string.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The system directories go last, so a program on the user's own PATH is found first.
  path += ":/usr/sbin:/sbin:/usr/bin";
  // Walks the colon-separated entries. With an empty PATH the text starts with a colon: the first
  // entry has start and end 0 and is skipped, and the next starts at 1. After the last entry,
  // start is one past the size and the loop ends.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The README's site, with the test's ports and paths.
std::string siteConfig(const TempDir& dir, int listen, int veyra) {
  // All files nginx writes are placed under `dir`, so it needs no access to the system's nginx
  // directories.
  std::string d = dir.path();
  std::string p = std::to_string(veyra);
  // With both "daemon" and "master_process" off, nginx stays a single foreground process, which
  // the fixture can stop directly. The map sends "Connection: upgrade" for requests that ask for
  // an upgrade and "close" for others, so one location serves both pages and /ws. $http_host
  // passes on the client's Host with its port.
  return "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
         "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
         "  client_body_temp_path " +
         d + "/body;\n  proxy_temp_path " + d +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         d + "/fastcgi;\n  uwsgi_temp_path " + d +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         d +
         "/scgi;\n"
         "  map $http_upgrade $connection_upgrade { default upgrade; '' close; }\n"
         "  server {\n    listen 127.0.0.1:" +
         std::to_string(listen) +
         " ssl;\n"
         "    server_name dash.test;\n"
         "    ssl_certificate " +
         d + "/cert.pem;\n    ssl_certificate_key " + d +
         "/key.pem;\n"
         "    location / {\n"
         "      proxy_pass http://127.0.0.1:" +
         p +
         ";\n"
         "      proxy_http_version 1.1;\n"
         "      proxy_set_header Host $http_host;\n"
         "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
         "      proxy_set_header X-Forwarded-Proto $scheme;\n"
         "      proxy_set_header Upgrade $http_upgrade;\n"
         "      proxy_set_header Connection $connection_upgrade;\n"
         "      proxy_read_timeout 1h;\n"
         "      proxy_buffering off;\n"
         "    }\n  }\n}\n";
}

// Fixture for the chain from a TLS client through nginx and veyra to a fake daemon. SetUp builds
// it from the far end: certificate, scripted daemon, veyra, then nginx, whose configuration names
// veyra's port.
class ReverseProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginxPath_ = findProgram("nginx");
    std::string openssl = findProgram("openssl");
    if (nginxPath_.empty() || openssl.empty()) {
      GTEST_SKIP() << "nginx or openssl is not installed (Debian: apt-get install nginx openssl; "
                      "scripts/install-deps does it): the reverse-proxy test does not run";
    }
    ProcessOptions certOptions;
    // The certificate is valid for one day and names dash.test as a subjectAltName, which is what
    // the client's host name check looks at. -nodes leaves the key unencrypted, so nginx can load
    // it without a passphrase.
    certOptions.argv = {openssl,
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "1",
                        "-subj",
                        "/CN=dash.test",
                        "-addext",
                        "subjectAltName=DNS:dash.test",
                        "-keyout",
                        tls_.Join("key.pem"),
                        "-out",
                        tls_.Join("cert.pem")};
    auto cert = testsupport::Run(certOptions);
    ASSERT_EQ(cert.status, 0) << cert.err;
    // siteConfig takes a single directory for everything, so nginx gets its own copies; the client
    // loads the certificate from tls_.
    std::filesystem::copy_file(tls_.Join("key.pem"), nginxDir_.Join("key.pem"));
    std::filesystem::copy_file(tls_.Join("cert.pem"), nginxDir_.Join("cert.pem"));

    WriteFile(veyra_.dir.Join("token"), std::string(kToken) + "\n");
    // Installed before veyra starts, so its first health check is answered.
    veyra_.daemon->SetFallback([](const std::string& line) {
      std::string op = OperationOf(line);
      if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
      if (op == "stats") {
        return FakeDaemon::Reply(R"({"success":true,"data":)" +
                                 std::string(VeyraWithFakeDaemon::kStats) + "}");
      }
      // Every poll finds the same change, so that a socket that has just
      // connected sees one.
      if (op == "get_mutations") {
        return FakeDaemon::Reply(R"({"success":true,"data":[)" + std::string(kEvent) + "]}");
      }
      return FakeDaemon::Reply(R"({"success":true,"data":[]})");
    });
    ASSERT_TRUE(veyra_.Start({"-host", "127.0.0.1", "-trust-proxy", "127.0.0.1", "-allow-host",
                              "dash.test", "-token-file", veyra_.dir.Join("token")}));

    port_ = FreePort();
    WriteFile(nginxDir_.Join("nginx.conf"), siteConfig(nginxDir_, port_, veyra_.port));
    ProcessOptions nginxOptions;
    // -e names the error log on the command line, so problems met before the configuration is read
    // also land in the file that the failure message below prints.
    nginxOptions.argv = {nginxPath_,
                         "-p",
                         nginxDir_.path(),
                         "-c",
                         nginxDir_.Join("nginx.conf"),
                         "-e",
                         nginxDir_.Join("error.log")};
    nginx_ = Process::Spawn(nginxOptions);
    ASSERT_TRUE(WaitForListening(port_, std::chrono::seconds(10)))
        << nginx_->Stderr() << ReadFile(nginxDir_.Join("error.log"));

    // A self-signed certificate is its own issuer, so loading it as a trusted authority lets
    // verification succeed without turning checks off.
    ctx_.load_verify_file(tls_.Join("cert.pem"));
    ctx_.set_verify_mode(ssl::verify_peer);
  }

  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when nginx may not have been started.
    if (nginx_) nginx_->Stop();
  }

  // The port is not the default for https, so it belongs in both the Host and Origin headers.
  std::string host() const { return "dash.test:" + std::to_string(port_); }

  // A TLS connection to nginx that checks its certificate for dash.test.
  void connect(beast::ssl_stream<beast::tcp_stream>& stream) {
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(20));
    // dash.test need not resolve: the connection goes to the loopback address, and the name is
    // used for SNI, the certificate check and the HTTP headers.
    beast::get_lowest_layer(stream).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port_)));
    ASSERT_TRUE(SSL_set_tlsext_host_name(stream.native_handle(), "dash.test"));
    // The callback has to be in place before the handshake, which is where the certificate is
    // checked; a mismatch makes the handshake throw.
    stream.set_verify_callback(ssl::host_name_verification("dash.test"));
    stream.handshake(ssl::stream_base::client);
  }

  // Opens a new TLS connection for each request, so the cookie passed in is the sole link between
  // requests. An empty cookie sends no Cookie header.
  http::response<http::string_body> get(std::string_view target, std::string cookie = "") {
    beast::ssl_stream<beast::tcp_stream> stream(io_, ctx_);
    connect(stream);
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host());
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  }

  asio::io_context io_;
  ssl::context ctx_{ssl::context::tls_client};
  TempDir tls_, nginxDir_;
  VeyraWithFakeDaemon veyra_;
  std::string nginxPath_;
  std::unique_ptr<Process> nginx_;
  int port_ = 0;
};

TEST_F(ReverseProxyTest, PageApiAndWebSocketThroughTlsWithASecureCookie) {
  // The token in the query is exchanged for a cookie, and the redirect to "/" takes the token out
  // of the address.
  auto signIn = get("/?token=" + std::string(kToken));
  EXPECT_EQ(signIn.result(), http::status::see_other);
  EXPECT_EQ(signIn[http::field::location], "/");
  std::string setCookie(signIn[http::field::set_cookie]);
  EXPECT_THAT(setCookie, HasSubstr("; HttpOnly; SameSite=Strict; Secure"));
  // A Cookie header carries just the name and value, so the attributes are cut off at the first
  // semicolon: "a=b; HttpOnly" gives "a=b".
  std::string cookie = setCookie.substr(0, setCookie.find(';'));

  auto page = get("/", cookie);
  EXPECT_EQ(page.result(), http::status::ok);
  EXPECT_THAT(page.body(), HasSubstr("<!DOCTYPE html>"));
  auto stats = get("/api/stats", cookie);
  EXPECT_EQ(stats.result(), http::status::ok);
  EXPECT_EQ(stats.body(), std::string(VeyraWithFakeDaemon::kStats) + "\n");
  EXPECT_EQ(get("/api/stats").result(), http::status::unauthorized);

  // The attempt without a cookie comes first. It must not count as a client, which the total of 1
  // at the end of the test confirms.
  for (bool withCookie : {false, true}) {
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io_, ctx_);
    // The layers are opened from the inside out: TCP and TLS here, then the WebSocket handshake on
    // top.
    connect(ws.next_layer());
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      // The Origin names the address the browser would see, with https, although nginx talks plain
      // HTTP to veyra.
      req.set(http::field::origin, "https://" + host());
      if (withCookie) req.set(http::field::cookie, cookie);
    }));
    websocket::response_type res;
    beast::error_code ec;
    // This overload also stores the HTTP response, so the status of a refused handshake can be
    // checked.
    ws.handshake(res, host(), "/ws", ec);
    if (!withCookie) {
      EXPECT_TRUE(ec);
      EXPECT_EQ(res.result(), http::status::unauthorized);
      continue;
    }
    ASSERT_FALSE(ec) << ec.message() << " " << res.result_int();
    // A change the poller found comes through the proxy.
    beast::flat_buffer message;
    // The daemon reports the same event at each poll, so this read does not depend on connecting
    // before a particular change.
    ws.read(message, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(beast::buffers_to_string(message.data()), kEvent);
  }
  EXPECT_THAT(veyra_.veyra->Stdout(), HasSubstr("WebSocket client connected (total: 1)"));
}

}  // namespace
}  // namespace vorlo::testsupport
