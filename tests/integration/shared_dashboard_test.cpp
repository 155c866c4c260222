// veyra shared beyond loopback, as a client on the network sees it: which
// requests get through for each listen address, Host and credential; the
// token turned into a cookie; /ws closed without one; the wrong-token
// limit; and the token nowhere but in the banner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/raw_client.hpp"
#include "veyra/access_setup.hpp"

namespace vorlo::testsupport {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The token shown to the server in every shared start here. Tests search responses and console
// output for this exact text to prove that it does not leak.
constexpr std::string_view kToken = "team-token-5b1f0c9e77d2";
// Whole header lines, each ended by CRLF, so the block fits the `extra` argument of request(). The
// blank line that closes the head is not part of it.
constexpr std::string_view kUpgrade =
    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

// `extra` must be empty or whole header lines that each end in CRLF, because the last CRLF added
// here is the blank line that ends the head. `host` goes in as given, so a caller that wants a
// port in the Host header adds it, as in "localhost:8080".
std::string request(std::string_view target, std::string_view host, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n" +
         std::string(extra) + "\r\n";
}

// One request on a fresh connection; its whole response ("" when none).
std::string roundTrip(int port, const std::string& raw, const char* source = nullptr) {
  RawConn c(port, std::chrono::seconds(10), source);
  // These checks record a failure but do not stop the test. The caller then goes on with whatever
  // was read, or with "".
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c.Send(raw));
  return c.ReadResponse().value_or("");
}

