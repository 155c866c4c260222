// Opening, creating and migrating the store, the event log, and the helpers
// the other parts share. Writes, queries, the full listing and import each
// live in a source of their own.
#include "storage/sqlite/store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/schema.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace detail {

std::string jsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k) out.push_back(',');
    json::AppendString(out, items[k]);
  }
  out.push_back(']');
  return out;
}

void bindAll(Statement& st, const std::vector<Param>& params) {
  for (size_t k = 0; k < params.size(); ++k) {
    int idx = static_cast<int>(k + 1);
    if (const auto* s = std::get_if<std::string>(&params[k])) {
      st.Bind(idx, std::string_view(*s));
    } else {
      st.Bind(idx, std::get<int64_t>(params[k]));
    }
  }
}

Error notFound(std::string_view id) {
  return Error(ErrorKind::NotFound, fmt::format("issue not found: {}", id));
}

}  // namespace detail

bool IssueUpdate::Empty() const {
  return !title && !status && !issueType && !assignee && !description && !design &&
         !acceptanceCriteria && !notes && !priority && !estimatedMinutes;
}

Store::Store(std::unique_ptr<Database> db, Clock clock)
    : db_(std::move(db)), clock_(std::move(clock)) {}
Store::~Store() = default;

json::Time Store::now() const { return clock_ ? clock_() : json::Time::Now(); }

Result<std::unique_ptr<Store>> Store::start(Result<std::unique_ptr<Database>> db, Clock clock) {
  if (!db) return Fail(std::move(db).error());
  std::unique_ptr<Store> store(new Store(std::move(*db), std::move(clock)));
  VORLO_TRY_VOID(store->migrate());
  return store;
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path, Clock clock) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    return Fail(ErrorKind::NotFound, fmt::format("database not found: {}", path));
  }
  return start(Database::Open(path, false), std::move(clock));
}

Result<std::unique_ptr<Store>> Store::Create(const std::string& path, std::string_view prefix,
                                             Clock clock) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0) {
    return Fail(ErrorKind::InvalidArgument, fmt::format("database already exists: {}", path));
  }
  VORLO_TRY(auto store, start(Database::Open(path, true), std::move(clock)));
  VORLO_TRY(auto st, store->db_->Prepare("INSERT INTO settings(key, value) VALUES "
                                         "('issue_prefix', ?1), ('next_number', '1')"));
  VORLO_TRY_VOID(st->Bind(1, prefix).Run());
  return store;
}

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
    auto tx = Transaction::Begin(*db_);
    if (!tx) return Fail(tx.error().wrap("cannot migrate database"));
    if (auto r = db_->Exec(migrations[v]); !r) {
      return Fail(r.error().wrap("cannot migrate database"));
    }
    // PRAGMA takes no bound parameters; the value is our own integer.
    VORLO_TRY_VOID(db_->Exec(fmt::format("PRAGMA user_version = {}", v + 1)));
    if (auto r = tx->Commit(); !r) return Fail(r.error().wrap("cannot migrate database"));
  }
  return {};
}

Result<std::string> Store::Prefix() {
  VORLO_TRY(auto st, db_->Prepare("SELECT value FROM settings WHERE key = 'issue_prefix'"));
  VORLO_TRY(bool row, st->Step());
  return row ? st->String(0) : std::string("vx");
}

Result<bool> Store::exists(std::string_view id) {
  VORLO_TRY(auto st, db_->Prepare("SELECT 1 FROM issues WHERE id = ?1"));
  return st->Bind(1, id).Step();
}

Result<void> Store::requireIssue(std::string_view id) {
  VORLO_TRY(bool found, exists(id));
  if (!found) return Fail(detail::notFound(id));
  return {};
}

Result<std::vector<Event>> Store::EventsSince(int64_t sinceMs) {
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

}  // namespace vorlo::storage::sqlite
