/*
 * Drives the SQLite store and the layers beneath it: database handle, prepared statement,
 * transaction and error value. Tests on the `StoreTest` fixture get a fresh in-memory database and
 * a clock read from `nowMs`, so times are exact and IDs start at `t-1`; those about files, second
 * connections or damage use a temporary directory. Issues go in by single creates or by batch
 * import and come back through `GetIssue`, `ListIssues` and the JSON listing, which have to agree.
 * The event log doubles as a witness: if its length hasn't changed, a refused write left nothing
 * behind.
 */
#include "storage/sqlite/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "storage/sqlite/db.hpp"
#include "support/process.hpp"
#include "types/codec.hpp"

namespace vorlo::storage::sqlite {
namespace {

constexpr int64_t kT0 = 1'700'000'000'000;  // 2023-11-14, a whole second
constexpr int64_t kHour = 3'600'000;

json::Time at(int64_t ms) { return json::Time::FromUnixMillis(ms); }

NewIssue newIssue(std::string title, int64_t priority = 2, std::vector<std::string> labels = {}) {
  NewIssue in;
  in.title = std::move(title);
  in.priority = priority;
  in.labels = std::move(labels);
  return in;
}

// Builds an update holding only the fields that `set` assigns. The rest stay unset, which the
// store takes as leave alone; an update with nothing set is refused.
template <class F>
IssueUpdate update(F set) {
  IssueUpdate u;
  set(u);
  return u;
}

// Keeps the error and drops the value, so that calls with different result types fit into one
// table of `Result<void>` functions.
template <class T>
Result<void> dropValue(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// A store on a private in-memory database whose clock the test sets.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock captures `this` and reads `nowMs` at each call, so assigning that field is enough
    // to move the store's time. The prefix `t` makes the IDs `t-1`, `t-2` and so on in order of
    // creation.
    auto s = Store::Create(":memory:", "t", [this] { return json::Time::FromUnixMillis(nowMs); });
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
  }

  // Returns the new ID, or an empty string after recording the failure, so a test can use it
  // inside an expression.
  std::string create(std::string title, int64_t priority = 2) {
    auto id = store->CreateIssue(newIssue(std::move(title), priority));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  }

  // There are two layers to unwrap: the outer one says whether the query worked, the inner one
  // whether the issue exists. If either fails, that is recorded and a blank issue returned, so
  // callers can read fields without checking.
  types::Issue get(std::string_view id) {
    auto is = store->GetIssue(id);
    EXPECT_TRUE(is && *is) << id;
    return is && *is ? **is : types::Issue{};
  }

  // Reads the whole log from the start. Tests compare two of these counts, or one with 0, to show
  // that nothing was written.
  size_t eventCount() {
    auto events = store->EventsSince(0);
    EXPECT_TRUE(events);
    return events ? events->size() : 0;
  }

