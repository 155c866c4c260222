// The tracker under abuse: SQL injection strings in every command-line
// argument and daemon request field, imports that fail half-way or are
// killed half-way, and two CLI writers racing the daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/process.hpp"
#include "types/codec.hpp"

namespace vorlo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testsupport::ProcessOptions;
using testsupport::RunResult;

// Texts that end a quoted literal, start a comment, act as LIKE wildcards or look like SQLite's
// bound parameters. No string contains another, so a search for one should find just the issue
// made from it.
const std::vector<std::string> kInjections = {
    "'; DROP TABLE issues; --",
    "\" OR 1=1 --",
    "x') OR ('1'='1",
    "Robert'); DELETE FROM events; --",
    "1; UPDATE issues SET title='owned'",
    "%_\\' UNION SELECT * FROM sqlite_master --",
    "?1 ?2 :name @p $x",
};

class Tracker : public testing::Test {
 protected:
  // The prefix makes the ids t-1, t-2 and so on, which later tests write out by hand.
  void SetUp() override { ASSERT_EQ(vx({"init", "--prefix", "t"}).status, 0) << "init"; }

  // Runs the command in the test's own directory with a 60 second limit and does not judge its
  // status; ok() does that.
  RunResult vx(std::vector<std::string> args) {
    ProcessOptions o;
    o.argv = {VX_BINARY};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = dir.path();
    o.env = {{"USER", "tester"}};
    return testsupport::Run(o, 60s);
  }
  std::string ok(std::vector<std::string> args) {
    RunResult r = vx(args);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    // Trailing newlines are removed so that the output of "create" can be used directly as an id.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string db() const { return dir.Join(".vorlo/vorlo.db"); }

  // Every row of every table (and the schema version), in a stable order.
  std::string dump() {
    // Opened read-only, so taking a dump cannot change what the next one is compared with.
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(db().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string out;
    // Runs one statement and hands each row to `row`. If the statement does not prepare, st stays
    // null; SQLite then yields no rows and finalizing null does nothing, so the failed check is
    // the only effect.
    auto each = [&](const std::string& sql, auto&& row) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
      while (sqlite3_step(st) == SQLITE_ROW) row(st);
      sqlite3_finalize(st);
    };
    // The names are collected before any table is read. They come from sqlite_master, so a table
    // that an import created or dropped would change the dump as well.
    std::vector<std::string> tables;
    each("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", [&](sqlite3_stmt* st) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    });
    each("PRAGMA user_version", [&](sqlite3_stmt* st) {
      out += "user_version " + std::to_string(sqlite3_column_int(st, 0)) + "\n";
    });
    for (const auto& t : tables) {
      out += "table " + t + "\n";
      int columns = 0;
      // The number of columns decides the ORDER BY below: "ORDER BY 1, 2" is an error on a table
      // with a single column.
      each("SELECT count(*) FROM pragma_table_info('" + t + "')",
           [&](sqlite3_stmt* st) { columns = sqlite3_column_int(st, 0); });
      each("SELECT * FROM \"" + t + "\" ORDER BY 1" + (columns > 1 ? ", 2" : ""),
           [&](sqlite3_stmt* st) {
             for (int c = 0; c < sqlite3_column_count(st); ++c) {
               const unsigned char* v = sqlite3_column_text(st, c);
               // SQL NULL is written as a word so that it differs from an empty text.
               out += v ? reinterpret_cast<const char*>(v) : "NULL";
               out += '|';
             }
             out += '\n';
           });
    }
    sqlite3_close(h);
    return out;
  }
  // Gives the first column of the first row as a number, or -1 when the statement fails or has no
  // row. The tests expect zero or more, so a failure cannot pass for a count.
  int64_t count(const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(db().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    return n;
  }
  // Starts the daemon in the foreground and takes the socket's path from its first line. The
  // caller has to keep the returned process for as long as it needs the daemon.
  std::unique_ptr<testsupport::Process> startDaemon() {
    ProcessOptions o;
    o.argv = {VX_BINARY, "daemon", "--foreground"};
    o.cwd = dir.path();
    auto d = testsupport::Process::Spawn(o);
    // Waits for the newline and not just for some text, so the path is not read from half a line.
    EXPECT_TRUE(d->WaitForStdout("\n", 10s)) << d->Stderr();
    std::string out = d->Stdout();
    constexpr std::string_view kListening = "vx daemon listening on ";
    auto at = out.find(kListening);
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos) {
      at += kListening.size();
      // The path ends at the first space or newline after the prefix, so it must contain neither.
      socketPath = out.substr(at, out.find_first_of(" \n", at) - at);
    }
    return d;
  }

