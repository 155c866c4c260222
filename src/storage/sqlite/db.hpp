// A thin RAII layer over the SQLite C API: a connection that caches its
// prepared statements and lends them out, statements with typed binding and
// reading, and a write transaction that rolls back unless committed.
//
// Values always reach SQL as bound parameters; statement text is fixed by
// the caller's code. Errors from SQLite that mean the file or its locks
// failed (I/O, full disk, corruption, not a database, busy) are of kind IO;
// those that mean the file is damaged name it and say what to do
// (UnusableDatabaseText). Not thread-safe: one connection per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vorlo::storage::sqlite {

// "<path> is <what>: " and what a user can do about a database file that
// cannot be used as it is (restore it from an export, or start over).
std::string UnusableDatabaseText(std::string_view path, std::string_view what);

// Whether SQLite failed `err` because the database file is damaged or is
// not a database at all.
bool IsDamaged(const Error& err);

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQL's ?1, ?2, ...
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& BindNull(int index);
  Statement& Bind(int index, const std::optional<std::string>& text);
  Statement& Bind(int index, const std::optional<int64_t>& value);

  // One step: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps to the end (for statements that return no rows) and rewinds, so
  // the statement can be bound and run again at once.
  Result<void> Run();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Double(int col) const;
  std::string_view Text(int col) const;  // valid until the next Step/Reset
  std::string String(int col) const { return std::string(Text(col)); }
  std::optional<std::string> OptString(int col) const;
  std::optional<int64_t> OptInt(int col) const;

 private:
  friend class Database;
  friend class StatementLease;
  friend class CopiedRows;
  // Clears bindings and rewinds; only a lease's end and Run do this.
  void Reset();

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool leased_ = false;
};

// A cached statement on loan. When the lease ends the statement is reset
// and its bindings cleared, so an early return can neither hand the next
// user a half-read statement nor keep a read snapshot of the database open.
class StatementLease {
 public:
  StatementLease(StatementLease&& other) noexcept : st_(std::exchange(other.st_, nullptr)) {}
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease() {
    if (st_ != nullptr) {
      st_->Reset();
      st_->leased_ = false;
    }
  }

  Statement* operator->() const { return st_; }
  Statement& operator*() const { return *st_; }

 private:
  friend class Database;
  explicit StatementLease(Statement* st) : st_(st) { st_->leased_ = true; }
  Statement* st_;
};

class Database {
 public:
  // Opens (and with `create`, creates) the database file, with WAL, foreign
  // keys and a busy timeout set.
  static Result<std::unique_ptr<Database>> Open(const std::string& path, bool create);
  // Opens an existing file with only the busy timeout set, so that it can
  // be looked at before anything in it changes; Configure() then sets the
  // rest of what Open sets (WAL among it, which rewrites the file's header).
  static Result<std::unique_ptr<Database>> OpenUnchanged(const std::string& path);
  Result<void> Configure();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements that take no parameters.
  Result<void> Exec(std::string_view sql);
  // The cached prepared statement for `sql`, ready to bind. It is lent to
  // one user at a time: asking for it again while a lease is alive fails.
  // The connection must outlive the lease.
  Result<StatementLease> Prepare(std::string_view sql);

  // What a check found: the problems (empty: none), and whether it got to
  // the end before its deadline.
  struct CheckResult {
    bool finished = true;
    std::vector<std::string> problems;
  };
  // PRAGMA quick_check of every page. It stops at the deadline only
  // between the b-trees it checks, so it suits a database that the
  // deadline leaves time to check whole.
  Result<CheckResult> QuickCheck(std::chrono::steady_clock::time_point deadline);
  // Steps through the rows of `sql` (a fixed query of the caller's) until
  // they end or the deadline passes; the damage it meets is the problem.
  Result<CheckResult> ReadThrough(std::string_view sql,
                                  std::chrono::steady_clock::time_point deadline);

  // Statements every Transaction on this connection runs right after its
  // BEGIN and right before its COMMIT (empty: none), so that the writes of
  // this program can be told from those of another inside the database.
  void SetWriteMark(std::string atBegin, std::string atCommit) {
    markBegin_ = std::move(atBegin);
    markCommit_ = std::move(atCommit);
  }

  // The database file's absolute path; empty for one in memory.
  std::string FileName() const;

  int64_t Changes() const;
  // Rows changed through this connection since it opened.
  int64_t TotalChanges() const;
  int64_t LastInsertRowid() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  Result<CheckResult> runCheck(std::string_view sql, bool rowsReport,
                               std::chrono::steady_clock::time_point deadline);
  friend class Transaction;
  sqlite3* db_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
  std::string markBegin_, markCommit_;
};

// BEGIN IMMEDIATE on creation so that a writer waits for the lock up front
// (busy timeout) instead of failing when upgrading later; ROLLBACK on
// destruction unless Commit succeeded. Both ends run the connection's write
// mark, if it has one.
class Transaction {
 public:
  static Result<Transaction> Begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> Commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace vorlo::storage::sqlite