size_t occurrences(std::string_view text, std::string_view what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "name=value" of the response's Set-Cookie.
std::string cookieOf(std::string_view response) {
  std::string set = HeaderOf(response, "Set-Cookie");
  // Cuts at the first ';', so "name=v; Path=/" gives "name=v". With no ';' find gives npos and the
  // whole value stays.
  return set.substr(0, set.find(';'));
}

// Start hides the base's Start and adds the token file, so a plain Start is always a shared one.
// To start without a token, a test must call VeyraWithFakeDaemon::Start by its full name.
struct Shared : VeyraWithFakeDaemon {
  bool Start(std::vector<std::string> args) {
    // The file ends in a newline but the tests sign in with the bare kToken, so this also checks
    // that the newline does not become part of the token.
    WriteFile(dir.Join("token"), std::string(kToken) + "\n");
    args.insert(args.end(), {"-token-file", dir.Join("token")});
    return VeyraWithFakeDaemon::Start(std::move(args));
  }
  // Both streams together, so that a token printed on either one is counted.
  std::string console() const { return veyra->Stdout() + veyra->Stderr(); }
};

TEST(SharedDashboardTest, ListenAddressHostAndCredentialGiveTheStatus) {
  const std::string machine = veyra::MachineNames().front();
  struct Listen {
    std::string host;
    bool shared;                        // started with a token
    std::map<std::string, bool> hosts;  // Host name → accepted
  } listens[] = {
      {"localhost",
       false,
       {{"localhost", true}, {"127.0.0.1", true}, {machine, false}, {"evil.example", false}}},
      {"localhost",
       true,
       {{"localhost", true},
        {"127.0.0.1", true},
        {"dash.example", true},
        {machine, false},
        {"evil.example", false}}},
      {"",
       true,
       {{"localhost", true},
        {"127.0.0.1", true},
        {machine, true},
        {"dash.example", true},
        {"192.0.2.10", false},
        {"evil.example", false}}},
      {"0.0.0.0",
       true,
       {{"127.0.0.1", true}, {machine, true}, {"192.0.2.10", false}, {"evil.example", false}}},
  };
  // Each row gets its own server, so wrong tokens counted in one row do not carry over to the
  // next.
  for (const auto& listen : listens) {
    Shared v;
    std::vector<std::string> args = {"-host", listen.host, "-allow-host", "dash.example"};
    ASSERT_TRUE(listen.shared ? v.Start(args) : v.VeyraWithFakeDaemon::Start(args));
    const std::string port = ":" + std::to_string(v.port);
    std::string cookie =
        cookieOf(roundTrip(v.port, request("/?token=" + std::string(kToken), "127.0.0.1" + port)));
    EXPECT_EQ(cookie.empty(), !listen.shared) << listen.host;

    std::map<std::string, std::string> credentials = {
        {"none", ""},
        {"query", "?token=" + std::string(kToken)},
        {"cookie", "Cookie: " + cookie + "\r\n"},
        {"bearer", "Authorization: Bearer " + std::string(kToken) + "\r\n"},
        {"wrong", "?token=guess"},
    };
    for (const auto& [hostName, accepted] : listen.hosts) {
      for (const auto& [credential, extra] : credentials) {
        for (std::string path : {"/", "/api/stats", "/ws"}) {
          // Few wrong tokens, so that the limit stays out of this table.
          if (credential == "wrong" && path != "/") continue;
          // A credential that starts with '?' is appended to the path; the others are header lines
          // and go into the head. So "query" on /ws asks for "/ws?token=..." and still carries the
          // upgrade headers.
          bool inQuery = extra.starts_with('?');
          std::string head = inQuery ? "" : extra;
          if (path == "/ws") head += kUpgrade;
          std::string res =
              roundTrip(v.port, request(path + (inQuery ? extra : ""), hostName + port, head));
          // The order of the cases is the rule under test. A refused Host gives 403 even with the
          // right token, and a server without a token ignores credentials, so "wrong" still gets
          // 200 there. A right token in the query gives 303 on every path, /ws included.
          int want = path == "/ws" ? 101 : 200;
          if (!accepted) {
            want = 403;
          } else if (listen.shared && (credential == "none" || credential == "wrong")) {
            want = 401;
          } else if (listen.shared && credential == "query") {
            want = 303;
          }
          EXPECT_EQ(StatusOf(res), want) << "listen '" << listen.host << "' Host " << hostName
                                         << " " << credential << " " << path;
          // The search covers the headers too, so neither the Location nor the cookie of a 303 may
          // contain the token itself.
          EXPECT_THAT(res, Not(HasSubstr(kToken))) << hostName << " " << credential << " " << path;
        }
      }
    }
    if (listen.shared) {
      // Printed once, in the banner; in no other line.
      EXPECT_EQ(occurrences(v.console(), kToken), 1u) << v.console();
      EXPECT_THAT(v.veyra->Stdout(),
                  HasSubstr("🔑 Shared with a token: open http://" +
                            (listen.host.empty() || listen.host == "0.0.0.0" ? "" : listen.host)));
    } else {
      EXPECT_THAT(v.console(), Not(HasSubstr("🔑")));
    }
  }
}

TEST(SharedDashboardTest, TheTokenIsSwappedForACookieAndLeavesTheAddress) {
  Shared v;
  ASSERT_TRUE(v.Start({"-host", ""}));
  // The token stands between two other parameters so that its removal is tested on both sides. The
  // rest must keep its order and its escaping: "%20" must not come back as a space.
  std::string signIn = roundTrip(
      v.port, request("/?view=board&token=" + std::string(kToken) + "&q=a%20b", "localhost"));
  EXPECT_EQ(StatusOf(signIn), 303);
  EXPECT_EQ(HeaderOf(signIn, "Location"), "/?view=board&q=a%20b");
  EXPECT_EQ(HeaderOf(signIn, "Set-Cookie"),
            cookieOf(signIn) + "; Path=/; HttpOnly; SameSite=Strict");
  // Browsers do not keep cookies apart by port, so the port in the name lets two servers on one
  // host each keep their own session.
  EXPECT_THAT(cookieOf(signIn), StartsWith("veyra_session_" + std::to_string(v.port) + "="));

  // Follows the redirect as a browser would, with the Location as the target and only the cookie
  // as the credential.
  std::string page = roundTrip(v.port, request(HeaderOf(signIn, "Location"), "localhost",
                                               "Cookie: " + cookieOf(signIn) + "\r\n"));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_THAT(BodyOf(page), HasSubstr("<!DOCTYPE html>"));
  EXPECT_THAT(page, Not(HasSubstr(kToken)));

  // Without the cookie: the short page that says how to get in.
  std::string refused = roundTrip(v.port, request("/", "localhost"));
  EXPECT_EQ(StatusOf(refused), 401);
  EXPECT_THAT(BodyOf(refused), HasSubstr("/?token="));
}

TEST(SharedDashboardTest, WebSocketWithoutTheCookieIsRefusedBeforeTheUpgrade) {
  Shared v;
  ASSERT_TRUE(v.Start({"-host", "0.0.0.0"}));
  std::string refused = roundTrip(v.port, request("/ws", "localhost", kUpgrade));
  EXPECT_EQ(StatusOf(refused), 401);
  // The refusal is an ordinary HTTP response with a body, not a WebSocket that opens and then
  // closes.
  EXPECT_THAT(BodyOf(refused), StartsWith("401 Unauthorized"));

  std::string cookie =
      cookieOf(roundTrip(v.port, request("/?token=" + std::string(kToken), "localhost")));
  // Held in a local instead of going through roundTrip, whose connection goes away on return, so
  // the socket is still there while the server's output is checked.
  RawConn ws(v.port);
  ASSERT_TRUE(
      ws.Send(request("/ws", "localhost", std::string(kUpgrade) + "Cookie: " + cookie + "\r\n")));
  auto head = ws.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(StatusOf(*head), 101);
  // Waits for the line first; counting at once could run before the server has printed it.
  ASSERT_TRUE(v.veyra->WaitForStdout("WebSocket client connected (total: 1)"));
  // The refused one never was a client.
  EXPECT_EQ(occurrences(v.veyra->Stdout(), "WebSocket client connected"), 1u);
  EXPECT_THAT(v.veyra->Stderr(), Not(HasSubstr("Error upgrading")));
}

TEST(SharedDashboardTest, WrongTokensBeyondTenAMinuteAre429) {
  Shared v;
  ASSERT_TRUE(v.Start({"-host", ""}));
  const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  // Ten wrong tokens are each answered with a plain 401. The eleventh comes in the query instead
  // of a header and gets 429, so both ways of giving a token share one count.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(StatusOf(roundTrip(
                  v.port, request("/api/stats", "localhost",
                                  "Authorization: Bearer guess-" + std::to_string(i) + "\r\n"))),
              401)
        << i;
  }
  std::string limited = roundTrip(v.port, request("/?token=guess-11", "localhost"));
  EXPECT_EQ(StatusOf(limited), 429);
  EXPECT_EQ(HeaderOf(limited, "Retry-After"), "60");
  // While the limit holds, even the right token is refused from that address.
  EXPECT_EQ(StatusOf(roundTrip(v.port, request("/api/stats", "localhost", bearer))), 429);
  // Another address is not held up.
  EXPECT_EQ(StatusOf(roundTrip(v.port, request("/api/stats", "localhost", bearer), "127.0.0.2")),
            200);
  ASSERT_TRUE(v.veyra->WaitForStderr("Too many wrong tokens from 127.0.0.1"));
  // Two requests were turned away by now, yet the warning is printed once.
  EXPECT_EQ(occurrences(v.veyra->Stderr(), "Too many wrong tokens"), 1u);
  EXPECT_EQ(occurrences(v.console(), kToken), 1u);
  EXPECT_THAT(v.console(), Not(HasSubstr("guess-")));
}

