/*
 * Opens SQLite connections, runs SQL on them and turns SQLite result codes into Error values that
 * keep the code, so that IsDamaged can test it later. SQL with parameters goes through
 * Database::Prepare, which lends a cached Statement to bind and step; the end of the lease rewinds
 * it for the next user. Exec takes whole strings of SQL directly, among them the BEGIN, COMMIT and
 * ROLLBACK of Transaction. The two database checks share one stepping loop that a deadline can
 * interrupt.
 */
#include "storage/sqlite/db.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace vorlo::storage::sqlite {

namespace {

// Failures of the file, the disk or the locks, as opposed to failures of
// the statement itself (constraints, misuse).
ErrorKind kindOf(int rc) {
  // The low byte is the primary code; extended codes add detail above it. SQLITE_IOERR_READ, 266,
  // masks to 10, which is SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOLFS:
    case SQLITE_PROTOCOL:
      return ErrorKind::IO;
    default:
      return ErrorKind::Unknown;
  }
}

class SqliteCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int rc) const override { return sqlite3_errstr(rc); }
};

const std::error_category& sqliteCategory() {
  // Error categories compare by address, so there must be a single instance for IsDamaged to
  // recognise these errors.
  static const SqliteCategory category;
  return category;
}

bool damagedCode(int rc) { return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB; }

// `message` is SQLite's own; a damaged file is named, with what to do.
Error errorOf(sqlite3* db, int rc, std::string_view what, std::string_view message) {
  std::error_code code(rc, sqliteCategory());
  if (damagedCode(rc) && db != nullptr) {
    // The name is empty for an in-memory or temporary database, hence the fallback wording.
    const char* file = sqlite3_db_filename(db, "main");
    std::string damaged = UnusableDatabaseText(file && *file ? file : "the database",
                                               fmt::format("damaged ({})", message));
    return Error(ErrorKind::IO, fmt::format("{}: {}", what, damaged), code);
  }
  return Error(kindOf(rc), fmt::format("{}: {}", what, message), code);
}

// Reads the connection's most recent error, so call it before another SQLite call on `db` can
// replace that.
Error sqliteError(sqlite3* db, std::string_view what) {
  return errorOf(db, sqlite3_extended_errcode(db), what, sqlite3_errmsg(db));
}

constexpr int kBusyTimeoutMs = 10000;

}  // namespace

std::string UnusableDatabaseText(std::string_view path, std::string_view what) {
  return fmt::format(
      "{} is {}: move it aside (with its -wal and -shm files), then run 'vx init' and "
      "'vx import FILE' to restore it from a 'vx export' file, or 'vx init' alone to start over",
      path, what);
}

bool IsDamaged(const Error& err) {
  // The category is compared first because the same number means something else in another
  // category.
  return err.code().category() == sqliteCategory() && damagedCode(err.code().value());
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
  // statement is stepped.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}
Statement& Statement::Bind(int index, const std::optional<std::string>& text) {
  // The explicit view picks the text overload; a plain std::string would convert equally well to a
  // view or to an optional, and the call would be ambiguous.
  return text ? Bind(index, std::string_view(*text)) : BindNull(index);
}
Statement& Statement::Bind(int index, const std::optional<int64_t>& value) {
  return value ? Bind(index, *value) : BindNull(index);
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error err = sqliteError(db_, "database error");
  // Rewinds but keeps the bindings; those are cleared when the lease ends.
  sqlite3_reset(stmt_);
  return Fail(std::move(err));
}

Result<void> Statement::Run() {
  for (;;) {
    VORLO_TRY(bool row, Step());
    if (!row) break;
  }
  Reset();
  return {};
}

void Statement::Reset() {
  // sqlite3_reset leaves bindings in place, so without the second call a parameter the next user
  // does not bind would keep its old value.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int64_t Statement::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::Double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string_view Statement::Text(int col) const {
  // The text is fetched before its length, since fetching may convert the value and the byte count
  // must be that of the converted text. NULL and empty text both give an empty view; IsNull tells
  // them apart.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (p == nullptr) return {};
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}
std::optional<std::string> Statement::OptString(int col) const {
  // NULL is tested before the text is read, because the reported type is undefined once a read has
  // converted the value.
  if (IsNull(col)) return std::nullopt;
  return String(col);
}
std::optional<int64_t> Statement::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

namespace {

Result<sqlite3*> openHandle(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // message is copied first. Closing a null handle does nothing.
    std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return Fail(kindOf(rc), fmt::format("cannot open database {}: {}", path, msg));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  return raw;
}

}  // namespace

Result<std::unique_ptr<Database>> Database::Open(const std::string& path, bool create) {
  VORLO_TRY(sqlite3 * raw,
            openHandle(path, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0)));
  // Owned before Configure runs, so a failure there closes the connection.
  std::unique_ptr<Database> db(new Database(raw));
  if (auto r = db->Configure(); !r) {
    return Fail(r.error().wrap(fmt::format("cannot set up database {}", path)));
  }
  return db;
}

