// The store's history: what each write records, atomically, and the
// schema addition that brings it to databases made before it existed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "rpc/wire.hpp"
#include "storage/sqlite/schema.hpp"
#include "storage/sqlite/store.hpp"
#include "support/process.hpp"
#include "vx/operations.hpp"

namespace vorlo::storage::sqlite {
namespace {

// 2023-11-14T22:13:20Z in milliseconds, the time that the daemon and older-database tests spell
// out as text.
constexpr int64_t kT0 = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

// Drops the number AddComment returns, so that a comment fits the same Result<void> tables as the
// other writes. An error is carried over, not swallowed.
Result<void> voided(const Result<int64_t>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// The part of a history entry that a test can state beforehand. The row id and the recorded time
// are left out, so rows that compare equal here may still differ in those.
struct Row {
  std::string issue, field, oldValue, newValue, actor;
  int64_t ms;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.issue << " " << r.field << " [" << r.oldValue << "] -> [" << r.newValue
              << "] by " << r.actor << " at " << r.ms;
  }
};

// A fresh in-memory store per test whose clock reads `nowMs` at each call: a test sets the time
// and then writes. Issue ids follow from the prefix "t", so the first one created is t-1.
class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Create(":memory:", "t", [this] { return json::Time::FromUnixMillis(nowMs); });
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    // The actor for writes that name nobody themselves; a comment with an author is recorded under
    // that author instead.
    store->SetActor("ann");
  }

  std::string create(std::string title) {
    NewIssue in;
    in.title = std::move(title);
    auto id = store->CreateIssue(in);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  }

  // With the default query this is the whole history ordered by when changes took effect, not by
  // when they were written; the import test depends on that.
  std::vector<Row> rows(HistoryQuery q = {}) {
    auto h = store->History(q);
    EXPECT_TRUE(h) << h.error().message();
    std::vector<Row> out;
    for (const auto& e : h.value_or(std::vector<HistoryEntry>{})) {
      out.push_back({e.issueId, e.field, e.oldValue, e.newValue, e.actor, e.changedMs});
    }
    return out;
  }

  // The rows written after `before` of them.
  std::vector<Row> since(size_t before) {
    // Works by position, so it is right as long as new rows sort behind the old ones, that is,
    // while the clock does not go back. The min keeps the start within the vector when fewer rows
    // than `before` exist.
    auto all = rows();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
  }

  int64_t nowMs = kT0;
  std::unique_ptr<Store> store;
};