  // Moves only when a test assigns it, so all writes between two assignments see the same time.
  int64_t nowMs = kT0;
  std::unique_ptr<Store> store;
};

TEST_F(StoreTest, TheClockStampsEveryTimeAndClosingTimesFollowTheStatus) {
  std::string id = create("a");
  nowMs = kT0 + 2 * kHour;
  ASSERT_TRUE(store->CloseIssue(id));
  nowMs = kT0 + 3 * kHour;
  // Touching a closed issue keeps its closing time.
  ASSERT_TRUE(store->UpdateIssue(id, update([](IssueUpdate& u) { u.title = "b"; })));
  ASSERT_TRUE(store->AddComment(id, "me", "done"));
  // The new issue `c` is the one that depends on `id`; it stays open for the rest of the test.
  ASSERT_TRUE(store->AddDependency(create("c"), id, "related", "me"));

  types::Issue is = get(id);
  EXPECT_EQ(is.createdAt, at(kT0));
  EXPECT_EQ(is.updatedAt, at(kT0 + 3 * kHour));
  EXPECT_EQ(is.closedAt, at(kT0 + 2 * kHour));
  ASSERT_EQ(is.comments.size(), 1u);
  EXPECT_EQ(is.comments[0].createdAt, at(kT0 + 3 * kHour));
  auto stats = store->Stats();
  ASSERT_TRUE(stats);
  // Only `a` is closed, created at hour 0 and closed at hour 2, which gives 2.0. The open `c`
  // doesn't enter the average.
  EXPECT_DOUBLE_EQ(stats->averageLeadTimeHours, 2.0);

  nowMs = kT0 + 4 * kHour;
  ASSERT_TRUE(store->ReopenIssue(id));
  // Reopening removes the closing time, so the next close sets a new one and doesn't keep the old.
  EXPECT_EQ(get(id).closedAt, std::nullopt);
  nowMs = kT0 + 6 * kHour;
  ASSERT_TRUE(store->CloseIssue(id));
  EXPECT_EQ(get(id).closedAt, at(kT0 + 6 * kHour));
  stats = store->Stats();
  ASSERT_TRUE(stats);
  // Lead time runs from creation to the latest close, 6 - 0 hours; the first close at hour 2 no
  // longer counts.
  EXPECT_DOUBLE_EQ(stats->averageLeadTimeHours, 6.0);
}

TEST_F(StoreTest, AnEventGoesOnlyWhenOlderThanADayAndNotAmongTheNewestTenThousand) {
  // One create event per issue; three more than retention keeps by count.
  const size_t total = static_cast<size_t>(kEventKeepCount) + 3;
  std::vector<types::Issue> issues(total);
  for (size_t k = 0; k < total; ++k) {
    // The IDs follow the index, shifted by one because numbering starts at 1.
    issues[k].id = "t-" + std::to_string(k + 1);
    issues[k].title = "x";
  }
  ASSERT_TRUE(store->ImportIssues(issues));
  auto events = store->EventsSince(0);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), total);
  // The log as it was before any pruning, so that the cases can name rows by position even after
  // those rows are gone.
  const auto& ev = *events;

  // Run in order on the same log: each row starts where the previous left it.
  struct Case {
    const char* what;
    int64_t nowMs;
    int64_t deleted;
    // The clock stands still during the import, yet the second case deletes exactly rows 0 and 1
    // when row 2 is a day old. Event times therefore have to rise from row to row even at one
    // clock reading. A millisecond later row 2 is too old as well, which makes one more deletion
    // and leaves row 3 the oldest.
    size_t oldestKept;  // index into `ev`
  } cases[] = {
      {"all younger than a day, three beyond the count", ev.back().timeMs, 0, 0},
      {"exactly a day old is not older", ev[2].timeMs + 24 * kHour, 2, 2},
      {"a millisecond later it goes", ev[2].timeMs + 24 * kHour + 1, 1, 3},
      {"the newest ten thousand stay however old", ev.back().timeMs + 30 * 24 * kHour, 0, 3},
  };
  for (const auto& c : cases) {
    nowMs = c.nowMs;
    auto deleted = store->PruneEvents();
    ASSERT_TRUE(deleted) << c.what;
    EXPECT_EQ(*deleted, c.deleted) << c.what;
    auto left = store->EventsSince(0);
    ASSERT_TRUE(left);
    // The count together with the first and last ID shows that rows were removed from the old end
    // only.
    ASSERT_EQ(left->size(), total - c.oldestKept) << c.what;
    EXPECT_EQ(left->front().id, ev[c.oldestKept].id) << c.what;
    EXPECT_EQ(left->back().id, ev.back().id) << c.what;
  }
}