  testsupport::TempDir dir;
  std::string socketPath;  // set by startDaemon
};

// A blocking line client on the daemon's socket.
class DaemonConn {
 public:
  // A failed connect is recorded but the object still exists; its next Exchange then fails too and
  // returns "".
  explicit DaemonConn(const std::string& path) {
    // Close-on-exec keeps this socket out of the commands the test starts while the connection is
    // open.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
    // A daemon that never answers makes recv fail after 10 seconds, so Exchange returns "" instead
    // of hanging the test.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~DaemonConn() { ::close(fd_); }
  // Sends one line and returns one line. Requests and replies are matched by order alone, so a
  // connection must not be used by two threads at once.
  std::string Exchange(const std::string& line) {
    std::string out = line + "\n";
    // Without MSG_NOSIGNAL, a daemon that has closed the connection would end the whole test
    // process with SIGPIPE; this way it is an ordinary failed check.
    EXPECT_EQ(::send(fd_, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
    for (;;) {
      // Bytes that came in after the newline stay in buf_ and are looked at first by the next
      // call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string reply = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return reply;
      }
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      // End of stream, error and timeout all give "", which callers treat as no reply.
      if (n <= 0) return {};
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buf_;
};

// The result includes the surrounding quotes, so it goes into a request where a JSON value stands,
// with no quotes added.
std::string jsonString(std::string_view s) {
  std::string out;
  json::Writer w(out);
  w.String(s);
  return out;
}

TEST_F(Tracker, InjectionStringsInEveryArgumentAreStoredAndReturnedVerbatim) {
  // An issue that none of the filters should match. If its title turns up in a filtered reply, the
  // text changed the query instead of being compared.
  std::string control = ok({"create", "control issue"});
  std::vector<std::pair<std::string, std::string>> made;  // id, text
  for (const std::string& s : kInjections) {
    SCOPED_TRACE(s);
    std::string id = ok(
        {"create", s, "-d", s, "-a", s, "-l", s, "--design", s, "--acceptance", s, "--notes", s});
    ASSERT_THAT(id, ::testing::StartsWith("t-"));
    ok({"comment", id, s, "--author", s});
    // A second label is added and removed again, so both commands see the text and the issue
    // should end with only the label it was created with.
    ok({"label", "add", id, s + "2"});
    ok({"label", "remove", id, s + "2"});
    made.emplace_back(id, s);

    // Filters built from the text match only what holds it literally.
    std::string listed = ok({"list", "--assignee", s, "--json"});
    auto issues = types::DecodeIssueList(listed);
    ASSERT_TRUE(issues && *issues) << listed;
    // Issues from earlier strings are still there, so one result means that the filter compared
    // the text and did not match more widely.
    ASSERT_EQ((*issues)->size(), 1u);
    EXPECT_EQ((**issues)[0].id, id);
    issues = types::DecodeIssueList(ok({"list", "--label", s, "--json"}));
    ASSERT_TRUE(issues && *issues);
    EXPECT_EQ((*issues)->size(), 1u);

    // As IDs and as values the validators own, it is refused as it stands.
    RunResult r = vx({"show", s});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(s));
    r = vx({"update", id, "--status", s});
    EXPECT_NE(r.status, 0);
    r = vx({"dep", "add", id, s});
    EXPECT_NE(r.status, 0);
  }
  // A second pass once all the issues exist, so damage that one string did to an issue made before
  // it shows up as well.
  for (const auto& [id, s] : made) {
    SCOPED_TRACE(s);
    auto issue = types::DecodeIssue(ok({"show", id, "--json"}));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->title, s);
    EXPECT_EQ(issue->description, s);
    EXPECT_EQ(issue->assignee, s);
    EXPECT_EQ(issue->design, s);
    EXPECT_EQ(issue->acceptanceCriteria, s);
    EXPECT_EQ(issue->notes, s);
    EXPECT_EQ(issue->labels, std::vector<std::string>{s});
    ASSERT_EQ(issue->comments.size(), 1u);
    EXPECT_EQ(issue->comments[0].text, s);
    EXPECT_EQ(issue->comments[0].author, s);
    // Updates too.
    ok({"update", id, "--title", s + "!", "--assignee", s + "?", "--notes", s + "#"});
    // Each field got a different suffix, so a value written to the wrong column is noticed. The
    // title still contains the original text, but the assignee is now s + "?", which the daemon
    // part below has to use.
    issue = types::DecodeIssue(ok({"show", id, "--json"}));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->title, s + "!");
    EXPECT_EQ(issue->assignee, s + "?");
    EXPECT_EQ(issue->notes, s + "#");
  }
  // Seven strings and the control issue make 8 rows, so nothing was deleted and nothing extra was
  // added.
  EXPECT_EQ(count("SELECT count(*) FROM issues"), static_cast<int64_t>(kInjections.size() + 1));
  auto c = types::DecodeIssue(ok({"show", control, "--json"}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "control issue");

  // The daemon's request fields.
  auto daemon = startDaemon();
  DaemonConn conn(socketPath);
  int fields = 0;
  for (const std::string& s : kInjections) {
    SCOPED_TRACE(s);
    // Quoted and escaped once here, then put into the requests below as it is.
    const std::string v = jsonString(s);
    std::string reply = conn.Exchange(R"({"operation":"show","args":{"id":)" + v + "}}");
    EXPECT_THAT(reply, HasSubstr(R"("success":false)"));
    // substr(1) drops the opening quote, so the message may stand after other text in the reply.
    // The closing quote stays, so nothing may follow the id.
    EXPECT_THAT(reply, HasSubstr(jsonString("issue not found: " + s).substr(1)));
    ++fields;
    for (const char* key :
         {"assignee", "query", "title_contains", "description_contains", "notes_contains"}) {
      // The assignee is matched exactly, and it grew a "?" above.
      std::string value = std::string(key) == "assignee" ? jsonString(s + "?") : v;
      // In the format string doubled braces stand for single ones, so for "query" this sends
      // {"operation":"list","args":{"query":"..."}}.
      reply =
          conn.Exchange(fmt::format(R"({{"operation":"list","args":{{"{}":{}}}}})", key, value));
      ++fields;
      auto doc = json::Document::Parse(reply);
      ASSERT_TRUE(doc) << reply;
      auto list = types::DecodeIssueList(json::Minify((*doc)->Root()["data"].value_unsafe()));
      ASSERT_TRUE(list && *list) << key << ": " << reply;
      // Exactly the issue holding the text.
      ASSERT_EQ((*list)->size(), 1u) << key << ": " << reply;
    }
    for (const char* key : {"status", "issue_type", "label"}) {
      reply = conn.Exchange(fmt::format(R"({{"operation":"list","args":{{"{}":{}}}}})", key, v));
      ++fields;
      // No issue has such a status, type or (after the rename) label; a
      // refusal of the unknown value is fine too. Never everything.
      EXPECT_EQ(reply.find("control issue"), std::string::npos) << key << ": " << reply;
    }
    reply = conn.Exchange(R"({"operation":"list","args":{"ids":[)" + v + "]}}");
    ++fields;
    EXPECT_EQ(reply.find("control issue"), std::string::npos) << reply;
    reply = conn.Exchange(R"({"operation":"ready","args":{"assignee":)" + v + "}}");
    ++fields;
    EXPECT_EQ(reply.find("control issue"), std::string::npos) << reply;
    // Here the text is the name of the operation itself, which has to be refused as unknown.
    reply = conn.Exchange(R"({"operation":)" + v + R"(,"args":null})");
    ++fields;
    EXPECT_THAT(reply, HasSubstr(R"("success":false)"));
    // These fields only describe the caller, so any text is accepted and the request still
    // succeeds.
    reply = conn.Exchange(R"({"operation":"stats","args":null,"cwd":)" + v + R"(,"actor":)" + v +
                          R"(,"client_version":)" + v + "}");
    ++fields;
    EXPECT_THAT(reply, HasSubstr(R"("success":true)"));
  }
  // The same 8 issues as before: none of the daemon requests may have changed anything.
  EXPECT_EQ(count("SELECT count(*) FROM issues"), static_cast<int64_t>(kInjections.size() + 1));
  // Each string makes 13 requests (1 show, 5 and 3 lists, then ids, ready, operation and stats),
  // so seven strings give 91.
  std::printf("injection strings: %zu, daemon requests with them: %d\n", kInjections.size(),
              fields);
  daemon->Stop();
}

// One JSON line without its newline. The timestamps are fixed, so importing the same line again
// brings the same values. `priority` is not checked here, which lets a test build a bad record
// with 9.
std::string issueLine(int n, int priority = 2) {
  return fmt::format(
      R"({{"id":"t-{}","title":"imported {}","status":"open","priority":{},"issue_type":"task",)"
      R"("created_at":"2024-01-02T03:04:05Z","updated_at":"2024-01-02T03:04:05Z"}})",
      n, n, priority);
}

TEST_F(Tracker, ImportWithABadRecordInTheMiddleChangesNothing) {
  std::string a = ok({"create", "before one", "-l", "keep"});
  ok({"create", "before two"});
  // t-2 now depends on t-1. The case with a cycle through the database needs exactly this link.
  ok({"dep", "add", "t-2", a});
  ok({"comment", a, "a comment"});
  // Covers every table, so a row left behind in any of them by a failed import shows, not only new
  // issues.
  const std::string before = dump();

  // `bad` goes in as lines 4 and on, between good records; `message` is
  // what the error says about the first offending line.
  struct Case {
    const char* name;
    std::string bad;
    int line;
    std::string message;
  };
  auto withId = [](std::string_view id) {
    return R"({"id":)" + jsonString(id) + R"(,"title":"x"})";
  };
  const std::vector<Case> cases = {
      {"priority out of range", issueLine(105, 9), 4, "priority must be between 0 and 4 (got 9)"},
      {"not JSON", "{\"id\":\"t-105\",", 4, ""},
      {"empty title", R"({"id":"t-105","title":"","status":"open","priority":1})", 4,
       "title must be 1-500 characters"},
      {"unknown status", R"({"id":"t-105","title":"x","status":"'; DROP TABLE issues; --"})", 4,
       "invalid status: '; DROP TABLE issues; --"},
      {"dependency on nothing",
       R"({"id":"t-105","title":"x","dependencies":[{"issue_id":"t-105","depends_on_id":"t-999","type":"blocks"}]})",
       4, "dependency on unknown issue: t-999"},
      // t-2 is blocked by t-1 in the database.
      {"blocks cycle through the database",
       R"({"id":"t-1","title":"x","dependencies":[{"depends_on_id":"t-2","type":"blocks"}]})", 4,
       "dependency t-1 -> t-2 would create a blocks cycle"},
      {"parent-child cycle inside the file",
       R"({"id":"t-109","title":"x","dependencies":[{"depends_on_id":"t-105","type":"parent-child"}]})"
       "\n"
       R"({"id":"t-105","title":"x","dependencies":[{"depends_on_id":"t-109","type":"parent-child"}]})",
       4, "dependency t-109 -> t-105 would create a parent-child cycle"},
      {"closed before created",
       R"({"id":"t-105","title":"x","status":"closed","created_at":"2024-01-02T00:00:00Z","closed_at":"2014-01-02T00:00:00Z"})",
       4, "closed_at 2014-01-02T00:00:00Z is before created_at 2024-01-02T00:00:00Z"},
      {"id ..", withId(".."), 4, "invalid id: .."},
      {"id .", withId("."), 4, "invalid id: ."},
      {"id with a path", withId("t-1/../b"), 4, "invalid id: t-1/../b"},
      {"id of 9,000 characters", withId("t-" + std::string(9000, '7')), 4,
       "invalid id: t-" + std::string(62, '7') + "..."},
      {"id with a dot segment", withId("t-1..2"), 4, "invalid id: t-1..2"},
  };
  // The cases share one database without a reset. That works because each of them must leave it as
  // it was, which the comparison at the end checks.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string file;
    for (int i = 101; i <= 103; ++i) file += issueLine(i) + "\n";
    file += tc.bad + "\n";
    // Good records after the bad one, so an import that skipped the bad line and went on would
    // also be caught.
    for (int i = 106; i <= 108; ++i) file += issueLine(i) + "\n";
    testsupport::WriteFile(dir.Join("in.jsonl"), file);
    RunResult r = vx({"import", "in.jsonl"});
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("line " + std::to_string(tc.line) + ": " + tc.message));
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(Tracker, ImportKilledHalfWayIsAllOrNothing) {
  ok({"create", "already here"});
  // Large enough that the import should still be running at the first delays.
  constexpr int kIssues = 60000;
  std::string file;
  file.reserve(kIssues * 200);
  // i % 5 keeps the priority between 0 and 4, the range that the import accepts.
  for (int i = 1000; i < 1000 + kIssues; ++i) file += issueLine(i, i % 5) + "\n";
  testsupport::WriteFile(dir.Join("big.jsonl"), file);

  int killedWhileRunning = 0;
  // Growing delays, so that the kills land at different stages of the import.
  for (auto delay : {30ms, 150ms, 400ms, 900ms}) {
    SCOPED_TRACE(delay.count());
    ProcessOptions o;
    o.argv = {VX_BINARY, "import", "big.jsonl"};
    o.cwd = dir.path();
    auto p = testsupport::Process::Spawn(o);
    std::this_thread::sleep_for(delay);
    // An import that has already finished is not counted, so the number below holds only real
    // kills.
    if (p->Running()) {
      p->Signal(SIGKILL);
      ++killedWhileRunning;
    }
    p->Wait();
    int64_t n = count("SELECT count(*) FROM issues");
    // Either just the first issue or all 60,001 of them. Any other number means that part of the
    // import was kept, and -1 means that the count itself failed.
    EXPECT_TRUE(n == 1 || n == 1 + kIssues) << n << " issues after the kill";
    // A sound database gives the single row "ok", so no other row may come back.
    EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"),
              0);
    if (n != 1) break;  // it finished; later runs would only replace the same rows
  }
  std::printf("imports killed while running: %d\n", killedWhileRunning);
  // Without one real kill the checks above would have proved nothing, so that fails the test.
  EXPECT_GT(killedWhileRunning, 0) << "every import finished before its kill";
  // The workspace is still usable afterwards.
  EXPECT_THAT(ok({"create", "after the kill"}), ::testing::StartsWith("t-"));
}

// One record with 60,000 comments and as many labels, imported and then
// imported again with all of them changed: the second import compares
// them with what it replaces in time that grows with their number, so a
// writer that comes while it holds the lock gets its turn within the busy
// timeout instead of failing "database is locked".
TEST_F(Tracker, ReimportOfOneHugeRecordLetsAConcurrentWriterThrough) {
  ok({"create", "small"});
  constexpr int kMany = 60000;
  // The tag is part of every label and comment, as in "l0-a" and "c0 a". The records for "a" and
  // "b" therefore have no label or comment text in common, and the second import has to replace
  // them all.
  auto record = [&](std::string_view tag) {
    std::string line;
    json::Writer w(line);
    w.BeginObject().Key("id").String("t-9").Key("title").String("huge");
    w.Key("labels").BeginArray();
    for (int k = 0; k < kMany; ++k) w.String(fmt::format("l{}-{}", k, tag));
    w.EndArray().Key("comments").BeginArray();
    for (int k = 0; k < kMany; ++k) {
      w.BeginObject().Key("author").String("ann").Key("text").String(fmt::format("c{} {}", k, tag));
      w.EndObject();
    }
    w.EndArray().EndObject();
    return line + "\n";
  };
  testsupport::WriteFile(dir.Join("a.jsonl"), record("a"));
  testsupport::WriteFile(dir.Join("b.jsonl"), record("b"));
  ok({"import", "a.jsonl"});

  ProcessOptions o;
  o.argv = {VX_BINARY, "import", "b.jsonl"};
  o.cwd = dir.path();
  auto import = testsupport::Process::Spawn(o);
  // Until the import holds the write lock (or is done already).
  sqlite3* probe = nullptr;
  // A connection of the test's own with no busy timeout set, so a lock held by another process is
  // reported at once instead of being waited for.
  ASSERT_EQ(sqlite3_open(db().c_str(), &probe), SQLITE_OK);
  bool locked = false;
  while (!locked && import->Running()) {
    // BEGIN IMMEDIATE asks for the write lock. SQLITE_BUSY means that someone else holds it, which
    // here is the import.
    int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    locked = rc == SQLITE_BUSY;
    // If the probe gets the lock it must give it back at once, or it would hold up the import that
    // it is waiting for.
    if (rc == SQLITE_OK) sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  sqlite3_close(probe);
  // Started right after the lock was seen, so the update has to wait for the import. If the import
  // finished first this proves less, and the message says so.
  RunResult update = vx({"update", "t-1", "--priority", "0"});
  EXPECT_EQ(update.status, 0) << update.err << (locked ? "" : " (the import was done first)");
  ASSERT_EQ(import->Wait(60s), 0) << import->Stderr();
  // Every comment must now end in " b"; a count below 60,000 would mean that the import was not
  // applied in full.
  EXPECT_EQ(count("SELECT count(*) FROM comments WHERE issue_id = 't-9' AND text LIKE '% b'"),
            kMany);
  EXPECT_EQ(count("SELECT count(*) FROM labels WHERE issue_id = 't-9' AND label LIKE '%-b'"),
            kMany);
  // The second import's rows: each label that went or came, each new comment.
  EXPECT_EQ(count("SELECT count(*) FROM history WHERE issue_id = 't-9' AND field IN "
                  "('labels', 'comment')"),
            3 * int64_t{kMany});
  // The update's own value must be there once both writers are done. A failed query would give -1,
  // not 0.
  EXPECT_EQ(count("SELECT priority FROM issues WHERE id = 't-1'"), 0);
}

TEST_F(Tracker, TwoWritersAndTheDaemonNeverSeeALockAndEachChangeIsOneEvent) {
  auto daemon = startDaemon();
  // From here on only the poller thread uses this connection, so it needs no lock.
  DaemonConn conn(socketPath);
  // The poller's view: events after the newest millisecond seen.
  std::atomic<bool> stop{false};
  // `seen`, `watermark` and `polls` belong to the poller until it is joined; the test reads them
  // only after that.
  std::map<std::string, int> seen;  // "type issue" -> times seen
  int64_t watermark = 0;
  int polls = 0;
  std::thread poller([&] {
    while (!stop.load()) {
      // Asks only for events later than the watermark. One delivered twice would raise its count
      // to 2, and one stored late in a millisecond already passed would be missing, so the final
      // comparison catches both.
      std::string reply = conn.Exchange(
          fmt::format(R"({{"operation":"get_mutations","args":{{"since":{}}}}})", watermark));
      ++polls;
      if (reply.empty()) return;  // the connection failed; counts will show it
      auto doc = json::Document::Parse(reply);
      if (!doc) continue;
      simdjson::dom::array events;
      // A reply whose data is not an array holds no events to count, so the poller just asks
      // again.
      if ((*doc)->Root()["data"].get_array().get(events) != simdjson::SUCCESS) continue;
      for (auto e : events) {
        std::string type(e["Type"].get_string().value_unsafe());
        std::string id(e["IssueID"].get_string().value_unsafe());
        auto t = json::ParseTime(e["Timestamp"].get_string().value_unsafe());
        ASSERT_TRUE(t);
        // Takes the maximum, so the watermark cannot go back if a reply is not in time order.
        watermark = std::max(watermark, t->UnixMillis());
        seen[type + " " + id]++;
      }
      std::this_thread::sleep_for(2ms);
    }
  });

  constexpr int kPerWriter = 25;
  // One slot for each writer, so the two threads never touch the same vector.
  std::vector<std::string> failures[2];
  std::vector<std::string> ids[2];
  auto writer = [&](int w) {
    for (int i = 0; i < kPerWriter; ++i) {
      RunResult r = vx({"create", fmt::format("writer {} issue {}", w, i)});
      // Any text on stderr counts as a failure, even with status 0, so a command that only warned
      // about a lock is caught too.
      if (r.status != 0 || !r.err.empty()) failures[w].push_back("create: " + r.err);
      std::string id = r.out.substr(0, r.out.find('\n'));
      ids[w].push_back(id);
      // The id comes from this writer's own "create", so the two writers change different issues
      // and compete only for the database.
      r = vx({"update", id, "--priority", std::to_string(i % 5)});
      if (r.status != 0 || !r.err.empty()) failures[w].push_back("update: " + r.err);
      r = vx({"label", "add", id, "w" + std::to_string(w)});
      if (r.status != 0 || !r.err.empty()) failures[w].push_back("label: " + r.err);
    }
  };
  std::thread w0(writer, 0), w1(writer, 1);
  w0.join();
  w1.join();
  std::this_thread::sleep_for(300ms);  // a few more polls
  // Set only after the pause, so that the last events can still be fetched. The join comes before
  // `seen` is read.
  stop = true;
  poller.join();

  for (int w = 0; w < 2; ++w) EXPECT_THAT(failures[w], ::testing::IsEmpty());
  // 2 writers with 25 issues and 3 changes each make 150 entries, each expected exactly once.
  std::map<std::string, int> want;
  for (int w = 0; w < 2; ++w) {
    for (const auto& id : ids[w]) {
      want["create " + id] = 1;
      want["update " + id] = 1;
      want["label " + id] = 1;
    }
  }
  // Comparing whole maps finds missing, repeated and unexpected events in one check.
  EXPECT_EQ(seen, want);
  // The table must hold the same 150 events, so a poller that saw each event once does not hide
  // extra rows.
  EXPECT_EQ(count("SELECT count(*) FROM events"), static_cast<int64_t>(want.size()));
  std::printf("two writers: %d changes, %d polls, no lock errors\n", 2 * kPerWriter * 3, polls);
  daemon->Stop();
}

// Damaged databases are errors that name the file and say what to do, and
// are never made into a new database. One whose damage lies past its
// schema opens, but the daemon's health finds it, and veyra refuses to
// start with the daemon's reason.
TEST_F(Tracker, DamagedDatabasesAreNamedWithWhatToDo) {
  // 3000 descriptions of 500 characters are about 1.5 MB, or at least 366 pages of 4096 bytes, so
  // the table has a middle that is far from the schema.
  std::string lines;
  for (int k = 1; k <= 3000; ++k) {
    lines += fmt::format(
        R"({{"id":"t-{}","title":"Issue {}","description":"{}","status":"open","priority":2,)"
        R"("issue_type":"task","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","labels":["a"]}})"
        "\n",
        k, k, std::string(500, 'd'));
  }
  testsupport::WriteFile(dir.Join("many.jsonl"), lines);
  ok({"import", "many.jsonl"});
  const std::string good = testsupport::ReadFile(db());
  // Three leaf pages from the middle of the issues table.
  std::vector<int64_t> middle;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // dbstat has one row for each page. The offset skips half of the table's leaf pages: with 400
    // of them it skips 200 and takes the 201st to the 203rd. Leaf pages hold the rows, so damage
    // there does not stop the schema from being read.
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "SELECT pageno FROM dbstat WHERE name = 'issues' AND pagetype = "
                                 "'leaf' ORDER BY pageno LIMIT 3 OFFSET (SELECT count(*) / 2 FROM "
                                 "dbstat WHERE name = 'issues' AND pagetype = 'leaf')",
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(h);
    while (sqlite3_step(st) == SQLITE_ROW) middle.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(h);
  }
  ASSERT_EQ(middle.size(), 3u);
  // Has to equal the database's page size, because the offsets of the damaged pages are worked out
  // from it. The check below only shows that the file is a multiple of it.
  constexpr size_t kPage = 4096;
  ASSERT_EQ(good.size() % kPage, 0u);

  const std::string advice =
      ": move it aside (with its -wal and -shm files), then run 'vx init' and 'vx import FILE' "
      "to restore it from a 'vx export' file, or 'vx init' alone to start over";
  struct Case {
    std::string name;
    // Makes the file's contents when the case runs; the cases that need the undamaged copy start
    // from `good`.
    std::function<std::string()> bytes;
    std::string what;  // after the file's name
    bool opens;        // the damage lies where opening does not look
  };
  // Half of the file keeps a readable header and so is "malformed", while a file full of 'x' has
  // no header and is "not a database". For the damaged pages the reason is left open after "(".
  const Case cases[] = {
      {"zero bytes", [] { return std::string(); }, "is empty (0 bytes)", false},
      {"truncated", [&] { return good.substr(0, good.size() / 2); },
       "is damaged (database disk image is malformed)", false},
      {"not a database", [&] { return std::string(good.size(), 'x'); },
       "is damaged (file is not a database)", false},
      {"corrupted middle pages",
       [&] {
         std::string b = good;
         // A fixed seed, so the same garbage is written on every run and a failure can be
         // repeated.
         uint32_t seed = 7;
         for (int64_t page : middle) {
           for (size_t k = 0; k < kPage; ++k) {
             seed = seed * 1103515245 + 12345;
             // Pages are numbered from 1, so page 3 starts at byte 8192.
             b[(page - 1) * kPage + k] = static_cast<char>(seed >> 16);
           }
         }
         return b;
       },
       "is damaged (", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = c.bytes();
    testsupport::WriteFile(db(), damaged);
    // The messages must contain the full path right before the reason.
    const std::string named = db() + " " + c.what;

    RunResult list = vx({"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_THAT(list.err, HasSubstr(named));
    EXPECT_THAT(list.err, HasSubstr(advice));
    if (!c.opens) {
      RunResult create = vx({"create", "new"});
      EXPECT_EQ(create.status, 1);
      EXPECT_THAT(create.err, HasSubstr(named));
      EXPECT_EQ(create.out, "");
      // Compared byte for byte: neither "list" nor the failed "create" may have repaired, replaced
      // or added to the file.
      EXPECT_EQ(testsupport::ReadFile(db()), damaged) << "the file was changed";
      RunResult daemon = vx({"daemon", "--foreground"});
      EXPECT_EQ(daemon.status, 1);
      EXPECT_THAT(daemon.err, HasSubstr(named));
      // No daemon can be started on these files, so the health checks below are only for the case
      // that opens.
      continue;
    }
    auto daemon = startDaemon();
    DaemonConn conn(socketPath);
    std::string health = conn.Exchange(R"({"operation":"health","args":null})");
    EXPECT_THAT(health, HasSubstr(R"("status":"unhealthy")"));
    EXPECT_THAT(health, HasSubstr(named));
    EXPECT_THAT(health, HasSubstr(advice));
    ProcessOptions veyra;
    veyra.argv = {VEYRA_BINARY, "-db", db(), "-port", std::to_string(testsupport::FreePort())};
    veyra.cwd = dir.path();
    RunResult refused = testsupport::Run(veyra);
    EXPECT_EQ(refused.status, 1);
    // The daemon's reason has to come straight after veyra's own line, so both are matched as one
    // text.
    EXPECT_THAT(refused.err,
                HasSubstr("Error: daemon is not healthy (status: unhealthy)\nError: " + named));
    EXPECT_THAT(refused.err, HasSubstr(advice));
    // The foreground daemon has to be gone before the background start below, which would
    // otherwise find one already running.
    daemon->Stop();
    // Started in the background, it is stopped again with the reason.
    RunResult background = vx({"daemon"});
    EXPECT_EQ(background.status, 1);
    EXPECT_THAT(background.err, HasSubstr("Error: the daemon is not healthy: " + named));
    // Status 1 here shows that the failed background start left no daemon running.
    EXPECT_EQ(vx({"daemon", "--status"}).status, 1);
  }
  // The undamaged file is healthy all through.
  testsupport::WriteFile(db(), good);
  // The same path with the undamaged bytes put back, so the earlier "unhealthy" came from the
  // damage and not from the setup.
  auto daemon = startDaemon();
  DaemonConn conn(socketPath);
  EXPECT_THAT(conn.Exchange(R"({"operation":"health","args":null})"),
              HasSubstr(R"("status":"healthy")"));
  daemon->Stop();
}

// Out of descriptors, a failing accept waits instead of spinning (one log
// line per wait, the waits doubling), and the daemon serves again once
// connections end.
TEST_F(Tracker, AcceptOutOfDescriptorsBacksOffAndRecovers) {
  ProcessOptions o;
  // The limit is set in the shell and kept by the daemon. With exec the daemon takes over the
  // shell's process, so stopping `daemon` reaches it directly.
  o.argv = {"/bin/sh", "-c",
            std::string("ulimit -n 32 && exec ") + VX_BINARY + " daemon --foreground"};
  o.cwd = dir.path();
  auto daemon = testsupport::Process::Spawn(o);
  ASSERT_TRUE(daemon->WaitForStdout("listening on", 10s)) << daemon->Stderr();
  const std::string socket = dir.Join(".vorlo/.vorlo/vorlo.db.sock");
  std::vector<int> fds;
  // 60 connections against a limit of 32 descriptors, so the daemon runs out well before the last
  // one.
  for (int k = 0; k < 60; ++k) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
    // A connect succeeds as soon as the kernel has queued it, so connections that the daemon has
    // not accepted yet pass this check too.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << k;
    fds.push_back(fd);
  }
  // Time for several waits, so that the number of log lines shows whether they grow.
  std::this_thread::sleep_for(2s);
  std::string err = daemon->Stderr();
  size_t lines = 0;
  for (size_t at = 0; (at = err.find("accept failed: ", at)) != std::string::npos; ++at) ++lines;
  EXPECT_GE(lines, 1u) << "the limit was never reached";
  // Waits that double give only a few lines in two seconds, while a loop without waits would write
  // far more than 20.
  EXPECT_LE(lines, 20u) << err.substr(0, 2000);
  EXPECT_THAT(err, HasSubstr("; retrying in "));
  for (int fd : fds) ::close(fd);
  // The connections just closed are still queued before a new one and are
  // accepted and reaped first; while descriptors are still short a new
  // connection may be let go unanswered, so ask again for a while.
  std::string reply;
  // At most 20 tries with 19 pauses of 250 ms, so just under 5 seconds of waiting besides the
  // requests themselves. An empty reply does not contain the text and leads to another try.
  for (int attempt = 0; attempt < 20 && reply.find(R"("success":true)") == std::string::npos;
       ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(250ms);
    // A new connection for each try, because one that was let go unanswered gives nothing more.
    DaemonConn conn(socket);
    reply = conn.Exchange(R"({"operation":"health","args":null})");
  }
  EXPECT_THAT(reply, HasSubstr(R"("success":true)")) << daemon->Stderr().substr(0, 2000);
  daemon->Stop();
}

}  // namespace
}  // namespace vorlo
