/*
 * Checks how command-line arguments turn into options, a request for help or a complaint. The
 * tests hand ParseOptions a program name and a list of arguments and compare the result with
 * tables of cases: accepted lines are judged by the parsed fields, refused ones by exit status and
 * exact message. One copy of the usage text serves the direct check, the help test and the
 * rejections, so a changed option description shows up in all three.
 */
#include "veyra/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorlo::veyra {
namespace {

// Compared byte for byte, tabs and the program name "./veyra" included, so a test that expects
// this text has to pass that same name to the parser. Tests that look only at fields may pass
// another.
constexpr std::string_view kUsage =
    "Usage of ./veyra:\n"
    "  -allow-host value\n"
    "    \tHost name the dashboard is also reached by, such as a proxy's (repeatable)\n"
    "  -db string\n"
    "    \tPath to vorlo database (optional, will auto-detect)\n"
    "  -host string\n"
    "    \tHost to bind to (default \"localhost\")\n"
    "  -port int\n"
    "    \tPort for web server (default 8080)\n"
    "  -projects folder\n"
    "    \tServe the vorlo workspace in folder, or every one up to 3 levels below it "
    "(repeatable)\n"
    "  -reconnect\n"
    "    \tReconnect to the daemon every 5s after it stops or restarts\n"
    "  -socket string\n"
    "    \tPath to daemon socket (optional, will auto-detect)\n"
    "  -token-file string\n"
    "    \tFile holding the access token (else VEYRA_TOKEN, else a new one each start)\n"
    "  -trust-proxy string\n"
    "    \tIP address of a reverse proxy whose X-Forwarded-For and -Proto are believed\n";

TEST(Options, UsageText) { EXPECT_EQ(Usage("./veyra"), kUsage); }

// Expected result of one accepted command line. The defaults repeat what the parser gives for no
// arguments, so a row lists only the leading fields up to the last one it changes: {{"-port",
// "9000"}, 9000} still demands host "localhost" and an empty db and socket.
struct Accepted {
  std::vector<std::string> args;
  int64_t port = 8080;
  std::string host = "localhost", db = "", socket = "";
};

TEST(Options, Accepted) {
  // The prefix picks the base of a number: 0x1F is 16 + 15 = 31, 0o17 and plain 017 are both octal
  // 8 + 7 = 15, and 0b101 is 5. An underscore between digits is dropped. -1 is accepted because
  // parsing checks the syntax and the 64-bit range, not whether the number can serve as a port.
  const Accepted cases[] = {
      {{}},
      {{"-port", "9000"}, 9000},
      {{"--port=9000"}, 9000},
      {{"-port=0x1F"}, 31},
      {{"-port", "0o17"}, 15},
      {{"-port", "0b101"}, 5},
      {{"-port", "017"}, 15},
      {{"-port", "1_000"}, 1000},
      {{"-port", "-1"}, -1},
      {{"-port", "+7"}, 7},
      {{"-host", ""}, 8080, ""},
      {{"-host="}, 8080, ""},
      {{"--host", "::1", "-db", "a=b.db"}, 8080, "::1", "a=b.db"},
      {{"-db", "-socket"}, 8080, "localhost", "-socket"},  // a value may start with a dash
      {{"-socket=/s", "-socket", "/t"}, 8080, "localhost", "", "/t"},
      {{"-port", "1", "extra", "-port", "2"}, 1},  // stops at a non-option
      {{"-port", "1", "--", "-port", "2"}, 1},
      {{"-", "-port", "2"}},
  };
  for (const auto& c : cases) {
    // The joined arguments are printed on failure, as nothing else would tell which row of the
    // table went wrong.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto got = ParseOptions("veyra", c.args);
    // An ASSERT ends the whole test, so rows after the first refused one are not tried; the
    // parser's own message is printed with it.
    ASSERT_EQ(got.outcome, ParsedOptions::Outcome::Run) << joined << got.message;
    EXPECT_EQ(got.options.port, c.port) << joined;
    EXPECT_EQ(got.options.host, c.host) << joined;
    EXPECT_EQ(got.options.db, c.db) << joined;
    EXPECT_EQ(got.options.socket, c.socket) << joined;
  }
}

// -projects gathers every folder given; -reconnect is a switch that takes a
// value only after "=", so the argument after it is no value of its.
TEST(Options, ProjectsAndReconnect) {
  // The port comes last with a default so that rows about other options can leave it out. Where it
  // is set, it proves that parsing went on: in "-reconnect -port 2" the 2 shows that "-port" was
  // not swallowed as the switch's value. In the last row it stays 8080, because "false" ended the
  // options before "-port" was seen.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> projects;
    bool reconnect;
    int64_t port = 8080;
  } cases[] = {
      {{}, {}, false},
      {{"-projects", "/a"}, {"/a"}, false},
      {{"-projects", "/a", "--projects=/b", "-port", "1"}, {"/a", "/b"}, false, 1},
      {{"-reconnect"}, {}, true},
      {{"-reconnect", "-port", "2"}, {}, true, 2},
      {{"-reconnect=false"}, {}, false},
      {{"-reconnect=1", "-reconnect=F"}, {}, false},
      {{"-reconnect", "false", "-port", "2"}, {}, true},  // "false" ends the options
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto got = ParseOptions("veyra", c.args);
    ASSERT_EQ(got.outcome, ParsedOptions::Outcome::Run) << joined << got.message;
    // Comparing vectors checks the order too: "/a" followed by "--projects=/b" must give "/a",
    // "/b", as on the command line.
    EXPECT_EQ(got.options.projects, c.projects) << joined;
    // A repeated switch keeps its last value, so "=1" followed by "=F" ends as false.
    EXPECT_EQ(got.options.reconnect, c.reconnect) << joined;
    EXPECT_EQ(got.options.port, c.port) << joined;
  }
}

