// Opening, creating and migrating the store, the event log, and the helpers
// the other parts share. Writes, queries, the full listing and import each
// live in a source of their own.
#include "storage/sqlite/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/schema.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace detail {

// Packs a list into one JSON text, so a single bound parameter can carry any number of strings and
// the SQL side unpacks it with json_each, as requireOwn does. Two items a and b give ["a","b"]; an
// empty list gives [], which json_each turns into no rows.
std::string jsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k) out.push_back(',');
    json::AppendString(out, items[k]);
  }
  out.push_back(']');
  return out;
}

// params[0] goes to ?1, since SQLite numbers parameters from 1, so the vector's order must match
// the numbering in the SQL text.
void bindAll(Statement& st, const std::vector<Param>& params) {
  for (size_t k = 0; k < params.size(); ++k) {
    int idx = static_cast<int>(k + 1);
    if (const auto* s = std::get_if<std::string>(&params[k])) {
      st.Bind(idx, std::string_view(*s));
    } else {
      // std::get throws if the variant holds something else, so a further alternative in Param
      // needs a branch of its own here.
      st.Bind(idx, std::get<int64_t>(params[k]));
    }
  }
}

Error notFound(std::string_view id) {
  return Error(ErrorKind::NotFound, fmt::format("issue not found: {}", id));
}

}  // namespace detail

// Asks whether a field is set, not what it holds: a title set to "" still counts as a change. A
// field added to IssueUpdate must be added here too, or an update of that field alone looks empty.
bool IssueUpdate::Empty() const {
  return !title && !status && !issueType && !assignee && !description && !design &&
         !acceptanceCriteria && !notes && !priority && !estimatedMinutes;
}

Store::Store(std::unique_ptr<Database> db, Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}
Store::~Store() = default;

json::Time Store::now() const { return clock_ ? clock_() : json::Time::Now(); }

// The common last step of Open and Create. It takes the Result itself, so a caller can pass on an
// open that failed and get the same error back.
Result<std::unique_ptr<Store>> Store::start(Result<std::unique_ptr<Database>> db, Clock clock) {
  if (!db) return Fail(std::move(db).error());
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<Store> store(new Store(std::move(*db), std::move(clock)));
  VORLO_TRY_VOID(store->migrate());
  // Set only after migrate(), because the mark inserts into history_writer, a table the last
  // addition creates. Schema steps therefore run without the mark, and one added after the guard
  // triggers cannot change issues, labels, dependencies or comments unless it puts the row there
  // itself.
  store->db_->SetWriteMark(std::string(kWriteMarkBegin), std::string(kWriteMarkCommit));
  return store;
}

namespace {

// The tables of the first migration only. history and history_writer come from additions, and
// requireOwn runs before those are made, so listing them here would turn away a database that
// merely lacks them.
constexpr std::string_view kOwnTables[] = {"settings", "issues", "labels",     "dependencies",
                                           "comments", "events", "event_clock"};

// Only `vx init` makes a database ours: one that holds no tables was never
// initialised or has lost them, and one that holds tables must already be
// ours; either is left exactly as it is.
Result<void> requireOwn(Database& db, const std::string& path) {
  int64_t objects = 0, own = 0, version = 0;
  // A file that is not a database at all fails here, in the words every
  // other statement would use.
  VORLO_TRY_VOID(db.Exec("SELECT 1 FROM sqlite_master LIMIT 1"));
  {
    // The first count takes in indexes and triggers as well as tables. The CASE has no ELSE, so
    // other objects give NULL, which count() skips.
    VORLO_TRY(auto st, db.Prepare("SELECT count(*), count(CASE WHEN type = 'table' AND name IN "
                                  "(SELECT value FROM json_each(?1)) THEN 1 END) "
                                  "FROM sqlite_master"));
    std::vector<std::string> names(std::begin(kOwnTables), std::end(kOwnTables));
    VORLO_TRY_VOID(st->Bind(1, std::string_view(detail::jsonArray(names))).Step());
    objects = st->Int(0);
    own = st->Int(1);
  }
  {
    VORLO_TRY(auto st, db.Prepare("PRAGMA user_version"));
    VORLO_TRY_VOID(st->Step());
    version = st->Int(0);
  }
  if (objects == 0 && version == 0) {
    return Fail(ErrorKind::InvalidArgument,
                UnusableDatabaseText(path, "an empty database (it holds no tables)"));
  }
  // Extra tables do not matter, but all seven of ours must be there: six give own = 6 and a
  // refusal. Version 0 is refused even with all seven, since migrate() would then run the first
  // migration against tables that exist.
  if (version == 0 || own != static_cast<int64_t>(std::size(kOwnTables))) {
    return Fail(ErrorKind::InvalidArgument,
                fmt::format("{} is not a vorlo database (it holds tables of another program); "
                            "it was left unchanged",
                            path));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, Clock clock) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    return Fail(ErrorKind::NotFound, fmt::format("database not found: {}", path));
  }
  // SQLite would take an empty file for a new database.
  if (S_ISREG(sb.st_mode) && sb.st_size == 0) {
    return Fail(ErrorKind::IO, UnusableDatabaseText(path, "empty (0 bytes)"));
  }
  VORLO_TRY(auto db, Database::OpenUnchanged(path));
  // Errors that already name the file pass unchanged.
  auto setUp = [&](Result<void> r) -> Result<void> {
    if (!r && r.error().kind() != ErrorKind::InvalidArgument && !IsDamaged(r.error())) {
      return Fail(r.error().wrap(fmt::format("cannot set up database {}", path)));
    }
    return r;
  };
  // Comes before Configure and start, so a database that is not ours is never migrated.
  VORLO_TRY_VOID(setUp(requireOwn(*db, path)));
  VORLO_TRY_VOID(setUp(db->Configure()));
  return start(std::move(db), std::move(clock));
}

