// A snapshot's data: looking back to its moment, the figures counted from a
// list, what -redact leaves out, the moment's text and the file's writing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "types/codec.hpp"
#include "veyra/snapshot/redact.hpp"
#include "veyra/snapshot/rollback.hpp"
#include "veyra/snapshot/snapshot_data.hpp"
#include "veyra/snapshot_command.hpp"

namespace vorlo::veyra::snapshot {
namespace {

using types::Issue;

json::Time at(int64_t ms) { return json::Time::FromUnixMillis(ms); }

// An empty from means the value was added, an empty to that it was taken away, and both filled
// that one replaced the other.
rpc::HistoryEntry row(std::string id, std::string field, std::string from, std::string to,
                      int64_t ms, std::string actor = "ann") {
  rpc::HistoryEntry e;
  e.issueId = std::move(id);
  e.field = std::move(field);
  e.oldValue = std::move(from);
  e.newValue = std::move(to);
  e.actor = std::move(actor);
  e.changedAt = at(ms);
  return e;
}

// A closed status sets no closedAt here, so tests that need the closing time set it themselves.
Issue issue(std::string id, std::string status, int64_t createdMs, int64_t updatedMs) {
  Issue i;
  i.id = std::move(id);
  i.title = "t";
  i.status.value = std::move(status);
  i.priority = 2;
  i.issueType.value = "task";
  i.createdAt = at(createdMs);
  i.updatedAt = at(updatedMs);
  return i;
}

// Comparing the encoded text checks all encoded fields of a list at once, and its order too.
std::string json(const std::vector<Issue>& issues) {
  return types::EncodeToString(types::IssueList(issues));
}

// The rows after 2000 ms must be undone one by one, each from its old value, while those up to
// 2000 stay in force.
TEST(SnapshotRollback, TakesBackWhatCameAfterTheMoment) {
  // Now: a closed issue with a label, a blocker and a comment, each added
  // after the moment at 2000 ms; an issue created after it; one untouched.
  Issue a = issue("a", "closed", 1000, 5000);
  a.closedAt = at(4000);
  a.title = "renamed";
  a.labels = {"new", "old"};
  a.dependencies = {{"a", "c", "blocks", at(3000), "bob"}};
  a.comments = {{1, "a", "eve", "hi", at(3500)}};
  a.estimatedMinutes = 30;
  Issue b = issue("b", "open", 3000, 3000);
  Issue c = issue("c", "open", 500, 500);
  Issue d = issue("d", "open", 600, 4500);
  // No row tells of this dependency being added. The history below has just its change of type, at
  // 4500.
  d.dependencies = {{"d", "c", "related", at(100), "x"}};
  std::vector<rpc::HistoryEntry> rows = {
      row("c", "created", "", "t", 500),
      row("a", "created", "", "first", 1000),
      row("a", "status", "open", "in_progress", 1500),
      row("a", "title", "first", "renamed", 3000),
      row("a", "dependencies", "", "blocks c", 3000, "bob"),
      row("b", "created", "", "t", 3000),
      row("a", "comment", "", "hi", 3500, "eve"),
      row("a", "labels", "", "new", 3600),
      row("a", "estimated_minutes", "", "30", 3700),
      row("a", "status", "in_progress", "closed", 4000),
      row("d", "dependencies", "blocks c", "related c", 4500),
  };
  std::vector<Issue> now = {a, b, c, d};
  auto then = StateAt(now, rows, 2000);

  // What is expected of a is its present state less the later rows. Its status goes back to
  // in_progress, set at 1500, so the closing time has to go as well.
  Issue a2 = a;
  a2.title = "first";
  a2.status.value = "in_progress";
  a2.closedAt.reset();
  a2.labels = {"old"};
  a2.dependencies.clear();
  a2.comments.clear();
  a2.estimatedMinutes.reset();
  // The update time becomes that of a's last row not after the moment, the status change at 1500.
  a2.updatedAt = at(1500);
  // Only the type of the dependency turns back; its time and creator stay. With no row of d by
  // 2000, its update time falls back to its creation at 600.
  Issue d2 = d;
  d2.dependencies[0].type = "blocks";
  d2.updatedAt = at(600);
  // b is gone because it was created at 3000, and c is unchanged.
  EXPECT_EQ(json(then), json({a2, c, d2}));

  // At or after the last change nothing moves; before everything nothing is left.
  EXPECT_EQ(json(StateAt(now, rows, 5000)), json(now));
  // The oldest issue, c, dates from 500. d has no created row, so its absence at 400 must follow
  // from its own creation time of 600.
  EXPECT_EQ(json(StateAt(now, rows, 400)), "[]");
}

// Undoing runs both ways here: a removed blocker must come back, while a comment added later must
// go.
TEST(SnapshotRollback, PutsBackWhatWasTakenAwayAfterTheMoment) {
  // Now: a blocker removed and a comment with a twin text, both after 2000.
  Issue a = issue("a", "closed", 1000, 5000);
  a.closedAt = at(1800);
  // The twins share author and text, so the row's time is what tells which to drop: the one of
  // 3000 goes and the one of 1200 stays.
  a.comments = {{1, "a", "eve", "same", at(1200)}, {2, "a", "eve", "same", at(3000)}};
  std::vector<rpc::HistoryEntry> rows = {
      row("a", "created", "", "t", 1000),
      row("a", "comment", "", "same", 1200, "eve"),
      row("a", "dependencies", "", "blocks z", 1500, "bob"),
      row("a", "status", "open", "closed", 1800),
      row("a", "status", "closed", "open", 2500),
      row("a", "comment", "", "same", 3000, "eve"),
      row("a", "dependencies", "blocks z", "", 3500),
      row("a", "status", "open", "closed", 4000),
  };
  auto then = StateAt(std::vector<Issue>{a}, rows, 2000);
  ASSERT_EQ(then.size(), 1u);
  // Taking back the row of 4000 gives open, and taking back that of 2500 gives closed again, as at
  // 2000. Stopping after one of them would leave the wrong status.
  EXPECT_EQ(then[0].status.value, "closed");
  EXPECT_EQ(then[0].closedAt, at(1800)) << "its first closing, not the later one";
  ASSERT_EQ(then[0].comments.size(), 1u);
  EXPECT_EQ(then[0].comments[0].id, 1) << "the comment of that millisecond went";
  ASSERT_EQ(then[0].dependencies.size(), 1u);
  EXPECT_EQ(then[0].dependencies[0].dependsOnId, "z");
  EXPECT_EQ(then[0].dependencies[0].createdBy, "bob") << "from the row that added it";
  // The removal row holds just "blocks z", with ann as actor and 3500 as time. Neither may end up
  // as the creator or creation time of the restored blocker.
  EXPECT_EQ(then[0].dependencies[0].createdAt, at(1500));
}

// The figures overlap and need not add up to the total: held counts as in progress and as blocked,
// while marked has the status blocked and so is in none of the open, in progress and closed
// counts.
TEST(SnapshotRollback, CountsAsTheDaemonDoes) {
  Issue blocker = issue("blocker", "open", 1, 1);
  Issue held = issue("held", "in_progress", 1, 1);
  held.dependencies = {{"held", "blocker", "blocks", {}, {}}};
  Issue marked = issue("marked", "blocked", 1, 1);
  Issue freed = issue("freed", "open", 1, 1);
  // A blocker that is closed holds nothing back, so freed counts as ready.
  freed.dependencies = {{"freed", "done", "blocks", {}, {}}};
  Issue done = issue("done", "closed", 0, 1);
  // Created at 0 and closed at 7,200,000 ms, which is 2 hours. As the one closed issue, it alone
  // makes the average lead time.
  done.closedAt = at(7'200'000);
  // The link is kept on the child and points to the parent, so an epic's children are found by
  // searching the other issues.
  done.dependencies = {{"done", "epic", "parent-child", {}, {}}};
  Issue epic = issue("epic", "open", 1, 1);
  epic.issueType.value = "epic";
  Issue busyEpic = issue("busy", "open", 1, 1);
  busyEpic.issueType.value = "epic";
  Issue child = issue("child", "open", 1, 1);
  child.dependencies = {{"child", "busy", "parent-child", {}, {}}};
  std::vector<Issue> list = {blocker, held, marked, freed, done, epic, busyEpic, child};

  auto s = CountStatistics(list);
  EXPECT_EQ(s.totalIssues, 8);
  EXPECT_EQ(s.openIssues, 5);
  EXPECT_EQ(s.inProgressIssues, 1);
  EXPECT_EQ(s.closedIssues, 1);
  EXPECT_EQ(s.blockedIssues, 2) << "marked, and held by an open blocker";
  // The five open issues. child depends on busy, which is open, but a parent-child link does not
  // block.
  EXPECT_EQ(s.readyIssues, 5);
  EXPECT_EQ(s.epicsEligibleForClosure, 1) << "epic's only child is closed; busy's is not";
  EXPECT_DOUBLE_EQ(s.averageLeadTimeHours, 2.0);

  std::vector<std::string> ready;
  for (const auto* i : ReadyWork(list)) ready.push_back(i->id);
  // Ready issues come in the order of the list.
  EXPECT_EQ(ready, (std::vector<std::string>{"blocker", "freed", "epic", "busy", "child"}));
}

TEST(SnapshotRedact, ParsesNamesOnce) {
  EXPECT_EQ(*ParseRedact(""), std::vector<std::string>{});
  // Spaces around a name are trimmed, the empty piece after the last comma is dropped, and a
  // repeated name keeps its first place.
  EXPECT_EQ(*ParseRedact("notes, description,notes,"),
            (std::vector<std::string>{"notes", "description"}));
  // One name that can't be redacted fails the whole list, though description alone would pass.
  auto bad = ParseRedact("description,title");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidArgument);
  EXPECT_NE(bad.error().message().find("cannot redact title"), std::string::npos);
}

// The secrets sit in present values, in an old value that history alone still holds, and in a
// comment's text, so redacting the issues without the rows would not pass.
TEST(SnapshotRedact, LeavesNoTraceInIssuesOrHistory) {
  Issue a = issue("a", "open", 1, 1);
  a.description = "SECRET-d";
  a.notes = "SECRET-n";
  a.design = "kept design";
  a.comments = {{1, "a", "eve", "SECRET-c", at(1)}};
  a.dependencies = {{"a", "b", "blocks", at(1), "bob"}};
  std::vector<Issue> issues = {a};
  std::vector<rpc::HistoryEntry> rows = {
      row("a", "description", "SECRET-d0", "SECRET-d", 1),
      row("a", "notes", "", "SECRET-n", 1),
      row("a", "comment", "", "SECRET-c", 1, "eve"),
      row("a", "design", "", "kept design", 1),
  };
  // The option is "comments" but history rows call the field "comment", so the two must be matched
  // up. "actor" covers the comment's author, the dependency's creator and the actor of the rows.
  const std::vector<std::string> fields = {"description", "notes", "comments", "actor"};
  Redact(fields, issues, rows);
  std::string all = json(issues);
  for (const auto& r : rows) all += r.oldValue + r.newValue + r.actor;
  EXPECT_EQ(all.find("SECRET"), std::string::npos) << all;
  EXPECT_EQ(all.find("eve"), std::string::npos);
  EXPECT_EQ(all.find("bob"), std::string::npos);
  EXPECT_NE(all.find("kept design"), std::string::npos) << "only what was asked";
  EXPECT_EQ(rows.size(), 4u) << "the rows stay: the change happened";
}

TEST(SnapshotMoment, ReadsRfc3339NotLaterThanNow) {
  // Starts as true so that the check below proves an empty text sets it to false.
  bool given = true;
  EXPECT_EQ(*ParseMoment("", 5000, given), 5000);
  EXPECT_FALSE(given);
  // The fraction of a second is kept: 1.5 s is 1500 ms.
  EXPECT_EQ(*ParseMoment("1970-01-01T00:00:01.5+00:00", 5000, given), 1500);
  EXPECT_TRUE(given);
  // A word, a bare number of digits, and a well-formed time of 6000 ms that lies after the present
  // of 5000.
  for (const char* bad : {"yesterday", "1700000000000", "1970-01-01T00:00:06Z"}) {
    auto r = ParseMoment(bad, 5000, given);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  }
}

// Gives each test an empty directory, named by process id and test name so that tests running side
// by side don't meet.
class SnapshotFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("snapshot-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    // directory_iterator gives names in no set order, so they are sorted to be compared.
    std::ranges::sort(names);
    return names;
  }
  std::filesystem::path dir_;
};

