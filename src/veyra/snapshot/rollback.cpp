/*
 * Rebuilds issues as they stood at a past moment by taking their present state and undoing history
 * rows, newest first; it also counts statistics and picks ready work from a list of issues.
 * StateAt drives the rebuilding: it indexes the rows, reverts later ones on copies of the issues,
 * then derives the update and closing times from the rows that remain. Rows must come oldest
 * first, since the searches by time and their early stops rely on it. The counting half needs no
 * history and works on whatever list it is given.
 */
#include "veyra/snapshot/rollback.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vorlo::veyra::snapshot {
namespace {

using types::Issue;
using Row = rpc::HistoryEntry;

bool isBirth(std::string_view field) { return field == "created" || field == "imported"; }

// The whole text has to be a number: "30" gives 30, while "30m", an empty text and a value too
// large for 64 bits give nullopt.
std::optional<int64_t> number(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Sets a field history follows; false for a field it does not.
bool setField(Issue& issue, std::string_view field, const std::string& value) {
  if (field == "title") {
    issue.title = value;
  } else if (field == "description") {
    issue.description = value;
  } else if (field == "design") {
    issue.design = value;
  } else if (field == "acceptance_criteria") {
    issue.acceptanceCriteria = value;
  } else if (field == "notes") {
    issue.notes = value;
  } else if (field == "status") {
    issue.status.value = value;
  } else if (field == "issue_type") {
    issue.issueType.value = value;
  } else if (field == "assignee") {
    issue.assignee = value;
  } else if (field == "priority") {
    // No priority reads as the page's default, 2.
    issue.priority = value.empty() ? 2 : number(value).value_or(issue.priority);
  } else if (field == "estimated_minutes") {
    // Unreadable text leaves no estimate, unlike priority, which then keeps the value it has.
    issue.estimatedMinutes = value.empty() ? std::nullopt : number(value);
  } else {
    // False sends undo on to labels, dependencies and comments, whose rows name one item rather
    // than the field's whole value.
    return false;
  }
  return true;
}

struct Dep {
  std::string type;
  std::string other;
};

// "<type> <other issue>"; nullopt for "".
std::optional<Dep> parseDependency(std::string_view value) {
  if (value.empty()) return std::nullopt;
  size_t space = value.find(' ');
  // Text without a space is taken as an id with an empty type; "blocks x-7" gives type "blocks"
  // and other "x-7".
  if (space == std::string_view::npos) return Dep{"", std::string(value)};
  return Dep{std::string(value.substr(0, space)), std::string(value.substr(space + 1))};
}

auto dependencyOn(Issue& issue, const std::string& other) {
  return std::ranges::find(issue.dependencies, other, &types::Dependency::dependsOnId);
}

// `ms` runs parallel to the rows, and `byIssue` lists each issue's row positions in ascending
// order. The keys are views into the rows' own ids, so the rows must stay in place while the index
// is used.
struct Index {
  std::vector<int64_t> ms;
  std::unordered_map<std::string_view, std::vector<size_t>> byIssue;
};

Index indexOf(std::span<const Row> rows) {
  Index index;
  index.ms.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    index.ms.push_back(rows[i].changedAt.UnixMillis());
    index.byIssue[rows[i].issueId].push_back(i);
  }
  return index;
}

// The row that added the dependency on `other` that the row at `position`
// took away: the issue's latest adding row before it.
const Row* addingRow(std::span<const Row> rows, const Index& index, size_t position,
                     const std::string& other) {
  const auto& list = index.byIssue.at(rows[position].issueId);
  auto it = std::ranges::find(list, position);
  // Steps back before reading, so the removing row itself is not considered and a match at the
  // first position is still reached.
  while (it != list.begin()) {
    const Row& row = rows[*--it];
    // An empty old value marks a plain addition; a row that changed a dependency's type has both
    // values and is passed over.
    if (row.field != "dependencies" || !row.oldValue.empty()) continue;
    auto added = parseDependency(row.newValue);
    if (added && added->other == other) return &row;
  }
  return nullptr;
}

// Looks from the end for a comment with the row's text and the row's millisecond, and falls back
// on the last one with the same text. With "ok" written at 1000 and at 2000 and a row from 1000,
// the later one is noted as the fallback, then the earlier one matches and is removed.
void removeComment(Issue& issue, const Row& row, int64_t ms) {
  auto& comments = issue.comments;
  std::optional<size_t> at;
  for (size_t k = comments.size(); k-- > 0;) {
    if (comments[k].text != row.newValue) continue;
    if (comments[k].createdAt.UnixMillis() == ms) {
      at = k;
      break;
    }
    if (!at) at = k;
  }
  if (at) comments.erase(comments.begin() + static_cast<ptrdiff_t>(*at));
}

// Which values are filled decides the case: both mean a changed type, so the old type returns;
// only the new one means an addition, so the dependency goes; only the old one means a removal, so
// it is put back unless already there.
void undoDependency(Issue& issue, const Row& row, std::span<const Row> rows, const Index& index,
                    size_t position) {
  auto was = parseDependency(row.oldValue);
  auto now = parseDependency(row.newValue);
  // With neither side filled there is no id to look for, and the next line would read an empty
  // optional.
  if (!was && !now) return;
  const std::string& other = now ? now->other : was->other;
  auto at = dependencyOn(issue, other);
  bool found = at != issue.dependencies.end();
  if (was && now) {
    if (found) at->type = was->type;
  } else if (now) {
    if (found) issue.dependencies.erase(at);
  } else if (!found) {
    types::Dependency dep{issue.id, was->other, was->type, {}, {}};
    if (const Row* added = addingRow(rows, index, position, was->other)) {
      dep.createdAt = added->changedAt;
      dep.createdBy = added->actor;
    }
    issue.dependencies.push_back(std::move(dep));
  }
}

// Takes one row back out of `issue`.
void undo(Issue& issue, std::span<const Row> rows, const Index& index, size_t position) {
  const Row& row = rows[position];
  if (setField(issue, row.field, row.oldValue)) return;
  if (row.field == "labels") {
    // A row may carry an added label, a removed one or both, so each side is undone on its own;
    // the old label is put back only if it is not there already.
    if (!row.newValue.empty()) std::erase(issue.labels, row.newValue);
    if (!row.oldValue.empty() && std::ranges::find(issue.labels, row.oldValue) == issue.labels.end()) {
      issue.labels.push_back(row.oldValue);
    }
  } else if (row.field == "dependencies") {
    undoDependency(issue, row, rows, index, position);
  } else if (row.field == "comment") {
    removeComment(issue, row, index.ms[position]);
  }
}

// The issue's last row at or before `atMs`, or nullptr.
const Row* lastRowBy(std::span<const Row> rows, const Index& index, const std::string& id,
                     int64_t atMs) {
  auto it = index.byIssue.find(id);
  if (it == index.byIssue.end()) return nullptr;
  const Row* last = nullptr;
  for (size_t k : it->second) {
    // Positions run oldest first, so the first later row ends the search.
    if (index.ms[k] > atMs) break;
    last = &rows[k];
  }
  return last;
}

// Its closing time at `atMs`: its last move into "closed" by then.
std::optional<json::Time> closedAtBy(std::span<const Row> rows, const Index& index,
                                     const std::string& id, int64_t atMs) {
  auto it = index.byIssue.find(id);
  if (it == index.byIssue.end()) return std::nullopt;
  // Newest first, so that an issue closed more than once gets the right closing: closed at 100,
  // reopened at 200 and closed again at 300, it yields 300 for a moment of 350 and 100 for a
  // moment of 150.
  for (size_t k = it->second.size(); k-- > 0;) {
    size_t pos = it->second[k];
    if (index.ms[pos] > atMs) continue;
    const Row& row = rows[pos];
    if (row.field == "status" && row.newValue == "closed" && row.oldValue != "closed") {
      return row.changedAt;
    }
  }
  return std::nullopt;
}

// Undoing appends what it puts back, which would leave the order dependent on the changes undone.
// Sorting gives one order, and the stable sort keeps dependencies on the same issue in their
// existing sequence.
void settle(Issue& issue) {
  std::ranges::sort(issue.labels);
  std::ranges::stable_sort(issue.dependencies, {}, &types::Dependency::dependsOnId);
}

// Reads blockers and children from one list.
class Relations {
 public:
  // Keeps pointers and views into the list, which must therefore outlive this object unchanged. If
  // an id occurs twice, the first issue counts.
  explicit Relations(std::span<const Issue> issues) {
    for (const auto& issue : issues) byId_.emplace(issue.id, &issue);
  }
  bool IsBlocked(const Issue& issue) const {
    const auto& status = issue.status.value;
    if (status == "blocked") return true;
    if (status != "open" && status != "in_progress") return false;
    return std::ranges::any_of(issue.dependencies, [&](const types::Dependency& dep) {
      if (dep.type != "blocks") return false;
      auto it = byId_.find(dep.dependsOnId);
      // A blocker that is not in the list holds nothing up.
      return it != byId_.end() && it->second->status.value != "closed";
    });
  }
  bool IsReady(const Issue& issue) const { return issue.status.value == "open" && !IsBlocked(issue); }

