// Recording and reading the history of changes.
#include <algorithm>

#include <fmt/format.h>

#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace detail {

// The order is part of the contract: recordChanges compares by position and names slot k with
// kTrackedFields[k]. A missing estimate becomes an empty string, so none and 0 stay distinct:
// going from none to 30 gives "" and "30".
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

// Has to run before record in any write, because it sets writtenAt_ and writtenMs_, which record
// puts on each row. The returned `at` is the plain clock reading, without the adjustment made for
// the history.
Result<Store::WriteStart> Store::beginWrite() {
  VORLO_TRY(auto tx, Transaction::Begin(*db_));
  const json::Time at = now();
  json::Time written = at;
  // Under the lock, the last row is the last committed: a clock set back
  // since does not record this write before it.
  VORLO_TRY(auto last, db_->Prepare("SELECT recorded_ms FROM history ORDER BY id DESC LIMIT 1"));
  VORLO_TRY(bool row, last->Step());
  // If the last row has 5000 and the clock reads 4200, this write is recorded at 5000 while `at`
  // stays 4200. Equal times are fine, since the id still orders the rows.
  if (row && last->Int(0) > at.UnixMillis()) written = json::Time::FromUnixMillis(last->Int(0));
  writtenAt_ = json::FormatTime(written);
  writtenMs_ = written.UnixMillis();
  return WriteStart{std::move(tx), at};
}

Result<void> Store::record(std::string_view issueId, std::string_view field,
                           std::string_view oldValue, std::string_view newValue,
                           std::string_view at, int64_t atMs, std::string_view actor) {
  // With history off this succeeds without writing, so callers need no test of their own.
  if (!recordHistory_) return {};
  VORLO_TRY(auto st, db_->Prepare("INSERT INTO history(issue_id, field, old_value, new_value, "
                                  "actor, changed_at, changed_ms, recorded_at, recorded_ms) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
  // A row carries two times: changed_at is when the change took effect and may lie far back,
  // recorded_at is when this write began. An empty actor falls back to the store's own.
  return st->Bind(1, issueId)
      .Bind(2, field)
      .Bind(3, oldValue)
      .Bind(4, newValue)
      .Bind(5, actor.empty() ? std::string_view(actor_) : actor)
      .Bind(6, at)
      .Bind(7, atMs)
      .Bind(8, std::string_view(writtenAt_))
      .Bind(9, writtenMs_)
      .Run();
}

Result<void> Store::recordChanges(const types::Issue& before, const types::Issue& after,
                                  std::string_view at, int64_t atMs) {
  auto was = detail::TrackedValues(before);
  auto now = detail::TrackedValues(after);
  // One row for each field that differs; the first failed insert ends the loop and its error is
  // returned.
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

namespace {

// `value` cut to at most `bytes` (0: whole), back to the start of the
// character the cut falls in; whether it was cut.
bool cutInto(std::string& out, std::string_view value, size_t bytes) {
  bool cut = bytes > 0 && value.size() > bytes;
  if (cut) {
    // value[end] is in range because the size exceeds `bytes`. A UTF-8 character has at most three
    // continuation bytes, hence the bound of three steps. For the bytes 61 C3 A9 cut at 2, A9 is a
    // continuation byte, so end drops to 1 and only 61 is kept.
    size_t end = bytes;
    for (int k = 0; k < 3 && end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80;
         ++k) {
      --end;
    }
    value = value.substr(0, end);
  }
  out.assign(value);
  return cut;
}

}  // namespace

Result<void> Store::EachHistory(const HistoryQuery& q,
                                const std::function<bool(HistoryEntry&)>& take) {
  // Texts apart, so that each is planned on its own index. By id, the time
  // index must not be taken: its rows would be sorted, huge values and all.
  std::string sql = fmt::format(
      "SELECT id, issue_id, field, old_value, new_value, actor, changed_at, changed_ms, "
      "recorded_at, recorded_ms FROM history WHERE {0}changed_ms > ?1 AND {0}changed_ms <= ?2",
      q.afterId ? "+" : "");
  // The placeholders are numbered, so ?4 and ?5 keep their meaning whichever clause is left out.
  // Each is bound below under the same condition that adds it here.
  if (!q.issueId.empty()) sql += " AND issue_id = ?4";
  if (q.afterId) sql += " AND id > ?5";
  std::string_view order = q.afterId ? "id" : "changed_ms, id";
  std::string_view reverse = q.afterId ? "id DESC" : "changed_ms DESC, id DESC";
  sql += fmt::format(" ORDER BY {} LIMIT ?3", q.newest ? reverse : order);
  VORLO_TRY(auto st, db_->Prepare(sql));
  // The lower time bound is exclusive and the upper inclusive. A negative LIMIT means no limit in
  // SQLite.
  st->Bind(1, q.sinceMs)
      .Bind(2, q.untilMs.value_or(INT64_MAX))
      .Bind(3, q.limit > 0 ? q.limit : int64_t{-1});
  if (!q.issueId.empty()) st->Bind(4, std::string_view(q.issueId));
  if (q.afterId) st->Bind(5, *q.afterId);
  // The one entry is refilled for every row, so `take` may move from it but must not keep a
  // reference to it.
  HistoryEntry e;
  for (;;) {
    VORLO_TRY(bool row, st->Step());
    if (!row) return {};
    e.id = st->Int(0);
    e.issueId.assign(st->Text(1));
    e.field.assign(st->Text(2));
    // Both cuts are made before their results are joined; written straight into the ||, a cut old
    // value would leave the new one unread.
    bool cutOld = cutInto(e.oldValue, st->Text(3), q.valueBytes);
    bool cutNew = cutInto(e.newValue, st->Text(4), q.valueBytes);
    e.valuesCut = cutOld || cutNew;
    e.actor.assign(st->Text(5));
    e.changedAt.assign(st->Text(6));
    e.changedMs = st->Int(7);
    e.recordedAt.assign(st->Text(8));
    e.recordedMs = st->Int(9);
    if (!take(e)) return {};
  }
}

Result<std::vector<HistoryEntry>> Store::History(const HistoryQuery& q) {
  std::vector<HistoryEntry> out;
  VORLO_TRY_VOID(EachHistory(q, [&](HistoryEntry& e) {
    out.push_back(std::move(e));
    return true;
  }));
  // With `newest` the limit has to count from the latest row, so rows arrive in descending order
  // and are turned round here. Of times 1 to 5 with limit 2, the query gives 5, 4 and the caller
  // gets 4, 5.
  if (q.newest) std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace vorlo::storage::sqlite
