// The tracker's SQLite store: one database per workspace holding issues,
// their labels, dependencies and comments, a small settings table and the
// `events` log that the daemon serves as mutations.
//
// Every change is logged by triggers inside the database, so writes made
// by any process (the CLI, the daemon, another tool) are seen. Event times
// are whole milliseconds and strictly increasing across all writers: each
// event takes the later of the wall clock and the previous event plus 1 ms,
// inside the writing transaction.
//
// Retention: PruneEvents drops an event only when it is both older than
// 24 hours and not among the newest 10,000, so a client that polls at least
// once a day, or falls fewer than 10,000 events behind, misses nothing.
//
// A Store is one connection and is not thread-safe. Writes run in one
// transaction each; a failed call leaves the database unchanged. Field
// values are checked with the field validators before anything is written,
// and their error texts are returned unchanged. Errors say their kind: an
// issue that does not exist is NotFound, a value that breaks a rule is
// InvalidArgument, a failing database file is IO.
//
// The store's clock stamps the issue, comment and dependency times it
// writes and is the "now" of PruneEvents(). Event times are taken by the
// database itself, from the system clock, so that every writer agrees.
//
// History: every write also records, in its own transaction, one history
// row per changed field (HistoryEntry) naming the store's actor (a
// comment's names its author). A write takes its time once it holds the
// write lock, so row ids follow commit order and so do the times rows are
// recorded at (never earlier than the row before, should the clock be set
// back). The time a change took effect is the write's own (the one it gives
// updated_at), for an import the record's dates. A write that changes
// nothing records nothing. Writes to labels, dependencies and comments move
// the issue's updated_at (for a dependency, the issue that has it) and still
// log one event. History is kept for good; events are not history.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/time.hpp"
#include "storage/sqlite/json_listing.hpp"
#include "types/issue.hpp"

namespace vorlo::storage::sqlite {

class Database;

inline constexpr int64_t kEventKeepCount = 10000;
inline constexpr int64_t kEventKeepMillis = 24LL * 3600 * 1000;

// Store::Check checks files up to this size whole (about 80 ms for 64 MiB).
inline constexpr int64_t kQuickCheckUpTo = int64_t{64} << 20;

// The priority of an issue created or imported without one.
inline constexpr int64_t kDefaultPriority = 2;

struct NewIssue {
  std::string title;
  std::string description;
  std::string design;
  std::string acceptanceCriteria;
  std::string notes;
  int64_t priority = kDefaultPriority;
  std::string issueType = "task";
  std::string assignee;
  std::optional<int64_t> estimatedMinutes;
  std::vector<std::string> labels;
};

// Fields left unset are not changed.
struct IssueUpdate {
  std::optional<std::string> title, status, issueType, assignee, description, design,
      acceptanceCriteria, notes;
  std::optional<int64_t> priority, estimatedMinutes;
  bool Empty() const;
};

// Filters of a listing; unset or empty members do not filter.
struct IssueFilter {
  std::string status, issueType, assignee, label;
  std::optional<int64_t> priority, priorityMin, priorityMax;
  std::vector<std::string> labels;     // all of them
  std::vector<std::string> labelsAny;  // at least one
  std::vector<std::string> ids;
  std::string query;  // in title or description
  std::string titleContains, descriptionContains, notesContains;
  std::optional<int64_t> createdAfterMs, createdBeforeMs, updatedAfterMs, updatedBeforeMs,
      closedAfterMs, closedBeforeMs;
  bool emptyDescription = false, noAssignee = false, noLabels = false;
  bool readyOnly = false;    // open and not blocked by an open "blocks" dependency
  bool oldestFirst = false;  // creation order instead of priority order
  int64_t limit = 0;
  friend bool operator==(const IssueFilter&, const IssueFilter&) = default;
};

struct Event {
  int64_t id = 0;
  std::string type;  // create, update, close, reopen, label, dependency, comment, delete
  std::string issueId;
  int64_t timeMs = 0;
};

// One changed field. Values are text, "" for none: numbers in decimal,
// a label as itself, a dependency as "<type> <other issue>", a comment's
// text as its new value, the title for "created" and "imported".
struct HistoryEntry {
  int64_t id = 0;  // increasing in commit order
  std::string issueId;
  std::string field;  // an issue column's name, or labels, dependencies, comment, created, imported
  std::string oldValue;
  std::string newValue;
  std::string actor;
  std::string changedAt;  // when it took effect; RFC 3339, as the issue's own times are kept
  int64_t changedMs = 0;
  std::string recordedAt;  // when it was written
  int64_t recordedMs = 0;
  bool valuesCut = false;  // a value is longer than the query's valueBytes, and was cut
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Which history rows to read: of one issue (or all), changed after
// `sinceMs` and at or before `untilMs`, at most `limit` (0: no limit),
// oldest first. With `afterId` only rows with a greater id, in id order.
// With `newest` the last `limit` of them, still oldest first. Values of
// more than `valueBytes` (0: no bound) are cut to it, at a character's end.
struct HistoryQuery {
  std::string issueId;
  int64_t sinceMs = -1;
  std::optional<int64_t> untilMs;
  std::optional<int64_t> afterId;
  int64_t limit = 0;
  bool newest = false;
  size_t valueBytes = 0;
};

inline constexpr std::string_view kDepBlocks = "blocks";
inline constexpr std::string_view kDepParentChild = "parent-child";
inline constexpr std::string_view kDepRelated = "related";

// The current time; an empty clock is the system clock.
using Clock = std::function<json::Time()>;

class Store {
 public:
  // Opens an existing database and migrates its schema forward. An empty
  // file or database, and a damaged one, is an error that names the file
  // and says how to restore it or start over.
  static Result<std::unique_ptr<Store>> Open(const std::string& path, Clock clock = {});
  // Creates a new database with the given ID prefix; fails if the file
  // exists. ":memory:" creates a private in-memory database.
  static Result<std::unique_ptr<Store>> Create(const std::string& path, std::string_view prefix,
                                               Clock clock = {});
  ~Store();

