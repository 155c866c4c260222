// Start-up's choice of gate, token and host names for each way of running.
#include "veyra/access_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vorlo::veyra {
namespace {

using ::testing::HasSubstr;
using ::testing::IsSupersetOf;

// The fixed port 8080 reappears in the cookie name and the open addresses that the tests below
// expect.
Options options(std::string host, AccessOptions access = {}) {
  Options o;
  o.host = std::move(host);
  o.port = 8080;
  o.access = std::move(access);
  return o;
}

// A loopback host with no token, proxy or token file must give a setup whose `shared` part is
// empty. The second argument stands for the value of VEYRA_TOKEN, with nullptr for unset.
TEST(AccessSetupTest, LoopbackAloneIsNotShared) {
  for (std::string host : {"localhost", "127.0.0.1", "::1"}) {
    auto setup = SetUpAccess(options(host), nullptr);
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->shared) << host;
    EXPECT_TRUE(setup->hostNames.empty());
    // An empty VEYRA_TOKEN is no token.
    EXPECT_FALSE(SetUpAccess(options(host), "")->shared) << host;
  }
  // Allowing a further host name adds it to the accepted names but does not by itself turn sharing
  // on.
  auto allowed = SetUpAccess(options("localhost", {.allowHosts = {"dash.example"}}), nullptr);
  ASSERT_TRUE(allowed);
  EXPECT_FALSE(allowed->shared);
  EXPECT_EQ(allowed->hostNames, std::vector<std::string>{"dash.example"});
}

// On loopback, a token from the environment, a token file or a proxy is each enough to turn
// sharing on; other hosts are shared even with nothing given. A file wins over the environment,
// and its trailing newline is not part of the token. With no source, a new token is made.
TEST(AccessSetupTest, WhereTheTokenComesFrom) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.Join("token"), "from-the-file\n");
  struct Case {
    std::string name;
    Options opts;
    const char* env;
    std::string token;  // empty: a new one
  } cases[] = {
      {"loopback with VEYRA_TOKEN", options("localhost"), "from-env", "from-env"},
      {"loopback behind a proxy", options("127.0.0.1", {.trustProxy = "127.0.0.1"}), nullptr, ""},
      {"loopback with a file", options("localhost", {.tokenFile = dir.Join("token")}), nullptr,
       "from-the-file"},
      {"every interface", options(""), nullptr, ""},
      {"every interface, env", options("0.0.0.0"), "from-env", "from-env"},
      {"file over env", options("0.0.0.0", {.tokenFile = dir.Join("token")}), "from-env",
       "from-the-file"},
  };
  for (const auto& c : cases) {
    auto setup = SetUpAccess(c.opts, c.env);
    ASSERT_TRUE(setup) << c.name << ": " << setup.error().message();
    // Must be an ASSERT, since the next line dereferences `shared`.
    ASSERT_TRUE(setup->shared) << c.name;
    const AccessGate& gate = setup->shared->gate;
    if (c.token.empty()) {
      EXPECT_EQ(gate.token.size(), 48u) << c.name;
    } else {
      EXPECT_EQ(gate.token, c.token) << c.name;
    }
    // The session value is 48 characters long wherever the token came from, and it must differ
    // from the token, so the two cannot be swapped for one another.
    EXPECT_EQ(gate.session.size(), 48u) << c.name;
    EXPECT_NE(gate.session, gate.token) << c.name;
    EXPECT_EQ(gate.cookieName, "veyra_session_8080");
    EXPECT_EQ(gate.trustedProxy.has_value(), !c.opts.access.trustProxy.empty()) << c.name;
  }
}

// With an empty host, the accepted names are the machine's own plus the allowed ones, and the
// address to open is built from one of the machine's names.
TEST(AccessSetupTest, OffLoopbackTheMachinesNamesAreAccepted) {
  auto machine = MachineNames();
  ASSERT_FALSE(machine.empty());
  EXPECT_THAT(machine, ::testing::Contains("127.0.0.1"));
  auto setup = SetUpAccess(options("", {.allowHosts = {"dash.example"}}), nullptr);
  ASSERT_TRUE(setup && setup->shared);
  EXPECT_THAT(setup->hostNames, IsSupersetOf(machine));
  EXPECT_THAT(setup->hostNames, ::testing::Contains("dash.example"));
  // Every interface is no address to open: the machine's name is.
  const std::string& open = setup->shared->openAddress;
  ASSERT_TRUE(open.ends_with(":8080")) << open;
  // ":8080" is five characters, so cutting five leaves the bare name.
  EXPECT_THAT(machine, ::testing::Contains(open.substr(0, open.size() - 5)));
  // A specific host that is not loopback is used in the address as given.
  auto named = SetUpAccess(options("dash.example"), nullptr);
  ASSERT_TRUE(named && named->shared);
  EXPECT_EQ(named->shared->openAddress, "dash.example:8080");
}

TEST(AccessSetupTest, BadTokensStopTheStart) {
  testsupport::TempDir dir;
  // A file holding just a newline counts as empty once the line end is dropped.
  testsupport::WriteFile(dir.Join("empty"), "\n");
  testsupport::WriteFile(dir.Join("spaced"), "two words\n");
  struct Case {
    AccessOptions access;
    const char* env;
    std::string complaint;
  } cases[] = {
      {{.tokenFile = dir.Join("missing")},
       nullptr,
       "cannot read the token file " + dir.Join("missing") + ": No such file or directory"},
      {{.tokenFile = dir.Join("empty")},
       nullptr,
       "the token file " + dir.Join("empty") + " is empty"},
      {{.tokenFile = dir.Join("spaced")},
       nullptr,
       "the token must be printable ASCII without spaces"},
      {{}, "t\xc3\xa9", "the token must be printable ASCII without spaces"},
  };
  // A token that is present but unusable must be an error, not a reason to fall back to a new one.
  // The messages are compared whole, so the file path and the system's error text are part of what
  // is fixed here. The last case is a non-ASCII letter in UTF-8, given through the environment.
  for (const auto& c : cases) {
    auto setup = SetUpAccess(options("0.0.0.0", c.access), c.env);
    ASSERT_FALSE(setup) << c.complaint;
    EXPECT_EQ(setup.error().message(), c.complaint);
  }
}

TEST(AccessSetupTest, TheBannerLinkCarriesTheTokenEscaped) {
  SharedAccess shared;
  // Left as they are, "&" would end the query value early; "=" and "/" are expected in escaped
  // form too.
  shared.gate.token = "a&b=c/d";
  shared.openAddress = "vm.lan:9000";
  EXPECT_EQ(TokenBannerLine(shared),
            "🔑 Shared with a token: open http://vm.lan:9000/?token=a%26b%3Dc%2Fd\n");
}

}  // namespace
}  // namespace vorlo::veyra
