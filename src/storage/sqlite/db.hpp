// A thin RAII layer over the SQLite C API: a connection that caches its
// prepared statements, statements with typed binding and reading, and a
// write transaction that rolls back unless committed.
//
// Values always reach SQL as bound parameters; statement text is fixed by
// the caller's code. Not thread-safe: one connection per thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vorlo::storage::sqlite {

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQL's ?1, ?2, ...
  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, double value);
  Statement& BindNull(int index);
  Statement& Bind(int index, const std::optional<std::string>& text);
  Statement& Bind(int index, const std::optional<int64_t>& value);

  // One step: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps to the end (for statements that return no rows).
  Result<void> Run();
  // Clears bindings and rewinds, ready for the next use.
  void Reset();

  bool IsNull(int col) const;
  int64_t Int(int col) const;
  double Double(int col) const;
  std::string_view Text(int col) const;  // valid until the next Step/Reset
  std::string String(int col) const { return std::string(Text(col)); }
  std::optional<std::string> OptString(int col) const;
  std::optional<int64_t> OptInt(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Database {
 public:
  // Opens (and with `create`, creates) the database file, with WAL, foreign
  // keys and a busy timeout set.
  static Result<std::unique_ptr<Database>> Open(const std::string& path, bool create);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements that take no parameters.
  Result<void> Exec(std::string_view sql);
  // A cached prepared statement for `sql`, reset and ready to bind. The
  // pointer stays valid for the connection's life.
  Result<Statement*> Prepare(std::string_view sql);
  // A fresh statement for one-off text (built from fixed fragments).
  Result<std::unique_ptr<Statement>> PrepareOnce(std::string_view sql);

  int64_t Changes() const;
  int64_t LastInsertRowid() const;
  const std::string& path() const { return path_; }

 private:
  Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

// BEGIN IMMEDIATE on creation so that a writer waits for the lock up front
// (busy timeout) instead of failing when upgrading later; ROLLBACK on
// destruction unless Commit succeeded.
class Transaction {
 public:
  static Result<Transaction> Begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> Commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

}  // namespace vorlo::storage::sqlite