 private:
  std::unordered_map<std::string_view, const Issue*> byId_;
};

}  // namespace

std::vector<Issue> StateAt(std::span<const Issue> issues, std::span<const Row> rows, int64_t atMs) {
  Index index = indexOf(rows);
  // Position of the first row later than the moment; a row at exactly `atMs` stays in effect. With
  // times 10, 20, 20, 30 and a moment of 20 this is 3, so only the row at 30 is undone.
  size_t start = static_cast<size_t>(std::ranges::upper_bound(index.ms, atMs) - index.ms.begin());
  std::unordered_map<std::string_view, const Issue*> byId;
  for (const auto& issue : issues) byId.emplace(issue.id, &issue);
  std::unordered_map<std::string_view, Issue> copies;
  std::unordered_set<std::string_view> unborn, statusMoved;
  // Newest first, because an old value is the state just before its row: open to in_progress, then
  // in_progress to closed, must be undone to in_progress and then to open.
  for (size_t i = rows.size(); i-- > start;) {
    const Row& row = rows[i];
    std::string_view id = row.issueId;
    if (unborn.contains(id)) continue;
    if (isBirth(row.field)) {
      unborn.insert(id);
      continue;
    }
    auto copy = copies.find(id);
    if (copy == copies.end()) {
      auto source = byId.find(id);
      // An issue missing from the present list has no state to start from, so it stays absent from
      // the result.
      if (source == byId.end()) continue;
      copy = copies.emplace(id, *source->second).first;
    }
    if (row.field == "status") statusMoved.insert(id);
    undo(copy->second, rows, index, i);
  }

  std::vector<Issue> out;
  out.reserve(issues.size());
  for (const auto& issue : issues) {
    // The creation time catches issues whose history has no birth row.
    if (unborn.contains(issue.id) || issue.createdAt.UnixMillis() > atMs) continue;
    auto copy = copies.find(issue.id);
    // Nothing undone and nothing updated since, so the issue passes through as it is, without
    // settling its order.
    if (copy == copies.end() && issue.updatedAt.UnixMillis() <= atMs) {
      out.push_back(issue);
      continue;
    }
    Issue then = copy == copies.end() ? issue : std::move(copy->second);
    const Row* last = lastRowBy(rows, index, issue.id, atMs);
    then.updatedAt = last != nullptr ? last->changedAt : issue.createdAt;
    // Undoing a status does not touch closedAt. It is dropped for an issue not closed at the
    // moment and looked up again where a status row was undone, ending empty if no closing row is
    // found; otherwise the present value still holds.
    if (then.status.value != "closed") {
      then.closedAt.reset();
    } else if (statusMoved.contains(issue.id)) {
      then.closedAt = closedAtBy(rows, index, issue.id, atMs);
    }
    settle(then);
    out.push_back(std::move(then));
  }
  return out;
}

