// Private to the store's sources: the issue column list and the readers of
// its rows, and the small helpers every part of the store shares.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "json/time.hpp"
#include "storage/sqlite/db.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/validators.hpp"
#include "types/issue.hpp"

namespace vorlo::storage::sqlite::detail {

// The columns readIssueInto expects, in its order; columns 21 and up are
// free for the query's own use.
inline constexpr std::string_view kIssueColumns =
    "i.id, i.content_hash, i.title, i.description, i.design, i.acceptance_criteria, i.notes, "
    "i.status, i.priority, i.issue_type, i.assignee, i.estimated_minutes, i.created_at, "
    "i.updated_at, i.closed_at, i.external_ref, i.compaction_level, i.compacted_at, "
    "i.compacted_at_commit, i.original_size, i.source_repo";
inline constexpr int kPriorityColumn = 8;
inline constexpr int kFirstExtraColumn = 21;

// The columns readDependency expects, in its order.
inline constexpr std::string_view kDependencyColumns =
    "issue_id, depends_on_id, type, created_at, created_by";

// Stored times were written by this store; text that fails to parse reads
// as the zero time rather than failing a whole listing.
inline json::Time parseStoredTime(std::string_view text) {
  auto t = json::ParseTime(text);
  return t ? *t : json::Time{};
}

// The readers below take a Statement's current row or a CopiedRows row.
template <class Row>
std::optional<json::Time> parseOptTime(const Row& st, int col) {
  if (st.IsNull(col)) return std::nullopt;
  return parseStoredTime(st.Text(col));
}

// Assigns into `is` so that a reused record keeps its string capacity.
template <class Row>
void readIssueInto(const Row& st, types::Issue& is) {
  is.id.assign(st.Text(0));
  is.contentHash.assign(st.Text(1));
  is.title.assign(st.Text(2));
  is.description.assign(st.Text(3));
  is.design.assign(st.Text(4));
  is.acceptanceCriteria.assign(st.Text(5));
  is.notes.assign(st.Text(6));
  is.status.value.assign(st.Text(7));
  is.priority = st.Int(kPriorityColumn);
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

inline types::Issue readIssue(const Statement& st) {
  types::Issue is;
  readIssueInto(st, is);
  return is;
}

template <class Row>
void readDependencyInto(const Row& st, types::Dependency& d) {
  d.issueId.assign(st.Text(0));
  d.dependsOnId.assign(st.Text(1));
  d.type.assign(st.Text(2));
  d.createdAt = parseStoredTime(st.Text(3));
  d.createdBy.assign(st.Text(4));
}

template <class Row>
types::Dependency readDependency(const Row& st) {
  types::Dependency d;
  readDependencyInto(st, d);
  return d;
}

// A JSON array of texts, for passing a list as one parameter to json_each.
std::string jsonArray(const std::vector<std::string>& items);

// Parameter values collected while a statement's text is assembled.
using Param = std::variant<std::string, int64_t>;
void bindAll(Statement& st, const std::vector<Param>& params);

inline Result<void> check(std::string_view field, const FieldValue& v) {
  return ValidateField(field, v);
}

inline bool validDependencyType(std::string_view t) {
  return t == kDepBlocks || t == kDepParentChild || t == kDepRelated;
}

Error notFound(std::string_view id);

}  // namespace vorlo::storage::sqlite::detail

namespace vorlo::storage::sqlite::detail {

// The issue fields history follows on the issue row, and their values as
// history writes them.
inline constexpr std::string_view kTrackedFields[] = {
    "title",    "description", "design",   "acceptance_criteria", "notes", "status",
    "priority", "issue_type",  "assignee", "estimated_minutes"};
inline constexpr size_t kTrackedCount = std::size(kTrackedFields);
std::array<std::string, kTrackedCount> TrackedValues(const types::Issue& issue);

// A dependency as history writes it: "<type> <other issue>".
std::string DependencyValue(std::string_view type, std::string_view other);

}  // namespace vorlo::storage::sqlite::detail

namespace vorlo::storage::sqlite {

struct Store::WriteStart {
  Transaction tx;
  json::Time at;
};

}  // namespace vorlo::storage::sqlite