TEST(Options, AccessOptions) {
  // Square brackets around an IPv6 address are accepted and removed, so "[fe80::1]" is stored as
  // "fe80::1". The letter case of a name such as "Vm-2.lan" is kept as typed.
  struct Case {
    std::vector<std::string> args;
    std::string tokenFile;
    std::vector<std::string> allowHosts;
    std::string trustProxy;
  } cases[] = {
      {{}, "", {}, ""},
      {{"-token-file", "/run/t"}, "/run/t", {}, ""},
      {{"--token-file=t", "-port", "1"}, "t", {}, ""},
      {{"-allow-host", "dash.example", "-allow-host=Vm-2.lan"},
       "",
       {"dash.example", "Vm-2.lan"},
       ""},
      {{"-allow-host", "192.0.2.1", "-allow-host", "[fe80::1]"}, "", {"192.0.2.1", "fe80::1"}, ""},
      {{"-trust-proxy", "127.0.0.1"}, "", {}, "127.0.0.1"},
      {{"-trust-proxy=[::1]"}, "", {}, "::1"},
  };
  for (const auto& c : cases) {
    auto got = ParseOptions("veyra", c.args);
    ASSERT_EQ(got.outcome, ParsedOptions::Outcome::Run) << got.message;
    EXPECT_EQ(got.options.access.tokenFile, c.tokenFile);
    EXPECT_EQ(got.options.access.allowHosts, c.allowHosts);
    EXPECT_EQ(got.options.access.trustProxy, c.trustProxy);
  }
}

TEST(Options, HelpPrintsUsageAndSucceeds) {
  for (auto arg : {"-h", "--help", "-help", "-h=1"}) {
    // Help has to win as soon as it is met: if parsing went on, "-bogus" would make the outcome
    // Invalid with status 2. The value in "-h=1" makes no difference.
    std::vector<std::string> args{"-port", "1", arg, "-bogus"};
    auto got = ParseOptions("./veyra", args);
    EXPECT_EQ(got.outcome, ParsedOptions::Outcome::Help) << arg;
    EXPECT_EQ(got.exitStatus, 0);
    EXPECT_EQ(got.message, kUsage);
  }
}