TEST_F(HistoryTest, EachWriteRecordsOneRowPerChangedFieldAtItsOwnTime) {
  std::string a = create("first");
  std::string b = create("second");
  EXPECT_EQ(rows(), (std::vector<Row>{{a, "created", "", "first", "ann", kT0},
                                      {b, "created", "", "second", "ann", kT0}}));
  auto upd = [&](std::function<void(IssueUpdate&)> set) {
    IssueUpdate u;
    set(u);
    return store->UpdateIssue(a, u);
  };
  struct Case {
    const char* what;
    // The cases run in order on the same issue, and each starts from what the ones before left.
    // When "only the fields that differ" runs, the title is "renamed" and the assignee "bob", so
    // setting the same title gives no row and clearing the assignee gives one. Moving or removing
    // a case changes the old values expected later.
    std::function<Result<void>()> write;
    // Empty where a write succeeds but changes nothing, as with a label the issue already has or
    // the same dependency again.
    std::vector<Row> want;
  };
  std::string longText = "line one\nline two";
  const int64_t t = kT0 + kMinute;
  std::vector<Case> cases = {
      {"title",
       [&] { return upd([](auto& u) { u.title = "renamed"; }); },
       {{a, "title", "first", "renamed", "ann", t}}},
      {"long text",
       [&] { return upd([&](auto& u) { u.description = longText; }); },
       {{a, "description", "", longText, "ann", t}}},
      {"design, criteria, notes",
       [&] {
         return upd([](auto& u) {
           u.design = "d";
           u.acceptanceCriteria = "ac";
           u.notes = "n";
         });
       },
       {{a, "design", "", "d", "ann", t},
        {a, "acceptance_criteria", "", "ac", "ann", t},
        {a, "notes", "", "n", "ann", t}}},
      {"status and a number",
       [&] {
         return upd([](auto& u) {
           u.status = "in_progress";
           u.priority = 0;
         });
       },
       {{a, "status", "open", "in_progress", "ann", t}, {a, "priority", "2", "0", "ann", t}}},
      {"type and assignee",
       [&] {
         return upd([](auto& u) {
           u.issueType = "bug";
           u.assignee = "bob";
         });
       },
       {{a, "issue_type", "task", "bug", "ann", t}, {a, "assignee", "", "bob", "ann", t}}},
      {"a number from none",
       [&] { return upd([](auto& u) { u.estimatedMinutes = 30; }); },
       {{a, "estimated_minutes", "", "30", "ann", t}}},
      {"only the fields that differ",
       [&] {
         return upd([](auto& u) {
           u.title = "renamed";
           u.assignee = "";
         });
       },
       {{a, "assignee", "bob", "", "ann", t}}},
      {"comment without an author",
       [&] { return voided(store->AddComment(a, "", "unsigned")); },
       {{a, "comment", "", "unsigned", "ann", t}}},
      {"close",
       [&] { return store->CloseIssue(a); },
       {{a, "status", "in_progress", "closed", "ann", t}}},
      {"label added",
       [&] { return store->AddLabel(a, "regression"); },
       {{a, "labels", "", "regression", "ann", t}}},
      {"a label it has", [&] { return store->AddLabel(a, "regression"); }, {}},
      {"label removed",
       [&] { return store->RemoveLabel(a, "regression"); },
       {{a, "labels", "regression", "", "ann", t}}},
      {"dependency added",
       [&] { return store->AddDependency(a, b, "blocks", "ann"); },
       {{a, "dependencies", "", "blocks " + b, "ann", t}}},
      {"the same dependency", [&] { return store->AddDependency(a, b, "blocks", "ann"); }, {}},
      {"its type changed",
       [&] { return store->AddDependency(a, b, "related", "ann"); },
       {{a, "dependencies", "blocks " + b, "related " + b, "ann", t}}},
      {"dependency removed",
       [&] { return store->RemoveDependency(a, b); },
       {{a, "dependencies", "related " + b, "", "ann", t}}},
      {"comment",
       [&] { return voided(store->AddComment(a, "carl", "looks <fine>")); },
       {{a, "comment", "", "looks <fine>", "carl", t}}},
  };
  nowMs = t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = rows().size();
    auto r = c.write();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(since(before), c.want);
  }
  // Newest last, also when only the newest few are asked for.
  HistoryQuery last2;
  last2.issueId = a;
  last2.limit = 2;
  // `newest` makes the limit count from the end, yet the rows still come oldest first: the
  // dependency removed and then the comment, not the reverse.
  last2.newest = true;
  auto tail = rows(last2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].field, "dependencies");
  EXPECT_EQ(tail[1].field, "comment");
}

TEST_F(HistoryTest, LinksAndCommentsMoveUpdatedAtWithOneEventEach) {
  std::string a = create("a");
  std::string b = create("b");
  struct Case {
    const char* what;
    std::function<Result<void>()> write;
    const char* event;
  };
  // Run in order: each removal takes away what the case before it added.
  std::vector<Case> cases = {
      {"label add", [&] { return store->AddLabel(a, "x"); }, "label"},
      {"label remove", [&] { return store->RemoveLabel(a, "x"); }, "label"},
      {"dep add", [&] { return store->AddDependency(a, b, "blocks", ""); }, "dependency"},
      {"dep remove", [&] { return store->RemoveDependency(a, b); }, "dependency"},
      {"comment", [&] { return voided(store->AddComment(a, "", "hi")); }, "comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own minute, so an updated_at left from the case before cannot pass for
    // this one.
    nowMs += kMinute;
    auto before = store->EventsSince(0);
    ASSERT_TRUE(before);
    ASSERT_TRUE(c.write());
    auto after = store->EventsSince(0);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), before->size() + 1);
    EXPECT_EQ(after->back().type, c.event);
    EXPECT_EQ(after->back().issueId, a);
    auto is = store->GetIssue(a);
    ASSERT_TRUE(is && *is);
    EXPECT_EQ((*is)->updatedAt.UnixMillis(), nowMs);
    auto other = store->GetIssue(b);
    EXPECT_EQ((*other)->updatedAt.UnixMillis(), kT0) << "the blocker is not the one that changed";
  }
}

