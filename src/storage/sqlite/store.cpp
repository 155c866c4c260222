#include "storage/sqlite/store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "json/time.hpp"
#include "json/writer.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/schema.hpp"
#include "storage/sqlite/validators.hpp"
#include "types/codec.hpp"

namespace vorlo::storage::sqlite {

namespace {

using types::Issue;

constexpr std::string_view kIssueColumns =
    "i.id, i.content_hash, i.title, i.description, i.design, i.acceptance_criteria, i.notes, "
    "i.status, i.priority, i.issue_type, i.assignee, i.estimated_minutes, i.created_at, "
    "i.updated_at, i.closed_at, i.external_ref, i.compaction_level, i.compacted_at, "
    "i.compacted_at_commit, i.original_size, i.source_repo";

// An open issue is ready when nothing that blocks it is still open.
constexpr std::string_view kHasOpenBlocker =
    "EXISTS (SELECT 1 FROM dependencies d JOIN issues b ON b.id = d.depends_on_id "
    "WHERE d.issue_id = i.id AND d.type = 'blocks' AND b.status <> 'closed')";

// Relations are fetched for a set of issues in one query; above this many
// issues it is cheaper to read the whole table than to pass the IDs.
constexpr size_t kIdListLimit = 2000;

json::Time parseStoredTime(std::string_view text) {
  auto t = json::ParseTime(text);
  return t ? *t : json::Time{};
}

std::optional<json::Time> parseOptTime(const Statement& st, int col) {
  if (st.IsNull(col)) return std::nullopt;
  return parseStoredTime(st.Text(col));
}

// Assigns into `is` so that a reused record keeps its string capacity.
void readIssueInto(const Statement& st, Issue& is) {
  is.id.assign(st.Text(0));
  is.contentHash.assign(st.Text(1));
  is.title.assign(st.Text(2));
  is.description.assign(st.Text(3));
  is.design.assign(st.Text(4));
  is.acceptanceCriteria.assign(st.Text(5));
  is.notes.assign(st.Text(6));
  is.status.value.assign(st.Text(7));
  is.priority = st.Int(8);
  is.issueType.value.assign(st.Text(9));
  is.assignee.assign(st.Text(10));
  is.estimatedMinutes = st.OptInt(11);
  is.createdAt = parseStoredTime(st.Text(12));
  is.updatedAt = parseStoredTime(st.Text(13));
  is.closedAt = parseOptTime(st, 14);
  is.externalRef = st.OptString(15);
  is.compactionLevel = st.Int(16);
  is.compactedAt = parseOptTime(st, 17);
  is.compactedAtCommit = st.OptString(18);
  is.originalSize = st.Int(19);
  is.sourceRepo.assign(st.Text(20));
}

Issue readIssue(const Statement& st) {
  Issue is;
  readIssueInto(st, is);
  return is;
}

std::string nowText(int64_t* ms = nullptr) {
  json::Time t = json::Time::Now();
  if (ms) *ms = t.UnixMillis();
  return json::FormatTime(t);
}

Result<void> check(std::string_view field, FieldValue v) { return ValidateField(field, v); }

bool validDependencyType(std::string_view t) {
  return t == kDepBlocks || t == kDepParentChild || t == kDepRelated;
}

Error notFound(std::string_view id) { return Error(fmt::format("issue not found: {}", id)); }

// Parameter values collected while a WHERE clause is assembled.
using Param = std::variant<std::string, int64_t>;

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

std::string jsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t k = 0; k < items.size(); ++k) {
    if (k) out.push_back(',');
    json::AppendString(out, items[k]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

bool IssueUpdate::Empty() const {
  return !title && !status && !issueType && !assignee && !description && !design &&
         !acceptanceCriteria && !notes && !priority && !estimatedMinutes;
}

Store::Store(std::unique_ptr<Database> db) : db_(std::move(db)) {}
Store::~Store() = default;

const std::string& Store::path() const { return db_->path(); }

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return Fail(fmt::format("database not found: {}", path));
  auto db = Database::Open(path, false);
  if (!db) return Fail(db.error());
  std::unique_ptr<Store> store(new Store(std::move(*db)));
  if (auto r = store->migrate(); !r) return Fail(r.error());
  return store;
}

Result<std::unique_ptr<Store>> Store::Create(const std::string& path, std::string_view prefix) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) == 0) return Fail(fmt::format("database already exists: {}", path));
  auto db = Database::Open(path, true);
  if (!db) return Fail(db.error());
  std::unique_ptr<Store> store(new Store(std::move(*db)));
  if (auto r = store->migrate(); !r) return Fail(r.error());
  auto st = store->db_->Prepare(
      "INSERT INTO settings(key, value) VALUES ('issue_prefix', ?1), ('next_number', '1')");
  if (!st) return Fail(st.error());
  if (auto r = (*st)->Bind(1, prefix).Run(); !r) return Fail(r.error());
  return store;
}