TEST_F(SnapshotFile, ReplacesTheFileWhole) {
  std::string path = (dir_ / "out.html").string();
  // The stream is a temporary, closed at the end of this statement, so the old content is in the
  // file before WriteBeside runs. Being longer than "new", it would show a tail if the file were
  // overwritten in place without truncation.
  std::ofstream(path) << "old and longer content";
  ASSERT_TRUE(WriteBeside(path, "new"));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"out.html"}) << "nothing left beside it";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0044 is the read bit for group and others. The check fails on mode 0600, which mkstemp gives a
  // new file.
  EXPECT_NE(st.st_mode & 0044, 0u) << "readable by others, as files this user makes";
}

TEST_F(SnapshotFile, FailureLeavesNothingAndTheOldFileAlone) {
  // The target is a directory: the rename fails after the bytes were written.
  std::filesystem::create_directories(dir_ / "taken" / "inside");
  auto into = WriteBeside((dir_ / "taken").string(), "bytes");
  ASSERT_FALSE(into);
  // Any temporary file left after the failed rename would show up here as a second name.
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "taken" / "inside"));

  // Here the parent directory doesn't exist, so the failure comes before any rename, and the
  // message must name the path.
  auto missing = WriteBeside((dir_ / "no" / "such" / "dir.html").string(), "bytes");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("no/such"), std::string::npos)
      << missing.error().message();
}