TEST_F(StoreTest, FailedWritesSayTheirKindAndChangeNothing) {
  // These become `t-1` and `t-2`, the IDs that the messages below contain.
  std::string a = create("a"), b = create("b");
  // This edge from `a` to `b` is what makes the later attempt from `b` to `a` a cycle. The label
  // is there to be found unchanged at the end.
  ASSERT_TRUE(store->AddDependency(a, b, "blocks", "me"));
  ASSERT_TRUE(store->AddLabel(a, "keep"));

  using K = ErrorKind;
  struct Case {
    // The calls capture by reference and run in the order listed, all on the same store, so a
    // refused call that did leave something behind could affect those after it.
    std::function<Result<void>()> call;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {[&] { return store->UpdateIssue("t-99", update([](IssueUpdate& u) { u.title = "x"; })); },
       K::NotFound, "issue not found: t-99"},
      {[&] { return store->CloseIssue("t-99"); }, K::NotFound, "issue not found: t-99"},
      {[&] { return store->AddLabel("t-99", "l"); }, K::NotFound, "issue not found: t-99"},
      {[&] { return store->AddDependency(a, "t-99", "blocks", "me"); }, K::NotFound,
       "issue not found: t-99"},
      {[&] { return dropValue(store->AddComment("t-99", "me", "hi")); }, K::NotFound,
       "issue not found: t-99"},
      {[&] { return store->RemoveLabel(a, "nope"); }, K::NotFound, "issue t-1 has no label nope"},
      {[&] { return store->RemoveDependency(b, a); }, K::NotFound,
       "issue t-2 has no dependency on t-1"},
      {[&] { return dropValue(store->CreateIssue(newIssue(""))); }, K::InvalidArgument,
       "title must be 1-500 characters"},
      {[&] {
         // The first label is valid and the second is not, so the refusal must leave neither the
         // issue nor the label `ok`.
         return dropValue(store->CreateIssue(newIssue("x", 2, {"ok", ""})));
       },
       K::InvalidArgument, "label must not be empty"},
      {[&] { return store->UpdateIssue(a, IssueUpdate{}); }, K::InvalidArgument,
       "nothing to update"},
      {[&] { return store->UpdateIssue(a, update([](IssueUpdate& u) { u.priority = 5; })); },
       K::InvalidArgument, "priority must be between 0 and 4 (got 5)"},
      {[&] { return store->UpdateIssue(a, update([](IssueUpdate& u) { u.status = "done"; })); },
       K::InvalidArgument, "invalid status: done"},
      {[&] { return store->AddDependency(a, a, "blocks", "me"); }, K::InvalidArgument,
       "issue t-1 cannot depend on itself"},
      {[&] { return store->AddDependency(a, b, "owns", "me"); }, K::InvalidArgument,
       "invalid dependency type: owns (want blocks, parent-child or related)"},
      {[&] { return store->AddDependency(b, a, "blocks", "me"); }, K::InvalidArgument,
       "dependency t-2 -> t-1 would create a blocks cycle"},
      {[&] { return dropValue(store->AddComment(a, "me", "")); }, K::InvalidArgument,
       "comment text must not be empty"},
  };
  // Taken after the setup writes and before the first refused call.
  const size_t before = eventCount();
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
  }
  // Refused creates use up no number either: two were tried above, and the next issue is still
  // `t-3`.
  EXPECT_EQ(eventCount(), before);
  // The connection is still usable after every early return.
  EXPECT_EQ(create("after"), "t-3");
  EXPECT_EQ(get(a).labels, std::vector<std::string>{"keep"});
}