Result<void> Store::migrate() {
  auto st = db_->Prepare("PRAGMA user_version");
  if (!st) return Fail(st.error());
  auto row = (*st)->Step();
  if (!row) return Fail(row.error());
  int64_t version = (*st)->Int(0);
  (*st)->Reset();
  auto migrations = Migrations();
  if (version > static_cast<int64_t>(migrations.size())) {
    return Fail(fmt::format("database schema version {} is newer than this vx supports ({})",
                            version, migrations.size()));
  }
  for (size_t v = static_cast<size_t>(version); v < migrations.size(); ++v) {
    auto tx = Transaction::Begin(*db_);
    if (!tx) return Fail(tx.error().wrap("cannot migrate database"));
    if (auto r = db_->Exec(migrations[v]); !r)
      return Fail(r.error().wrap("cannot migrate database"));
    // PRAGMA takes no bound parameters; the value is our own integer.
    if (auto r = db_->Exec(fmt::format("PRAGMA user_version = {}", v + 1)); !r) return r;
    if (auto r = tx->Commit(); !r) return Fail(r.error().wrap("cannot migrate database"));
  }
  return {};
}

Result<std::string> Store::Prefix() {
  auto st = db_->Prepare("SELECT value FROM settings WHERE key = 'issue_prefix'");
  if (!st) return Fail(st.error());
  auto row = (*st)->Step();
  if (!row) return Fail(row.error());
  std::string prefix = *row ? (*st)->String(0) : std::string("vx");
  (*st)->Reset();
  return prefix;
}

Result<bool> Store::exists(std::string_view id) {
  auto st = db_->Prepare("SELECT 1 FROM issues WHERE id = ?1");
  if (!st) return Fail(st.error());
  auto row = (*st)->Bind(1, id).Step();
  if (!row) return Fail(row.error());
  bool found = *row;
  (*st)->Reset();
  return found;
}

Result<void> Store::requireIssue(std::string_view id) {
  auto found = exists(id);
  if (!found) return Fail(found.error());
  if (!*found) return Fail(notFound(id));
  return {};
}

Result<std::string> Store::CreateIssue(const NewIssue& in) {
  if (auto r = check("title", in.title); !r) return Fail(r.error());
  if (auto r = check("priority", in.priority); !r) return Fail(r.error());
  if (auto r = check("issue_type", in.issueType); !r) return Fail(r.error());
  if (in.estimatedMinutes) {
    if (auto r = check("estimated_minutes", *in.estimatedMinutes); !r) return Fail(r.error());
  }
  for (const auto& l : in.labels) {
    if (l.empty()) return Fail("label must not be empty");
  }
  auto prefix = Prefix();
  if (!prefix) return Fail(prefix.error());

  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  auto next = db_->Prepare("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'next_number'");
  if (!next) return Fail(next.error());
  auto row = (*next)->Step();
  if (!row) return Fail(row.error());
  int64_t n = *row ? (*next)->Int(0) : 1;
  (*next)->Reset();
  if (n < 1) n = 1;
  std::string id;
  for (;; ++n) {
    id = fmt::format("{}-{}", *prefix, n);
    auto found = exists(id);
    if (!found) return Fail(found.error());
    if (!*found) break;
  }

  int64_t ms = 0;
  std::string now = nowText(&ms);
  auto ins = db_->Prepare(
      "INSERT INTO issues(id, title, description, design, acceptance_criteria, notes, status, "
      "priority, issue_type, assignee, estimated_minutes, created_at, updated_at, created_ms, "
      "updated_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'open', ?7, ?8, ?9, ?10, ?11, ?11, ?12, ?12)");
  if (!ins) return Fail(ins.error());
  (*ins)
      ->Bind(1, std::string_view(id))
      .Bind(2, std::string_view(in.title))
      .Bind(3, std::string_view(in.description))
      .Bind(4, std::string_view(in.design))
      .Bind(5, std::string_view(in.acceptanceCriteria))
      .Bind(6, std::string_view(in.notes))
      .Bind(7, in.priority)
      .Bind(8, std::string_view(in.issueType))
      .Bind(9, std::string_view(in.assignee))
      .Bind(10, in.estimatedMinutes)
      .Bind(11, std::string_view(now))
      .Bind(12, ms);
  if (auto r = (*ins)->Run(); !r) return Fail(r.error());
  auto lab = db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)");
  if (!lab) return Fail(lab.error());
  for (const auto& l : in.labels) {
    if (auto r = (*lab)->Bind(1, std::string_view(id)).Bind(2, std::string_view(l)).Run(); !r) {
      return Fail(r.error());
    }
  }
  auto bump = db_->Prepare(
      "INSERT INTO settings(key, value) VALUES ('next_number', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!bump) return Fail(bump.error());
  if (auto r = (*bump)->Bind(1, std::string_view(std::to_string(n + 1))).Run(); !r) {
    return Fail(r.error());
  }
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return id;
}

