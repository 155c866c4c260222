// The store's history: what each write records, atomically, and the
// schema addition that brings it to databases made before it existed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "rpc/wire.hpp"
#include "storage/sqlite/schema.hpp"
#include "storage/sqlite/store.hpp"
#include "support/process.hpp"
#include "vx/operations.hpp"

namespace vorlo::storage::sqlite {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

Result<void> voided(const Result<int64_t>& r) {
  if (!r) return Fail(r.error());
  return {};
}

struct Row {
  std::string issue, field, oldValue, newValue, actor;
  int64_t ms;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.issue << " " << r.field << " [" << r.oldValue << "] -> [" << r.newValue
              << "] by " << r.actor << " at " << r.ms;
  }
};

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Create(":memory:", "t", [this] { return json::Time::FromUnixMillis(nowMs); });
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    store->SetActor("ann");
  }

  std::string create(std::string title) {
    NewIssue in;
    in.title = std::move(title);
    auto id = store->CreateIssue(in);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  }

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
    std::function<Result<void>()> write;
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
       {{a, "comment", "", "looks <fine>", "ann", t}}},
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
  std::vector<Case> cases = {
      {"label add", [&] { return store->AddLabel(a, "x"); }, "label"},
      {"label remove", [&] { return store->RemoveLabel(a, "x"); }, "label"},
      {"dep add", [&] { return store->AddDependency(a, b, "blocks", ""); }, "dependency"},
      {"dep remove", [&] { return store->RemoveDependency(a, b); }, "dependency"},
      {"comment", [&] { return voided(store->AddComment(a, "", "hi")); }, "comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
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
  ASSERT_TRUE(store->AddDependency(a, b, "blocks", ""));
  size_t before = rows().size();
  IssueUpdate bad;
  bad.status = "bogus";
  IssueUpdate title;
  title.title = "x";
  EXPECT_FALSE(store->UpdateIssue(a, bad));
  EXPECT_FALSE(store->UpdateIssue("t-99", title));
  EXPECT_FALSE(store->AddDependency(b, a, "blocks", ""));  // a cycle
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
  EXPECT_EQ((*is)->title, "a");
  EXPECT_TRUE((*is)->labels.empty());
}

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
  nowMs = kT0 + 100 * kMinute;
  std::string kept = create("kept");  // t-1
  types::Issue open = record("t-7", "arrives open", kT0);
  types::Issue closed = record("t-8", "arrives closed", kT0 + kMinute);
  closed.status.value = "closed";
  closed.updatedAt = closed.closedAt.emplace(json::Time::FromUnixMillis(kT0 + 5 * kMinute));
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
  EXPECT_EQ(rows(),
            (std::vector<Row>{{"t-7", "imported", "", "arrives open", "ann", kT0},
                              {"t-8", "imported", "", "arrives closed", "ann", kT0 + kMinute},
                              {"t-8", "status", "open", "closed", "ann", kT0 + 5 * kMinute},
                              {kept, "created", "", "kept", "ann", kT0 + 100 * kMinute},
                              {kept, "comment", "", "imported remark", "ann", kT0 + 150 * kMinute},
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
      out.push_back(reply);
      return out;
    }
    for (auto e : data.get_array())
      out.emplace_back(std::string_view(e["field"].get_string().value()));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(fields("{}"), (V{"created", "title", "notes", "assignee"}));
  EXPECT_EQ(fields(R"({"limit":2})"), (V{"created"}));
  EXPECT_EQ(fields(R"({"limit":2,"since":)" + std::to_string(kT0) + "}"), (V{"title", "notes"}))
      << "one millisecond with more rows than the limit is cut inside it";
  EXPECT_EQ(fields(R"({"until":)" + std::to_string(kT0) + "}"), (V{"created"}));
  EXPECT_EQ(fields(R"({"issue_id":"t-9"})"), V{});
  auto [reply, doc] = ask("{}");
  EXPECT_NE(
      reply.find(
          R"({"issue_id":"t-1","field":"created","old_value":"","new_value":"a","actor":"ann","changed_at":"2023-11-14T22:13:20Z"})"),
      std::string::npos)
      << reply;
  for (std::string bad : {R"({"limit":10001})", R"({"limit":-1})", R"({"since":"x"})"}) {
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
    ASSERT_TRUE((*s)->AddLabel("o-1", open == 0 ? "a" : "b"));
    auto h = (*s)->History({});
    ASSERT_TRUE(h);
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
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  };
  EXPECT_EQ(one("PRAGMA user_version"), "1");
  EXPECT_EQ(one("SELECT value FROM settings WHERE key = 'schema_additions'"),
            std::to_string(Additions().size()));
  EXPECT_EQ(one("SELECT title FROM issues WHERE id = 'o-1'"), "old");
  sqlite3_close(raw);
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
    in.labels = {"l"};
    ASSERT_TRUE((*s)->CreateIssue(in));
    in.title = "b";
    ASSERT_TRUE((*s)->CreateIssue(in));
    ASSERT_TRUE((*s)->AddDependency("t-2", "t-1", kDepBlocks, ""));
    ASSERT_TRUE(voided((*s)->AddComment("t-1", "ann", "hi")));
  }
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
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after creation" : "after a later write of this vx");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    const std::string before = snapshot(raw);
    for (const char* sql : writes) {
      char* err = nullptr;
      EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &err), SQLITE_CONSTRAINT) << sql;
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