TEST(StoreFiles, OpeningFailuresSayTheirKind) {
  testsupport::TempDir dir;
  const std::string missing = dir.Join("missing.db");
  const std::string garbage = dir.Join("garbage.db");
  // Not empty, but without the header that SQLite expects, so this is a different case from the
  // zero-byte file below.
  testsupport::WriteFile(garbage, std::string(4096, 'x'));
  const std::string good = dir.Join("good.db");
  // The returned store is a temporary and is gone at the end of the statement, so the file isn't
  // held open by it later.
  ASSERT_TRUE(Store::Create(good, "g"));
  // Files of other programs, one of them with a table named like ours and
  // a schema version set.
  auto foreignDb = [&](const std::string& name, const char* sql) {
    const std::string path = dir.Join(name);
    sqlite3* h = nullptr;
    // Goes through the C interface directly, so nothing of the store's own setup gets into the
    // file.
    EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    // Closed before the path is returned, because the file's bytes are read further down and
    // compared after the refused opens.
    sqlite3_close(h);
    return path;
  };
  const std::string foreign =
      foreignDb("app.sqlite", "CREATE TABLE prefs(k, v); INSERT INTO prefs VALUES ('a', 1);");
  const std::string lookalike =
      foreignDb("look.db", "CREATE TABLE issues(x); PRAGMA user_version = 1;");
  // Creating and dropping a table leaves a valid database file that has content but no tables.
  const std::string noTables = foreignDb("none.db", "CREATE TABLE x(y); DROP TABLE x;");
  const std::string empty = dir.Join("empty.db");
  testsupport::WriteFile(empty, "");

  struct Case {
    std::function<Result<std::unique_ptr<Store>>()> open;
    ErrorKind kind;
    // Only the start is compared, so a case can stop before the advice that follows the reason.
    std::string messageStart;
  } cases[] = {
      {[&] { return Store::Open(missing); }, ErrorKind::NotFound, "database not found: " + missing},
      {[&] { return Store::Create(good, "g"); }, ErrorKind::InvalidArgument,
       "database already exists: " + good},
      // SQLite's refusal names the file and says what to do; its kind stays.
      {[&] { return Store::Open(garbage); }, ErrorKind::IO,
       "database error: " + garbage +
           " is damaged (file is not a database): move it aside (with its -wal and -shm "
           "files), then run 'vx init' and 'vx import FILE' to restore it from a 'vx export' "
           "file, or 'vx init' alone to start over"},
      // SQLite would make a new database of either; only `vx init` does.
      {[&] { return Store::Open(empty); }, ErrorKind::IO, empty + " is empty (0 bytes): move it"},
      {[&] { return Store::Open(noTables); }, ErrorKind::InvalidArgument,
       noTables + " is an empty database (it holds no tables): move it"},
      {[&] { return Store::Open(foreign); }, ErrorKind::InvalidArgument,
       foreign + " is not a vorlo database"},
      {[&] { return Store::Open(lookalike); }, ErrorKind::InvalidArgument,
       lookalike + " is not a vorlo database"},
  };
  // Read before any attempt to open the files, since this is the state they must still be in
  // afterwards.
  const std::string foreignBytes = testsupport::ReadFile(foreign);
  const std::string lookalikeBytes = testsupport::ReadFile(lookalike);
  const std::string noTablesBytes = testsupport::ReadFile(noTables);
  for (const auto& c : cases) {
    auto r = c.open();
    ASSERT_FALSE(r) << c.messageStart;
    EXPECT_EQ(r.error().message().substr(0, c.messageStart.size()), c.messageStart);
    EXPECT_EQ(r.error().kind(), c.kind) << c.messageStart;
  }
  // Refused files are left as they were: no schema, no switch to WAL.
  EXPECT_EQ(testsupport::ReadFile(foreign), foreignBytes);
  EXPECT_EQ(testsupport::ReadFile(lookalike), lookalikeBytes);
  EXPECT_EQ(testsupport::ReadFile(noTables), noTablesBytes);
  EXPECT_EQ(testsupport::ReadFile(empty), "");
  struct stat sb {};
  // `stat` fails when the file doesn't exist, so a non-zero result means that no WAL file was left
  // beside the foreign one.
  EXPECT_NE(::stat((foreign + "-wal").c_str(), &sb), 0);

  // The refused `Create` above was aimed at this file; it still opens and still has its prefix.
  auto reopened = Store::Open(good);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ((*reopened)->Prefix().value_or(""), "g");
  // Created private: its WAL and shared-memory files take this mode.
  ASSERT_EQ(::stat(good.c_str(), &sb), 0);
  // The mask keeps the nine permission bits; 0600 is read and write for the owner and nothing for
  // others.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(StoreTest, ImportFailuresNameTheRecordAndWriteNothing) {
  // Makes the smallest record an import can take. Status and dependency may be left empty: the
  // batch at the end imports `t-1` without a status.
  auto issue = [](std::string id, std::string status = "", std::string dependsOn = "") {
    types::Issue is;
    is.id = std::move(id);
    is.title = "x";
    is.status.value = std::move(status);
    if (!dependsOn.empty()) {
      is.dependencies.emplace_back();
      is.dependencies.back().dependsOnId = dependsOn;
    }
    return is;
  };
  struct Case {
    std::vector<types::Issue> batch;
    // Counted from 0 and pointing at the record at fault; for a duplicate that is the second of
    // the two.
    size_t index;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {{issue("t-1"), issue("t-1")}, 1, ErrorKind::InvalidArgument, "duplicate id: t-1"},
      {{issue("t-1"), issue("t-2", "", "x-9")},
       1,
       ErrorKind::NotFound,
       "dependency on unknown issue: x-9"},
      {{issue("t-1", "done")}, 0, ErrorKind::InvalidArgument, "invalid status: done"},
      {{issue("t-1"), issue("")}, 1, ErrorKind::InvalidArgument, "missing id"},
  };
  for (auto& c : cases) {
    auto r = store->ImportIssues(c.batch);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().index, c.index) << c.message;
    EXPECT_EQ(r.error().error.message(), c.message);
    EXPECT_EQ(r.error().error.kind(), c.kind) << c.message;
  }
  // In three of the four batches a good record comes before the bad one. An empty log shows that
  // it wasn't kept, so a batch is imported whole or not at all.
  EXPECT_EQ(eventCount(), 0u);

  // A dependency may point forward in the batch; our own numbers move the
  // next ID past them; a missing creation time is the clock's.
  nowMs = kT0 + kHour;
  std::vector<types::Issue> batch = {issue("t-1", "", "t-7"), issue("t-7", "closed")};
  ASSERT_TRUE(store->ImportIssues(batch));
  EXPECT_EQ(create("next"), "t-8");
  types::Issue closed = get("t-7");
  EXPECT_EQ(closed.createdAt, at(kT0 + kHour));
  // The record said closed without saying when, so the closing time also comes from the clock.
  EXPECT_EQ(closed.closedAt, at(kT0 + kHour));
  ASSERT_EQ(get("t-1").dependencies.size(), 1u);
}

