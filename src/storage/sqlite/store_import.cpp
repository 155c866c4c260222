// Import of whole issue records (an export read back, or another tracker's
// data): checked first, then written in one transaction.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "json/time.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/store_rows.hpp"

namespace vorlo::storage::sqlite {

using detail::check;
using types::Issue;

namespace {

// A dependency that closes a cycle: the batch record it belongs to.
struct CycleEdge {
  // Position in the batch of the record that owns the edge `from` -> `to`. The two views borrow
  // their text from the issues and edges given to findCycle, so those must outlive this value.
  size_t index;
  std::string_view from, to;
};

// The cycle of `type` dependencies in the graph made of `edges` (from ->
// to), if there is one through a record of the batch; of the records on
// it, the one earliest in the batch is named. The database held no cycle
// before, so any new one runs through the batch.
std::optional<CycleEdge> findCycle(
    const std::vector<std::pair<std::string_view, std::string_view>>& edges,
    const std::unordered_map<std::string_view, size_t>& batchIndex,
    const std::vector<Issue>& issues) {
  std::unordered_map<std::string_view, std::vector<std::string_view>> next;
  for (const auto& [from, to] : edges) next[from].push_back(to);
  // kNew has to be zero: state[...] inserts a zero for a node not met before, which then counts as
  // unvisited.
  enum : uint8_t { kNew, kOnPath, kDone };
  std::unordered_map<std::string_view, uint8_t> state;
  struct Frame {
    std::string_view node;
    size_t child;
  };
  // The depth-first walk keeps its own stack, so a long chain of dependencies does not deepen the
  // call stack. `child` is the next outgoing edge to follow from that node.
  std::vector<Frame> path;
  // Starting from batch records is enough, as a cycle through one of them can be reached from it.
  // Stored issues are visited only when an edge leads there.
  for (const Issue& root : issues) {
    if (state[root.id] != kNew) continue;
    state[root.id] = kOnPath;
    path.push_back({root.id, 0});
    while (!path.empty()) {
      Frame& top = path.back();
      auto it = next.find(top.node);
      // Either the node has no outgoing edges or all of them have been followed, so it leaves the
      // path.
      if (it == next.end() || top.child == it->second.size()) {
        state[top.node] = kDone;
        path.pop_back();
        continue;
      }
      // The child counter moves on before anything is pushed: push_back may reallocate `path`,
      // after which `top` must not be used.
      std::string_view to = it->second[top.child++];
      uint8_t& st = state[to];
      if (st == kNew) {
        st = kOnPath;
        path.push_back({to, 0});
        continue;
      }
      // A finished node has had everything below it searched, so a second way to it is no cycle.
      // With A -> B, A -> C, B -> D and C -> D, D is met twice and passed over the second time.
      if (st == kDone) continue;
      // `to` is on the path: the cycle is the path from it, then back to it.
      size_t start = 0;
      while (path[start].node != to) ++start;
      // With the path A, B, C and an edge C -> B, start is 1 and the cycle is B -> C -> B. If B is
      // record 3 of the batch and C is record 0, C is named with its edge C -> B; the last node on
      // the path takes `to` as its target.
      std::optional<CycleEdge> named;
      for (size_t k = start; k < path.size(); ++k) {
        auto b = batchIndex.find(path[k].node);
        if (b == batchIndex.end() || (named && named->index <= b->second)) continue;
        named = CycleEdge{b->second, path[k].node, k + 1 < path.size() ? path[k + 1].node : to};
      }
      if (named) return named;
    }
  }
  return std::nullopt;
}

}  // namespace

// Checks one record and fills in its defaults in place. Defaults are set before the checks that
// would refuse an empty value, and the times are settled first because dependencies and comments
// borrow createdAt. A record that fails may already be partly changed.
Result<void> Store::CheckImported(Issue& is, const json::Time& now) {
  auto invalid = [](std::string message) {
    return Fail(ErrorKind::InvalidArgument, std::move(message));
  };
  if (is.id.empty()) return invalid("missing id");
  VORLO_TRY_VOID(ValidateIssueId(is.id));
  VORLO_TRY_VOID(check("title", is.title));
  if (is.status.value.empty()) is.status.value = types::Status::kOpen;
  VORLO_TRY_VOID(check("status", is.status.value));
  if (is.issueType.value.empty()) is.issueType.value = "task";
  VORLO_TRY_VOID(check("issue_type", is.issueType.value));
  VORLO_TRY_VOID(check("priority", is.priority));
  if (is.estimatedMinutes) VORLO_TRY_VOID(check("estimated_minutes", *is.estimatedMinutes));
  // Each time falls back on the one before it, so the order matters. A closed record that gives
  // only created_at gets the same time for updated_at and then for closed_at.
  if (is.createdAt.IsZero()) is.createdAt = now;
  if (is.updatedAt.IsZero()) is.updatedAt = is.createdAt;
  // These two lines keep closed_at present exactly when the status is closed: a missing one is
  // filled in, and one on a record that is not closed is dropped.
  if (is.status.value == types::Status::kClosed && !is.closedAt) is.closedAt = is.updatedAt;
  if (is.status.value != types::Status::kClosed) is.closedAt.reset();
  auto before = [](const json::Time& a, const json::Time& b) {
    // Seconds decide first and nanoseconds break a tie, so 10 s 900 ns comes before 11 s 0 ns.
    // Equal times are not "before", so an issue may close at the moment it was created.
    return std::tie(a.unixSeconds, a.nanos) < std::tie(b.unixSeconds, b.nanos);
  };
  if (is.closedAt && before(*is.closedAt, is.createdAt)) {
    return invalid(fmt::format("closed_at {} is before created_at {}",
                               json::FormatTime(*is.closedAt), json::FormatTime(is.createdAt)));
  }
  for (const auto& l : is.labels) {
    if (l.empty()) return invalid("label must not be empty");
  }
  for (auto& d : is.dependencies) {
    // An empty owner is accepted and filled in below; only one that names a different issue is
    // refused.
    if (!d.issueId.empty() && d.issueId != is.id) {
      return invalid(fmt::format("dependency of {} names another issue: {}", is.id, d.issueId));
    }
    d.issueId = is.id;
    if (d.dependsOnId.empty()) return invalid("dependency without depends_on_id");
    if (d.dependsOnId == is.id)
      return invalid(fmt::format("issue {} cannot depend on itself", is.id));
    if (d.type.empty()) d.type = kDepBlocks;
    if (!detail::validDependencyType(d.type)) {
      return invalid(fmt::format("invalid dependency type: {}", d.type));
    }
    if (d.createdAt.IsZero()) d.createdAt = is.createdAt;
  }
  for (auto& c : is.comments) {
    if (c.text.empty()) return invalid("comment text must not be empty");
    // Whatever issue the comment named is overwritten, unlike a dependency, where a mismatch is an
    // error.
    c.issueId = is.id;
    if (c.createdAt.IsZero()) c.createdAt = is.createdAt;
  }
  return {};
}

// Records are checked and completed before the write transaction begins. Under it, dependency
// targets and cycles are checked, then issues are written with their labels and comments, then
// dependencies, then the number counter. Commit comes only after all of that has succeeded.
// `issues` is changed in place by the defaults, even when the import fails later.
std::expected<void, Store::ImportFailure> Store::ImportIssues(
    std::vector<Issue>& issues, const std::function<void(size_t)>& progress) {
  // A failure made by `at` carries the position of the record to blame; one made by `dbFail` has
  // no index, as it concerns the database and not one record.
  auto at = [](size_t k, Error e) { return std::unexpected(ImportFailure{k, std::move(e)}); };
  auto dbFail = [](Error e) { return std::unexpected(ImportFailure{std::nullopt, std::move(e)}); };
  // Holds views of the ids inside `issues`, so neither the vector nor an id may change while it is
  // in use.
  std::unordered_set<std::string_view> batch;
  batch.reserve(issues.size());
  for (size_t k = 0; k < issues.size(); ++k) {
    // Done before beginWrite, so a malformed batch is refused without taking the write lock.
    if (auto r = CheckImported(issues[k], now()); !r) return at(k, r.error());
    if (!batch.insert(issues[k].id).second) {
      return at(k,
                Error(ErrorKind::InvalidArgument, fmt::format("duplicate id: {}", issues[k].id)));
    }
  }
  auto prefix = Prefix();
  if (!prefix) return dbFail(prefix.error());
  // The transaction lives in `tx` until the commit at the end. This call also sets the recorded
  // time that every history row of the import shares.
  auto tx = beginWrite();
  if (!tx) return dbFail(tx.error());
  for (size_t k = 0; k < issues.size(); ++k) {
    for (const auto& d : issues[k].dependencies) {
      // A target inside the batch need not be stored yet, since it will be written below. Any
      // other must already exist, and looking it up inside the transaction keeps that answer true
      // until the dependency is inserted.
      if (batch.contains(d.dependsOnId)) continue;
      auto found = exists(d.dependsOnId);
      if (!found) return dbFail(found.error());
      if (!*found) {
        return at(k, Error(ErrorKind::NotFound,
                           fmt::format("dependency on unknown issue: {}", d.dependsOnId)));
      }
    }
  }

  // Cycles as AddDependency refuses them, in the graph the import leaves:
  // the batch's dependencies in place of those of the issues it replaces.
  {
    std::unordered_map<std::string_view, size_t> batchIndex;
    batchIndex.reserve(issues.size());
    for (size_t k = 0; k < issues.size(); ++k) batchIndex.emplace(issues[k].id, k);
    auto stored = db_->Prepare("SELECT issue_id, depends_on_id, type FROM dependencies");
    if (!stored) return dbFail(stored.error());
    // A deque does not move its elements when it grows at the end. In a vector, growth would move
    // short strings and leave the views in `edges` dangling.
    std::deque<std::string> kept;  // stable storage for the views below
    // Slot 0 holds kDepBlocks edges and slot 1 kDepParentChild. They are searched apart, so A -> B
    // of one type and B -> A of the other make no cycle; other types get -1 and are not searched.
    std::vector<std::pair<std::string_view, std::string_view>> edges[2];
    auto typeSlot = [](std::string_view t) {
      return t == kDepBlocks ? 0 : t == kDepParentChild ? 1 : -1;
    };
    for (;;) {
      auto row = (*stored)->Step();
      if (!row) return dbFail(row.error());
      if (!*row) break;
      int slot = typeSlot((*stored)->Text(2));
      // Only edges leaving a batch issue are dropped. One from a stored issue into the batch
      // stays, as it can close a cycle with the new edges.
      if (slot < 0 || batchIndex.contains((*stored)->Text(0))) continue;
      std::string_view from = kept.emplace_back((*stored)->Text(0));
      std::string_view to = kept.emplace_back((*stored)->Text(1));
      edges[slot].emplace_back(from, to);
    }
    for (const auto& is : issues) {
      for (const auto& d : is.dependencies) {
        if (int slot = typeSlot(d.type); slot >= 0) edges[slot].emplace_back(is.id, d.dependsOnId);
      }
    }
    for (int slot = 0; slot < 2; ++slot) {
      if (auto c = findCycle(edges[slot], batchIndex, issues)) {
        return at(c->index,
                  Error(ErrorKind::InvalidArgument,
                        fmt::format("dependency {} -> {} would create a {} cycle", c->from, c->to,
                                    slot == 0 ? kDepBlocks : kDepParentChild)));
      }
    }
  }

  // On a known id the row is updated in place and every column but the id takes the record's
  // value. Nothing is merged, so a field empty in the record becomes empty in the store.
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
  // A label that appears twice in a record does not fail the import.
  auto insLabel = db_->Prepare("INSERT OR IGNORE INTO labels(issue_id, label) VALUES (?1, ?2)");
  auto insDep = db_->Prepare(
      "INSERT OR REPLACE INTO dependencies(issue_id, depends_on_id, type, created_at, created_by) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  // When the number is taken this inserts nothing and reports no error; `write` learns of it from
  // the count of changed rows.
  auto insCommentId = db_->Prepare(
      "INSERT INTO comments(id, issue_id, author, text, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(id) DO NOTHING");
  auto insComment = db_->Prepare(
      "INSERT INTO comments(issue_id, author, text, created_at) VALUES (?1, ?2, ?3, ?4)");
  // All statements are prepared once and reused for the whole batch. Checking them together here
  // puts a failure to prepare on the database, before any record is written.
  for (auto* p : {&upsert, &clearLabels, &clearDeps, &clearComments, &insLabel, &insDep,
                  &insCommentId, &insComment}) {
    if (!*p) return dbFail(p->error());
  }

  // One past the highest number found in the batch under our own prefix; 0 means there was none
  // and leaves the counter alone.
  int64_t nextNumber = 0;
  std::string ownPrefix = *prefix + "-";
  // Any failure while writing a record is reported as that record's.
  auto write = [&](const Issue& is) -> Result<void> {
    std::optional<Issue> before;
    if (recordHistory_) {
      // Must be read before the upsert and the deletes, which destroy the state the history
      // compares against. With history off, a check that the issue exists is enough.
      VORLO_TRY(before, storedForHistory(is.id));
    }
    bool found = before.has_value();
    if (!recordHistory_) {
      VORLO_TRY(found, exists(is.id));
    }
    std::string created = json::FormatTime(is.createdAt);
    std::string updated = json::FormatTime(is.updatedAt);
    // Left empty, these are bound as missing values, so an open issue gets no closing time rather
    // than a made-up one.
    std::optional<std::string> closed, compacted;
    if (is.closedAt) closed = json::FormatTime(*is.closedAt);
    if (is.compactedAt) compacted = json::FormatTime(*is.compactedAt);
    (*upsert)
        ->Bind(1, std::string_view(is.id))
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
    VORLO_TRY_VOID((*upsert)->Run());
    // What the issue had is removed first, so that it ends with the record's labels, dependencies
    // and comments and not a union of both. Deleting the old comments also frees their numbers, so
    // reading an export back can keep them.
    if (found) {
      for (auto* c : {&clearLabels, &clearDeps, &clearComments}) {
        VORLO_TRY_VOID((**c)->Bind(1, std::string_view(is.id)).Run());
      }
    }
    for (const auto& l : is.labels) {
      VORLO_TRY_VOID(
          (*insLabel)->Bind(1, std::string_view(is.id)).Bind(2, std::string_view(l)).Run());
    }
    // A replaced issue gets its differences, dated at the record's updated_at; a new one gets its
    // arrival, dated at its creation.
    if (recordHistory_) {
      VORLO_TRY_VOID(before ? recordReplaced(*before, is, updated) : recordArrived(is, created));
    }
    for (const auto& c : is.comments) {
      std::string when = json::FormatTime(c.createdAt);
      // Stays 0 both for a comment without a usable number and for one whose number is taken, so
      // both reach the plain insert below, where the database picks the number.
      int64_t changed = 0;
      if (c.id > 0) {
        VORLO_TRY_VOID((*insCommentId)
                           ->Bind(1, c.id)
                           .Bind(2, std::string_view(is.id))
                           .Bind(3, std::string_view(c.author))
                           .Bind(4, std::string_view(c.text))
                           .Bind(5, std::string_view(when))
                           .Run());
        // Has to be read straight after the insert, before another statement changes the count.
        changed = db_->Changes();
      }
      if (changed == 0) {
        // Its ID belongs to another issue's comment here: keep the text, not the number.
        VORLO_TRY_VOID((*insComment)
                           ->Bind(1, std::string_view(is.id))
                           .Bind(2, std::string_view(c.author))
                           .Bind(3, std::string_view(c.text))
                           .Bind(4, std::string_view(when))
                           .Run());
      }
    }
    // With the prefix "ab", "ab-41" gives n = 41 and raises nextNumber to 42. "ab-41x" stops
    // before the end, "ab-" has no digits and a number too large for int64_t sets ec, so these are
    // passed over.
    if (is.id.starts_with(ownPrefix)) {
      std::string_view num = std::string_view(is.id).substr(ownPrefix.size());
      int64_t n = 0;
      auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
      if (ec == std::errc() && ptr == num.data() + num.size() && n >= nextNumber) {
        nextNumber = n + 1;
      }
    }
    return {};
  };
  for (size_t k = 0; k < issues.size(); ++k) {
    if (auto r = write(issues[k]); !r) return at(k, r.error());
    // For 12000 records the calls are 5000, 10000 and, after the commit, 12000. The earlier ones
    // count records whose dependencies are not in yet and which may still be undone.
    if (progress && (k + 1) % 5000 == 0) progress(k + 1);
  }
  // Dependencies go in after every issue of the batch exists.
  for (size_t k = 0; k < issues.size(); ++k) {
    for (const auto& d : issues[k].dependencies) {
      std::string when = json::FormatTime(d.createdAt);
      // The old dependencies were cleared while the issues were written, so no later delete can
      // remove a row inserted here.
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
  // The counter only goes up: with nextNumber 42, a stored 30 becomes 42 and a stored 50 stays.
  // The value is kept as text, so it is cast to compare as a number; as text, "9" would come after
  // "42".
  if (nextNumber > 0) {
    auto bump = db_->Prepare(
        "UPDATE settings SET value = CAST(MAX(CAST(value AS INTEGER), ?1) AS TEXT) "
        "WHERE key = 'next_number'");
    if (!bump) return dbFail(bump.error());
    if (auto r = (*bump)->Bind(1, nextNumber).Run(); !r) return dbFail(r.error());
  }
  if (auto r = tx->tx.Commit(); !r) return dbFail(r.error());
  if (progress) progress(issues.size());
  return {};
}

// Reads the state that recordReplaced compares with, and returns nullopt for an id not stored.
// Dependencies and comments are filled in only as far as that comparison needs, so the result is
// not a full issue to write back or show.
Result<std::optional<Issue>> Store::storedForHistory(std::string_view id) {
  std::optional<Issue> is;
  {
    VORLO_TRY(auto st, db_->Prepare(fmt::format("SELECT {} FROM issues i WHERE i.id = ?1",
                                                detail::kIssueColumns)));
    VORLO_TRY(bool row, st->Bind(1, id).Step());
    if (!row) return is;
    is = detail::readIssue(*st);
  }
  {
    VORLO_TRY(auto st, db_->Prepare("SELECT label FROM labels WHERE issue_id = ?1"));
    st->Bind(1, id);
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      is->labels.push_back(st->String(0));
    }
  }
  {
    VORLO_TRY(auto st, db_->Prepare("SELECT depends_on_id, type FROM dependencies "
                                    "WHERE issue_id = ?1"));
    st->Bind(1, id);
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      types::Dependency d;
      d.dependsOnId = st->String(0);
      d.type = st->String(1);
      is->dependencies.push_back(std::move(d));
    }
  }
  {
    VORLO_TRY(auto st, db_->Prepare("SELECT author, text FROM comments WHERE issue_id = ?1"));
    st->Bind(1, id);
    for (;;) {
      VORLO_TRY(bool row, st->Step());
      if (!row) break;
      types::Comment c;
      c.author = st->String(0);
      c.text = st->String(1);
      is->comments.push_back(std::move(c));
    }
  }
  return is;
}

// History starts where the record's data starts: when it was created, and
// when it was closed.
Result<void> Store::recordArrived(const Issue& is, std::string_view created) {
  // The title serves as the new value. The actor is left out, so record takes the store's own.
  VORLO_TRY_VOID(record(is.id, "imported", "", is.title, created, is.createdAt.UnixMillis()));
  // An issue that arrives closed gets a second row, from open to closed, dated at its closing; any
  // other status adds none.
  if (!is.closedAt) return {};
  return record(is.id, "status", types::Status::kOpen, types::Status::kClosed,
                json::FormatTime(*is.closedAt), is.closedAt->UnixMillis());
}

namespace {

// A comment is known by its author and text (imported comments may carry
// another database's numbers).
struct CommentKey {
  // Views into the issue that holds the comment, so a set of keys must not outlive that issue.
  std::string_view author, text;
  bool operator==(const CommentKey&) const = default;
};
struct CommentKeyHash {
  size_t operator()(const CommentKey& k) const {
    // Mixing in the shifted author hash makes the order count and keeps equal halves from
    // cancelling out: with a plain XOR, every comment whose author and text are the same would
    // hash to 0.
    size_t h = std::hash<std::string_view>{}(k.author);
    return h ^
           (std::hash<std::string_view>{}(k.text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

}  // namespace

// What the record changes in the issue it replaces, at the record's
// updated_at. Sets, not scans: a record may carry tens of thousands of
// labels and comments, and the write lock is held meanwhile.
Result<void> Store::recordReplaced(const Issue& before, const Issue& after,
                                   std::string_view updated) {
  int64_t ms = after.updatedAt.UnixMillis();
  VORLO_TRY_VOID(recordChanges(before, after, updated, ms));
  // The sets are only for lookup; the loops run over the original vectors, which keeps the order
  // of the history rows that of the labels.
  const std::unordered_set<std::string_view> hadLabels(before.labels.begin(), before.labels.end());
  const std::unordered_set<std::string_view> hasLabels(after.labels.begin(), after.labels.end());
  for (const auto& l : before.labels) {
    // A removal has the label as old value and an empty new one; an addition is the reverse.
    if (!hasLabels.contains(l)) VORLO_TRY_VOID(record(after.id, "labels", l, "", updated, ms));
  }
  for (const auto& l : after.labels) {
    if (!hadLabels.contains(l)) VORLO_TRY_VOID(record(after.id, "labels", "", l, updated, ms));
  }
  auto typesOf = [](const std::vector<types::Dependency>& deps) {
    std::unordered_map<std::string_view, std::string_view> out;
    out.reserve(deps.size());
    // The first of two on the same issue wins, as a scan would find it.
    for (const auto& d : deps) out.emplace(d.dependsOnId, d.type);
    return out;
  };
  const auto hadDeps = typesOf(before.dependencies);
  const auto hasDeps = typesOf(after.dependencies);
  for (const auto& d : before.dependencies) {
    // A target present on both sides is left to the next loop, which writes a changed type as one
    // row and not as a removal plus an addition.
    if (hasDeps.contains(d.dependsOnId)) continue;
    VORLO_TRY_VOID(record(after.id, "dependencies", detail::DependencyValue(d.type, d.dependsOnId),
                          "", updated, ms));
  }
  for (const auto& d : after.dependencies) {
    auto was = hadDeps.find(d.dependsOnId);
    // An unchanged pair is skipped. If the type to X went from a to b, the row says "a X" became
    // "b X"; for a new target the old value is empty.
    if (was != hadDeps.end() && was->second == d.type) continue;
    VORLO_TRY_VOID(record(
        after.id, "dependencies",
        was != hadDeps.end() ? detail::DependencyValue(was->second, d.dependsOnId) : std::string(),
        detail::DependencyValue(d.type, d.dependsOnId), updated, ms));
  }
  // Only comments that are new by author and text are recorded, each at its own creation time and
  // under its own author. A comment the record no longer carries leaves no row.
  std::unordered_set<CommentKey, CommentKeyHash> hadComments;
  hadComments.reserve(before.comments.size());
  for (const auto& c : before.comments) hadComments.insert({c.author, c.text});
  for (const auto& c : after.comments) {
    if (!hadComments.contains({c.author, c.text})) {
      VORLO_TRY_VOID(record(after.id, "comment", "", c.text, json::FormatTime(c.createdAt),
                            c.createdAt.UnixMillis(), c.author));
    }
  }
  return {};
}

// The result reads the other way round from ImportIssues: nullopt means success. SIZE_MAX as the
// index marks a failure that belongs to no single record, so callers must test for it before using
// it as a position.
std::optional<Store::IndexedImportFailure> Store::Import(
    std::vector<Issue>& issues, const std::function<void(size_t)>& progress) {
  auto r = ImportIssues(issues, progress);
  if (r) return std::nullopt;
  return IndexedImportFailure{r.error().index.value_or(SIZE_MAX), std::move(r.error().error)};
}

}  // namespace vorlo::storage::sqlite
