/*
 * Runs one table of Host values through CheckHost under four set-ups and compares each verdict
 * with the table's column for that set-up. CheckHost gets a listen address paired with a list of
 * further accepted names, then the Host value, so the tests differ only in that pair. A last test
 * puts IsLoopbackHost through its own table. No state is carried between checks, so rows and tests
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "veyra/http/host_check.hpp"

namespace vorlo::veyra {
namespace {

constexpr auto A = HostCheck::kAllowed;
constexpr auto F = HostCheck::kForbidden;
constexpr auto M = HostCheck::kMalformed;

// What start-up adds off loopback: the machine's names and addresses.
const std::vector<std::string> kMachine = {"vm", "vm.lan.example", "192.0.2.7", "fe80::7"};

// One Host value with its verdict per set-up. For "dash.example:8080" these are F, A, A, F:
// refused on plain loopback, accepted once allowed, accepted as the listen name, and refused on
// every interface because kMachine lacks it.
struct Case {
  std::string host;
  HostCheck loopback;  // listening on loopback
  HostCheck allowed;   // on loopback, "dash.example" allowed (behind a proxy)
  HostCheck named;     // listening on "dash.example", with the machine's names
  HostCheck every;     // listening on every interface, with the machine's names
};

// Malformed rows read M in all four columns, since bad syntax is refused whatever the set-up.
// Names match without regard to case and IPv6 by value, so "[0:0::1]:80" passes as ::1. "127.1" is
// well formed but is not taken as a loopback address, hence F.
const Case kCases[] = {
    {"localhost", A, A, A, A},
    {"localhost:8080", A, A, A, A},
    {"LocalHost:1", A, A, A, A},
    {"localhost:", A, A, A, A},
    {"127.0.0.1", A, A, A, A},
    {"127.0.0.1:8080", A, A, A, A},
    {"127.255.3.4:9", A, A, A, A},
    {"[::1]", A, A, A, A},
    {"[::1]:8080", A, A, A, A},
    {"[0:0::1]:80", A, A, A, A},
    {"dash.example:8080", F, A, A, F},
    {"DASH.example", F, A, A, F},
    {"vm", F, F, A, A},
    {"VM.lan.example:80", F, F, A, A},
    {"192.0.2.7:8080", F, F, A, A},
    {"[fe80::7]", F, F, A, A},
    {"[fe80:0::7]:1", F, F, A, A},
    // IP literals that are no address of this machine: a rebound name
    // cannot hide behind them.
    {"10.0.0.5:8080", F, F, F, F},
    {"192.168.1.2", F, F, F, F},
    {"[fe80::1]:8080", F, F, F, F},
    {"[::ffff:127.0.0.1]", F, F, F, F},
    {"[::ffff:192.0.2.7]", F, F, F, F},
    {"0.0.0.0", F, F, F, F},
    {"vm.evil.example", F, F, F, F},
    {"evil.example", F, F, F, F},
    {"localhost.evil.example", F, F, F, F},
    {"127.0.0.1.evil.example", F, F, F, F},
    {"localhost.", F, F, F, F},
    {"0x7f.0.0.1", F, F, F, F},
    {"127.1", F, F, F, F},
    {"", M, M, M, M},
    {":8080", M, M, M, M},
    {"::1", M, M, M, M},
    {"::1:8080", M, M, M, M},
    {"[::1", M, M, M, M},
    {"[::1]x", M, M, M, M},
    {"[::1]:80a", M, M, M, M},
    {"[not-an-ip]", M, M, M, M},
    {"localhost:80a", M, M, M, M},
    {"local host", M, M, M, M},
    {"localhost/x", M, M, M, M},
    {"user@localhost", M, M, M, M},
    {"localhost\r\nX: y", M, M, M, M},
};

TEST(HostCheckTest, LoopbackListenerAcceptsLoopbackNamesAndTheAllowedOnes) {
  for (std::string listen : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) {
    for (const auto& c : kCases) {
      EXPECT_EQ(CheckHost({listen, {}}, c.host), c.loopback)
          << "listen " << listen << " " << c.host;
      // The added name may change only the two dash.example rows; the other verdicts equal the
      // loopback column.
      EXPECT_EQ(CheckHost({listen, {"dash.example"}}, c.host), c.allowed)
          << "listen " << listen << " " << c.host;
    }
  }
}

TEST(HostCheckTest, OtherListenerAcceptsItsOwnNameAndTheMachines) {
  for (const auto& c : kCases) {
    // kMachine does not hold "dash.example", so those rows pass through the listen name alone.
    EXPECT_EQ(CheckHost({"dash.example", kMachine}, c.host), c.named) << c.host;
  }
}

TEST(HostCheckTest, EveryInterfaceAcceptsTheMachinesNamesOnly) {
  for (std::string listen : {"", "0.0.0.0"}) {
    for (const auto& c : kCases) {
      EXPECT_EQ(CheckHost({listen, kMachine}, c.host), c.every)
          << "listen " << listen << " " << c.host;
    }
  }
}

// A bare "::1" counts as loopback here, though CheckHost calls it malformed as a Host value.
TEST(HostCheckTest, LoopbackHostsAreTold) {
  struct {
    std::string host;
    bool loopback;
  } cases[] = {{"localhost", true}, {"LOCALHOST", true}, {"127.0.0.1", true},
               {"127.9.9.9", true}, {"::1", true},       {"[::1]", true},
               {"", false},         {"0.0.0.0", false},  {"::", false},
               {"10.0.0.1", false}, {"vm", false},       {"localhost.", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace vorlo::veyra