// The full listing is streamed by its own merge of three scans; it must say
// exactly what the general listing says, in both orders.
TEST_F(StoreTest, StreamedFullListingMatchesTheGeneralListing) {
  // t-10 ties with t-2 but sorts before it by ID, the order the merge reads in.
  struct Row {
    int64_t priority, createdMs;
  } rows[] = {{2, kT0},      {1, kT0 + 1},  {2, kT0},      {0, kT0 + 5},  {4, kT0 + 10},
              {4, kT0 + 11}, {4, kT0 + 12}, {4, kT0 + 13}, {4, kT0 + 14}, {1, kT0 + 1}};
  // Rows are created in the order listed, so the first is `t-1` and the last `t-10`.
  for (const auto& r : rows) {
    nowMs = r.createdMs;
    create("issue", r.priority);
  }
  // Labels and dependencies go to `t-1` and `t-10` only, neighbours when IDs are sorted as text.
  // The merge has to give each its own and leave the other issues with none. The labels `b` and
  // `a` are added out of alphabetical order on purpose.
  ASSERT_TRUE(store->AddLabel("t-10", "b"));
  ASSERT_TRUE(store->AddLabel("t-10", "a"));
  ASSERT_TRUE(store->AddLabel("t-1", "z"));
  ASSERT_TRUE(store->AddDependency("t-1", "t-4", "blocks", "me"));
  ASSERT_TRUE(store->AddDependency("t-10", "t-4", "related", "me"));
  ASSERT_TRUE(store->AddDependency("t-10", "t-1", "parent-child", "me"));

  struct Order {
    bool oldestFirst;
    // By default priority decides, then creation time. `t-2` and `t-10` share both (1 and kT0 +
    // 1), so the lower number comes first, although as text `t-10` is the smaller. Oldest first
    // ignores priority: `t-1` and `t-3` at kT0 lead, and `t-4` with priority 0 waits until kT0 +
    // 5.
    std::vector<std::string> ids;
  } orders[] = {
      {false, {"t-4", "t-2", "t-10", "t-1", "t-3", "t-5", "t-6", "t-7", "t-8", "t-9"}},
      {true, {"t-1", "t-3", "t-2", "t-10", "t-4", "t-5", "t-6", "t-7", "t-8", "t-9"}},
  };
  for (const auto& o : orders) {
    IssueFilter f;
    f.oldestFirst = o.oldestFirst;
    auto listed = store->ListIssues(f);
    ASSERT_TRUE(listed);
    std::vector<std::string> got;
    // The reference text is built from the general listing with the ordinary encoder, so any
    // difference lies in the streamed path.
    std::string expected;
    json::Writer w(expected);
    w.BeginArray();
    for (const auto& is : *listed) {
      got.push_back(is.id);
      types::Encode(w, is);
    }
    w.EndArray();
    // The order is checked on its own because two listings could agree with each other and both be
    // wrong.
    EXPECT_EQ(got, o.ids);
    std::string streamed;
    ASSERT_TRUE(store->WriteIssuesJson(f, streamed));
    EXPECT_EQ(streamed, expected);
  }
}