TEST_F(HistoryTest, AFailedWriteRecordsNothing) {
  std::string a = create("a");
  std::string b = create("b");
  // This link is what makes two of the writes below fail: b on a would close the cycle a, b, a,
  // and removing b on a finds nothing, as the link runs from a to b.
  ASSERT_TRUE(store->AddDependency(a, b, "blocks", ""));
  size_t before = rows().size();
  IssueUpdate bad;
  bad.status = "bogus";
  IssueUpdate title;
  title.title = "x";
  EXPECT_FALSE(store->UpdateIssue(a, bad));
  EXPECT_FALSE(store->UpdateIssue("t-99", title));
  EXPECT_FALSE(store->AddDependency(b, a, "blocks", ""));  // a cycle
  // Unlike adding a label twice, removing one that is absent is an error.
  EXPECT_FALSE(store->RemoveLabel(a, "absent"));
  EXPECT_FALSE(store->RemoveDependency(b, a));
  EXPECT_FALSE(store->AddComment("t-99", "", "x"));
  EXPECT_EQ(rows().size(), before);
}

TEST(HistoryFile, AWriteWhoseHistoryFailsIsUndoneWhole) {
  testsupport::TempDir dir;
  std::string path = dir.Join("v.db");
  {
    auto s = Store::Create(path, "t");
    ASSERT_TRUE(s);
    NewIssue in;
    in.title = "a";
    ASSERT_TRUE((*s)->CreateIssue(in));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The trigger makes an insert into history fail while the other tables still accept writes, so
  // one part of a write fails where the rest could have succeeded.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TRIGGER refuse BEFORE INSERT ON history "
                         "BEGIN SELECT RAISE(ABORT, 'no room'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  auto s = Store::Open(path);
  ASSERT_TRUE(s);
  IssueUpdate u;
  u.title = "b";
  auto r = (*s)->UpdateIssue("t-1", u);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("no room"), std::string::npos) << r.error().message();
  EXPECT_FALSE((*s)->AddLabel("t-1", "x"));
  auto is = (*s)->GetIssue("t-1");
  ASSERT_TRUE(is && *is);
  // Neither the new title nor the label stayed: a change and its history row stand or fall
  // together.
  EXPECT_EQ((*is)->title, "a");
  EXPECT_TRUE((*is)->labels.empty());
}

// Priority 2 is what a created issue has by default, so replacing one with such a record adds no
// priority row. updated_at starts equal to created_at; a test that needs a later change sets it.
types::Issue record(std::string id, std::string title, int64_t createdMs) {
  types::Issue is;
  is.id = std::move(id);
  is.title = std::move(title);
  is.priority = 2;
  is.createdAt = json::Time::FromUnixMillis(createdMs);
  is.updatedAt = is.createdAt;
  return is;
}

TEST_F(HistoryTest, ImportStartsHistoryWhereTheDataStarts) {
  // Puts the local issue after the creation times of the two new records, so the order by effect
  // differs from the order of writing.
  nowMs = kT0 + 100 * kMinute;
  std::string kept = create("kept");  // t-1
  types::Issue open = record("t-7", "arrives open", kT0);
  types::Issue closed = record("t-8", "arrives closed", kT0 + kMinute);
  closed.status.value = "closed";
  closed.updatedAt = closed.closedAt.emplace(json::Time::FromUnixMillis(kT0 + 5 * kMinute));
  // Same id as the local issue, so the import replaces it rather than adding one.
  types::Issue replaced = record(kept, "kept, renamed", kT0 + 100 * kMinute);
  replaced.updatedAt = json::Time::FromUnixMillis(kT0 + 200 * kMinute);
  replaced.labels = {"l"};
  types::Dependency dep;
  dep.dependsOnId = "t-7";
  dep.type = "blocks";
  replaced.dependencies = {dep};
  types::Comment remark;
  remark.author = "x";
  remark.text = "imported remark";
  remark.createdAt = json::Time::FromUnixMillis(kT0 + 150 * kMinute);
  replaced.comments = {remark};
  std::vector<types::Issue> batch = {open, closed, replaced};
  ASSERT_TRUE(store->ImportIssues(batch));
  const int64_t upd = kT0 + 200 * kMinute;
  // A new issue gets "imported" at its created_at, and the one that arrives closed also gets a
  // status row at minute 5. For the replaced issue each changed field is dated by the record's
  // updated_at, minute 200, while the comment keeps its own author and minute 150. The local
  // "created" row at minute 100 therefore comes after three imported ones, though it was written
  // first.
  EXPECT_EQ(rows(),
            (std::vector<Row>{{"t-7", "imported", "", "arrives open", "ann", kT0},
                              {"t-8", "imported", "", "arrives closed", "ann", kT0 + kMinute},
                              {"t-8", "status", "open", "closed", "ann", kT0 + 5 * kMinute},
                              {kept, "created", "", "kept", "ann", kT0 + 100 * kMinute},
                              {kept, "comment", "", "imported remark", "x", kT0 + 150 * kMinute},
                              {kept, "title", "kept", "kept, renamed", "ann", upd},
                              {kept, "labels", "", "l", "ann", upd},
                              {kept, "dependencies", "", "blocks t-7", "ann", upd}}));
  // The same records again change nothing.
  size_t before = rows().size();
  ASSERT_TRUE(store->ImportIssues(batch));
  EXPECT_EQ(since(before), std::vector<Row>{});
}

