// The JSON shape of the records in issue.hpp: keys in the order given here,
// each written always or left out when empty (see json/record.hpp). These
// tables drive the decoders, the encoders and the transcoder alike; a new
// member needs its row here and nothing else.
#pragma once

#include <string_view>
#include <type_traits>

#include "json/record.hpp"
#include "types/issue.hpp"

namespace vorlo::types {

// Shorthands for the tables below.
using json::Field;
// Given as the third part of a row. An empty string, a zero number, an unset optional or an empty
// list then leaves its key out; rows without it write the key regardless.
inline constexpr auto omitEmpty = json::Omit::IfEmpty;

// clang-format off
constexpr auto RecordOf(std::type_identity<Dependency>) {
  // Also the shape of the elements in an issue's dependencies list. The first row must be one that
  // is always written, because the transcoder opens the object together with that key.
  return json::Record(
      "Dependency",
      Field{"issue_id",      &Dependency::issueId},
      Field{"depends_on_id", &Dependency::dependsOnId},
      Field{"type",          &Dependency::type},
      Field{"created_at",    &Dependency::createdAt},
      Field{"created_by",    &Dependency::createdBy});
}

// No row omits anything, so an empty author or an id of 0 still appears.
constexpr auto RecordOf(std::type_identity<Comment>) {
  return json::Record(
      "Comment",
      Field{"id",         &Comment::id},
      Field{"issue_id",   &Comment::issueId},
      Field{"author",     &Comment::author},
      Field{"text",       &Comment::text},
      Field{"created_at", &Comment::createdAt});
}

// The transcoder marks the fields it has seen in 32 bits, which these 24 rows fit, and takes keys
// of up to 23 bytes. It does not compile if an optional or a list lacks omitEmpty. priority is
// written even at 0, which is a valid priority, while a compaction_level of 0 is left out.
// estimated_minutes is optional, so a set 0 is written and only an unset one is left out.
constexpr auto RecordOf(std::type_identity<Issue>) {
  return json::Record(
      "Issue",
      Field{"id",                  &Issue::id},
      Field{"content_hash",        &Issue::contentHash,        omitEmpty},
      Field{"title",               &Issue::title},
      Field{"description",         &Issue::description},
      Field{"design",              &Issue::design,             omitEmpty},
      Field{"acceptance_criteria", &Issue::acceptanceCriteria, omitEmpty},
      Field{"notes",               &Issue::notes,              omitEmpty},
      Field{"status",              &Issue::status},
      Field{"priority",            &Issue::priority},
      Field{"issue_type",          &Issue::issueType},
      Field{"assignee",            &Issue::assignee,           omitEmpty},
      Field{"estimated_minutes",   &Issue::estimatedMinutes,   omitEmpty},
      Field{"created_at",          &Issue::createdAt},
      Field{"updated_at",          &Issue::updatedAt},
      Field{"closed_at",           &Issue::closedAt,           omitEmpty},
      Field{"external_ref",        &Issue::externalRef,        omitEmpty},
      Field{"compaction_level",    &Issue::compactionLevel,    omitEmpty},
      Field{"compacted_at",        &Issue::compactedAt,        omitEmpty},
      Field{"compacted_at_commit", &Issue::compactedAtCommit,  omitEmpty},
      Field{"original_size",       &Issue::originalSize,       omitEmpty},
      Field{"source_repo",         &Issue::sourceRepo,         omitEmpty},
      Field{"labels",              &Issue::labels,             omitEmpty},
      Field{"dependencies",        &Issue::dependencies,       omitEmpty},
      Field{"comments",            &Issue::comments,           omitEmpty});
}

// Serves the plain decoder and encoder. The transcoder's tables could not take it as it stands:
// epics_eligible_for_closure has 26 bytes, and a double has no Shape there.
constexpr auto RecordOf(std::type_identity<Statistics>) {
  return json::Record(
      "Statistics",
      Field{"total_issues",               &Statistics::totalIssues},
      Field{"open_issues",                &Statistics::openIssues},
      Field{"in_progress_issues",         &Statistics::inProgressIssues},
      Field{"closed_issues",              &Statistics::closedIssues},
      Field{"blocked_issues",             &Statistics::blockedIssues},
      Field{"ready_issues",               &Statistics::readyIssues},
      Field{"epics_eligible_for_closure", &Statistics::epicsEligibleForClosure},
      Field{"average_lead_time_hours",    &Statistics::averageLeadTimeHours});
}
// clang-format on

// Status and IssueType travel as plain text.
inline Result<void> Read(json::Value v, Status& out, std::string_view key) {
  // The text is taken without asking IsValid(), so a status outside the known four survives
  // decoding and encoding.
  return json::Read(v, out.value, key);
}
inline Result<void> Read(json::Value v, IssueType& out, std::string_view key) {
  return json::Read(v, out.value, key);
}
// A bare string, not an object with a value key. The transcoder's Shape entries for Status and
// IssueType rely on the same form, so the two must change together.
inline void Write(json::Writer& w, const Status& s) { w.String(s.value); }
inline void Write(json::Writer& w, const IssueType& t) { w.String(t.value); }

}  // namespace vorlo::types