// A listing long enough to be written in many pieces, on worker threads
// ahead of the reader: the same text, labels and dependencies (in the
// order they were added) with the right issues, and a listing dropped
// half-read lets its workers go.
TEST_F(StoreTest, ALongListingWrittenInPiecesSaysWhatTheGeneralListingSays) {
  std::vector<types::Issue> batch;
  for (int i = 0; i < 3000; ++i) {
    types::Issue is;
    is.id = "t-" + std::to_string(i + 1);
    // Quotes, `<`, `&` and `>` put the escaping of both writers to the test.
    is.title = "issue \"" + std::to_string(i) + "\" <&>";
    // Lengths run from 0 to 240 characters, so the records differ in size.
    is.description = std::string(static_cast<size_t>(i % 7) * 40, 'd');
    is.priority = (i * 7) % 5;
    // Times repeat every 1000 issues and so do the priorities, since 7000 divides by 5. Issues
    // 1000 apart therefore tie on both, and the order among them has to come from something else.
    is.createdAt = json::Time::FromUnixMillis(kT0 + (i * 13) % 1000);
    is.updatedAt = is.createdAt;
    if (i % 3 == 0) is.labels = {"zeta", "alpha", std::to_string(i % 10)};
    // The first issue to get dependencies is index 15, so `i - 10` stays above zero. Targets
    // always have a lower index than the issue itself, which means that no cycle can arise.
    if (i % 5 == 0 && i > 10) {
      // The offsets are in neither rising nor falling order, so the order of addition can't be
      // confused with a sorted one. Index 15 yields `t-15`, `t-6`, `t-13`.
      for (int d : {i - 1, i - 10, i - 3}) {
        is.dependencies.emplace_back();
        is.dependencies.back().dependsOnId = "t-" + std::to_string(d + 1);
        is.dependencies.back().type = d % 2 ? "blocks" : "related";
      }
    }
    batch.push_back(std::move(is));
  }
  ASSERT_TRUE(store->ImportIssues(batch));
  for (bool oldestFirst : {false, true}) {
    SCOPED_TRACE(oldestFirst);
    IssueFilter f;
    f.oldestFirst = oldestFirst;
    auto listed = store->ListIssues(f);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), batch.size());
    std::string expected;
    json::Writer w(expected);
    w.BeginArray();
    for (const auto& is : *listed) types::Encode(w, is);
    w.EndArray();
    std::string written;
    ASSERT_TRUE(store->WriteIssuesJson(f, written));
    // Compared inside `EXPECT_TRUE` so that a mismatch prints two sizes and not two texts of 3000
    // issues each.
    EXPECT_TRUE(written == expected) << written.size() << " vs " << expected.size();
  }
  // The general listing itself keeps the dependencies' order of addition.
  auto one = store->GetIssue("t-16");
  ASSERT_TRUE(one && *one);
  ASSERT_EQ((*one)->dependencies.size(), 3u);
  EXPECT_EQ((*one)->dependencies[0].dependsOnId, "t-15");
  EXPECT_EQ((*one)->dependencies[1].dependsOnId, "t-6");

  // The listing is destroyed at the end of each round, before anything was read from it or after
  // one or three pieces, with the rest still unread.
  for (int taken : {0, 1, 3}) {
    auto listing = store->ListIssuesJson(IssueFilter{});
    ASSERT_TRUE(listing);
    for (int k = 0; k < taken; ++k) EXPECT_FALSE((*listing)->Next().empty());
  }
}

// Listings made while an earlier one is still being written share its rows
// only while the database is unchanged: a write through the same store or
// through another connection is in the next listing.
TEST(StoreListing, ListingsHeldOpenNeverHideALaterWrite) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("t.db");
  ASSERT_TRUE(Store::Create(path, "t"));
  // Two stores on one file mean two connections, so a write through `other` is not something that
  // `store` is told about.
  auto store = Store::Open(path);
  auto other = Store::Open(path);
  ASSERT_TRUE(store && other);
  // Writes out all of a listing and decodes it again, giving the titles in the order listed. A
  // decoding failure is recorded and yields an empty result.
  auto titles = [&](JsonListing& listing) {
    std::string text;
    listing.AppendTo(text);
    auto issues = types::DecodeIssueList(text);
    EXPECT_TRUE(issues.has_value()) << text;
    std::vector<std::string> out;
    if (issues && *issues) {
      for (const auto& is : **issues) out.push_back(is.title);
    }
    return out;
  };
  ASSERT_TRUE((*store)->CreateIssue(newIssue("a")));
  // Left unread until the end of the test, so the listings below are made while this one is still
  // open.
  auto held = (*store)->ListIssuesJson(IssueFilter{});
  ASSERT_TRUE(held);
  auto same = (*store)->ListIssuesJson(IssueFilter{});
  ASSERT_TRUE(same);
  EXPECT_EQ(titles(**same), std::vector<std::string>{"a"});

  ASSERT_TRUE((*store)->CreateIssue(newIssue("b")));
  auto afterOwn = (*store)->ListIssuesJson(IssueFilter{});
  ASSERT_TRUE(afterOwn);
  EXPECT_EQ(titles(**afterOwn), (std::vector<std::string>{"a", "b"}));

  // Made after `b` and before `c`; the last check relies on that position.
  auto held2 = (*store)->ListIssuesJson(IssueFilter{});
  ASSERT_TRUE((*other)->CreateIssue(newIssue("c")));
  auto afterOther = (*store)->ListIssuesJson(IssueFilter{});
  ASSERT_TRUE(afterOther);
  EXPECT_EQ(titles(**afterOther), (std::vector<std::string>{"a", "b", "c"}));
  // Oldest first is its own listing, not the priority-ordered rows.
  ASSERT_TRUE((*store)->UpdateIssue("t-1", update([](IssueUpdate& u) { u.priority = 4; })));
  auto byPriority = (*store)->ListIssuesJson(IssueFilter{});
  IssueFilter oldest;
  oldest.oldestFirst = true;
  auto byAge = (*store)->ListIssuesJson(oldest);
  ASSERT_TRUE(byPriority && byAge);
  // `b` and `c` keep the default priority 2 and `a` now has 4, so it moves to the end. By age it
  // is still first.
  EXPECT_EQ(titles(**byPriority), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(titles(**byAge), (std::vector<std::string>{"a", "b", "c"}));
  // What a held listing writes is the database as it was when it was made.
  EXPECT_EQ(titles(**held), std::vector<std::string>{"a"});
  EXPECT_EQ(titles(**held2), (std::vector<std::string>{"a", "b"}));
}