Result<void> Store::UpdateIssue(std::string_view id, const IssueUpdate& u) {
  if (u.Empty()) return Fail("nothing to update");
  if (u.title) {
    if (auto r = check("title", *u.title); !r) return r;
  }
  if (u.status) {
    if (auto r = check("status", *u.status); !r) return r;
  }
  if (u.issueType) {
    if (auto r = check("issue_type", *u.issueType); !r) return r;
  }
  if (u.priority) {
    if (auto r = check("priority", *u.priority); !r) return r;
  }
  if (u.estimatedMinutes) {
    if (auto r = check("estimated_minutes", *u.estimatedMinutes); !r) return r;
  }

  std::string sql = "UPDATE issues SET updated_at = ?1, updated_ms = ?2";
  std::vector<Param> params;
  int64_t ms = 0;
  std::string now = nowText(&ms);
  params.emplace_back(now);
  params.emplace_back(ms);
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
    size_t s = params.size();
    // Entering "closed" stamps the closing time; leaving it clears it.
    sql += fmt::format(
        ", closed_at = CASE WHEN ?{0} = 'closed' THEN COALESCE(closed_at, ?1) ELSE NULL END"
        ", closed_ms = CASE WHEN ?{0} = 'closed' THEN COALESCE(closed_ms, ?2) ELSE NULL END",
        s);
  }
  params.emplace_back(std::string(id));
  sql += fmt::format(" WHERE id = ?{}", params.size());

  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  auto st = db_->Prepare(sql);
  if (!st) return Fail(st.error());
  bindAll(**st, params);
  if (auto r = (*st)->Run(); !r) return r;
  if (db_->Changes() == 0) return Fail(notFound(id));
  return tx->Commit();
}

Result<void> Store::CloseIssue(std::string_view id) {
  IssueUpdate u;
  u.status = std::string(types::Status::kClosed);
  return UpdateIssue(id, u);
}

Result<void> Store::ReopenIssue(std::string_view id) {
  IssueUpdate u;
  u.status = std::string(types::Status::kOpen);
  return UpdateIssue(id, u);
}

Result<void> Store::AddLabel(std::string_view id, std::string_view label) {
  if (label.empty()) return Fail("label must not be empty");
  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  if (auto r = requireIssue(id); !r) return r;
  auto st = db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)");
  if (!st) return Fail(st.error());
  if (auto r = (*st)->Bind(1, id).Bind(2, label).Run(); !r) return r;
  return tx->Commit();
}

Result<void> Store::RemoveLabel(std::string_view id, std::string_view label) {
  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  if (auto r = requireIssue(id); !r) return r;
  auto st = db_->Prepare("DELETE FROM labels WHERE issue_id = ?1 AND label = ?2");
  if (!st) return Fail(st.error());
  if (auto r = (*st)->Bind(1, id).Bind(2, label).Run(); !r) return r;
  if (db_->Changes() == 0) return Fail(fmt::format("issue {} has no label {}", id, label));
  return tx->Commit();
}

Result<void> Store::AddDependency(std::string_view id, std::string_view dependsOn,
                                  std::string_view type, std::string_view createdBy) {
  if (!validDependencyType(type)) {
    return Fail(
        fmt::format("invalid dependency type: {} (want blocks, parent-child or related)", type));
  }
  if (id == dependsOn) return Fail(fmt::format("issue {} cannot depend on itself", id));
  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  if (auto r = requireIssue(id); !r) return r;
  if (auto r = requireIssue(dependsOn); !r) return r;
  if (type != kDepRelated) {
    // A cycle would leave every issue on it blocked (or its own ancestor) forever.
    auto cyc = db_->Prepare(
        "WITH RECURSIVE reach(id) AS (SELECT ?2 UNION SELECT d.depends_on_id FROM dependencies d "
        "JOIN reach r ON d.issue_id = r.id WHERE d.type = ?3) SELECT 1 FROM reach WHERE id = ?1");
    if (!cyc) return Fail(cyc.error());
    auto row = (*cyc)->Bind(1, id).Bind(2, dependsOn).Bind(3, type).Step();
    if (!row) return Fail(row.error());
    bool cycle = *row;
    (*cyc)->Reset();
    if (cycle) {
      return Fail(fmt::format("dependency {} -> {} would create a {} cycle", id, dependsOn, type));
    }
  }
  std::string now = nowText();
  auto st = db_->Prepare(
      "INSERT INTO dependencies(issue_id, depends_on_id, type, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(issue_id, depends_on_id) DO UPDATE SET "
      "type = excluded.type WHERE type <> excluded.type");
  if (!st) return Fail(st.error());
  (*st)
      ->Bind(1, id)
      .Bind(2, dependsOn)
      .Bind(3, type)
      .Bind(4, std::string_view(now))
      .Bind(5, createdBy);
  if (auto r = (*st)->Run(); !r) return r;
  return tx->Commit();
}

Result<void> Store::RemoveDependency(std::string_view id, std::string_view dependsOn) {
  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  auto st = db_->Prepare("DELETE FROM dependencies WHERE issue_id = ?1 AND depends_on_id = ?2");
  if (!st) return Fail(st.error());
  if (auto r = (*st)->Bind(1, id).Bind(2, dependsOn).Run(); !r) return r;
  if (db_->Changes() == 0) {
    return Fail(fmt::format("issue {} has no dependency on {}", id, dependsOn));
  }
  return tx->Commit();
}