Result<std::unique_ptr<Store>> Store::Create(const std::string& path, std::string_view prefix,
                                             Clock clock) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0) {
    return Fail(ErrorKind::InvalidArgument, fmt::format("database already exists: {}", path));
  }
  if (path != ":memory:") {
    // Made 0600 here, before SQLite sees it: its WAL and shared-memory files
    // take the database file's mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // stat found nothing a moment ago, so either another process has made the file since, or the
      // path is a dangling symlink, which stat reports as missing and O_EXCL refuses.
      if (errno == EEXIST) {
        return Fail(ErrorKind::InvalidArgument, fmt::format("database already exists: {}", path));
      }
      return Fail(Error::FromErrno(fmt::format("cannot create database {}", path), errno));
    }
    ::close(fd);
  }
  VORLO_TRY(auto store, start(Database::Open(path, true), std::move(clock)));
  // Has to follow start(), whose first migration creates the settings table.
  VORLO_TRY(auto st, store->db_->Prepare("INSERT INTO settings(key, value) VALUES "
                                         "('issue_prefix', ?1), ('next_number', '1')"));
  VORLO_TRY_VOID(st->Bind(1, prefix).Run());
  return store;
}

// user_version counts the migrations already applied, so it is also the index of the next one.
// With one migration, version 0 runs it and becomes 1, version 1 runs nothing, and version 2 is
// refused.
Result<void> Store::migrate() {
  int64_t version = 0;
  {
    VORLO_TRY(auto st, db_->Prepare("PRAGMA user_version"));
    VORLO_TRY_VOID(st->Step());
    version = st->Int(0);
  }
  auto migrations = Migrations();
  if (version > static_cast<int64_t>(migrations.size())) {
    return Fail(fmt::format("database schema version {} is newer than this vx supports ({})",
                            version, migrations.size()));
  }
  for (size_t v = static_cast<size_t>(version); v < migrations.size(); ++v) {
    // Each migration shares a transaction with its version number, so an interrupted one leaves
    // neither behind and runs again at the next open.
    auto tx = Transaction::Begin(*db_);
    if (!tx) return Fail(tx.error().wrap("cannot migrate database"));
    if (auto r = db_->Exec(migrations[v]); !r) {
      return Fail(r.error().wrap("cannot migrate database"));
    }
    // PRAGMA takes no bound parameters; the value is our own integer.
    VORLO_TRY_VOID(db_->Exec(fmt::format("PRAGMA user_version = {}", v + 1)));
    if (auto r = tx->Commit(); !r) return Fail(r.error().wrap("cannot migrate database"));
  }
  return addToSchema();
}

// No row means no addition was ever made, which counts as 0. The column is TEXT, hence the cast.
Result<int64_t> Store::additionsDone() {
  VORLO_TRY(auto st, db_->Prepare("SELECT CAST(value AS INTEGER) FROM settings WHERE key = ?1"));
  VORLO_TRY(bool row, st->Bind(1, kAdditionsKey).Step());
  return row ? st->Int(0) : 0;
}