// A check stops at its deadline without calling that a failure, and the
// connection works as before afterwards.
TEST(DatabaseCheck, ChecksStopAtTheirDeadline) {
  testsupport::TempDir dir;
  auto opened = Database::Open(dir.Join("t.db"), true);
  ASSERT_TRUE(opened) << opened.error().message();
  Database& db = **opened;
  // Fills the table with 20,000 rows of 200 characters each, about 4 MB, so that a check has real
  // work to be cut short.
  ASSERT_TRUE(
      db.Exec("CREATE TABLE t(x TEXT); WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL "
              "SELECT k + 1 FROM n WHERE k < 20000) "
              "INSERT INTO t SELECT printf('%0200d', k) FROM n;"));
  // Already reached when a check starts, which makes the cut certain whatever the speed of the
  // machine.
  const auto past = std::chrono::steady_clock::now();
  const auto later = past + std::chrono::seconds(30);
  struct Case {
    const char* name;
    std::function<Result<Database::CheckResult>(std::chrono::steady_clock::time_point)> check;
  } cases[] = {
      {"read through", [&](auto at) { return db.ReadThrough("SELECT * FROM t", at); }},
      {"quick check", [&](auto at) { return db.QuickCheck(at); }},
  };
  for (const auto& c : cases) {
    // Being cut short is a success with `finished` false. An empty problem list then says only
    // that none was found so far, so a caller has to look at `finished` first.
    auto cut = c.check(past);
    ASSERT_TRUE(cut) << c.name << ": " << cut.error().message();
    EXPECT_FALSE(cut->finished) << c.name;
    EXPECT_TRUE(cut->problems.empty()) << c.name;
    // The same check again on the same connection: whatever stopped the first run must not stop
    // this one.
    auto whole = c.check(later);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error().message();
    EXPECT_TRUE(whole->finished) << c.name;
    EXPECT_TRUE(whole->problems.empty()) << c.name;
  }
  // An ordinary statement that steps through the whole table also has to run to its end after the
  // interrupted checks.
  auto st = db.Prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE((*st)->Step().value_or(false));
  EXPECT_EQ((*st)->Int(0), 20000);
}

// Damaged pages past the schema are found both ways: by the quick check of
// a small file and by reading every row of a large one.
TEST(StoreFiles, CheckFindsDamagedPagesEitherWay) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("t.db");
  {
    // The store lives in this block only, so it is closed before the file's bytes are changed from
    // outside.
    auto store = Store::Create(path, "t");
    ASSERT_TRUE(store);
    // At 600 characters and more per issue the table needs many leaf pages, so there is one in the
    // middle to damage.
    for (int k = 0; k < 400; ++k) {
      NewIssue in = newIssue("issue " + std::to_string(k));
      in.description = std::string(600, 'd');
      ASSERT_TRUE((*store)->CreateIssue(in));
    }
    EXPECT_TRUE((*store)->Check(std::chrono::seconds(30)));
    // The second argument is the file size up to which the quick check is used; 0 makes the check
    // read every row instead.
    EXPECT_TRUE((*store)->Check(std::chrono::seconds(30), 0));
  }
  // A leaf page from the middle of the issues table, overwritten.
  int64_t page = 0;
  {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // `dbstat` has one row for each page of a table. Skipping half of the leaf pages in page order
    // lands on the middle one.
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "SELECT pageno FROM dbstat WHERE name = 'issues' AND pagetype = "
                                 "'leaf' ORDER BY pageno LIMIT 1 OFFSET (SELECT count(*) / 2 FROM "
                                 "dbstat WHERE name = 'issues' AND pagetype = 'leaf')",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    page = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
  }
  std::string bytes = testsupport::ReadFile(path);
  // Pages are counted from 1 and taken to be 4096 bytes long, so page N covers the bytes from (N -
  // 1) * 4096 up to, but not including, N * 4096.
  ASSERT_GE(bytes.size(), static_cast<size_t>(page) * 4096);
  for (size_t k = 0; k < 4096; ++k) bytes[(page - 1) * 4096 + k] = static_cast<char>(k * 7 + 13);
  testsupport::WriteFile(path, bytes);

  auto store = Store::Open(path);
  // Opening still works because the schema is untouched; the damage shows only when the rows or
  // pages of the table are visited.
  ASSERT_TRUE(store) << store.error().message();
  for (int64_t quickUpTo : {kQuickCheckUpTo, int64_t{0}}) {
    auto r = (*store)->Check(std::chrono::seconds(30), quickUpTo);
    ASSERT_FALSE(r) << quickUpTo;
    // `rfind` with position 0 looks only at the start, so the result 0 means that the message
    // begins with this text.
    EXPECT_EQ(r.error().message().rfind(path + " is damaged (", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find("'vx init' alone to start over"), std::string::npos);
  }
}

