// The store's reads: filtered listings, single issues, the export and the
// statistics.
#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

namespace {

using detail::kIssueColumns;
using detail::Param;
using types::Issue;

// An open issue is ready when nothing that blocks it is still open.
constexpr std::string_view kHasOpenBlocker =
    "EXISTS (SELECT 1 FROM dependencies d JOIN issues b ON b.id = d.depends_on_id "
    "WHERE d.issue_id = i.id AND d.type = 'blocks' AND b.status <> 'closed')";

// Relations are fetched for a set of issues in one query; above this many
// issues it is cheaper to read the whole table than to pass the IDs.
constexpr size_t kIdListLimit = 2000;

}  // namespace

// Fills in labels, dependencies and, if asked, comments by appending, so the issues must come in
// with those lists empty. `allRows` only picks the cheaper query: rows of issues outside the
// vector are dropped either way, so a wrong value costs time and not correctness.
Result<void> Store::attachRelations(std::vector<Issue>& issues, bool allRows, bool comments) {
  if (issues.empty()) return {};
  // The keys are views into the `id` strings of `issues`, so nothing may add, remove or reorder
  // issues while this map is in use.
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(issues.size());
  for (size_t k = 0; k < issues.size(); ++k) index.emplace(issues[k].id, k);
  // With `allRows` false, 2000 issues still go in as an ID list, and 2001 switch to reading the
  // whole table.
  bool scanAll = allRows || issues.size() > kIdListLimit;
  std::string idList;
  if (!scanAll) {
    std::vector<std::string> ids;
    ids.reserve(issues.size());
    for (const auto& is : issues) ids.push_back(is.id);
    idList = detail::jsonArray(ids);
  }
  // Runs one of the two query forms and hands each row to `fn` with the issue it belongs to. Both
  // forms must select the issue ID as column 0, and the short form must take the ID list as ?1.
  auto run = [&](std::string_view sqlAll, std::string_view sqlSome,
                 const std::function<void(Statement&, Issue&)>& fn) -> Result<void> {
    VORLO_TRY(auto st, db_->Prepare(scanAll ? sqlAll : sqlSome));
    if (!scanAll) st->Bind(1, std::string_view(idList));
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      // A full scan can return rows for issues that are not in the vector; they are skipped here.
      auto it = index.find(st->Text(0));
      if (it != index.end()) fn(*st, issues[it->second]);
    }
    return {};
  };
  // Rows are appended as they arrive, so the second sort column is what leaves each issue's labels
  // in label order.
  VORLO_TRY_VOID(run("SELECT issue_id, label FROM labels ORDER BY issue_id, label",
                     "SELECT issue_id, label FROM labels WHERE issue_id IN "
                     "(SELECT value FROM json_each(?1)) ORDER BY issue_id, label",
                     [](Statement& st, Issue& is) { is.labels.push_back(st.String(1)); }));
  VORLO_TRY_VOID(run(
      fmt::format("SELECT {} FROM dependencies ORDER BY rowid", detail::kDependencyColumns),
      fmt::format("SELECT {} FROM dependencies WHERE issue_id IN (SELECT value FROM json_each(?1)) "
                  "ORDER BY rowid",
                  detail::kDependencyColumns),
      [](Statement& st, Issue& is) { is.dependencies.push_back(detail::readDependency(st)); }));
  if (!comments) return {};
  return run(
      "SELECT issue_id, id, author, text, created_at FROM comments ORDER BY id",
      "SELECT issue_id, id, author, text, created_at FROM comments WHERE issue_id IN "
      "(SELECT value FROM json_each(?1)) ORDER BY id",
      [](Statement& st, Issue& is) {
        // The comment's own ID is column 1 and comes first here, ahead of the issue ID in column
        // 0.
        is.comments.push_back(types::Comment{st.Int(1), st.String(0), st.String(2), st.String(3),
                                             detail::parseStoredTime(st.Text(4))});
      });
}

