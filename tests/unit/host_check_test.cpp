/*
 * Checks CheckHost, which judges a Host header against the address the server listens on and
 * answers allowed, forbidden or malformed. One table serves three tests: a loopback listener, a
 * listener with its own name, and one on every interface. Malformed hosts are malformed for each
 * listener; only the allowed and forbidden verdicts depend on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "veyra/http/host_check.hpp"

namespace vorlo::veyra {
namespace {

constexpr auto A = HostCheck::kAllowed;
constexpr auto F = HostCheck::kForbidden;
constexpr auto M = HostCheck::kMalformed;

struct Case {
  std::string host;
  HostCheck loopback;  // listening on "localhost"
  HostCheck other;     // listening on "dash.example" (or every interface, see below)
};

const Case kCases[] = {
    {"localhost", A, A},
    {"localhost:8080", A, A},
    {"LocalHost:1", A, A},
    {"localhost:", A, A},
    {"127.0.0.1", A, A},
    {"127.0.0.1:8080", A, A},
    {"127.255.3.4:9", A, A},
    {"[::1]", A, A},
    {"[::1]:8080", A, A},
    {"[0:0::1]:80", A, A},
    {"10.0.0.5:8080", F, A},
    {"192.168.1.2", F, A},
    {"[fe80::1]:8080", F, A},
    {"[::ffff:127.0.0.1]", F, A},
    {"dash.example:8080", F, A},
    {"DASH.example", F, A},
    {"evil.example", F, F},
    {"localhost.evil.example", F, F},
    {"127.0.0.1.evil.example", F, F},
    {"localhost.", F, F},
    {"0x7f.0.0.1", F, F},
    {"127.1", F, F},
    {"", M, M},
    {":8080", M, M},
    {"::1", M, M},
    {"::1:8080", M, M},
    {"[::1", M, M},
    {"[::1]x", M, M},
    {"[::1]:80a", M, M},
    {"[not-an-ip]", M, M},
    {"localhost:80a", M, M},
    {"local host", M, M},
    {"localhost/x", M, M},
    {"user@localhost", M, M},
    {"localhost\r\nX: y", M, M},
};

TEST(HostCheckTest, LoopbackListenerAcceptsOnlyLoopbackNames) {
  for (std::string_view listen : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    for (const auto& c : kCases) {
      EXPECT_EQ(CheckHost(listen, c.host), c.loopback) << "listen " << listen << " host " << c.host;
    }
  }
}

TEST(HostCheckTest, OtherListenerAcceptsIpLiteralsLocalhostAndItsOwnName) {
  for (const auto& c : kCases) {
    EXPECT_EQ(CheckHost("dash.example", c.host), c.other) << c.host;
  }
}

TEST(HostCheckTest, EveryInterfaceAcceptsIpLiteralsAndLocalhost) {
  for (const auto& c : kCases) {
    // Such a listener has no name of its own, so the two dash.example rows turn from allowed to
    // forbidden; the other rows keep their verdict.
    HostCheck want = c.host.starts_with("dash.") || c.host.starts_with("DASH.") ? F : c.other;
    EXPECT_EQ(CheckHost("", c.host), want) << c.host;
    EXPECT_EQ(CheckHost("0.0.0.0", c.host), want) << c.host;
  }
}

}  // namespace
}  // namespace vorlo::veyra