TEST(StatementLease, EndingALeaseRewindsClearsAndReleasesTheSnapshot) {
  testsupport::TempDir dir;
  const std::string path = dir.Join("t.db");
  auto a = Database::Open(path, true);
  ASSERT_TRUE(a) << a.error().message();
  Database& db = **a;
  ASSERT_TRUE(db.Exec("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  constexpr std::string_view kFrom = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
  {
    // The lease ends with this block. Until then a second `Prepare` of the same text is refused,
    // as the last check in the block shows.
    auto st = db.Prepare(kFrom);
    ASSERT_TRUE(st);
    ASSERT_EQ((*st)->Bind(1, int64_t{2}).Step().value_or(false), true);
    EXPECT_EQ((*st)->Int(0), 2);
    // One user at a time.
    EXPECT_FALSE(db.Prepare(kFrom));
  }  // left half-read, as an early return would

  // Another connection writes; this one must not still sit in the old snapshot.
  auto other = Database::Open(path, false);
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->Exec("INSERT INTO t VALUES (4)"));
  {
    auto count = db.Prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(count);
    ASSERT_TRUE((*count)->Step().value_or(false));
    // Three rows of its own and one from the other connection. A snapshot still held by the
    // half-read statement would give 3.
    EXPECT_EQ((*count)->Int(0), 4);
  }
  // The same text as in the block above, so a binding of 2 left over from there would match 2, 3
  // and 4. `value_or(true)` below makes an error fail the test too, since only a real end of rows
  // gives false.
  auto st = db.Prepare(kFrom);
  ASSERT_TRUE(st);
  // The old binding is gone: x >= NULL matches nothing.
  EXPECT_EQ((*st)->Step().value_or(true), false);
}

TEST(Transaction, RollsBackUnlessCommitted) {
  auto db = Database::Open(":memory:", true);
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t(x INTEGER)"));
  // A failed query gives -1, which can't be mistaken for the expected 0 or 1. The statement is
  // released on return, so it doesn't stay open into the next transaction.
  auto count = [&] {
    auto st = (*db)->Prepare("SELECT COUNT(*) FROM t");
    return st && (*st)->Step().value_or(false) ? (*st)->Int(0) : -1;
  };
  {
    // Leaves the block without a commit, so the destructor undoes the insert.
    auto tx = Transaction::Begin(**db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*db)->Exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::Begin(**db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*db)->Exec("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->Commit());
    // A transaction commits once; trying again is an error, and leaving the block afterwards must
    // not undo the row.
    EXPECT_FALSE(tx->Commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(ErrorValue, WrapKeepsKindCodeAndCause) {
  // The kind is derived from the error number: ENOENT becomes NotFound, while EPIPE further down
  // becomes IO.
  Error root = Error::FromErrno("cannot open x", ENOENT);
  Error outer = root.wrap("reading config");
  // Each wrap adds its context in front, and the tail is the system's own text for the number.
  EXPECT_EQ(outer.message(), "reading config: cannot open x: No such file or directory");
  EXPECT_EQ(outer.kind(), ErrorKind::NotFound);
  EXPECT_EQ(outer.code(), std::errc::no_such_file_or_directory);
  ASSERT_NE(outer.cause(), nullptr);
  // The cause keeps the message from before wrapping, so the original can still be reported by
  // itself.
  EXPECT_EQ(outer.cause()->message(), root.message());
  EXPECT_EQ(Error::FromErrno("write", EPIPE).kind(), ErrorKind::IO);
  EXPECT_EQ(Error("plain").kind(), ErrorKind::Unknown);
}

}  // namespace
}  // namespace vorlo::storage::sqlite