// Builds one query from the filter, reads the rows, puts them in order and then adds labels and
// dependencies. Comments are left out; GetIssue and ExportAll load them.
Result<std::vector<Issue>> Store::ListIssues(const IssueFilter& f) {
  // "WHERE 1 = 1" lets every condition be added with a leading AND. The two columns after
  // kIssueColumns are read below at kFirstExtraColumn and the one after it, so they must stay
  // first and in this order.
  std::string sql =
      fmt::format("SELECT {}, i.created_ms, i.rowid FROM issues i WHERE 1 = 1", kIssueColumns);
  std::vector<Param> params;
  auto where = [&](std::string_view clause, Param value) {
    // The value is stored before its number is taken, because parameters count from 1. If it is
    // the third value, every "?#" in the clause becomes "?3" and the value is bound once.
    params.push_back(std::move(value));
    sql += " AND ";
    // "?#" in a clause stands for this value's parameter number.
    std::string num = "?" + std::to_string(params.size());
    std::string c(clause);
    for (size_t pos; (pos = c.find("?#")) != std::string::npos;) c.replace(pos, 2, num);
    sql += c;
  };
  // Set by whatever may leave issues out of the result. It stays false only for the whole table,
  // where counting first and scanning all the relations pays off.
  bool filtered = false;
  auto cond = [&](std::string_view clause, Param value) {
    filtered = true;
    where(clause, std::move(value));
  };
  if (!f.status.empty()) cond("i.status = ?#", f.status);
  if (!f.issueType.empty()) cond("i.issue_type = ?#", f.issueType);
  if (!f.assignee.empty()) cond("i.assignee = ?#", f.assignee);
  if (f.priority) cond("i.priority = ?#", *f.priority);
  if (f.priorityMin) cond("i.priority >= ?#", *f.priorityMin);
  if (f.priorityMax) cond("i.priority <= ?#", *f.priorityMax);
  if (!f.label.empty()) cond("i.id IN (SELECT issue_id FROM labels WHERE label = ?#)", f.label);
  // One condition per label, so an issue must carry all of them; `labelsAny` below is met by a
  // single match.
  for (const auto& l : f.labels) {
    cond("i.id IN (SELECT issue_id FROM labels WHERE label = ?#)", l);
  }
  if (!f.labelsAny.empty()) {
    cond("i.id IN (SELECT issue_id FROM labels WHERE label IN (SELECT value FROM json_each(?#)))",
         detail::jsonArray(f.labelsAny));
  }
  if (!f.ids.empty()) cond("i.id IN (SELECT value FROM json_each(?#))", detail::jsonArray(f.ids));
  if (!f.query.empty()) {
    // instr matches the text literally, so % and _ are not wildcards. SQLite's built-in lower()
    // folds ASCII letters only.
    cond("(instr(lower(i.title), lower(?#)) > 0 OR instr(lower(i.description), lower(?#)) > 0)",
         f.query);
  }
  if (!f.titleContains.empty()) cond("instr(lower(i.title), lower(?#)) > 0", f.titleContains);
  if (!f.descriptionContains.empty()) {
    cond("instr(lower(i.description), lower(?#)) > 0", f.descriptionContains);
  }
  if (!f.notesContains.empty()) cond("instr(lower(i.notes), lower(?#)) > 0", f.notesContains);
  if (f.createdAfterMs) cond("i.created_ms > ?#", *f.createdAfterMs);
  if (f.createdBeforeMs) cond("i.created_ms < ?#", *f.createdBeforeMs);
  if (f.updatedAfterMs) cond("i.updated_ms > ?#", *f.updatedAfterMs);
  if (f.updatedBeforeMs) cond("i.updated_ms < ?#", *f.updatedBeforeMs);
  // A NULL `closed_ms` satisfies neither comparison, so either bound also leaves out issues that
  // have no closing time. The bounds themselves are excluded.
  if (f.closedAfterMs) cond("i.closed_ms > ?#", *f.closedAfterMs);
  if (f.closedBeforeMs) cond("i.closed_ms < ?#", *f.closedBeforeMs);
  if (f.emptyDescription) {
    filtered = true;
    sql += " AND i.description = ''";
  }
  if (f.noAssignee) {
    filtered = true;
    sql += " AND i.assignee = ''";
  }
  if (f.noLabels) {
    filtered = true;
    sql += " AND NOT EXISTS (SELECT 1 FROM labels l WHERE l.issue_id = i.id)";
  }
  if (f.readyOnly) {
    filtered = true;
    sql += fmt::format(" AND i.status = 'open' AND NOT {}", kHasOpenBlocker);
  }
  // Without a limit the rows are read in table order and sorted here: for
  // a full listing that is much cheaper than walking the ordering index
  // and looking every row up in the table.
  bool sortHere = f.limit <= 0;
  if (!sortHere) {
    // The same keys as the in-memory sort below, so a limited listing is a prefix of the unlimited
    // one. The rowid settles ties in creation time.
    sql += f.oldestFirst ? " ORDER BY i.created_ms, i.rowid"
                         : " ORDER BY i.priority, i.created_ms, i.rowid";
    filtered = true;
    params.emplace_back(f.limit);
    // The size is read after the limit was added: with two values before it, this gives "LIMIT
    // ?3".
    sql += fmt::format(" LIMIT ?{}", params.size());
  }

  std::vector<Issue> issues;
  struct SortKey {
    int64_t priority, createdMs, rowid;
    uint32_t index;
  };
  std::vector<SortKey> keys;
  if (!filtered) {
    VORLO_TRY(auto count, db_->Prepare("SELECT COUNT(*) FROM issues"));
    // The count only sizes the vectors, so a failed step is ignored and they grow as needed.
    if (auto row = count->Step(); row && *row) {
      issues.reserve(static_cast<size_t>(count->Int(0)));
      keys.reserve(issues.capacity());
    }
  }
  {
    VORLO_TRY(auto st, db_->Prepare(sql));
    detail::bindAll(*st, params);
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      issues.push_back(detail::readIssue(*st));
      if (sortHere) {
        // A constant priority makes the comparison fall through to the creation time. The index is
        // the size before this push, which is the position of the issue just read.
        keys.push_back(SortKey{f.oldestFirst ? 0 : st->Int(detail::kPriorityColumn),
                               st->Int(detail::kFirstExtraColumn),
                               st->Int(detail::kFirstExtraColumn + 1),
                               static_cast<uint32_t>(keys.size())});
      }
    }
  }
  if (sortHere) {
    // Small keys are sorted in place of whole issues. Keys (1, 500, 7), (0, 900, 3) and (1, 500,
    // 2) come out with rowids 3, 2, 7.
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      return std::tie(a.priority, a.createdMs, a.rowid) <
             std::tie(b.priority, b.createdMs, b.rowid);
    });
    std::vector<Issue> sorted;
    sorted.reserve(issues.size());
    // Each index occurs once in the keys, so no issue is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(issues[k.index]));
    issues = std::move(sorted);
  }
  // Has to follow the sort, since relations are attached by position in the vector.
  VORLO_TRY_VOID(attachRelations(issues, !filtered, false));
  return issues;
}