TEST(SnapshotCommand, ParsesItsOptions) {
  // One dash or two, and the value after "=" or as the next argument, are all accepted. The
  // leftover word "rest" does not stop the command from running.
  std::vector<std::string> args = {"-o", "f.html", "--at=2026-01-01T00:00:00Z", "-redact",
                                   "notes", "-db=x.db", "-socket", "s", "rest"};
  auto parsed = ParseCommand("veyra", args);
  ASSERT_EQ(parsed.outcome, ParsedCommand::Outcome::Run);
  EXPECT_EQ(parsed.options.output, "f.html");
  EXPECT_EQ(parsed.options.at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(parsed.options.redact, "notes");
  EXPECT_EQ(parsed.options.db, "x.db");
  EXPECT_EQ(parsed.options.socket, "s");

  // Asking for help exits with 0. An unknown option, an option without its value and three dashes
  // exit with 2, and all four show the usage text.
  const std::vector<std::pair<std::vector<std::string>, int>> others = {
      {{"-h"}, 0}, {{"-port", "1"}, 2}, {{"-o"}, 2}, {{"---o=x"}, 2}};
  for (const auto& [argv, status] : others) {
    auto r = ParseCommand("veyra", argv);
    EXPECT_NE(r.outcome, ParsedCommand::Outcome::Run) << argv[0];
    EXPECT_EQ(r.exitStatus, status) << argv[0];
    EXPECT_NE(r.message.find("Usage of veyra snapshot:"), std::string::npos) << argv[0];
  }
}

}  // namespace
}  // namespace vorlo::veyra::snapshot
