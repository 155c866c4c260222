// The vx command line against real workspaces in temporary directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "types/codec.hpp"
#include "vx/version.hpp"

namespace {

using vorlo::testsupport::ProcessOptions;
using vorlo::testsupport::RunResult;
using vorlo::testsupport::TempDir;

// Runs the vx binary as a child process and checks its exit status, its exact messages and what it
// stored. SetUp() makes a new workspace with the prefix "t" in dir_ for each test, so ids can be
// written out as t-1, t-2 and so on in order of creation. Calls go through vx() to vxWith(), which
// fixes the directory and environment; create(), show() and exportAll() build on vx() and hand
// back an id, a decoded issue and a text snapshot of the issues. The memory test also forks
// processes itself, to fill the database and to measure vx.
class VxCli : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(vx({"init", "--prefix", "t"}).status, 0); }

  RunResult vx(std::vector<std::string> args, const std::string& cwd = {}) {
    return vxWith(std::move(args), {}, cwd);
  }

  // With `env` on top of the usual environment (VORLO_ACTOR unset).
  RunResult vxWith(std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env,
                   const std::string& cwd = {}) {
    ProcessOptions opts;
    opts.argv = {VX_BINARY};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    opts.cwd = cwd.empty() ? dir_.path() : cwd;
    // A fixed zone keeps printed times the same on every machine.
    opts.env = {{"USER", "tester"}, {"TZ", "UTC"}};
    opts.env.insert(opts.env.end(), env.begin(), env.end());
    // A VORLO_ACTOR left in the developer's own shell would change the recorded actor; tests that
    // want one pass it in `env`.
    opts.unsetEnv.push_back("VORLO_ACTOR");
    return vorlo::testsupport::Run(opts);
  }

  // Returns the printed id without its trailing newline, so that it can be used as an argument or
  // compared as it is.
  std::string create(std::vector<std::string> args) {
    args.insert(args.begin(), "create");
    RunResult r = vx(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string id = r.out;
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  // Reads the issue back through the JSON output. If decoding fails the test is marked failed and
  // a default Issue is returned, so the caller goes on with blank fields rather than an empty
  // optional.
  vorlo::types::Issue show(const std::string& id) {
    RunResult r = vx({"show", id, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto issue = vorlo::types::DecodeIssue(r.out);
    EXPECT_TRUE(issue.has_value()) << r.out;
    return issue.value_or(vorlo::types::Issue{});
  }

  // Comparing two of these shows whether a command changed any exported data; a workspace without
  // issues exports as the empty string.
  std::string exportAll() {
    RunResult r = vx({"export"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  TempDir dir_;
};

TEST_F(VxCli, CreateUpdateCloseShowRoundTrip) {
  std::string id =
      create({"Fix <the> crash", "-d", "It crashes", "-p", "1", "-t", "bug", "-a", "alice", "-l",
              "ui", "-l", "urgent", "--estimate", "30", "--notes", "see log"});
  // Numbering starts at 1 in a new workspace; other tests here write t-1 and t-2 out and rely on
  // it.
  EXPECT_EQ(id, "t-1");
  EXPECT_EQ(create({"Second"}), "t-2");

  vorlo::types::Issue is = show(id);
  EXPECT_EQ(is.title, "Fix <the> crash");
  EXPECT_EQ(is.description, "It crashes");
  EXPECT_EQ(is.priority, 1);
  EXPECT_EQ(is.issueType.value, "bug");
  EXPECT_EQ(is.assignee, "alice");
  EXPECT_EQ(is.estimatedMinutes, 30);
  EXPECT_EQ(is.notes, "see log");
  EXPECT_EQ(is.status.value, "open");
  EXPECT_EQ(is.labels, (std::vector<std::string>{"ui", "urgent"}));
  EXPECT_FALSE(is.closedAt.has_value());

  ASSERT_EQ(
      vx({"update", id, "--status", "in_progress", "--title", "Fix the crash", "--priority", "0"})
          .status,
      0);
  // t-2 depends on t-1, so it must stay out of the ready list until t-1 is closed.
  ASSERT_EQ(vx({"dep", "add", "t-2", id}).status, 0);
  ASSERT_EQ(vx({"comment", id, "found it", "--author", "bob"}).status, 0);
  is = show(id);
  EXPECT_EQ(is.title, "Fix the crash");
  EXPECT_EQ(is.status.value, "in_progress");
  EXPECT_EQ(is.priority, 0);
  ASSERT_EQ(is.comments.size(), 1u);
  EXPECT_EQ(is.comments[0].author, "bob");
  EXPECT_EQ(is.comments[0].text, "found it");

  // t-2 waits for t-1, so only t-1's blocker being closed makes it ready.
  RunResult ready = vx({"ready", "--json"});
  // The quotes are part of the search, so an id such as t-20 would not count as t-2.
  EXPECT_EQ(ready.out.find("\"t-2\""), std::string::npos) << ready.out;
  ASSERT_EQ(vx({"close", id}).status, 0);
  is = show(id);
  EXPECT_EQ(is.status.value, "closed");
  EXPECT_TRUE(is.closedAt.has_value());
  ready = vx({"ready", "--json"});
  EXPECT_NE(ready.out.find("\"t-2\""), std::string::npos) << ready.out;

  ASSERT_EQ(vx({"reopen", id}).status, 0);
  // Reopening must also clear the closing time, not just put the status back.
  EXPECT_FALSE(show(id).closedAt.has_value());

  // The workspace is found from a subdirectory, and init refuses to overwrite it.
  RunResult again = vx({"init"});
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  // The file is only there so that its directory exists and can serve as the working directory of
  // the next command.
  vorlo::testsupport::WriteFile(dir_.Join("sub/deeper/.keep"), "");
  RunResult fromSub = vx({"show", id, "--json"}, dir_.Join("sub/deeper"));
  EXPECT_EQ(fromSub.status, 0) << fromSub.err;
}

// Each refused command must exit 1 with its message, and the snapshots taken before and after the
// whole table must match. That covers half-valid updates too: "--title ok --priority 7" must not
// leave the title "ok" behind.
TEST_F(VxCli, InvalidValuesAreRefusedWithTheValidatorTextAndWriteNothing) {
  std::string id = create({"Keep me", "-p", "3"});
  std::string before = exportAll();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Some rows hold two bad values to fix which one is reported: a bad estimate before a bad
  // priority, and a bad status before a bad priority in "list". The title of 501 characters is one
  // over the limit, and priorities 9 and -1 fall on either side of the range.
  const Case cases[] = {
      {{"create", "x", "-p", "9"}, "priority must be between 0 and 4 (got 9)"},
      {{"create", "x", "-p", "-1"}, "priority must be between 0 and 4 (got -1)"},
      {{"create", ""}, "title must be 1-500 characters"},
      {{"create", std::string(501, 'a')}, "title must be 1-500 characters"},
      {{"create", "x", "-t", "story"}, "invalid issue type: story"},
      {{"create", "x", "--estimate", "-5"}, "estimated_minutes cannot be negative"},
      {{"update", id, "--status", "in-progress"}, "invalid status: in-progress"},
      {{"update", id, "--title", "ok", "--priority", "7"},
       "priority must be between 0 and 4 (got 7)"},
      {{"update", id, "--type", "story"}, "invalid issue type: story"},
      {{"update", "t-99", "--title", "x"}, "issue not found: t-99"},
      {{"update", id, "--estimate", "soon", "--priority", "x"},
       "estimated_minutes must be an integer (got soon)"},
      {{"dep", "add", id, id}, "issue " + id + " cannot depend on itself"},
      {{"list", "--status", "bogus", "--priority", "x"}, "invalid status: bogus"},
      {{"list", "--priority", "high"}, "priority must be an integer (got high)"},
  };
  for (const Case& c : cases) {
    RunResult r = vx(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.message;
    EXPECT_NE(r.err.find("Error: " + c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(exportAll(), before);
}

// Ten flags get ten different values, so a value stored in the wrong field shows up. The second
// update touches only the notes, and the other nine fields must come through it unchanged.
TEST_F(VxCli, EachUpdateFlagSetsItsOwnFieldAndLeavesTheOthers) {
  std::string id = create({"Old"});
  RunResult r = vx({"update",        id,  "--title",    "T",     "--status",     "blocked",
                    "--priority",    "4", "--type",     "chore", "--assignee",   "al",
                    "--description", "D", "--design",   "G",     "--acceptance", "A",
                    "--notes",       "N", "--estimate", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(vx({"update", id, "--notes", "N2"}).status, 0);
  vorlo::types::Issue is = show(id);
  EXPECT_EQ(is.title, "T");
  EXPECT_EQ(is.status.value, "blocked");
  EXPECT_EQ(is.priority, 4);
  EXPECT_EQ(is.issueType.value, "chore");
  EXPECT_EQ(is.assignee, "al");
  EXPECT_EQ(is.description, "D");
  EXPECT_EQ(is.design, "G");
  EXPECT_EQ(is.acceptanceCriteria, "A");
  EXPECT_EQ(is.notes, "N2");
  EXPECT_EQ(is.estimatedMinutes, 7);
}

TEST_F(VxCli, ListFlagsFilterAndLimit) {
  std::string a = create({"a", "-p", "1", "-t", "bug", "-a", "ann"});
  std::string b = create({"b", "-p", "3", "-l", "ui"});
  std::string c = create({"c", "-p", "2", "-t", "feature", "-a", "bob"});
  ASSERT_EQ(vx({"close", c}).status, 0);
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> ids;  // in listing order
  };
  // Listing goes by priority, not by creation: a (1), c (2), b (3), although b was created before
  // c. A closed issue still appears when no status is asked for. The limit applies after sorting,
  // so 2 keeps a and c, and several filters must all match.
  const Case cases[] = {
      {{}, {a, c, b}},
      {{"--status", "closed"}, {c}},
      {{"--priority", "3"}, {b}},
      {{"--type", "bug"}, {a}},
      {{"--assignee", "bob"}, {c}},
      {{"--label", "ui"}, {b}},
      {{"--limit", "2"}, {a, c}},
      {{"--status", "open", "--priority", "1"}, {a}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"list", "--json"};
    args.insert(args.end(), k.flags.begin(), k.flags.end());
    RunResult r = vx(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto issues = vorlo::types::DecodeIssueList(r.out);
    // Both the decoding result and the list inside it can be empty, so both are checked before the
    // double dereference below.
    ASSERT_TRUE(issues && *issues) << r.out;
    std::vector<std::string> ids;
    for (const auto& is : **issues) ids.push_back(is.id);
    EXPECT_EQ(ids, k.ids) << (k.flags.empty() ? "no flags" : k.flags[0]);
  }
}

TEST_F(VxCli, CommandsConfirmWithTheirOneLine) {
  std::string a = create({"A"});
  std::string b = create({"B"});
  // Built from the program's own constant, so a new version number needs no change here.
  const std::string version = "vx " + std::string(vorlo::vx::kVersion) + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The rows run in order on one workspace and lean on each other: close comes before reopen, and
  // each add before its remove. The comment is number 1 because it is the first, and the export
  // counts the two issues made above. The row with "--db" shows that the version is printed even
  // when the database path does not exist.
  const Case cases[] = {
      {{"--version"}, version},
      {{"version"}, version},
      {{"list", "--version"}, version},
      {{"--db", "/nonexistent/vorlo.db", "version"}, version},
      {{"update", a, "--notes", "n"}, "Updated t-1\n"},
      {{"close", a}, "Closed t-1\n"},
      {{"reopen", a}, "Reopened t-1\n"},
      {{"dep", "add", b, a, "--type", "related"}, "Added dependency t-2 -> t-1 (related)\n"},
      {{"dep", "remove", b, a}, "Removed dependency t-2 -> t-1\n"},
      {{"label", "add", a, "ui"}, "Added label ui to t-1\n"},
      {{"label", "remove", a, "ui"}, "Removed label ui from t-1\n"},
      {{"comment", a, "hi"}, "Added comment 1 to t-1\n"},
      {{"export", "out.jsonl"}, "Exported 2 issues to out.jsonl\n"},
  };
  for (const Case& c : cases) {
    RunResult r = vx(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, "") << c.args[0];
  }
}

// The parser's own complaints exit 1 like every other error, in the same
// form, with where to find the command's usage; nothing is written.
TEST_F(VxCli, UsageErrorsExitOneWithTheUsualMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The whole error text is compared, including the hint, which names the full command path: a
  // missing argument of "dep add" points to 'vx dep add --help', and no subcommand at all points
  // to 'vx --help'.
  const Case cases[] = {
      {{"create"}, "Error: title is required\nRun 'vx create --help' for more information.\n"},
      {{}, "Error: A subcommand is required\nRun 'vx --help' for more information.\n"},
      {{"list", "--nope"},
       "Error: The following argument was not expected: --nope\n"
       "Run 'vx list --help' for more information.\n"},
      {{"create", "x", "-p"},
       "Error: --priority: 1 required TEXT missing\n"
       "Run 'vx create --help' for more information.\n"},
      {{"dep", "add", "t-1"},
       "Error: depends_on is required\nRun 'vx dep add --help' for more information.\n"},
      {{"daemon", "--stop", "--status"},
       "Error: --stop excludes --status\nRun 'vx daemon --help' for more information.\n"},
      {{"show", "t-1", "t-2"},
       "Error: The following argument was not expected: t-2\n"
       "Run 'vx show --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    RunResult r = vx(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, c.err) << name;
    EXPECT_EQ(r.out, "") << name;
  }
  // This test creates no issue itself, so any text here would come from a refused command such as
  // "create x -p".
  EXPECT_EQ(exportAll(), "");
  // Asking for help is not an error: it exits 0 and prints to standard output.
  RunResult help = vx({"create", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("title"), std::string::npos) << help.out;
}

TEST_F(VxCli, ImportIsAllOrNothingAndNamesTheBadLine) {
  const std::string good1 =
      R"({"id":"imp-1","title":"One","status":"open","priority":1,"issue_type":"bug","created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-02T03:04:05Z","labels":["a"]})";
  // Carries details that an import could lose: a time with a +02:00 offset, a fraction of a
  // second, a comment id of 7 and a dependency on imp-1, which is the record in good1.
  const std::string good2 =
      R"({"id":"imp-2","title":"Two","status":"closed","priority":2,"issue_type":"task","created_at":"2025-01-02T03:04:05+02:00","updated_at":"2025-01-03T00:00:00Z","closed_at":"2025-01-03T00:00:00Z","dependencies":[{"issue_id":"imp-2","depends_on_id":"imp-1","type":"blocks","created_at":"2025-01-02T03:04:05Z","created_by":"x"}],"comments":[{"id":7,"issue_id":"imp-2","author":"c","text":"hi","created_at":"2025-01-02T03:04:05.5Z"}]})";
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {good1 + "\n" + R"({"id":"imp-2","title":"Bad","status":"bogus"})" + "\n" + good2,
       "line 2: invalid status: bogus"},
      {good1 + "\n\n" + good2 + "\n{not json\n", "line 4:"},
      {good1 + "\n" + R"({"id":"imp-3","title":"x","priority":"high"})", "line 2:"},
      {good2 + "\n", "line 1: dependency on unknown issue: imp-1"},
      {good1 + "\n" + good1, "line 2: duplicate id: imp-1"},
  };
  for (const Case& c : cases) {
    vorlo::testsupport::WriteFile(dir_.Join("in.jsonl"), c.file);
    RunResult r = vx({"import", "in.jsonl"});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Good lines ahead of the bad one must not stay behind either. The later files need this as
    // well, since they use the same ids again.
    EXPECT_EQ(exportAll(), "") << c.message;
  }

  // A good file goes in whole and comes out the same in another workspace.
  // Without a priority a record gets vx create's; a priority of 0 stays.
  vorlo::testsupport::WriteFile(dir_.Join("in.jsonl"),
                                good1 + "\n" + good2 + "\n" + R"({"id":"imp-3","title":"Three"})" +
                                    "\n" + R"({"id":"imp-4","title":"Four","priority":0})" + "\n");
  RunResult r = vx({"import", "in.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(show("imp-3").priority, 2);
  EXPECT_EQ(show("imp-4").priority, 0);
  std::string exported = exportAll();
  vorlo::types::Issue two = show("imp-2");
  // The offset is kept as it was given; the same moment in UTC would read 01:04:05Z.
  EXPECT_EQ(vorlo::json::FormatTime(two.createdAt), "2025-01-02T03:04:05+02:00");
  ASSERT_EQ(two.dependencies.size(), 1u);
  EXPECT_EQ(two.dependencies[0].dependsOnId, "imp-1");
  ASSERT_EQ(two.comments.size(), 1u);
  // The comment keeps its imported id and is not numbered anew from 1.
  EXPECT_EQ(two.comments[0].id, 7);

  // The second workspace is set up without the prefix, and the imported issues must still keep
  // their imp- ids.
  TempDir other;
  ASSERT_EQ(vx({"init"}, other.path()).status, 0);
  vorlo::testsupport::WriteFile(other.Join("x.jsonl"), exported);
  ASSERT_EQ(vx({"import", "x.jsonl"}, other.path()).status, 0);
  // Equal text shows that the export carries everything needed to rebuild itself, with the order
  // of the records and their times included.
  EXPECT_EQ(vx({"export"}, other.path()).out, exported);
}

// Who a write is recorded as: --actor, else VORLO_ACTOR, else the login
// name; every writing command takes --actor.
TEST_F(VxCli, HistoryNamesTheActorByItsOrderOfPrecedence) {
  std::string login;
  // The expected name is looked up by effective user id and not taken from USER, which vxWith()
  // sets to "tester".
  if (const passwd* pw = ::getpwuid(::geteuid())) login = pw->pw_name;
  create({"a"});
  create({"b"});
  // The rows run in order on t-1 and t-2, each building on the one before: t-1 is closed before it
  // is reopened, and the label and dependency are added before they are removed. The first row
  // sets both sources and the option wins; an empty VORLO_ACTOR counts as not set and gives the
  // login name. For a comment, --author is what gets recorded, even over VORLO_ACTOR.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string actor;
  } cases[] = {
      {{"update", "t-1", "--title", "x", "--actor", "opt"}, {{"VORLO_ACTOR", "env"}}, "opt"},
      {{"update", "t-1", "--title", "y"}, {{"VORLO_ACTOR", "env"}}, "env"},
      {{"update", "t-1", "--title", "z"}, {{"VORLO_ACTOR", ""}}, login},
      {{"close", "t-1"}, {}, login},
      {{"reopen", "t-1", "--actor", "r"}, {}, "r"},
      {{"label", "add", "t-1", "l", "--actor", "la"}, {}, "la"},
      {{"label", "remove", "t-1", "l", "--actor", "lr"}, {}, "lr"},
      {{"dep", "add", "t-1", "t-2", "--actor", "da"}, {}, "da"},
      {{"dep", "remove", "t-1", "t-2", "--actor", "dr"}, {}, "dr"},
      {{"comment", "t-1", "hi", "--actor", "co"}, {}, "co"},
      {{"comment", "t-1", "hello", "--author", "bob"}, {{"VORLO_ACTOR", "ann"}}, "bob"},
      {{"create", "c", "--actor", "cr"}, {}, "cr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult w = vxWith(c.args, c.env);
    ASSERT_EQ(w.status, 0) << w.err;
    // A limit of 1 gives the newest change, which is the one the command above has just made.
    RunResult h = vx({"history", "--limit", "1", "--json"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("\"actor\":\"" + c.actor + "\""), std::string::npos) << h.out;
  }
  // The comment's author is the actor unless given.
  EXPECT_EQ(show("t-1").comments.at(0).author, "co");
}

// Runs `argv` in `cwd` with its output in the file `out`; its exit status
// and its own peak resident memory in KiB. A forked child counts the pages
// of its parent until it execs, so the parent's size is the floor.
std::pair<int, long> runMeasured(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& out) {
  // Forks by hand because the caller needs the resource usage of this one child, which wait4()
  // returns along with its status.
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The output file is opened before chdir(), so a relative `out` refers to the caller's
    // directory. Failing to set up exits with 126 and failing to start the program with 127, as
    // shells do, which keeps both apart from a status of 0.
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TZ", "UTC", 1);
    // Freed blocks held back by AddressSanitizer would count as ours.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=1").c_str(), 1);
    // execv() takes an array of non-const char pointers ended by a null. The pointers stay valid
    // because `argv` outlives the call.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  // Usage summed up over all children, as getrusage() offers it, would give the largest child so
  // far and hide a smaller later one.
  if (pid < 0 || ::wait4(pid, &status, 0, &ru) != pid) return {-1, 0};
  // A child ended by a signal has no exit code, so it is reported as 128. On Linux ru_maxrss is
  // counted in KiB.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128, ru.ru_maxrss};
}

// vx history writes rows as it reads them: beyond the database file (which
// SQLite maps, and which counts as resident once read) its memory is that of
// printing one row, however long the history. Gathering the rows of this
// fixture first takes well over 150 MiB more, as text or as JSON.
TEST_F(VxCli, HistoryIsPrintedAsItIsReadInSteadyMemory) {
  // Creates t-1, the issue the generated rows refer to, and with it one history row of its own.
  create({"Seed"});
  constexpr int kRows = 300000;
  const std::string db = dir_.Join(".vorlo/vorlo.db");
  // In a child, so that what SQLite allocates for it never becomes part of
  // the processes forked from this one.
  pid_t filler = ::fork();
  if (filler == 0) {
    sqlite3* raw = nullptr;
    // The recursive query counts from 1 to kRows and inserts one row for each number. Each value
    // is a letter repeated 60 times and then the number, so the rows are long and still distinct.
    // Times are one second apart, and changed_ms is the same moment in milliseconds: row 1 gets
    // 1700000001000.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) +
        ") INSERT INTO history(issue_id, field, old_value, new_value, actor, changed_at, "
        "changed_ms) SELECT 't-1', 'notes', printf('%.60c', 'o') || i, printf('%.60c', 'n') || i, "
        "'ann', strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i, 'unixepoch'), "
        "(1700000000 + i) * 1000 FROM n";
    // The steps are chained, so a failed open or insert skips the rest and the child exits 1,
    // which the parent checks below.
    bool ok = sqlite3_open(db.c_str(), &raw) == SQLITE_OK &&
              sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_close(raw) == SQLITE_OK;
    ::_exit(ok ? 0 : 1);
  }
  int filled = -1;
  // The filler must be done before the file is measured and vx is run on it.
  ASSERT_EQ(::waitpid(filler, &filled, 0), filler);
  ASSERT_TRUE(WIFEXITED(filled) && WEXITSTATUS(filled) == 0);
  struct stat sb {};
  ASSERT_EQ(::stat(db.c_str(), &sb), 0);
  // The same program on the same database printing one row, side by side.
  auto [baseStatus, baseKiB] =
      runMeasured({VX_BINARY, "history", "--limit", "1"}, dir_.path(), dir_.Join("one"));
  ASSERT_EQ(baseStatus, 0);
  // What is allowed is the one-row run, plus the database file, plus 48 MiB of slack. With 20 MiB
  // for one row and a file of 100 MiB that makes 20480 + 102400 + 49152 = 172032 KiB.
  const long ceilingKiB = baseKiB + static_cast<long>(sb.st_size / 1024) + 48 * 1024;
  // The empty string stands for the plain text form, for which no argument is added.
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    const std::string printed = dir_.Join("printed");
    std::vector<std::string> argv = {VX_BINARY, "history"};
    if (*json) argv.push_back(json);
    auto [status, peakKiB] = runMeasured(argv, dir_.path(), printed);
    ASSERT_EQ(status, 0);
    EXPECT_LT(peakKiB, ceilingKiB)
        << "one row " << baseKiB << " KiB, database " << sb.st_size / 1024 << " KiB";
    std::string out = vorlo::testsupport::ReadFile(printed);
    if (*json) {
      // Looks for the end of the last row's new value, n300000, followed by the next key, which
      // shows that printing reached the final row.
      EXPECT_NE(out.find("n" + std::to_string(kRows) + R"(","actor")"), std::string::npos);
      // The last four characters close the last string, its object and the array, so the output is
      // complete JSON even though it is written piece by piece.
      EXPECT_EQ(out.substr(out.size() - 4), "\"}]\n");
    } else {
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), kRows + 1);  // and the seed's creation
    }
  }
}

// The benchmark's switch that leaves history out is not in this build.
TEST_F(VxCli, EveryWriteIsRecordedWhateverTheEnvironment) {
  create({"Fix it"});
  RunResult w = vxWith({"update", "t-1", "--priority", "0"}, {{"VX_BENCH_HISTORY", "off"}});
  ASSERT_EQ(w.status, 0) << w.err;
  RunResult h = vx({"history", "t-1", "--limit", "1"});
  // The old value 2 is the priority an issue gets from "create" when none is given.
  EXPECT_NE(h.out.find("priority 2 → 0"), std::string::npos) << h.out;
}

TEST_F(VxCli, HistoryPrintsOneLineAChangeNewestLast) {
  create({"Fix it", "--actor", "tester"});
  // The status alone would be valid, but the bad priority refuses the whole command, so the list
  // below has only one status change, the one made by ann.
  ASSERT_EQ(vx({"update", "t-1", "--status", "in_progress", "--priority", "9"}).status, 1)
      << "a refused write records nothing";
  ASSERT_EQ(vx({"update", "t-1", "--status", "in_progress", "--actor", "ann"}).status, 0);
  ASSERT_EQ(vx({"label", "add", "t-1", "regression", "--actor", "ann"}).status, 0);
  // A description may span lines, so the history says only that it changed and keeps to one line
  // per change.
  ASSERT_EQ(vx({"update", "t-1", "--description", "two\nlines", "--actor", "ann"}).status, 0);
  RunResult h = vx({"history", "t-1"});
  ASSERT_EQ(h.status, 0) << h.err;
  // Each line: "YYYY-MM-DD HH:MM " and the change.
  std::vector<std::string> changes;
  std::istringstream lines(h.out);
  for (std::string l; std::getline(lines, l);) {
    // The date, the time and the space after them take 17 characters, so a line must be longer
    // than that to hold a change. It is also checked first because the next line indexes up to 16.
    ASSERT_GT(l.size(), 17u) << l;
    EXPECT_TRUE(l[4] == '-' && l[7] == '-' && l[10] == ' ' && l[13] == ':' && l[16] == ' ') << l;
    changes.push_back(l.substr(17));
  }
  EXPECT_EQ(changes,
            (std::vector<std::string>{"tester created: Fix it", "ann status open → in_progress",
                                      "ann label added: regression", "ann description changed"}))
      << h.out;
  // The limit keeps the newest two changes, the label and the description, so the creation drops
  // out. Without an issue on the command line each change is printed with its id.
  RunResult all = vx({"history", "--limit", "2"});
  EXPECT_EQ(all.out.find("created"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find(" t-1 description changed\n"), std::string::npos) << all.out;
  EXPECT_EQ(vx({"history", "--since", "2999-01-01"}).out, "No changes.\n");
  // Everything here was written moments ago, so a span of one day must give the same text as no
  // limit in time.
  EXPECT_EQ(vx({"history", "--since", "1d"}).out, vx({"history"}).out);
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  } bad[] = {
      {{"history", "t-9"}, "Error: issue not found: t-9\n"},
      {{"history", "--since", "soon"}, "Error: --since: cannot read \"soon\" as a time"},
      // A day the month does not have, not the day it rolls over to.
      {{"history", "--since", "2026-02-30"},
       "Error: --since: cannot read \"2026-02-30\" as a time"},
      {{"history", "--since", "2026-02-29 10:04"},
       "Error: --since: cannot read \"2026-02-29 10:04\" as a time"},
      // Given empty is not left out.
      {{"history", "--since", ""}, "Error: --since: cannot read \"\" as a time"},
      {{"history", "--limit", ""}, "Error: --limit must be an integer (got )\n"},
      {{"history", "--limit", "0"}, "Error: --limit must be 1 or more\n"},
  };
  for (const auto& b : bad) {
    RunResult r = vx(b.args);
    EXPECT_EQ(r.status, 1) << b.args[1];
    // rfind() with position 0 can only match at the start, so this tests that the error begins
    // with the expected text.
    EXPECT_EQ(r.err.rfind(b.error, 0), 0u) << r.err;
  }
}

TEST_F(VxCli, CloseWithAReasonKeepsItAsACommentOfTheClose) {
  std::string id = create({"Flaky export", "--actor", "tester"});
  const std::string reason = "Fixed in 3f2c1ab, see https://ci.example/run/88";
  RunResult r = vx({"close", id, "--reason", reason, "--actor", "agent-1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Closed t-1\n");
  vorlo::types::Issue is = show(id);
  EXPECT_EQ(is.status.value, "closed");
  ASSERT_EQ(is.comments.size(), 1u);
  EXPECT_EQ(is.comments[0].author, "agent-1");
  EXPECT_EQ(is.comments[0].text, reason);

  // One change: the reason, then the close, at the same moment.
  RunResult h = vx({"history", id, "--json"});
  ASSERT_EQ(h.status, 0) << h.err;
  // Finds the first record with the given field and returns the time that follows it, which relies
  // on "changed_at" being printed after "field" in each record. The 14 added below is the length
  // of "changed_at":" with its quotes and colon. If either search fails the result is empty.
  auto stampOf = [&](const std::string& field) {
    size_t at = h.out.find("\"field\":\"" + field + "\"");
    EXPECT_NE(at, std::string::npos) << field << " in " << h.out;
    size_t from = h.out.find("\"changed_at\":\"", at);
    if (at == std::string::npos || from == std::string::npos) return std::string();
    from += 14;
    return h.out.substr(from, h.out.find('"', from) - from);
  };
  EXPECT_LT(h.out.find("\"field\":\"comment\""), h.out.find("\"field\":\"status\""));
  EXPECT_EQ(stampOf("comment"), stampOf("status"));
  // Two missing times would also compare equal above, so one of them is checked to be there.
  EXPECT_NE(stampOf("status"), "");

  // Without a reason no comment is made; a close that fails keeps none either.
  create({"Second"});
  ASSERT_EQ(vx({"close", "t-2"}).status, 0);
  EXPECT_TRUE(show("t-2").comments.empty());
  RunResult missing = vx({"close", "t-9", "--reason", "done"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: issue not found: t-9\n");
  // The reason given for the unknown issue must not turn up anywhere in the history, so the
  // comment was not kept when the close failed.
  EXPECT_EQ(vx({"history", "--since", "1d"}).out.find("done"), std::string::npos);
}

// The five issues are chosen so that the status lines add up to the total, 2 + 1 + 1 + 1 = 5,
// while the held-up count cuts across them. It is 3: "Waits" is open, "Working" is in progress and
// both wait on "Blocker", and "Marked" has the blocked status.
TEST_F(VxCli, StatsSplitTheTotalByStatusAndNameHeldUpApart) {
  std::string waits = create({"Waits"});
  std::string blocker = create({"Blocker"});
  std::string marked = create({"Marked"});
  std::string done = create({"Done"});
  std::string working = create({"Working"});
  ASSERT_EQ(vx({"dep", "add", waits, blocker}).status, 0);
  ASSERT_EQ(vx({"dep", "add", working, blocker}).status, 0);
  ASSERT_EQ(vx({"update", working, "--status", "in_progress"}).status, 0);
  ASSERT_EQ(vx({"update", marked, "--status", "blocked"}).status, 0);
  ASSERT_EQ(vx({"close", done}).status, 0);
  RunResult r = vx({"stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Cuts the output before the "Ready" line, so the lines above it can be compared exactly, with
  // their order and spacing.
  std::string head = r.out.substr(0, r.out.find("Ready"));
  EXPECT_EQ(head,
            "Total issues:          5\n"
            "  Open:                2\n"
            "  In progress:         1\n"
            "  Blocked:             1\n"
            "  Closed:              1\n"
            "Held up:               3 (marked blocked, or waiting on an open blocker)\n")
      << r.out;
  // Only "Blocker" is ready: it is open and waits on nothing, while "Waits", the other open issue,
  // is held up by it.
  EXPECT_NE(r.out.find("Ready to work on:      1\n"), std::string::npos) << r.out;
}

}  // namespace