Result<std::unique_ptr<Database>> Database::OpenUnchanged(const std::string& path) {
  // SQLite reads the file lazily, so success here does not show that it is a database; the first
  // statement that reads it does.
  VORLO_TRY(sqlite3 * raw, openHandle(path, SQLITE_OPEN_READWRITE));
  return std::unique_ptr<Database>(new Database(raw));
}

// The map limit is 1 GiB, and a negative cache size counts KiB, so -65536 is 64 MiB. Only the WAL
// mode is stored in the file; the other settings must be made on each connection.
Result<void> Database::Configure() {
  // Reading pages through mmap instead of read() calls halves the time of
  // a full listing of a large database.
  return Exec(
      "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL; "
      "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;");
}

Database::~Database() {
  // sqlite3_close refuses while prepared statements exist, and members are destroyed only after
  // this body, so the cache is emptied by hand first.
  cache_.clear();
  sqlite3_close(db_);
}

Result<void> Database::Exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a view need not have.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return Fail(errorOf(db_, sqlite3_extended_errcode(db_), "database error", m));
  }
  return {};
}

Result<Database::CheckResult> Database::runCheck(std::string_view sql, bool rowsReport,
                                                 std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // Asked every few thousand virtual-machine steps: past the deadline the
  // statement is interrupted, and what it found by then is the answer.
  sqlite3_progress_handler(
      db_, 4096,
      [](void* at) { return Clock::now() >= *static_cast<Clock::time_point*>(at) ? 1 : 0; },
      &deadline);
  CheckResult result;
  // Failures are held here instead of returned at once, so that the progress handler, which points
  // at the `deadline` parameter, is removed before this call ends.
  Result<void> failed;
  {
    auto st = Prepare(sql);
    if (!st) {
      // Damage met while preparing comes back as an error, not among the problems.
      failed = Fail(st.error());
    } else {
      for (;;) {
        // Stepped directly, not through Step, because the raw code decides between deadline,
        // damage and failure.
        int rc = sqlite3_step((*st)->stmt_);
        if (rc == SQLITE_ROW) {
          if (!rowsReport) continue;
          std::string row((*st)->Text(0));
          // quick_check answers with a single "ok" row when it finds nothing.
          if (row != "ok") result.problems.push_back(std::move(row));
          continue;
        }
        if ((rc & 0xff) == SQLITE_INTERRUPT) {
          // Problems found before the interruption stay: two rows and then the deadline give
          // finished = false with two problems.
          result.finished = false;
        } else if (damagedCode(rc)) {
          // Damage the statement could not get past is what it found.
          result.problems.emplace_back(sqlite3_errmsg(db_));
        } else if (rc != SQLITE_DONE) {
          failed = Fail(sqliteError(db_, "database error"));
        }
        break;
      }
    }
  }
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  if (!failed) return Fail(failed.error());
  return result;
}

Result<Database::CheckResult> Database::QuickCheck(std::chrono::steady_clock::time_point deadline) {
  // The argument stops the check after 20 problems.
  return runCheck("PRAGMA quick_check(20)", true, deadline);
}

Result<Database::CheckResult> Database::ReadThrough(
    std::string_view sql, std::chrono::steady_clock::time_point deadline) {
  return runCheck(sql, false, deadline);
}

Result<StatementLease> Database::Prepare(std::string_view sql) {
  // A statement not on loan was reset when its last lease ended.
  if (auto it = cache_.find(sql); it != cache_.end()) {
    if (it->second->leased_) return Fail(fmt::format("statement already in use: {}", sql));
    return StatementLease(it->second.get());
  }
  sqlite3_stmt* stmt = nullptr;
  // With no tail pointer asked for, only the first statement in `sql` is compiled and the rest is
  // ignored.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Fail(sqliteError(db_, "cannot prepare statement"));
  auto [it, _] = cache_.emplace(std::string(sql), std::make_unique<Statement>(db_, stmt));
  return StatementLease(it->second.get());
}

int64_t Database::Changes() const { return sqlite3_changes64(db_); }
std::string Database::FileName() const {
  const char* file = sqlite3_db_filename(db_, "main");
  return file ? file : "";
}

int64_t Database::TotalChanges() const { return sqlite3_total_changes64(db_); }
int64_t Database::LastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

Result<Transaction> Transaction::Begin(Database& db) {
  VORLO_TRY_VOID(db.Exec("BEGIN IMMEDIATE"));
  // Made before the mark runs, so that if the mark fails its destructor rolls back the BEGIN.
  Transaction tx(&db);
  if (!db.markBegin_.empty()) VORLO_TRY_VOID(db.Exec(db.markBegin_));
  return tx;
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->Exec("ROLLBACK");
}

Result<void> Transaction::Commit() {
  if (db_ == nullptr) return Fail("transaction already finished");
  if (!db_->markCommit_.empty()) VORLO_TRY_VOID(db_->Exec(db_->markCommit_));
  auto r = db_->Exec("COMMIT");
  // Cleared only once COMMIT succeeds; after a failed mark or COMMIT the destructor still rolls
  // back.
  if (r) db_ = nullptr;
  return r;
}

}  // namespace vorlo::storage::sqlite
