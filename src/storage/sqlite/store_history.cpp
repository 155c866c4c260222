// Recording and reading the history of changes.
#include <algorithm>

#include <fmt/format.h>

#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace detail {

std::array<std::string, kTrackedCount> TrackedValues(const types::Issue& is) {
  return {is.title,
          is.description,
          is.design,
          is.acceptanceCriteria,
          is.notes,
          is.status.value,
          std::to_string(is.priority),
          is.issueType.value,
          is.assignee,
          is.estimatedMinutes ? std::to_string(*is.estimatedMinutes) : std::string()};
}

std::string DependencyValue(std::string_view type, std::string_view other) {
  return fmt::format("{} {}", type, other);
}

}  // namespace detail

Result<void> Store::record(std::string_view issueId, std::string_view field,
                           std::string_view oldValue, std::string_view newValue,
                           std::string_view at, int64_t atMs) {
  if (!recordHistory_) return {};
  VORLO_TRY(auto st, db_->Prepare("INSERT INTO history(issue_id, field, old_value, new_value, "
                                  "actor, changed_at, changed_ms) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  return st->Bind(1, issueId)
      .Bind(2, field)
      .Bind(3, oldValue)
      .Bind(4, newValue)
      .Bind(5, std::string_view(actor_))
      .Bind(6, at)
      .Bind(7, atMs)
      .Run();
}

Result<void> Store::recordChanges(const types::Issue& before, const types::Issue& after,
                                  std::string_view at, int64_t atMs) {
  auto was = detail::TrackedValues(before);
  auto now = detail::TrackedValues(after);
  for (size_t k = 0; k < detail::kTrackedCount; ++k) {
    if (was[k] != now[k])
      VORLO_TRY_VOID(record(after.id, detail::kTrackedFields[k], was[k], now[k], at, atMs));
  }
  return {};
}

Result<void> Store::touch(std::string_view id, std::string_view at, int64_t atMs) {
  // Sets no field, so the "update" trigger stays quiet (schema.cpp).
  VORLO_TRY(auto st,
            db_->Prepare("UPDATE issues SET updated_at = ?2, updated_ms = ?3 WHERE id = ?1"));
  return st->Bind(1, id).Bind(2, at).Bind(3, atMs).Run();
}

Result<void> Store::EachHistory(const HistoryQuery& q,
                                const std::function<bool(HistoryEntry&)>& take) {
  // Two texts, so that each is planned on its own index.
  std::string sql =
      "SELECT issue_id, field, old_value, new_value, actor, changed_at, changed_ms FROM history "
      "WHERE changed_ms > ?1 AND changed_ms <= ?2";
  if (!q.issueId.empty()) sql += " AND issue_id = ?4";
  sql += q.newest ? " ORDER BY changed_ms DESC, id DESC LIMIT ?3"
                  : " ORDER BY changed_ms, id LIMIT ?3";
  VORLO_TRY(auto st, db_->Prepare(sql));
  st->Bind(1, q.sinceMs)
      .Bind(2, q.untilMs.value_or(INT64_MAX))
      .Bind(3, q.limit > 0 ? q.limit : int64_t{-1});
  if (!q.issueId.empty()) st->Bind(4, std::string_view(q.issueId));
  HistoryEntry e;
  for (;;) {
    VORLO_TRY(bool row, st->Step());
    if (!row) return {};
    e.issueId.assign(st->Text(0));
    e.field.assign(st->Text(1));
    e.oldValue.assign(st->Text(2));
    e.newValue.assign(st->Text(3));
    e.actor.assign(st->Text(4));
    e.changedAt.assign(st->Text(5));
    e.changedMs = st->Int(6);
    if (!take(e)) return {};
  }
}

Result<std::vector<HistoryEntry>> Store::History(const HistoryQuery& q) {
  std::vector<HistoryEntry> out;
  VORLO_TRY_VOID(EachHistory(q, [&](HistoryEntry& e) {
    out.push_back(std::move(e));
    return true;
  }));
  if (q.newest) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vorlo::storage::sqlite