Result<int64_t> Store::AddComment(std::string_view id, std::string_view author,
                                  std::string_view text) {
  if (text.empty()) return Fail("comment text must not be empty");
  auto tx = Transaction::Begin(*db_);
  if (!tx) return Fail(tx.error());
  if (auto r = requireIssue(id); !r) return Fail(r.error());
  std::string now = nowText();
  auto st = db_->Prepare(
      "INSERT INTO comments(issue_id, author, text, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!st) return Fail(st.error());
  if (auto r =
          (*st)->Bind(1, id).Bind(2, author).Bind(3, text).Bind(4, std::string_view(now)).Run();
      !r) {
    return Fail(r.error());
  }
  int64_t cid = db_->LastInsertRowid();
  if (auto r = tx->Commit(); !r) return Fail(r.error());
  return cid;
}

Result<void> Store::attachRelations(std::vector<Issue>& issues, bool allRows, bool comments) {
  if (issues.empty()) return {};
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(issues.size());
  for (size_t k = 0; k < issues.size(); ++k) index.emplace(issues[k].id, k);
  bool scanAll = allRows || issues.size() > kIdListLimit;
  std::string idList;
  if (!scanAll) {
    std::vector<std::string> ids;
    ids.reserve(issues.size());
    for (const auto& is : issues) ids.push_back(is.id);
    idList = jsonArray(ids);
  }
  auto run = [&](std::string_view sqlAll, std::string_view sqlSome,
                 const std::function<void(Statement&, Issue&)>& fn) -> Result<void> {
    auto st = db_->Prepare(scanAll ? sqlAll : sqlSome);
    if (!st) return Fail(st.error());
    if (!scanAll) (*st)->Bind(1, std::string_view(idList));
    for (;;) {
      auto row = (*st)->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      auto it = index.find((*st)->Text(0));
      if (it != index.end()) fn(**st, issues[it->second]);
    }
    (*st)->Reset();
    return {};
  };
  auto r = run("SELECT issue_id, label FROM labels ORDER BY issue_id, label",
               "SELECT issue_id, label FROM labels WHERE issue_id IN "
               "(SELECT value FROM json_each(?1)) ORDER BY issue_id, label",
               [](Statement& st, Issue& is) { is.labels.push_back(st.String(1)); });
  if (!r) return r;
  r =
      run("SELECT issue_id, depends_on_id, type, created_at, created_by FROM dependencies ORDER BY "
          "rowid",
          "SELECT issue_id, depends_on_id, type, created_at, created_by FROM dependencies WHERE "
          "issue_id IN (SELECT value FROM json_each(?1)) ORDER BY rowid",
          [](Statement& st, Issue& is) {
            is.dependencies.push_back(types::Dependency{st.String(0), st.String(1), st.String(2),
                                                        parseStoredTime(st.Text(3)), st.String(4)});
          });
  if (!r || !comments) return r;
  return run("SELECT issue_id, id, author, text, created_at FROM comments ORDER BY id",
             "SELECT issue_id, id, author, text, created_at FROM comments WHERE issue_id IN "
             "(SELECT value FROM json_each(?1)) ORDER BY id",
             [](Statement& st, Issue& is) {
               is.comments.push_back(types::Comment{st.Int(1), st.String(0), st.String(2),
                                                    st.String(3), parseStoredTime(st.Text(4))});
             });
}

Result<std::vector<Issue>> Store::ListIssues(const IssueFilter& f) {
  std::string sql =
      fmt::format("SELECT {}, i.created_ms, i.rowid FROM issues i WHERE 1 = 1", kIssueColumns);
  std::vector<Param> params;
  auto where = [&](std::string_view clause, Param value) {
    params.push_back(std::move(value));
    sql += " AND ";
    // "?#" in a clause stands for this value's parameter number.
    std::string num = "?" + std::to_string(params.size());
    std::string c(clause);
    for (size_t pos; (pos = c.find("?#")) != std::string::npos;) c.replace(pos, 2, num);
    sql += c;
  };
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
  for (const auto& l : f.labels) {
    cond("i.id IN (SELECT issue_id FROM labels WHERE label = ?#)", l);
  }
  if (!f.labelsAny.empty()) {
    cond("i.id IN (SELECT issue_id FROM labels WHERE label IN (SELECT value FROM json_each(?#)))",
         jsonArray(f.labelsAny));
  }
  if (!f.ids.empty()) cond("i.id IN (SELECT value FROM json_each(?#))", jsonArray(f.ids));
  if (!f.query.empty()) {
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
    sql += f.oldestFirst ? " ORDER BY i.created_ms, i.rowid"
                         : " ORDER BY i.priority, i.created_ms, i.rowid";
    filtered = true;
    params.emplace_back(f.limit);
    sql += fmt::format(" LIMIT ?{}", params.size());
  }

  std::vector<Issue> issues;
  struct SortKey {
    int64_t priority, createdMs, rowid;
    uint32_t index;
  };
  std::vector<SortKey> keys;
  if (!filtered) {
    auto count = db_->Prepare("SELECT COUNT(*) FROM issues");
    if (!count) return Fail(count.error());
    if (auto row = (*count)->Step(); row && *row) {
      issues.reserve(static_cast<size_t>((*count)->Int(0)));
      keys.reserve(issues.capacity());
    }
    (*count)->Reset();
  }
  auto st = db_->Prepare(sql);
  if (!st) return Fail(st.error());
  bindAll(**st, params);
  for (;;) {
    auto row = (*st)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    issues.push_back(readIssue(**st));
    if (sortHere) {
      keys.push_back(SortKey{f.oldestFirst ? 0 : (*st)->Int(8), (*st)->Int(21), (*st)->Int(22),
                             static_cast<uint32_t>(keys.size())});
    }
  }
  (*st)->Reset();
  if (sortHere) {
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      return std::tie(a.priority, a.createdMs, a.rowid) <
             std::tie(b.priority, b.createdMs, b.rowid);
    });
    std::vector<Issue> sorted;
    sorted.reserve(issues.size());
    for (const auto& k : keys) sorted.push_back(std::move(issues[k.index]));
    issues = std::move(sorted);
  }
  if (auto r = attachRelations(issues, !filtered, false); !r) return Fail(r.error());
  return issues;
}