Result<void> Store::addToSchema() {
  auto additions = Additions();
  auto wrapped = [](const Error& e) { return Fail(e.wrap("cannot add to the database's schema")); };
  // Looked at first without the write lock, so that opening an up-to-date
  // database never waits for a writer.
  auto before = additionsDone();
  if (!before) return wrapped(before.error());
  // A count above ours passes too: a newer program's additions do not stop this one from opening
  // the database.
  if (*before >= static_cast<int64_t>(additions.size())) return {};
  auto tx = Transaction::Begin(*db_);
  if (!tx) return wrapped(tx.error());
  // Another process may have made them meanwhile.
  auto done = additionsDone();
  if (!done) return wrapped(done.error());
  // A stored 1 runs additions[1] and additions[2]. The clamp keeps a negative count from becoming
  // a huge size_t, which would skip the loop.
  for (auto v = static_cast<size_t>(std::max<int64_t>(*done, 0)); v < additions.size(); ++v) {
    if (auto r = db_->Exec(additions[v]); !r) return wrapped(r.error());
  }
  VORLO_TRY(auto set, db_->Prepare("INSERT INTO settings(key, value) VALUES (?1, ?2) "
                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  // Never lowers the count: if a newer program stored 4 since the first look, the loop runs
  // nothing and 4 is written back, not 3.
  std::string count =
      std::to_string(std::max<int64_t>(*done, static_cast<int64_t>(additions.size())));
  if (auto r = set->Bind(1, kAdditionsKey).Bind(2, std::string_view(count)).Run(); !r) {
    return wrapped(r.error());
  }
  if (auto r = tx->Commit(); !r) return wrapped(r.error());
  return {};
}

Result<std::string> Store::Prefix() {
  VORLO_TRY(auto st, db_->Prepare("SELECT value FROM settings WHERE key = 'issue_prefix'"));
  VORLO_TRY(bool row, st->Step());
  return row ? st->String(0) : std::string("vx");
}

Result<bool> Store::exists(std::string_view id) {
  VORLO_TRY(auto st, db_->Prepare("SELECT 1 FROM issues WHERE id = ?1"));
  // Step() yields true when there is a row, which is the answer itself.
  return st->Bind(1, id).Step();
}

Result<void> Store::requireIssue(std::string_view id) {
  VORLO_TRY(bool found, exists(id));
  if (!found) return Fail(detail::notFound(id));
  return {};
}

Result<std::vector<Event>> Store::EventsSince(int64_t sinceMs) {
  // The comparison is strict, so a caller can pass the time of the last event it saw. Event times
  // never repeat, so nothing sharing that millisecond is missed.
  VORLO_TRY(auto st, db_->Prepare("SELECT id, type, issue_id, time_ms FROM events "
                                  "WHERE time_ms > ?1 ORDER BY time_ms, id"));
  st->Bind(1, sinceMs);
  std::vector<Event> out;
  for (;;) {
    VORLO_TRY(bool row, st->Step());
    if (!row) break;
    out.push_back(Event{st->Int(0), st->String(1), st->String(2), st->Int(3)});
  }
  return out;
}

Result<int64_t> Store::PruneEvents(int64_t nowMs) {
  // Both conditions must hold. With a highest id of 25000, only ids up to 15000 can go; with 8000
  // the bound is -2000 and nothing does. The newest event always stays, so new ids keep rising
  // from it.
  VORLO_TRY(auto st, db_->Prepare("DELETE FROM events WHERE time_ms < ?1 AND "
                                  "id <= (SELECT COALESCE(MAX(id), 0) FROM events) - ?2"));
  VORLO_TRY_VOID(st->Bind(1, nowMs - kEventKeepMillis).Bind(2, kEventKeepCount).Run());
  return db_->Changes();
}

Result<int64_t> Store::PruneEvents() { return PruneEvents(now().UnixMillis()); }

Result<void> Store::Ping() {
  VORLO_TRY(auto st, db_->Prepare("SELECT 1"));
  VORLO_TRY_VOID(st->Step());
  return {};
}

Result<void> Store::Check(std::chrono::milliseconds budget, int64_t quickCheckUpTo) {
  // One deadline for the whole call, shared by all the table reads below; the steady clock is
  // unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const std::string path = db_->FileName();
  VORLO_TRY_VOID(requireOwn(*db_, path));
  int64_t bytes = 0;
  {
    VORLO_TRY(auto st, db_->Prepare("SELECT page_count * page_size FROM pragma_page_count(), "
                                    "pragma_page_size()"));
    VORLO_TRY(bool row, st->Step());
    if (row) bytes = st->Int(0);
  }
  Database::CheckResult result;
  if (bytes <= quickCheckUpTo) {
    VORLO_TRY(result, db_->QuickCheck(deadline));
  } else {
    // Too large to check whole in time: read every row of every table
    // (their pages, overflow pages included) as far as the budget goes.
    for (std::string_view table : kOwnTables) {
      VORLO_TRY(result, db_->ReadThrough(fmt::format("SELECT * FROM {}", table), deadline));
      // Stops at the first damaged table or when time runs out, so result describes the last table
      // read.
      if (!result.problems.empty() || !result.finished) break;
    }
  }
  // Running out of time is not a failure: a check that did not finish but found no problem passes.
  if (result.problems.empty()) return {};
  // quick_check reports as "*** in database main ***\nOn page 5 ...".
  std::string what = result.problems.front();
  // The heading is 25 characters long, its newline included.
  if (what.starts_with("*** in database main ***\n")) what.erase(0, 25);
  // Puts a report of several lines on one line, for the error text. The replacement holds no
  // newline, so the loop ends.
  for (size_t at; (at = what.find('\n')) != std::string::npos;) what.replace(at, 1, "; ");
  if (result.problems.size() > 1) {
    what += fmt::format("; and {} more problem(s)", result.problems.size() - 1);
  }
  return Fail(ErrorKind::IO, UnusableDatabaseText(path, fmt::format("damaged ({})", what)));
}

}  // namespace vorlo::storage::sqlite
