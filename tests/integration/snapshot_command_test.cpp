// veyra snapshot and GET /api/snapshot against a real tracker daemon: the
// same bytes for the same moment, a moment before later changes rolled back
// to exactly what the API said then, -redact, and failures that leave no
// file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/time.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace vorlo {
namespace {

namespace http = boost::beast::http;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Process;
using testsupport::ProcessOptions;
using testsupport::RunResult;
using testsupport::TempDir;

// Unpacks in rounds of at most 65536 bytes until zlib reports the end of the stream. Data that is
// cut short or damaged makes inflate return something other than Z_OK, which ends the loop and
// fails the check after it.
std::string gunzip(std::string_view packed) {
  z_stream z{};
  // 15 is the largest window, and adding 16 tells zlib to expect a gzip header and trailer instead
  // of its own format.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  std::string chunk(1 << 16, '\0');
  // zlib declares the input pointer as non-const but does not write through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // avail_out is the part of the chunk left unused, so the difference is what this round
    // produced.
    out.append(chunk.data(), chunk.size() - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

// Expects the standard alphabet with no line breaks. Each character adds 6 bits, and a byte is
// taken as soon as 8 are there.
std::string unbase64(std::string_view text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // For "TQ==", T is 19 and Q is 16, so bits becomes 19 * 64 + 16 = 1232 with a count of 12. The
    // count drops to 4 and 1232 >> 4 = 77, which is 'M'. Bits already used stay above the count
    // and are masked off or shifted out.
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// The JSON a snapshot file carries.
std::string dataOf(const std::string& html) {
  const std::string open = "<script type=\"application/json\" id=\"snapshot-data\" data-packing=\"gzip\">";
  size_t at = html.find(open);
  EXPECT_NE(at, std::string::npos);
  // The helper returns a value, so it cannot use ASSERT; it leaves by hand instead of cutting at a
  // position that was not found.
  if (at == std::string::npos) return {};
  at += open.size();
  // Base64 text has no '<', so the first "</script>" after the opening tag is the end of the data.
  return gunzip(unbase64(html.substr(at, html.find("</script>", at) - at)));
}

// `key`'s value in the object `json`, as compact JSON text.
std::string member(const std::string& json, std::string_view key) {
  auto doc = json::Document::Parse(json);
  EXPECT_TRUE(doc);
  if (!doc) return {};
  auto value = (*doc)->Root()[key];
  EXPECT_FALSE(value.error()) << key;
  // Minifying drops whitespace only. Key order and number text stay, so comparing two results is
  // still strict about content. The text is built while `doc` still owns the parsed value.
  return simdjson::minify(value.value_unsafe());
}

class SnapshotCommand : public testing::Test {
 protected:
  // Every process runs in the temporary directory, which is why relative names such as "x.html"
  // end up where files() looks.
  ProcessOptions in(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    options.cwd = dir.path();
    return options;
  }

  // Gives the first line of the output, which for "create" is the new issue's id. The program name
  // is put in front, so args[1] is the subcommand.
  std::string vx(std::vector<std::string> args) {
    args.insert(args.begin(), VX_BINARY);
    RunResult r = testsupport::Run(in(args));
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // Leaves the exit status to the caller, since some tests expect a failure.
  RunResult snapshot(std::vector<std::string> args) {
    args.insert(args.begin(), {VEYRA_BINARY, "snapshot"});
    return testsupport::Run(in(args));
  }

  // Returns once the daemon says that it listens, so the next command can reach it. The ASSERT
  // leaves only this helper, not the test that called it.
  void startDaemon() {
    daemon = Process::Spawn(in({VX_BINARY, "daemon", "--foreground"}));
    ASSERT_TRUE(daemon->WaitForStdout("vx daemon listening on")) << daemon->Stderr();
  }

  void startVeyra() {
    port = testsupport::FreePort();
    veyra = Process::Spawn(in({VEYRA_BINARY, "-port", std::to_string(port)}));
    ASSERT_TRUE(veyra->WaitForStdout("Press Ctrl+C to stop")) << veyra->Stderr();
  }

  testsupport::HttpReply get(const std::string& target) {
    return testsupport::HttpRequestOnce(port, target, http::verb::get,
                                        "localhost:" + std::to_string(port));
  }

  // Sorted because a directory is listed in no fixed order. Names that start with a dot are
  // included, so a leftover hidden temporary file shows up.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  TempDir dir;
  // Declared after `dir`, so both process objects are destroyed before the directory they run in.
  std::unique_ptr<Process> daemon, veyra;
  int port = 0;
};

// The current time once the clock has passed `ms`, as RFC 3339 text.
std::string momentAfter(int64_t ms) {
  while (json::Time::Now().UnixMillis() <= ms) std::this_thread::yield();
  // Cut to whole milliseconds, so parsing the text gives back exactly the moment that was
  // formatted.
  return json::FormatTime(json::Time::FromUnixMillis(json::Time::Now().UnixMillis()));
}

TEST_F(SnapshotCommand, SameMomentSameBytesAndTheMomentAsTheApiShowedIt) {
  vx({"init", "--prefix", "s"});
  std::string blocker = vx({"create", "Fix login", "-p", "1", "-t", "bug", "-l", "auth", "-d",
                            "Users get logged out"});
  std::string blocked = vx({"create", "Ship release", "-p", "2", "-t", "feature"});
  std::string epic = vx({"create", "Epic", "-t", "epic"});
  std::string done = vx({"create", "Old chore", "-t", "chore"});
  vx({"dep", "add", blocked, blocker});
  vx({"dep", "add", done, epic, "--type", "parent-child"});
  vx({"comment", blocker, "Seen on staging"});
  vx({"close", done});
  startDaemon();
  startVeyra();
  // What the API says at the moment, then changes after it.
  std::string issuesThen = get("/api/issues").body();
  std::string statsThen = get("/api/stats").body();
  std::string readyThen = get("/api/ready").body();
  // Later than the millisecond of the last change, so all of the setup falls before the moment.
  std::string at = momentAfter(json::Time::Now().UnixMillis());
  // Called only for its wait: once the clock has passed `at`, none of the changes below can share
  // its millisecond.
  momentAfter(json::ParseTime(at)->UnixMillis());
  // One change of each kind follows: fields, comment, label, dependency and a new issue. The
  // removed dependency leaves no "LATER" text, so only the comparison with issuesThen can catch
  // it.
  vx({"update", blocker, "--title", "LATER title", "--status", "closed"});
  vx({"comment", blocked, "LATER comment"});
  vx({"label", "add", blocked, "LATER"});
  vx({"dep", "remove", blocked, blocker});
  vx({"create", "LATER issue"});

  RunResult first = snapshot({"-at", at, "-o", dir.Join("a.html")});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("✓ Connected to daemon"));
  EXPECT_THAT(first.out, HasSubstr("Wrote " + dir.Join("a.html")));
  ASSERT_EQ(snapshot({"-at", at, "-o", dir.Join("b.html")}).status, 0);
  std::string bytes = testsupport::ReadFile(dir.Join("a.html"));
  EXPECT_EQ(testsupport::ReadFile(dir.Join("b.html")), bytes);

  auto served = get("/api/snapshot?at=" + at);
  ASSERT_EQ(served.result(), http::status::ok) << served.body();
  EXPECT_EQ(served[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(served[http::field::content_disposition],
            "attachment; filename=\"" + std::filesystem::path(dir.path()).filename().string() +
                "-snapshot.html\"");
  // Compared as a bool, so a difference does not print two whole HTML pages.
  EXPECT_TRUE(served.body() == bytes) << "the route and the command give the same bytes";

  std::string data = dataOf(bytes);
  EXPECT_THAT(data, Not(HasSubstr("LATER")));
  // The API's body ends in a newline that the member lacks. Its JSON must already be compact,
  // because only the snapshot's side is minified.
  EXPECT_EQ(member(data, "issues") + "\n", issuesThen);
  EXPECT_EQ(member(data, "stats"), simdjson::minify(json::Document::Parse(statsThen).value()->Root()));
  // The snapshot keeps only ids for the ready list, so the same form is built from the full issues
  // of the API, such as "s-1","s-3", with the order kept.
  std::string readyIds;
  for (auto issue : json::Document::Parse(readyThen).value()->Root().get_array()) {
    readyIds += (readyIds.empty() ? "\"" : ",\"") + std::string(issue["id"].get_string().value()) + "\"";
  }
  EXPECT_EQ(member(data, "ready"), "[" + readyIds + "]");
  EXPECT_THAT(member(data, "comments"), HasSubstr("Seen on staging"));
  EXPECT_EQ(member(data, "at"), "\"" + at + "\"");

  // Now, the later changes are all there.
  auto now = get("/api/snapshot");
  ASSERT_EQ(now.result(), http::status::ok);
  EXPECT_THAT(dataOf(now.body()), HasSubstr("LATER comment"));
}

TEST_F(SnapshotCommand, RedactLeavesTheFieldsOutAndSaysSo) {
  vx({"init", "--prefix", "r"});
  std::string id = vx({"create", "Visible title", "-d", "SECRET description"});
  // The second description turns the first into an old value, and neither of them may be in the
  // file.
  vx({"update", id, "--description", "SECRET second description"});
  vx({"comment", id, "SECRET comment"});
  startDaemon();
  RunResult r = snapshot({"-redact", "description,comments", "-o", dir.Join("r.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The search has to run on the unpacked data; in the packed form no plain text would be found
  // even if it were there.
  std::string data = dataOf(testsupport::ReadFile(dir.Join("r.html")));
  EXPECT_THAT(data, Not(HasSubstr("SECRET")));
  EXPECT_THAT(data, HasSubstr("Visible title"));
  EXPECT_EQ(member(data, "redacted"), R"(["description","comments"])");
}

TEST_F(SnapshotCommand, FailuresSayWhyAndLeaveNoFile) {
  vx({"init", "--prefix", "f"});
  vx({"create", "One"});
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // No daemon runs for any of these. The last three still report their own error with status 2,
  // which shows that the options are checked before the daemon is needed; the missing daemon
  // itself gives status 1.
  const std::vector<Case> cases = {
      {"no daemon", {"-o", "x.html"}, 1, "Error: vx veyra requires the daemon to be running"},
      {"an unknown field", {"-redact", "title", "-o", "x.html"}, 2, "Error: cannot redact title"},
      {"a moment that is no time", {"-at", "monday", "-o", "x.html"}, 2, "Error: Invalid at"},
      {"an unknown option", {"-port", "1"}, 2, "flag provided but not defined: -port"},
  };
  auto before = files();
  for (const auto& c : cases) {
    RunResult r = snapshot(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.what;
    EXPECT_EQ(files(), before) << c.what;
  }

  // With the daemon up the command gets as far as writing, which is the failure wanted here.
  startDaemon();
  // A directory in the way of the file fails after the data was read.
  std::filesystem::create_directory(dir.Join("taken.html"));
  RunResult r = snapshot({"-o", "taken.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: failed to write taken.html"));
  auto now = files();
  // The list includes dot files, so a temporary file named after the target and left behind would
  // be counted.
  EXPECT_EQ(std::ranges::count_if(now, [](const std::string& n) { return n.starts_with(".taken"); }),
            0);
}

}  // namespace
}  // namespace vorlo