types::Statistics CountStatistics(std::span<const Issue> issues) {
  Relations relations(issues);
  types::Statistics s;
  s.totalIssues = static_cast<int64_t>(issues.size());
  double leadMs = 0;
  int64_t leads = 0;
  // Maps a parent's id to whether all its children seen so far are closed. No entry means no
  // children, and such an epic is not counted as eligible.
  std::unordered_map<std::string_view, bool> epicChildrenClosed;
  for (const auto& issue : issues) {
    const auto& status = issue.status.value;
    s.openIssues += status == "open";
    s.inProgressIssues += status == "in_progress";
    s.closedIssues += status == "closed";
    s.blockedIssues += relations.IsBlocked(issue);
    s.readyIssues += relations.IsReady(issue);
    // Closed issues without a closing time are left out of the average altogether.
    if (status == "closed" && issue.closedAt) {
      leadMs += static_cast<double>(issue.closedAt->UnixMillis() - issue.createdAt.UnixMillis());
      ++leads;
    }
    for (const auto& dep : issue.dependencies) {
      if (dep.type != "parent-child") continue;
      auto [it, fresh] = epicChildrenClosed.try_emplace(dep.dependsOnId, true);
      it->second = it->second && status == "closed";
    }
  }
  // A second pass, since an epic may stand before its children in the list.
  for (const auto& issue : issues) {
    auto it = epicChildrenClosed.find(issue.id);
    s.epicsEligibleForClosure += issue.issueType.value == "epic" &&
                                 issue.status.value != "closed" &&
                                 it != epicChildrenClosed.end() && it->second;
  }
  // Turns milliseconds into hours: leads of 2 and 4 hours sum to 21,600,000 ms, average 10,800,000
  // and give 3. Without any leads the result is 0 instead of a division by zero.
  s.averageLeadTimeHours = leads == 0 ? 0 : leadMs / static_cast<double>(leads) / 3'600'000.0;
  return s;
}

// The pointers lead into `issues` and hold only while that list is alive and unchanged.
std::vector<const Issue*> ReadyWork(std::span<const Issue> issues) {
  Relations relations(issues);
  std::vector<const Issue*> ready;
  for (const auto& issue : issues) {
    if (relations.IsReady(issue)) ready.push_back(&issue);
  }
  return ready;
}

}  // namespace vorlo::veyra::snapshot