  Result<std::string> Prefix();

  // Who the history rows of later writes name (empty: nobody).
  void SetActor(std::string actor) { actor_ = std::move(actor); }
  const std::string& Actor() const { return actor_; }
  // Off, writes record no history; for measuring what recording costs.
  void SetRecordHistory(bool on) { recordHistory_ = on; }

  Result<std::string> CreateIssue(const NewIssue& issue);
  Result<void> UpdateIssue(std::string_view id, const IssueUpdate& update);
  // A non-empty `reason` becomes a comment by the actor, written with the
  // close in one change and at the same moment, so the history shows why.
  Result<void> CloseIssue(std::string_view id, std::string_view reason = {});
  Result<void> ReopenIssue(std::string_view id);
  Result<void> AddLabel(std::string_view id, std::string_view label);
  Result<void> RemoveLabel(std::string_view id, std::string_view label);
  // `id` depends on `dependsOn`: for "blocks", dependsOn blocks id; for
  // "parent-child", dependsOn is id's parent.
  Result<void> AddDependency(std::string_view id, std::string_view dependsOn, std::string_view type,
                             std::string_view createdBy);
  Result<void> RemoveDependency(std::string_view id, std::string_view dependsOn);
  Result<int64_t> AddComment(std::string_view id, std::string_view author, std::string_view text);

  // Issues with labels and dependencies (no comments), by priority then
  // creation time (or creation time alone with oldestFirst).
  Result<std::vector<types::Issue>> ListIssues(const IssueFilter& filter);
  // The same listing as a JSON array, read from the database now and
  // written as its pieces are taken (json_listing.hpp). A full listing is
  // read in three merged scans rather than issue by issue; listings made
  // while an earlier one of the unchanged database is still being written
  // share its rows instead of copying them again.
  Result<std::unique_ptr<JsonListing>> ListIssuesJson(const IssueFilter& filter);
  // The same appended to `out` whole.
  Result<void> WriteIssuesJson(const IssueFilter& filter, std::string& out);
  // One issue with labels, dependencies and comments; nullopt when absent.
  Result<std::optional<types::Issue>> GetIssue(std::string_view id);
  Result<types::Statistics> Stats();
  // Every issue with labels, dependencies and comments, in creation order.
  Result<std::vector<types::Issue>> ExportAll();

  // Checks one imported record by the rules the CLI's own writes follow
  // (field rules, the ID form, times in order, required fields). Fills
  // defaults (status open, type task, missing times from `now`) in place;
  // a missing priority is the decoder's to fill (kDefaultPriority).
  static Result<void> CheckImported(types::Issue& issue, const json::Time& now);