Result<std::optional<Issue>> Store::GetIssue(std::string_view id) {
  std::vector<Issue> one;
  {
    VORLO_TRY(auto st,
              db_->Prepare(fmt::format("SELECT {} FROM issues i WHERE i.id = ?1", kIssueColumns)));
    VORLO_TRY(bool row, st->Bind(1, id).Step());
    // An unknown ID is an empty result, not an error.
    if (!row) return std::optional<Issue>();
    one.push_back(detail::readIssue(*st));
  }
  // A vector of one takes the ID list form, so only this issue's relations are read.
  VORLO_TRY_VOID(attachRelations(one, false, true));
  return std::optional<Issue>(std::move(one.front()));
}

Result<std::vector<Issue>> Store::ExportAll() {
  std::vector<Issue> issues;
  {
    VORLO_TRY(auto st,
              db_->Prepare(fmt::format("SELECT {} FROM issues i ORDER BY i.created_ms, i.rowid",
                                       kIssueColumns)));
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      issues.push_back(detail::readIssue(*st));
    }
  }
  // Every issue was just read, so the relation tables are scanned whole.
  VORLO_TRY_VOID(attachRelations(issues, true, true));
  return issues;
}

Result<types::Statistics> Store::Stats() {
  types::Statistics s;
  {
    // SUM and AVG give NULL when they have no values, hence the COALESCE to 0. The CASE yields
    // NULL for issues that are not closed or lack a closing time, and AVG skips those.
    VORLO_TRY(auto counts,
              db_->Prepare("SELECT COUNT(*), COALESCE(SUM(status = 'open'), 0), "
                           "COALESCE(SUM(status = 'in_progress'), 0), "
                           "COALESCE(SUM(status = 'closed'), 0), "
                           "COALESCE(AVG(CASE WHEN status = 'closed' AND closed_ms IS NOT NULL "
                           "THEN closed_ms - created_ms END), 0) FROM issues"));
    // An aggregate without GROUP BY returns exactly one row even for an empty table, so only
    // failure is checked.
    VORLO_TRY_VOID(counts->Step());
    s.totalIssues = counts->Int(0);
    s.openIssues = counts->Int(1);
    s.inProgressIssues = counts->Int(2);
    s.closedIssues = counts->Int(3);
    // The average is in milliseconds: 5,400,000 becomes 1.5 hours.
    s.averageLeadTimeHours = counts->Double(4) / 3'600'000.0;
  }

  auto scalar = [&](const std::string& sql) -> Result<int64_t> {
    VORLO_TRY(auto st, db_->Prepare(sql));
    VORLO_TRY_VOID(st->Step());
    return st->Int(0);
  };
  // Blocked: marked so, or still to do while something that blocks it is open.
  VORLO_TRY(s.blockedIssues,
            scalar(fmt::format("SELECT COUNT(*) FROM issues i WHERE i.status = 'blocked' OR "
                               "(i.status IN ('open', 'in_progress') AND {})",
                               kHasOpenBlocker)));
  // An open issue with an open blocker is counted as blocked above and not here, so the two counts
  // never overlap.
  VORLO_TRY(s.readyIssues,
            scalar(fmt::format("SELECT COUNT(*) FROM issues i WHERE i.status = 'open' AND NOT {}",
                               kHasOpenBlocker)));
  // The child is the dependency's `issue_id` and the epic its `depends_on_id`. An epic with two
  // closed children counts; with one of them in progress, or with no children at all, it does not.
  VORLO_TRY(s.epicsEligibleForClosure,
            scalar("SELECT COUNT(*) FROM issues e WHERE e.issue_type = 'epic' AND "
                   "e.status <> 'closed' AND EXISTS (SELECT 1 FROM dependencies d WHERE "
                   "d.depends_on_id = e.id AND d.type = 'parent-child') AND NOT EXISTS "
                   "(SELECT 1 FROM dependencies d JOIN issues c ON c.id = d.issue_id WHERE "
                   "d.depends_on_id = e.id AND d.type = 'parent-child' AND c.status <> 'closed')"));
  return s;
}

}  // namespace vorlo::storage::sqlite