// The daemon's "history": oldest first, its limits, and a page that never
// ends inside a millisecond it could not give whole.
TEST_F(HistoryTest, TheDaemonOperationPagesWithoutSplittingAMillisecond) {
  std::string a = create("a");  // one row at kT0
  nowMs = kT0 + 1;
  IssueUpdate u;
  u.title = "b";
  u.assignee = "x";
  u.notes = "n";
  ASSERT_TRUE(store->UpdateIssue(a, u));  // three rows at kT0 + 1
  vx::Operations ops(*store, ":memory:");
  // Returns the raw reply with the parsed document, because some checks look at the exact text.
  // The arguments are pasted in as JSON, so a caller can also send wrong types.
  auto ask = [&](std::string args) {
    std::string reply = ops.Handle(R"({"operation":"history","args":)" + args + "}", {});
    auto doc = json::Document::Parse(reply);
    EXPECT_TRUE(doc) << reply;
    return std::make_pair(reply, *doc);
  };
  auto fields = [&](std::string args) {
    auto [reply, doc] = ask(std::move(args));
    std::vector<std::string> out;
    auto data = doc->Root()["data"];
    if (data.error()) {
      // An error reply has no "data"; putting the reply itself in the list makes the comparison
      // fail with the daemon's words in view.
      out.push_back(reply);
      return out;
    }
    for (auto e : data.get_array())
      out.emplace_back(std::string_view(e["field"].get_string().value()));
    return out;
  };
  using V = std::vector<std::string>;
  // The three rows of one update come as title, notes, assignee, which is not the order in which
  // the test set them.
  EXPECT_EQ(fields("{}"), (V{"created", "title", "notes", "assignee"}));
  // Two rows would fit, but the second belongs to a millisecond with three, so the page stops
  // after "created" and a caller who asks again from that time misses nothing.
  EXPECT_EQ(fields(R"({"limit":2})"), (V{"created"}));
  // `since` excludes its own millisecond, so "created" is gone. Nothing precedes the crowded
  // millisecond now, and stopping before it would give an empty page at every ask, hence the cut.
  EXPECT_EQ(fields(R"({"limit":2,"since":)" + std::to_string(kT0) + "}"), (V{"title", "notes"}))
      << "one millisecond with more rows than the limit is cut inside it";
  // `until` includes its own millisecond, unlike `since`.
  EXPECT_EQ(fields(R"({"until":)" + std::to_string(kT0) + "}"), (V{"created"}));
  EXPECT_EQ(fields(R"({"issue_id":"t-9"})"), V{});
  auto [reply, doc] = ask("{}");
  EXPECT_NE(
      reply.find(
          R"({"id":1,"issue_id":"t-1","field":"created","old_value":"","new_value":"a","actor":"ann","changed_at":"2023-11-14T22:13:20Z","recorded_at":"2023-11-14T22:13:20Z"})"),
      std::string::npos)
      << reply;
  for (std::string bad :
       {R"({"limit":10001})", R"({"limit":-1})", R"({"since":"x"})", R"({"after":-1})"}) {
    auto [r, d] = ask(bad);
    EXPECT_NE(r.find(R"("success":false,"error":"invalid args for history)"), std::string::npos)
        << r;
  }
}

// A database as the vx before history made it: the first schema only.
TEST(HistoryMigration, ADatabaseMadeBeforeHistoryGainsItAndStaysOpenToOlderVx) {
  testsupport::TempDir dir;
  std::string path = dir.Join("old.db");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  std::string v1(Migrations()[0]);
  ASSERT_EQ(sqlite3_exec(raw, v1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // user_version 1 marks the first schema as applied, and next_number is 2 because o-1 is taken.
  // The issue goes in without a history row.
  ASSERT_EQ(sqlite3_exec(raw,
                         "PRAGMA user_version = 1;"
                         "INSERT INTO settings VALUES ('issue_prefix', 'o'), ('next_number', '2');"
                         "INSERT INTO issues(id, title, created_at, updated_at, created_ms, "
                         "updated_ms) VALUES ('o-1', 'old', '2023-11-14T22:13:20Z', "
                         "'2023-11-14T22:13:20Z', 1700000000000, 1700000000000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  for (int open = 0; open < 2; ++open) {  // the second open finds it done
    auto s = Store::Open(path);
    ASSERT_TRUE(s) << s.error().message();
    (*s)->SetActor("ann");
    // Needs the history table on the first pass already, which shows that Open has added it by
    // then.
    ASSERT_TRUE((*s)->AddLabel("o-1", open == 0 ? "a" : "b"));
    auto h = (*s)->History({});
    ASSERT_TRUE(h);
    // One row per pass, for the label alone: the issue made before history gets no row after the
    // fact.
    ASSERT_EQ(h->size(), static_cast<size_t>(open + 1));
    EXPECT_EQ(h->back().field, "labels");
    auto events = (*s)->EventsSince(0);
    ASSERT_TRUE(events);
    // The import-free database had one create; each label add logs one event.
    EXPECT_EQ(events->size(), static_cast<size_t>(open + 2));
    EXPECT_EQ(events->back().type, "label");
  }
  // What an older vx checks: the schema version it knows, so it still
  // opens and reads the database. Its writes are the next test's.
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW) << sql;
    // Copied before sqlite3_finalize, which frees the text that the column pointer refers to.
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  };
  // The additions are counted in a setting and not in user_version, which stays at 1 so that a vx
  // checking it still accepts the file.
  EXPECT_EQ(one("PRAGMA user_version"), "1");
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'schema_additions'"),
            std::to_string(Additions().size()));
  EXPECT_EQ(one("SELECT title FROM issues WHERE id = 'o-1'"), "old");
  sqlite3_close(raw);
}

// Import rows take effect at the record's dates and are recorded when the
// import ran, so a far-future or backdated record neither hides what comes
// after it nor hides itself from "what is new since".
TEST_F(HistoryTest, ImportRowsTakeEffectAtTheRecordsDatesAndAreRecordedWhenWritten) {
  const int64_t y2099 = 4'070'908'800'000, y2020 = 1'577'836'800'000;
  struct Case {
    const char* what;
    std::optional<int64_t> date;  // the records' created_at and updated_at
  } cases[] = {{"2099", y2099}, {"2020", y2020}, {"no dates", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so ids start at t-1 again and the rows of the case before are
    // gone.
    SetUp();
    nowMs = kT0;
    std::string kept = create("kept");
    const int64_t visit = nowMs;
    nowMs = kT0 + kMinute;
    const int64_t importMs = nowMs;
    types::Issue arriving = record("t-5", "arrives", c.date.value_or(0));
    types::Issue replacing = record(kept, "kept, renamed", c.date.value_or(0));
    if (!c.date) {
      // The value_or(0) above would mean 1970; a default Time is what stands for no date.
      arriving.createdAt = arriving.updatedAt = replacing.createdAt = replacing.updatedAt = {};
    }
    std::vector<types::Issue> batch = {arriving, replacing};
    ASSERT_TRUE(store->ImportIssues(batch));
    nowMs = kT0 + 2 * kMinute;
    ASSERT_TRUE(store->AddLabel(kept, "after"));

    HistoryQuery byId;
    // 0 lies before the first id, and a cursor query returns rows in id order, the order of
    // writing. Ordered by effect, the 2020 rows would come ahead of "created" and the 2099 rows
    // behind "labels".
    byId.afterId = 0;
    auto all = store->History(byId);
    ASSERT_TRUE(all);
    // Cuts off "created" at the front and "labels" at the back, leaving the two rows the import
    // wrote.
    std::vector<HistoryEntry> imported(all->begin() + 1, all->end() - 1);
    ASSERT_EQ(imported.size(), 2u);
    for (const auto& e : imported) {
      SCOPED_TRACE(e.field);
      EXPECT_EQ(e.changedMs, c.date.value_or(importMs)) << "takes effect at the record's date";
      EXPECT_EQ(e.recordedMs, importMs) << "recorded when the import ran";
      EXPECT_EQ(json::ParseTime(e.recordedAt)->UnixMillis(), importMs) << e.recordedAt;
    }
    // What is new since the visit, by when it was written: the import and
    // the label, whatever dates the records carry.
    std::vector<std::string> recent;
    for (const auto& e : *all) {
      // Strictly later: "created" was recorded at the very time of the visit and is not new.
      if (e.recordedMs > visit) recent.push_back(e.field);
    }
    EXPECT_EQ(recent, (std::vector<std::string>{"imported", "title", "labels"}));
    // And the row after the import by the cursor, whatever its date.
    HistoryQuery next;
    next.afterId = imported.back().id;
    auto after = store->History(next);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().field, "labels");
    EXPECT_GT(after->front().id, imported.back().id);
  }
}

// Counts the sleeps of connections waiting for a lock held elsewhere: the
// default VFS with its sleep watched, the default while it lives.
class LockWaits {
 public:
  // Copying the default VFS keeps its file functions; just the name and the sleep differ. xSleep
  // is a plain function pointer that cannot capture, so it finds this object through `instance_`,
  // and one may exist at a time. Create it before the connections to be watched, and let it
  // outlive them.
  LockWaits() : base_(sqlite3_vfs_find(nullptr)), vfs_(*base_) {
    instance_ = this;
    vfs_.zName = "lockwaits";
    vfs_.xSleep = [](sqlite3_vfs*, int us) {
      {
        std::lock_guard lock(instance_->mu_);
        ++instance_->sleeps_;
      }
      instance_->cv_.notify_all();
      return instance_->base_->xSleep(instance_->base_, us);
    };
    // The 1 makes it the default, which is how Store::Open picks it up without naming it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~LockWaits() {
    sqlite3_vfs_unregister(&vfs_);
    instance_ = nullptr;
  }
  void WaitForOne() {
    std::unique_lock lock(mu_);
    // Testing the count means that a sleep from before this call is not missed. The count is never
    // reset, so after the first sleep this returns at once.
    cv_.wait(lock, [&] { return sleeps_ > 0; });
  }

 private:
  static inline LockWaits* instance_ = nullptr;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_;
  std::mutex mu_;
  std::condition_variable cv_;
  int sleeps_ = 0;
};

// A writer that waits for the lock takes its time only once it has it, so
// the row it commits second is never stamped before the first.
TEST(HistoryOrder, AWriterWaitingForTheLockIsNotStampedBeforeTheOneHoldingIt) {
  testsupport::TempDir dir;
  std::string path = dir.Join("v.db");
  {
    auto s = Store::Create(path, "t");
    ASSERT_TRUE(s);
    NewIssue in;
    in.title = "a";
    ASSERT_TRUE((*s)->CreateIssue(in));
  }
  // Registered after the block above has closed its store and declared ahead of the two stores
  // below, so it is destroyed after them.
  LockWaits waits;
  // One counter stands behind both clocks, so the order of the stamps is the order in which the
  // clocks were read.
  std::atomic<int64_t> ticks{kT0};
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false, armed = true;
  // The holder's clock is read inside its write (with the lock held); it
  // stays there until the other writer waits for the lock.
  auto holderClock = [&] {
    {
      std::unique_lock lock(mu);
      if (armed) {
        armed = false;
        holding = true;
        cv.notify_all();
        // Released before waiting. The main thread needs `mu` to see `holding` and start the
        // second writer, whose sleep is what ends the wait; keeping it locked would deadlock.
        lock.unlock();
        waits.WaitForOne();
      }
    }
    // Ticks after the wait. Were the other writer to read its clock before it had the lock, it
    // would get kT0 + 1 and the holder kT0 + 2, and the check that the waiting row is later would
    // fail.
    return json::Time::FromUnixMillis(++ticks);
  };
  auto waiterClock = [&] { return json::Time::FromUnixMillis(++ticks); };
  auto holder = Store::Open(path, holderClock);
  auto waiter = Store::Open(path, waiterClock);
  ASSERT_TRUE(holder && waiter);
  std::thread first([&] {
    NewIssue in;
    in.title = "held";
    EXPECT_TRUE((*holder)->CreateIssue(in));
  });
  {
    std::unique_lock lock(mu);
    // The second writer starts once the first is inside its write, so it is certain which of them
    // waits.
    cv.wait(lock, [&] { return holding; });
  }
  std::thread second([&] {
    IssueUpdate u;
    u.title = "waited";
    EXPECT_TRUE((*waiter)->UpdateIssue("t-1", u));
  });
  first.join();
  second.join();

  HistoryQuery byId;
  byId.afterId = 0;
  auto rows = (*holder)->History(byId);
  ASSERT_TRUE(rows);
  std::vector<std::string> fields;
  for (const auto& r : *rows) fields.push_back(r.field);
  ASSERT_EQ(fields, (std::vector<std::string>{"created", "created", "title"})) << "in commit order";
  const HistoryEntry &held = (*rows)[1], &waited = (*rows)[2];
  EXPECT_GT(waited.changedMs, held.changedMs);
  EXPECT_GE(waited.recordedMs, held.recordedMs);
  auto issue = (*waiter)->GetIssue("t-1");
  ASSERT_TRUE(issue && *issue);
  EXPECT_EQ((*issue)->updatedAt.UnixMillis(), waited.changedMs);
}

// Rows written before recorded times existed keep their change's time (or
// now, if that lies ahead); a vx from before them writes rows without one,
// and the database stamps those, never before the row ahead.
TEST(HistoryMigration, RowsWithoutARecordedTimeGetOne) {
  testsupport::TempDir dir;
  std::string path = dir.Join("h.db");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "") << " in " << sql.substr(0, 200);
    sqlite3_free(err);
  };
  exec(std::string(Migrations()[0]));
  exec(std::string(Additions()[0]));
  // The setting says that one addition is in place, so Open applies those after the first. The
  // rows have no recorded time yet; one lies in the past and one in 2099, which covers both ways
  // to fill it.
  exec(
      "PRAGMA user_version = 1;"
      "INSERT INTO settings VALUES ('issue_prefix', 'o'), ('next_number', '2'), "
      "('schema_additions', '1');"
      "INSERT INTO history(issue_id, field, new_value, changed_at, changed_ms) VALUES "
      "('o-1', 'imported', 'past', '2023-11-14T22:13:20.5Z', 1700000000500), "
      "('o-1', 'status', 'closed', '2099-01-01T00:00:00Z', 4070908800000);");
  sqlite3_close(raw);
  // Taken before Open, so it is a lower bound for a time filled in with "now".
  const int64_t opened = json::Time::Now().UnixMillis();
  {
    auto s = Store::Open(path);
    ASSERT_TRUE(s) << s.error().message();
  }
  // What the vx before this writes.
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // Gives no recorded time and dates the change in 2024, before the time stamped on the 2099 row
  // when the store was opened; copying the change's time would put this row out of order.
  exec(
      "INSERT INTO history(issue_id, field, new_value, changed_at, changed_ms) VALUES "
      "('o-1', 'title', 'older vx', '2024-01-01T00:00:00Z', 1704067200000);");
  sqlite3_close(raw);
  auto s = Store::Open(path);
  ASSERT_TRUE(s);
  HistoryQuery byId;
  byId.afterId = 0;
  auto rows = (*s)->History(byId);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  const auto& [past, ahead, older] = std::tie((*rows)[0], (*rows)[1], (*rows)[2]);
  EXPECT_EQ(past.recordedAt, past.changedAt);
  EXPECT_EQ(past.recordedMs, past.changedMs);
  EXPECT_GE(ahead.recordedMs, opened);
  EXPECT_LT(ahead.recordedMs, ahead.changedMs);
  EXPECT_GE(older.recordedMs, ahead.recordedMs) << "not before the row ahead";
  for (const auto* r : {&ahead, &older}) {
    auto t = json::ParseTime(r->recordedAt);
    ASSERT_TRUE(t) << r->recordedAt;
    EXPECT_EQ(t->UnixMillis(), r->recordedMs) << r->recordedAt;
  }
}