  // Why an import wrote nothing: the first record that failed, by its index
  // in the batch, or no index when the database failed.
  struct ImportFailure {
    std::optional<size_t> index;
    Error error;
  };
  // Inserts or replaces the issues in one transaction. Dependencies must
  // point at issues in the batch or in the database and, as with
  // AddDependency, close no "blocks" or "parent-child" cycle; on failure
  // nothing is written. `progress(done)` is called now and then.
  std::expected<void, ImportFailure> ImportIssues(std::vector<types::Issue>& issues,
                                                  const std::function<void(size_t)>& progress = {});
  // The older form of ImportIssues, for callers not yet moved over: nullopt
  // on success, and index SIZE_MAX when the database failed.
  struct IndexedImportFailure {
    size_t index;
    Error error;
  };
  std::optional<IndexedImportFailure> Import(std::vector<types::Issue>& issues,
                                             const std::function<void(size_t)>& progress = {});

  Result<std::vector<HistoryEntry>> History(const HistoryQuery& query);
  // The same rows one at a time, as they are read (with `newest`, newest
  // first), until `take` returns false; nothing is held but the row.
  Result<void> EachHistory(const HistoryQuery& query,
                           const std::function<bool(HistoryEntry&)>& take);

  // Events with time > sinceMs, oldest first.
  Result<std::vector<Event>> EventsSince(int64_t sinceMs);
  // Deletes the events that retention lets go (see above) as of `nowMs`,
  // or of the store's clock; returns how many.
  Result<int64_t> PruneEvents(int64_t nowMs);
  Result<int64_t> PruneEvents();
  // Runs a trivial query.
  Result<void> Ping();
  // Whether the database is usable, as far as `budget` lets us look: its
  // tables and schema version, then, for a file of up to `quickCheckUpTo`
  // bytes, SQLite's quick check of every page, else a read of every row of
  // every table as far as the budget goes. The error says what is wrong
  // and what to do.
  Result<void> Check(std::chrono::milliseconds budget, int64_t quickCheckUpTo = kQuickCheckUpTo);

 private:
  Store(std::unique_ptr<Database> db, Clock clock);
  static Result<std::unique_ptr<Store>> start(Result<std::unique_ptr<Database>> db, Clock clock);
  Result<void> migrate();
  Result<int64_t> additionsDone();
  Result<void> addToSchema();
  // Begins a write: its transaction, then its time (see above), and the
  // time its history rows are recorded at.
  struct WriteStart;  // store_rows.hpp
  Result<WriteStart> beginWrite();
  // One history row by the store's actor (or `actor`), unless recording is off.
  Result<void> record(std::string_view issueId, std::string_view field, std::string_view oldValue,
                      std::string_view newValue, std::string_view at, int64_t atMs,
                      std::string_view actor = {});
  // A row for each followed field that differs between the two.
  Result<void> recordChanges(const types::Issue& before, const types::Issue& after,
                             std::string_view at, int64_t atMs);
  // Import's side: the stored issue with its labels, dependencies and
  // comments (author and text only), and the rows for a record that
  // arrives new or replaces one.
  Result<std::optional<types::Issue>> storedForHistory(std::string_view id);
  Result<void> recordArrived(const types::Issue& is, std::string_view created);
  Result<void> recordReplaced(const types::Issue& before, const types::Issue& after,
                              std::string_view updated);
  // UpdateIssue's and AddComment's writes, inside the caller's transaction,
  // stamped `t`; the update's values are checked already.
  Result<void> applyUpdate(std::string_view id, const IssueUpdate& u, const json::Time& t);
  Result<int64_t> insertComment(std::string_view id, std::string_view author, std::string_view text,
                                const json::Time& t);
  // Moves the issue's updated_at to `at` without logging an event.
  Result<void> touch(std::string_view id, std::string_view at, int64_t atMs);
  json::Time now() const;
  Result<bool> exists(std::string_view id);
  Result<void> requireIssue(std::string_view id);
  Result<void> setStatus(std::string_view id, bool close);
  Result<void> attachRelations(std::vector<types::Issue>& issues, bool allRows, bool comments);

  std::unique_ptr<Database> db_;
  Clock clock_;
  std::string actor_;
  bool recordHistory_ = true;
  // The time of the write in progress, as its history rows are stamped.
  std::string writtenAt_;
  int64_t writtenMs_ = 0;

  // The rows of the last full listing, for as long as a listing holds them.
  struct SharedListing {
    bool oldestFirst = false;
    int64_t dataVersion = 0, totalChanges = 0;
    std::weak_ptr<const IssueSource> rows;
  };
  SharedListing sharedListing_;
};

}  // namespace vorlo::storage::sqlite