Result<void> Store::WriteIssuesJson(const IssueFilter& f, std::string& out) {
  IssueFilter plain = f;
  plain.oldestFirst = false;
  if (!(plain == IssueFilter{})) {
    auto issues = ListIssues(f);
    if (!issues) return Fail(issues.error());
    json::Writer w(out);
    w.BeginArray();
    for (const auto& is : *issues) types::Encode(w, is);
    w.EndArray();
    return {};
  }

  // Issues, labels and dependencies are read side by side in issue ID
  // order and merged, so no per-issue lookups are needed.
  auto issuesSt = db_->Prepare(
      fmt::format("SELECT {}, i.created_ms, i.rowid FROM issues i ORDER BY i.id", kIssueColumns));
  auto labelsSt = db_->Prepare("SELECT issue_id, label FROM labels ORDER BY issue_id, label");
  auto depsSt = db_->Prepare(
      "SELECT issue_id, depends_on_id, type, created_at, created_by FROM dependencies "
      "ORDER BY issue_id, rowid");
  for (auto* p : {&issuesSt, &labelsSt, &depsSt}) {
    if (!*p) return Fail(p->error());
  }
  Statement& iss = **issuesSt;
  Statement& lab = **labelsSt;
  Statement& dep = **depsSt;
  auto labRow = lab.Step();
  if (!labRow) return Fail(labRow.error());
  auto depRow = dep.Step();
  if (!depRow) return Fail(depRow.error());
  bool haveLab = *labRow, haveDep = *depRow;

  // Each issue is encoded once, in ID order, into `encoded`; the array is
  // then assembled from those pieces in listing order.
  struct Piece {
    int64_t priority, createdMs, rowid;
    size_t offset, size;
  };
  std::vector<Piece> pieces;
  // Kept between calls: a large listing then needs no fresh pages.
  std::string& encoded = listingScratch_;
  encoded.clear();
  Issue is;
  for (;;) {
    auto row = iss.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    readIssueInto(iss, is);
    is.labels.clear();
    is.dependencies.clear();
    // Rows of issues that do not exist (none, given the foreign keys) are skipped.
    while (haveLab && lab.Text(0) <= std::string_view(is.id)) {
      if (lab.Text(0) == is.id) is.labels.push_back(lab.String(1));
      auto next = lab.Step();
      if (!next) return Fail(next.error());
      haveLab = *next;
    }
    while (haveDep && dep.Text(0) <= std::string_view(is.id)) {
      if (dep.Text(0) == is.id) {
        is.dependencies.push_back(types::Dependency{dep.String(0), dep.String(1), dep.String(2),
                                                    parseStoredTime(dep.Text(3)), dep.String(4)});
      }
      auto next = dep.Step();
      if (!next) return Fail(next.error());
      haveDep = *next;
    }
    size_t offset = encoded.size();
    json::Writer w(encoded);
    types::Encode(w, is);
    pieces.push_back(Piece{f.oldestFirst ? 0 : is.priority, iss.Int(21), iss.Int(22), offset,
                           encoded.size() - offset});
  }
  iss.Reset();
  lab.Reset();
  dep.Reset();
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return std::tie(a.priority, a.createdMs, a.rowid) < std::tie(b.priority, b.createdMs, b.rowid);
  });
  out.reserve(out.size() + encoded.size() + pieces.size() + 2);
  out.push_back('[');
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k) out.push_back(',');
    out.append(encoded, pieces[k].offset, pieces[k].size);
  }
  out.push_back(']');
  return {};
}

Result<std::optional<Issue>> Store::GetIssue(std::string_view id) {
  auto st = db_->Prepare(fmt::format("SELECT {} FROM issues i WHERE i.id = ?1", kIssueColumns));
  if (!st) return Fail(st.error());
  auto row = (*st)->Bind(1, id).Step();
  if (!row) return Fail(row.error());
  if (!*row) {
    (*st)->Reset();
    return std::optional<Issue>();
  }
  std::vector<Issue> one;
  one.push_back(readIssue(**st));
  (*st)->Reset();
  if (auto r = attachRelations(one, false, true); !r) return Fail(r.error());
  return std::optional<Issue>(std::move(one.front()));
}