// A writer that records no history, as a vx from before history writes:
// each of its changes to what history follows is refused and leaves
// nothing behind, before and after this vx's own writes.
TEST(HistoryMigration, AWriterThatRecordsNoHistoryIsRefused) {
  testsupport::TempDir dir;
  std::string path = dir.Join("v.db");
  {
    auto s = Store::Create(path, "t");
    ASSERT_TRUE(s);
    NewIssue in;
    in.title = "a";
    // The setup leaves a row for each UPDATE and DELETE below to hit; a statement that matches
    // nothing would succeed without being refused.
    in.labels = {"l"};
    ASSERT_TRUE((*s)->CreateIssue(in));
    in.title = "b";
    ASSERT_TRUE((*s)->CreateIssue(in));
    ASSERT_TRUE((*s)->AddDependency("t-2", "t-1", kDepBlocks, ""));
    ASSERT_TRUE(voided((*s)->AddComment("t-1", "ann", "hi")));
  }
  // The third statement changes nothing but the issue's times and is refused as well.
  const char* writes[] = {
      "INSERT INTO issues(id, title, created_at, updated_at, created_ms, updated_ms) "
      "VALUES ('t-9', 'x', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z', 1, 1)",
      "UPDATE issues SET updated_at = '2024-01-01T00:00:00Z', updated_ms = 1, "
      "title = 'by older vx' WHERE id = 't-1'",
      "UPDATE issues SET updated_at = '2024-01-01T00:00:00Z', updated_ms = 1 WHERE id = 't-1'",
      "DELETE FROM issues WHERE id = 't-2'",
      "INSERT INTO labels(issue_id, label) VALUES ('t-1', 'm')",
      "DELETE FROM labels WHERE issue_id = 't-1'",
      "INSERT INTO dependencies(issue_id, depends_on_id, type, created_at) "
      "VALUES ('t-1', 't-2', 'related', '2024-01-01T00:00:00Z')",
      "UPDATE dependencies SET type = 'related'",
      "DELETE FROM dependencies",
      "INSERT INTO comments(issue_id, text, created_at) VALUES ('t-1', 'x', '2024')",
      "UPDATE comments SET text = 'changed'",
      "DELETE FROM comments",
  };
  // Each row and column of these tables as text, with NULL spelled out so that it differs from an
  // empty string. history_writer is included, so a refused write may not leave a trace there
  // either.
  auto snapshot = [&](sqlite3* raw) {
    std::string out;
    for (const char* table :
         {"issues", "labels", "dependencies", "comments", "events", "history", "history_writer"}) {
      std::string sql = std::string("SELECT * FROM ") + table;
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          const unsigned char* v = sqlite3_column_text(st, c);
          out += v ? reinterpret_cast<const char*>(v) : "NULL";
          out += '|';
        }
        out += '\n';
      }
      sqlite3_finalize(st);
    }
    return out;
  };
  // The second round follows this vx's own update at the end of the first. A permission left
  // behind by that write would let the raw statements through.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after creation" : "after a later write of this vx");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string before = snapshot(raw);
    for (const char* sql : writes) {
      char* err = nullptr;
      EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &err), SQLITE_CONSTRAINT) << sql;
      // The result code alone could come from some other constraint, such as a key; the text shows
      // which rule refused the write.
      EXPECT_NE(std::string(err ? err : "").find("this database keeps a history of changes"),
                std::string::npos)
          << sql << ": " << (err ? err : "");
      sqlite3_free(err);
    }
    EXPECT_EQ(snapshot(raw), before);
    sqlite3_close(raw);
    auto s = Store::Open(path);
    ASSERT_TRUE(s);
    IssueUpdate u;
    // A different title each round, since an update to the same value would record no row to find.
    u.title = "renamed " + std::to_string(round);
    ASSERT_TRUE((*s)->UpdateIssue("t-1", u));
    HistoryQuery last;
    last.issueId = "t-1";
    last.limit = 1;
    last.newest = true;
    auto h = (*s)->History(last);
    ASSERT_TRUE(h && h->size() == 1);
    EXPECT_EQ(h->back().newValue, *u.title);
  }
}

}  // namespace
}  // namespace vorlo::storage::sqlite