TEST(Options, Rejected) {
  // A complaint names the option with one dash however it was typed, but bad syntax is quoted as
  // it came, as in "---port=1". "08" fails because a leading 0 means octal, which has no digit 8.
  // 9223372036854775808 is 2^63, one more than int64_t holds, and gets the range message instead
  // of the parse error.
  const std::pair<std::vector<std::string>, std::string_view> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--verbose=1"}, "flag provided but not defined: -verbose"},
      {{"-Port", "1"}, "flag provided but not defined: -Port"},
      {{"-port", "abc"}, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=8080x"}, "invalid value \"8080x\" for flag -port: parse error"},
      {{"-port", ""}, "invalid value \"\" for flag -port: parse error"},
      {{"-port", "1.5"}, "invalid value \"1.5\" for flag -port: parse error"},
      {{"-port", "0x"}, "invalid value \"0x\" for flag -port: parse error"},
      {{"-port", "08"}, "invalid value \"08\" for flag -port: parse error"},
      {{"-port", "1__0"}, "invalid value \"1__0\" for flag -port: parse error"},
      {{"-port", "_1"}, "invalid value \"_1\" for flag -port: parse error"},
      {{"-port", "1_"}, "invalid value \"1_\" for flag -port: parse error"},
      {{"-port", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -port: value out of range"},
      {{"-port", "a\"b"}, "invalid value \"a\\\"b\" for flag -port: parse error"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"-db", "x", "--socket"}, "flag needs an argument: -socket"},
      {{"---port=1"}, "bad flag syntax: ---port=1"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-projects"}, "flag needs an argument: -projects"},
      {{"-reconnect=yes"}, "invalid boolean value \"yes\" for -reconnect: parse error"},
      {{"-token"}, "flag provided but not defined: -token"},
      {{"-token-file"}, "flag needs an argument: -token-file"},
      {{"-allow-host", "https://dash.example"},
       "invalid value \"https://dash.example\" for flag -allow-host: not a host name (give no "
       "scheme or port)"},
      {{"-allow-host", "dash.example:8443"},
       "invalid value \"dash.example:8443\" for flag -allow-host: not a host name (give no "
       "scheme or port)"},
      {{"-allow-host="},
       "invalid value \"\" for flag -allow-host: not a host name (give no scheme or port)"},
      {{"-trust-proxy", "proxy.lan"},
       "invalid value \"proxy.lan\" for flag -trust-proxy: not an IP address"},
      {{"-trust-proxy", "10.0.0.0/8"},
       "invalid value \"10.0.0.0/8\" for flag -trust-proxy: not an IP address"},
  };
  for (const auto& [args, complaint] : cases) {
    auto got = ParseOptions("./veyra", args);
    EXPECT_EQ(got.outcome, ParsedOptions::Outcome::Invalid) << complaint;
    EXPECT_EQ(got.exitStatus, 2);
    // The full message is the complaint, one newline and the usage text, so extra output before,
    // between or after them fails the test.
    EXPECT_EQ(got.message, std::string(complaint) + "\n" + std::string(kUsage));
  }
}

TEST(Options, LimitsOfInt64) {
  // The lowest value needs its own check: its magnitude, 2^63, does not fit a positive int64_t, so
  // code that read the digits as one and negated them afterwards would refuse it.
  std::vector<std::string> args{"-port", "-9223372036854775808"};
  EXPECT_EQ(ParseOptions("v", args).options.port, INT64_MIN);
  // Hexadecimal reaches the same upper limit: a 7 followed by fifteen f digits is 2^63 - 1.
  args = {"-port", "0x7fffffffffffffff"};
  EXPECT_EQ(ParseOptions("v", args).options.port, INT64_MAX);
}

}  // namespace
}  // namespace vorlo::veyra