Result<std::vector<Issue>> Store::ExportAll() {
  auto st = db_->Prepare(
      fmt::format("SELECT {} FROM issues i ORDER BY i.created_ms, i.rowid", kIssueColumns));
  if (!st) return Fail(st.error());
  std::vector<Issue> issues;
  for (;;) {
    auto row = (*st)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    issues.push_back(readIssue(**st));
  }
  (*st)->Reset();
  if (auto r = attachRelations(issues, true, true); !r) return Fail(r.error());
  return issues;
}

Result<types::Statistics> Store::Stats() {
  types::Statistics s;
  auto counts = db_->Prepare(
      "SELECT COUNT(*), COALESCE(SUM(status = 'open'), 0), COALESCE(SUM(status = 'in_progress'), "
      "0), "
      "COALESCE(SUM(status = 'closed'), 0), "
      "COALESCE(AVG(CASE WHEN status = 'closed' AND closed_ms IS NOT NULL "
      "THEN closed_ms - created_ms END), 0) FROM issues");
  if (!counts) return Fail(counts.error());
  if (auto row = (*counts)->Step(); !row) return Fail(row.error());
  s.totalIssues = (*counts)->Int(0);
  s.openIssues = (*counts)->Int(1);
  s.inProgressIssues = (*counts)->Int(2);
  s.closedIssues = (*counts)->Int(3);
  s.averageLeadTimeHours = (*counts)->Double(4) / 3'600'000.0;
  (*counts)->Reset();

  auto scalar = [&](const std::string& sql) -> Result<int64_t> {
    auto st = db_->Prepare(sql);
    if (!st) return Fail(st.error());
    auto row = (*st)->Step();
    if (!row) return Fail(row.error());
    int64_t v = (*st)->Int(0);
    (*st)->Reset();
    return v;
  };
  // Blocked: marked so, or still to do while something that blocks it is open.
  auto blocked =
      scalar(fmt::format("SELECT COUNT(*) FROM issues i WHERE i.status = 'blocked' OR "
                         "(i.status IN ('open', 'in_progress') AND {})",
                         kHasOpenBlocker));
  if (!blocked) return Fail(blocked.error());
  s.blockedIssues = *blocked;
  auto ready = scalar(fmt::format(
      "SELECT COUNT(*) FROM issues i WHERE i.status = 'open' AND NOT {}", kHasOpenBlocker));
  if (!ready) return Fail(ready.error());
  s.readyIssues = *ready;
  auto epics = scalar(
      "SELECT COUNT(*) FROM issues e WHERE e.issue_type = 'epic' AND e.status <> 'closed' "
      "AND EXISTS (SELECT 1 FROM dependencies d WHERE d.depends_on_id = e.id AND "
      "d.type = 'parent-child') "
      "AND NOT EXISTS (SELECT 1 FROM dependencies d JOIN issues c ON c.id = d.issue_id "
      "WHERE d.depends_on_id = e.id AND d.type = 'parent-child' AND c.status <> 'closed')");
  if (!epics) return Fail(epics.error());
  s.epicsEligibleForClosure = *epics;
  return s;
}

Result<void> Store::CheckImported(Issue& is) {
  if (is.id.empty()) return Fail("missing id");
  if (auto r = check("title", is.title); !r) return r;
  if (is.status.value.empty()) is.status.value = types::Status::kOpen;
  if (auto r = check("status", is.status.value); !r) return r;
  if (is.issueType.value.empty()) is.issueType.value = "task";
  if (auto r = check("issue_type", is.issueType.value); !r) return r;
  if (auto r = check("priority", is.priority); !r) return r;
  if (is.estimatedMinutes) {
    if (auto r = check("estimated_minutes", *is.estimatedMinutes); !r) return r;
  }
  if (is.createdAt.IsZero()) is.createdAt = json::Time::Now();
  if (is.updatedAt.IsZero()) is.updatedAt = is.createdAt;
  if (is.status.value == types::Status::kClosed && !is.closedAt) is.closedAt = is.updatedAt;
  if (is.status.value != types::Status::kClosed) is.closedAt.reset();
  for (const auto& l : is.labels) {
    if (l.empty()) return Fail("label must not be empty");
  }
  for (auto& d : is.dependencies) {
    if (!d.issueId.empty() && d.issueId != is.id) {
      return Fail(fmt::format("dependency of {} names another issue: {}", is.id, d.issueId));
    }
    d.issueId = is.id;
    if (d.dependsOnId.empty()) return Fail("dependency without depends_on_id");
    if (d.dependsOnId == is.id) return Fail(fmt::format("issue {} cannot depend on itself", is.id));
    if (d.type.empty()) d.type = kDepBlocks;
    if (!validDependencyType(d.type))
      return Fail(fmt::format("invalid dependency type: {}", d.type));
    if (d.createdAt.IsZero()) d.createdAt = is.createdAt;
  }
  for (auto& c : is.comments) {
    if (c.text.empty()) return Fail("comment text must not be empty");
    c.issueId = is.id;
    if (c.createdAt.IsZero()) c.createdAt = is.createdAt;
  }
  return {};
}