TEST(SharedDashboardTest, ProxyHeadersCountOnlyFromTheTrustedProxy) {
  const std::string forwarded = "X-Forwarded-Proto: https\r\nX-Forwarded-For: 198.51.100.4\r\n";
  // The same requests run with and without -trust-proxy. Only with it may the forwarded headers
  // change the cookie or the address that is counted.
  for (bool trusted : {false, true}) {
    Shared v;
    std::vector<std::string> args = {"-host", "127.0.0.1"};
    if (trusted) args.insert(args.end(), {"-trust-proxy", "127.0.0.1"});
    ASSERT_TRUE(v.Start(args));
    std::string signIn =
        roundTrip(v.port, request("/?token=" + std::string(kToken), "localhost", forwarded));
    EXPECT_EQ(HeaderOf(signIn, "Set-Cookie").ends_with("; Secure"), trusted);
    // Wrong tokens count against the client the proxy names, not the proxy.
    for (int i = 0; i < 11; ++i)
      roundTrip(v.port, request("/?token=guess", "localhost", forwarded));
    std::string after =
        roundTrip(v.port, request("/api/stats", "localhost",
                                  "Authorization: Bearer " + std::string(kToken) + "\r\n"));
    EXPECT_EQ(StatusOf(after), trusted ? 200 : 429) << trusted;
  }
}

TEST(SharedDashboardTest, AGeneratedTokenWorksAndABadTokenFileStopsTheStart) {
  // The plain fixture passes no -token-file, so the token has to be read from the banner.
  VeyraWithFakeDaemon v;
  ASSERT_TRUE(v.Start({"-host", ""}));
  std::string out = v.veyra->Stdout();
  auto at = out.find("?token=");
  ASSERT_NE(at, std::string::npos) << out;
  // "?token=" is 7 characters long, and the token runs from there to the end of the line.
  std::string token = out.substr(at + 7, out.find('\n', at) - at - 7);
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(StatusOf(roundTrip(v.port, request("/api/stats", "localhost",
                                               "Authorization: Bearer " + token + "\r\n"))),
            200);

  // This one is never started through the fixture. It lends its port, directory and daemon socket
  // to a run by hand, because the start is meant to fail and its exit status is needed.
  VeyraWithFakeDaemon bad;
  bad.port = FreePort();
  ProcessOptions o;
  o.argv = {VEYRA_BINARY,
            "-host",
            "0.0.0.0",
            "-port",
            std::to_string(bad.port),
            "-db",
            bad.dir.Join("ws/.vorlo/vorlo.db"),
            "-socket",
            bad.daemon->path(),
            "-token-file",
            bad.dir.Join("none")};
  auto run = testsupport::Run(o);
  EXPECT_EQ(run.status, 1);
  // The whole of stderr is compared, so a second message would fail the test as well.
  EXPECT_EQ(run.err, "Error: cannot read the token file " + bad.dir.Join("none") +
                         ": No such file or directory\n");
  EXPECT_THAT(run.out, Not(HasSubstr("starting on")));
}

}  // namespace
}  // namespace vorlo::testsupport
