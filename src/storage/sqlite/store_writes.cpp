// The store's writes: each runs in one transaction that rolls back on any
// early return.
#include <algorithm>

#include <fmt/format.h>

#include "json/time.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

using detail::check;
using detail::Param;

// Checks the input before the write transaction opens, so a bad value costs no write. Inside it
// the method finds a free ID, then stores the issue, its labels, a "created" history entry and the
// advanced counter under one commit. The ID goes back to the caller only once that commit has
// succeeded.
Result<std::string> Store::CreateIssue(const NewIssue& in) {
  VORLO_TRY_VOID(check("title", in.title));
  VORLO_TRY_VOID(check("priority", in.priority));
  VORLO_TRY_VOID(check("issue_type", in.issueType));
  if (in.estimatedMinutes) VORLO_TRY_VOID(check("estimated_minutes", *in.estimatedMinutes));
  for (const auto& l : in.labels) {
    if (l.empty()) return Fail(ErrorKind::InvalidArgument, "label must not be empty");
  }
  VORLO_TRY(std::string prefix, Prefix());

  VORLO_TRY(auto w, beginWrite());
  // Holds when settings has no next_number row yet. A stored value below 1, which includes text
  // the CAST turns into 0, is raised to 1 as well.
  int64_t n = 1;
  {
    VORLO_TRY(auto next, db_->Prepare("SELECT CAST(value AS INTEGER) FROM settings "
                                      "WHERE key = 'next_number'"));
    VORLO_TRY(bool row, next->Step());
    if (row) n = std::max<int64_t>(next->Int(0), 1);
  }
  std::string id;
  // The counter is a starting point, not a promise: IDs already in use are stepped over. With
  // prefix "ab" and next_number 7, if ab-7 exists the loop settles on ab-8, and 9 is stored below.
  for (;; ++n) {
    id = fmt::format("{}-{}", prefix, n);
    VORLO_TRY(bool found, exists(id));
    if (!found) break;
  }

  // One time serves the whole write, so the issue row and its history entry carry the same stamp.
  const json::Time& t = w.at;
  std::string stamp = json::FormatTime(t);
  // ?11 and ?12 are each used twice, so a new issue starts with equal created and updated times,
  // as text and as milliseconds. The status is fixed to 'open'; the caller cannot choose another
  // here.
  VORLO_TRY(auto ins, db_->Prepare("INSERT INTO issues(id, title, description, design, "
                                   "acceptance_criteria, notes, status, priority, issue_type, "
                                   "assignee, estimated_minutes, created_at, updated_at, "
                                   "created_ms, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                   "'open', ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?12)"));
  ins->Bind(1, std::string_view(id))
      .Bind(2, std::string_view(in.title))
      .Bind(3, std::string_view(in.description))
      .Bind(4, std::string_view(in.design))
      .Bind(5, std::string_view(in.acceptanceCriteria))
      .Bind(6, std::string_view(in.notes))
      .Bind(7, in.priority)
      .Bind(8, std::string_view(in.issueType))
      .Bind(9, std::string_view(in.assignee))
      .Bind(10, in.estimatedMinutes)
      .Bind(11, std::string_view(stamp))
      .Bind(12, t.UnixMillis());
  VORLO_TRY_VOID(ins->Run());
  // OR IGNORE lets a label repeated in the input collapse into one row instead of failing the
  // whole creation.
  VORLO_TRY(auto lab,
            db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)"));
  for (const auto& l : in.labels) {
    VORLO_TRY_VOID(lab->Bind(1, std::string_view(id)).Bind(2, std::string_view(l)).Run());
  }
  VORLO_TRY_VOID(record(id, "created", "", in.title, stamp, t.UnixMillis()));
  // Inserts the counter on first use and overwrites it afterwards. It commits together with the
  // issue, so a failed creation leaves the number unclaimed.
  VORLO_TRY(auto bump, db_->Prepare("INSERT INTO settings(key, value) VALUES ('next_number', ?1) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
  VORLO_TRY_VOID(bump->Bind(1, std::string_view(std::to_string(n + 1))).Run());
  VORLO_TRY_VOID(w.tx.Commit());
  return id;
}

// Validates the fields that are set and have a rule, then leaves the SQL and the history to
// applyUpdate. Unset fields keep their stored values.
Result<void> Store::UpdateIssue(std::string_view id, const IssueUpdate& u) {
  if (u.Empty()) return Fail(ErrorKind::InvalidArgument, "nothing to update");
  if (u.title) VORLO_TRY_VOID(check("title", *u.title));
  if (u.status) VORLO_TRY_VOID(check("status", *u.status));
  if (u.issueType) VORLO_TRY_VOID(check("issue_type", *u.issueType));
  if (u.priority) VORLO_TRY_VOID(check("priority", *u.priority));
  if (u.estimatedMinutes) VORLO_TRY_VOID(check("estimated_minutes", *u.estimatedMinutes));
  VORLO_TRY(auto w, beginWrite());
  VORLO_TRY_VOID(applyUpdate(id, u, w.at));
  return w.tx.Commit();
}

// Builds one UPDATE from the fields that are set. It neither validates nor commits: the caller
// must have checked the values and must hold the write transaction, which lets CloseIssue combine
// it with a comment.
Result<void> Store::applyUpdate(std::string_view id, const IssueUpdate& u, const json::Time& t) {
  // ?1 and ?2 must stay the time as text and as milliseconds: the closing columns below refer to
  // them by number, and the history call reads params[0] back as the stamp.
  std::string sql = "UPDATE issues SET updated_at = ?1, updated_ms = ?2";
  std::vector<Param> params;
  params.emplace_back(json::FormatTime(t));
  params.emplace_back(t.UnixMillis());
  // The value is pushed before the text is formatted, so the new size is its 1-based parameter
  // number. Setting title and priority gives title = ?3 and priority = ?4, with the ID following
  // as ?5. Only column names written in this function enter the SQL text; values are always bound.
  auto set = [&](std::string_view column, Param value) {
    params.push_back(std::move(value));
    sql += fmt::format(", {} = ?{}", column, params.size());
  };
  if (u.title) set("title", *u.title);
  if (u.description) set("description", *u.description);
  if (u.design) set("design", *u.design);
  if (u.acceptanceCriteria) set("acceptance_criteria", *u.acceptanceCriteria);
  if (u.notes) set("notes", *u.notes);
  if (u.issueType) set("issue_type", *u.issueType);
  if (u.assignee) set("assignee", *u.assignee);
  if (u.priority) set("priority", *u.priority);
  if (u.estimatedMinutes) set("estimated_minutes", *u.estimatedMinutes);
  if (u.status) {
    set("status", *u.status);
    // The number of the status just pushed, since both CASE expressions test it. COALESCE keeps
    // the first closing time when an issue that is already closed is closed again.
    size_t s = params.size();
    // Entering "closed" stamps the closing time; leaving it clears it.
    sql += fmt::format(
        ", closed_at = CASE WHEN ?{0} = 'closed' THEN COALESCE(closed_at, ?1) ELSE NULL END"
        ", closed_ms = CASE WHEN ?{0} = 'closed' THEN COALESCE(closed_ms, ?2) ELSE NULL END",
        s);
  }
  params.emplace_back(std::string(id));
  sql += fmt::format(" WHERE id = ?{}", params.size());

  // The old row has to be read before the UPDATE overwrites it. With history off the read is
  // skipped and this stays empty.
  std::optional<types::Issue> before;
  if (recordHistory_) {
    VORLO_TRY(auto old, db_->Prepare(fmt::format("SELECT {} FROM issues i WHERE i.id = ?1",
                                                 detail::kIssueColumns)));
    VORLO_TRY(bool found, old->Bind(1, id).Step());
    if (!found) return Fail(detail::notFound(id));
    before = detail::readIssue(*old);
  }
  VORLO_TRY(auto st, db_->Prepare(sql));
  detail::bindAll(*st, params);
  VORLO_TRY_VOID(st->Run());
  // SQLite counts a matched row as changed even when its values stay the same, so zero means no
  // such issue. With history off this is the only check for a missing one.
  if (db_->Changes() == 0) return Fail(detail::notFound(id));
  if (before) {
    // The new state is derived by applying the same fields to a copy, which saves a second read. A
    // field added to the UPDATE and tracked by history must be added here too, or its change goes
    // unrecorded.
    types::Issue after = *before;
    if (u.title) after.title = *u.title;
    if (u.description) after.description = *u.description;
    if (u.design) after.design = *u.design;
    if (u.acceptanceCriteria) after.acceptanceCriteria = *u.acceptanceCriteria;
    if (u.notes) after.notes = *u.notes;
    if (u.status) after.status.value = *u.status;
    if (u.priority) after.priority = *u.priority;
    if (u.issueType) after.issueType.value = *u.issueType;
    if (u.assignee) after.assignee = *u.assignee;
    if (u.estimatedMinutes) after.estimatedMinutes = *u.estimatedMinutes;
    VORLO_TRY_VOID(recordChanges(*before, after, std::get<std::string>(params[0]), t.UnixMillis()));
  }
  return {};
}

// Without a reason this is an ordinary status update. With one, the comment and the status change
// share a transaction and a time, so neither is stored without the other; applyUpdate is called
// directly because UpdateIssue would begin a write of its own.
Result<void> Store::CloseIssue(std::string_view id, std::string_view reason) {
  IssueUpdate u;
  u.status = std::string(types::Status::kClosed);
  if (reason.empty()) return UpdateIssue(id, u);
  VORLO_TRY(auto w, beginWrite());
  // The reason first, so that it reads as said before the close.
  VORLO_TRY_VOID(insertComment(id, actor_, reason, w.at));
  VORLO_TRY_VOID(applyUpdate(id, u, w.at));
  return w.tx.Commit();
}

// Moving to "open" also clears the closing time, through the status branch of applyUpdate.
Result<void> Store::ReopenIssue(std::string_view id) {
  IssueUpdate u;
  u.status = std::string(types::Status::kOpen);
  return UpdateIssue(id, u);
}

// Adding a label twice succeeds, but only the first call touches the issue and writes history.
Result<void> Store::AddLabel(std::string_view id, std::string_view label) {
  if (label.empty()) return Fail(ErrorKind::InvalidArgument, "label must not be empty");
  VORLO_TRY(auto w, beginWrite());
  VORLO_TRY_VOID(requireIssue(id));
  VORLO_TRY(auto st, db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)"));
  VORLO_TRY_VOID(st->Bind(1, id).Bind(2, label).Run());
  // A label the issue already has changes nothing.
  if (db_->Changes() == 0) return w.tx.Commit();
  const json::Time& t = w.at;
  std::string stamp = json::FormatTime(t);
  VORLO_TRY_VOID(touch(id, stamp, t.UnixMillis()));
  VORLO_TRY_VOID(record(id, "labels", "", label, stamp, t.UnixMillis()));
  return w.tx.Commit();
}

// Unlike a repeated add, removing a label the issue does not carry is an error, and the issue's
// updated time stays as it was.
Result<void> Store::RemoveLabel(std::string_view id, std::string_view label) {
  VORLO_TRY(auto w, beginWrite());
  VORLO_TRY_VOID(requireIssue(id));
  VORLO_TRY(auto st, db_->Prepare("DELETE FROM labels WHERE issue_id = ?1 AND label = ?2"));
  VORLO_TRY_VOID(st->Bind(1, id).Bind(2, label).Run());
  if (db_->Changes() == 0) {
    return Fail(ErrorKind::NotFound, fmt::format("issue {} has no label {}", id, label));
  }
  const json::Time& t = w.at;
  std::string stamp = json::FormatTime(t);
  VORLO_TRY_VOID(touch(id, stamp, t.UnixMillis()));
  VORLO_TRY_VOID(record(id, "labels", label, "", stamp, t.UnixMillis()));
  return w.tx.Commit();
}

// An issue pair holds one dependency, so a call ends in one of three ways: a new row, a changed
// type on the existing row, or no change when the type already matches.
Result<void> Store::AddDependency(std::string_view id, std::string_view dependsOn,
                                  std::string_view type, std::string_view createdBy) {
  if (!detail::validDependencyType(type)) {
    return Fail(
        ErrorKind::InvalidArgument,
        fmt::format("invalid dependency type: {} (want blocks, parent-child or related)", type));
  }
  if (id == dependsOn) {
    return Fail(ErrorKind::InvalidArgument, fmt::format("issue {} cannot depend on itself", id));
  }
  VORLO_TRY(auto w, beginWrite());
  VORLO_TRY_VOID(requireIssue(id));
  VORLO_TRY_VOID(requireIssue(dependsOn));
  // The query walks from dependsOn along edges of the type being added; reaching id means the new
  // edge would close a loop. With a -> b and b -> c stored, adding c -> a starts at a, reaches b,
  // then c, and is refused. UNION drops repeated issues, so the walk ends even if the stored edges
  // already contain a loop. "related" carries no order, so loops of it are allowed.
  if (type != kDepRelated) {
    // A cycle would leave every issue on it blocked (or its own ancestor) forever.
    VORLO_TRY(auto cyc, db_->Prepare("WITH RECURSIVE reach(id) AS (SELECT ?2 UNION SELECT "
                                     "d.depends_on_id FROM dependencies d JOIN reach r ON "
                                     "d.issue_id = r.id WHERE d.type = ?3) "
                                     "SELECT 1 FROM reach WHERE id = ?1"));
    VORLO_TRY(bool cycle, cyc->Bind(1, id).Bind(2, dependsOn).Bind(3, type).Step());
    if (cycle) {
      return Fail(ErrorKind::InvalidArgument,
                  fmt::format("dependency {} -> {} would create a {} cycle", id, dependsOn, type));
    }
  }
  // Read before the upsert replaces it, because the history entry needs the former type. Empty
  // means the pair had no dependency.
  std::optional<std::string> oldType;
  {
    VORLO_TRY(auto had, db_->Prepare("SELECT type FROM dependencies "
                                     "WHERE issue_id = ?1 AND depends_on_id = ?2"));
    VORLO_TRY(bool row, had->Bind(1, id).Bind(2, dependsOn).Step());
    if (row) oldType = had->String(0);
  }
  // The same dependency again changes nothing.
  if (oldType == type) return w.tx.Commit();
  const json::Time& t = w.at;
  std::string stamp = json::FormatTime(t);
  // On conflict only the type changes; created_at and created_by keep the values of the first
  // insert.
  VORLO_TRY(auto st, db_->Prepare("INSERT INTO dependencies(issue_id, depends_on_id, type, "
                                  "created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5) "
                                  "ON CONFLICT(issue_id, depends_on_id) DO UPDATE SET "
                                  "type = excluded.type WHERE type <> excluded.type"));
  st->Bind(1, id)
      .Bind(2, dependsOn)
      .Bind(3, type)
      .Bind(4, std::string_view(stamp))
      .Bind(5, createdBy);
  VORLO_TRY_VOID(st->Run());
  VORLO_TRY_VOID(touch(id, stamp, t.UnixMillis()));
  // A new dependency is recorded with an empty old value. Turning "related" on b into "blocks" is
  // recorded as "related b" becoming "blocks b".
  VORLO_TRY_VOID(record(id, "dependencies",
                        oldType ? detail::DependencyValue(*oldType, dependsOn) : std::string(),
                        detail::DependencyValue(type, dependsOn), stamp, t.UnixMillis()));
  return w.tx.Commit();
}

// RETURNING hands back the type of the deleted row, so the delete, the existence check and the old
// value for history come from one statement. A missing issue gets the same NotFound error as a
// missing dependency.
Result<void> Store::RemoveDependency(std::string_view id, std::string_view dependsOn) {
  VORLO_TRY(auto w, beginWrite());
  std::string oldType;
  {
    VORLO_TRY(auto st, db_->Prepare("DELETE FROM dependencies WHERE issue_id = ?1 AND "
                                    "depends_on_id = ?2 RETURNING type"));
    // SQLite makes all the changes of a RETURNING statement in its first step, so a single Step
    // completes the delete.
    VORLO_TRY(bool row, st->Bind(1, id).Bind(2, dependsOn).Step());
    if (!row) {
      return Fail(ErrorKind::NotFound,
                  fmt::format("issue {} has no dependency on {}", id, dependsOn));
    }
    oldType = st->String(0);
  }
  const json::Time& t = w.at;
  std::string stamp = json::FormatTime(t);
  VORLO_TRY_VOID(touch(id, stamp, t.UnixMillis()));
  VORLO_TRY_VOID(record(id, "dependencies", detail::DependencyValue(oldType, dependsOn), "", stamp,
                        t.UnixMillis()));
  return w.tx.Commit();
}

Result<int64_t> Store::AddComment(std::string_view id, std::string_view author,
                                  std::string_view text) {
  if (text.empty()) return Fail(ErrorKind::InvalidArgument, "comment text must not be empty");
  VORLO_TRY(auto w, beginWrite());
  VORLO_TRY(int64_t cid, insertComment(id, author, text, w.at));
  VORLO_TRY_VOID(w.tx.Commit());
  return cid;
}

// The shared part of AddComment and CloseIssue. It does not commit, so the caller must hold the
// write transaction, and it does not check for empty text.
Result<int64_t> Store::insertComment(std::string_view id, std::string_view author,
                                     std::string_view text, const json::Time& t) {
  VORLO_TRY_VOID(requireIssue(id));
  std::string stamp = json::FormatTime(t);
  VORLO_TRY(auto st, db_->Prepare("INSERT INTO comments(issue_id, author, text, created_at) "
                                  "VALUES (?1, ?2, ?3, ?4)"));
  VORLO_TRY_VOID(
      st->Bind(1, id).Bind(2, author).Bind(3, text).Bind(4, std::string_view(stamp)).Run());
  // Taken right after the insert: a later insert on this connection, such as a history row, would
  // replace the value.
  int64_t cid = db_->LastInsertRowid();
  VORLO_TRY_VOID(touch(id, stamp, t.UnixMillis()));
  // The comment's author is passed on here, while the other history entries in these writes leave
  // that argument out.
  VORLO_TRY_VOID(record(id, "comment", "", text, stamp, t.UnixMillis(), author));
  return cid;
}

}  // namespace vorlo::storage::sqlite