std::optional<Store::ImportFailure> Store::Import(std::vector<Issue>& issues,
                                                  const std::function<void(size_t)>& progress) {
  std::unordered_set<std::string_view> batch;
  batch.reserve(issues.size());
  for (size_t k = 0; k < issues.size(); ++k) {
    if (auto r = CheckImported(issues[k]); !r) return ImportFailure{k, r.error()};
    if (!batch.insert(issues[k].id).second) {
      return ImportFailure{k, Error(fmt::format("duplicate id: {}", issues[k].id))};
    }
  }
  auto dbFail = [](const Error& e) { return ImportFailure{SIZE_MAX, e}; };
  auto prefix = Prefix();
  if (!prefix) return dbFail(prefix.error());
  auto tx = Transaction::Begin(*db_);
  if (!tx) return dbFail(tx.error());
  for (size_t k = 0; k < issues.size(); ++k) {
    for (const auto& d : issues[k].dependencies) {
      if (batch.contains(d.dependsOnId)) continue;
      auto found = exists(d.dependsOnId);
      if (!found) return dbFail(found.error());
      if (!*found) {
        return ImportFailure{k,
                             Error(fmt::format("dependency on unknown issue: {}", d.dependsOnId))};
      }
    }
  }

  auto upsert = db_->Prepare(
      "INSERT INTO issues(id, content_hash, title, description, design, acceptance_criteria, "
      "notes, status, priority, issue_type, assignee, estimated_minutes, created_at, updated_at, "
      "closed_at, external_ref, compaction_level, compacted_at, compacted_at_commit, "
      "original_size, source_repo, created_ms, updated_ms, closed_ms) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
      "?23, ?24) ON CONFLICT(id) DO UPDATE SET content_hash = excluded.content_hash, "
      "title = excluded.title, description = excluded.description, design = excluded.design, "
      "acceptance_criteria = excluded.acceptance_criteria, notes = excluded.notes, "
      "status = excluded.status, priority = excluded.priority, issue_type = excluded.issue_type, "
      "assignee = excluded.assignee, estimated_minutes = excluded.estimated_minutes, "
      "created_at = excluded.created_at, updated_at = excluded.updated_at, "
      "closed_at = excluded.closed_at, external_ref = excluded.external_ref, "
      "compaction_level = excluded.compaction_level, compacted_at = excluded.compacted_at, "
      "compacted_at_commit = excluded.compacted_at_commit, original_size = "
      "excluded.original_size, source_repo = excluded.source_repo, created_ms = "
      "excluded.created_ms, updated_ms = excluded.updated_ms, closed_ms = excluded.closed_ms");
  auto clearLabels = db_->Prepare("DELETE FROM labels WHERE issue_id = ?1");
  auto clearDeps = db_->Prepare("DELETE FROM dependencies WHERE issue_id = ?1");
  auto clearComments = db_->Prepare("DELETE FROM comments WHERE issue_id = ?1");
  auto insLabel = db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)");
  auto insDep = db_->Prepare(
      "INSERT OR REPLACE INTO dependencies(issue_id, depends_on_id, type, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  auto insCommentId = db_->Prepare(
      "INSERT INTO comments(id, issue_id, author, text, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(id) DO NOTHING");
  auto insComment = db_->Prepare(
      "INSERT INTO comments(issue_id, author, text, created_at) VALUES (?1, ?2, ?3, ?4)");
  for (auto* p : {&upsert, &clearLabels, &clearDeps, &clearComments, &insLabel, &insDep,
                  &insCommentId, &insComment}) {
    if (!*p) return dbFail(p->error());
  }

  int64_t nextNumber = 0;
  std::string ownPrefix = *prefix + "-";
  auto at = [](size_t k, const Error& e) { return ImportFailure{k, e}; };
  for (size_t k = 0; k < issues.size(); ++k) {
    const Issue& is = issues[k];
    auto found = exists(is.id);
    if (!found) return at(k, found.error());
    std::string created = json::FormatTime(is.createdAt);
    std::string updated = json::FormatTime(is.updatedAt);
    std::optional<std::string> closed, compacted;
    if (is.closedAt) closed = json::FormatTime(*is.closedAt);
    if (is.compactedAt) compacted = json::FormatTime(*is.compactedAt);
    Statement& st = **upsert;
    st.Bind(1, std::string_view(is.id))
        .Bind(2, std::string_view(is.contentHash))
        .Bind(3, std::string_view(is.title))
        .Bind(4, std::string_view(is.description))
        .Bind(5, std::string_view(is.design))
        .Bind(6, std::string_view(is.acceptanceCriteria))
        .Bind(7, std::string_view(is.notes))
        .Bind(8, std::string_view(is.status.value))
        .Bind(9, is.priority)
        .Bind(10, std::string_view(is.issueType.value))
        .Bind(11, std::string_view(is.assignee))
        .Bind(12, is.estimatedMinutes)
        .Bind(13, std::string_view(created))
        .Bind(14, std::string_view(updated))
        .Bind(15, closed)
        .Bind(16, is.externalRef)
        .Bind(17, is.compactionLevel)
        .Bind(18, compacted)
        .Bind(19, is.compactedAtCommit)
        .Bind(20, is.originalSize)
        .Bind(21, std::string_view(is.sourceRepo))
        .Bind(22, is.createdAt.UnixMillis())
        .Bind(23, is.updatedAt.UnixMillis())
        .Bind(24, is.closedAt ? std::optional<int64_t>(is.closedAt->UnixMillis()) : std::nullopt);
    if (auto r = st.Run(); !r) return at(k, r.error());
    if (*found) {
      for (auto* c : {&clearLabels, &clearDeps, &clearComments}) {
        if (auto r = (**c)->Bind(1, std::string_view(is.id)).Run(); !r) return at(k, r.error());
      }
    }
    for (const auto& l : is.labels) {
      if (auto r = (*insLabel)->Bind(1, std::string_view(is.id)).Bind(2, std::string_view(l)).Run();
          !r) {
        return at(k, r.error());
      }
    }
    for (const auto& c : is.comments) {
      std::string when = json::FormatTime(c.createdAt);
      int64_t changed = 0;
      if (c.id > 0) {
        auto r = (*insCommentId)
                     ->Bind(1, c.id)
                     .Bind(2, std::string_view(is.id))
                     .Bind(3, std::string_view(c.author))
                     .Bind(4, std::string_view(c.text))
                     .Bind(5, std::string_view(when))
                     .Run();
        if (!r) return at(k, r.error());
        changed = db_->Changes();
      }
      if (changed == 0) {
        // Its ID belongs to another issue's comment here: keep the text, not the number.
        auto r = (*insComment)
                     ->Bind(1, std::string_view(is.id))
                     .Bind(2, std::string_view(c.author))
                     .Bind(3, std::string_view(c.text))
                     .Bind(4, std::string_view(when))
                     .Run();
        if (!r) return at(k, r.error());
      }
    }
    if (is.id.starts_with(ownPrefix)) {
      std::string_view num = std::string_view(is.id).substr(ownPrefix.size());
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
      if (ec == std::errc() && ptr == num.data() + num.size() && n >= nextNumber)
        nextNumber = n + 1;
    }
    if (progress && (k + 1) % 5000 == 0) progress(k + 1);
  }
  // Dependencies go in after every issue of the batch exists.
  for (size_t k = 0; k < issues.size(); ++k) {
    for (const auto& d : issues[k].dependencies) {
      std::string when = json::FormatTime(d.createdAt);
      auto r = (*insDep)
                   ->Bind(1, std::string_view(d.issueId))
                   .Bind(2, std::string_view(d.dependsOnId))
                   .Bind(3, std::string_view(d.type))
                   .Bind(4, std::string_view(when))
                   .Bind(5, std::string_view(d.createdBy))
                   .Run();
      if (!r) return at(k, r.error());
    }
  }
  if (nextNumber > 0) {
    auto bump = db_->Prepare(
        "UPDATE settings SET value = CAST(MAX(CAST(value AS INTEGER), ?1) AS TEXT) "
        "WHERE key = 'next_number'");
    if (!bump) return dbFail(bump.error());
    if (auto r = (*bump)->Bind(1, nextNumber).Run(); !r) return dbFail(r.error());
  }
  if (auto r = tx->Commit(); !r) return dbFail(r.error());
  if (progress) progress(issues.size());
  return std::nullopt;
}

Result<std::vector<Event>> Store::EventsSince(int64_t sinceMs) {
  auto st = db_->Prepare(
      "SELECT id, type, issue_id, time_ms FROM events WHERE time_ms > ?1 ORDER BY time_ms, id");
  if (!st) return Fail(st.error());
  (*st)->Bind(1, sinceMs);
  std::vector<Event> out;
  for (;;) {
    auto row = (*st)->Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    out.push_back(Event{(*st)->Int(0), (*st)->String(1), (*st)->String(2), (*st)->Int(3)});
  }
  (*st)->Reset();
  return out;
}

Result<int64_t> Store::PruneEvents(int64_t nowMs) {
  auto st = db_->Prepare(
      "DELETE FROM events WHERE time_ms < ?1 AND "
      "id <= (SELECT COALESCE(MAX(id), 0) FROM events) - ?2");
  if (!st) return Fail(st.error());
  if (auto r = (*st)->Bind(1, nowMs - kEventKeepMillis).Bind(2, kEventKeepCount).Run(); !r) {
    return Fail(r.error());
  }
  return db_->Changes();
}

Result<void> Store::Ping() {
  auto st = db_->Prepare("SELECT 1");
  if (!st) return Fail(st.error());
  auto row = (*st)->Step();
  (*st)->Reset();
  if (!row) return Fail(row.error());
  return {};
}

}  // namespace vorlo::storage::sqlite
