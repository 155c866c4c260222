// The tracker's records as they travel from the daemon through the
// dashboard's API to the page. The JSON shape is fixed: keys in the order
// of the fields below, omitted only where a field's comment says so; keys
// the daemon sends beyond these are dropped on decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/time.hpp"

namespace vorlo::types {

struct Status {
  std::string value;
  static constexpr std::string_view kOpen = "open";
  static constexpr std::string_view kInProgress = "in_progress";
  static constexpr std::string_view kBlocked = "blocked";
  static constexpr std::string_view kClosed = "closed";
  // One of open, in_progress, blocked, closed.
  bool IsValid() const;
  friend bool operator==(const Status&, const Status&) = default;
};

struct IssueType {
  std::string value;
  // One of bug, feature, task, epic, chore.
  bool IsValid() const;
  friend bool operator==(const IssueType&, const IssueType&) = default;
};

struct Dependency {  // every key always written
  std::string issueId;      // "issue_id"
  std::string dependsOnId;  // "depends_on_id"
  std::string type;         // "type": "blocks", "parent-child", ...
  json::Time createdAt;     // "created_at"
  std::string createdBy;    // "created_by"
  friend bool operator==(const Dependency&, const Dependency&) = default;
};

struct Comment {  // every key always written
  int64_t id = 0;         // "id"
  std::string issueId;    // "issue_id"
  std::string author;     // "author"
  std::string text;       // "text"
  json::Time createdAt;   // "created_at"
  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Issue {
  std::string id;                                // "id"
  std::string contentHash;                       // "content_hash", omitted when empty
  std::string title;                             // "title"
  std::string description;                       // "description", always
  std::string design;                            // "design", omitted when empty
  std::string acceptanceCriteria;                // "acceptance_criteria", omitted when empty
  std::string notes;                             // "notes", omitted when empty
  Status status;                                 // "status"
  int64_t priority = 0;                          // "priority", 0 is written
  IssueType issueType;                           // "issue_type"
  std::string assignee;                          // "assignee", omitted when empty
  std::optional<int64_t> estimatedMinutes;       // "estimated_minutes", omitted when absent
  json::Time createdAt;                          // "created_at"
  json::Time updatedAt;                          // "updated_at"
  std::optional<json::Time> closedAt;            // "closed_at", omitted when absent
  std::optional<std::string> externalRef;        // "external_ref", omitted when absent
  int64_t compactionLevel = 0;                   // "compaction_level", omitted when 0
  std::optional<json::Time> compactedAt;         // "compacted_at", omitted when absent
  std::optional<std::string> compactedAtCommit;  // "compacted_at_commit", omitted when absent
  int64_t originalSize = 0;                      // "original_size", omitted when 0
  std::string sourceRepo;                        // "source_repo", omitted when empty
  std::vector<std::string> labels;               // "labels", omitted when empty
  std::vector<Dependency> dependencies;          // "dependencies", omitted when empty
  std::vector<Comment> comments;                 // "comments", omitted when empty
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct Statistics {  // every key always written
  int64_t totalIssues = 0;               // "total_issues"
  int64_t openIssues = 0;                // "open_issues"
  int64_t inProgressIssues = 0;          // "in_progress_issues"
  int64_t closedIssues = 0;              // "closed_issues"
  int64_t blockedIssues = 0;             // "blocked_issues"
  int64_t readyIssues = 0;               // "ready_issues"
  int64_t epicsEligibleForClosure = 0;   // "epics_eligible_for_closure"
  double averageLeadTimeHours = 0;       // "average_lead_time_hours"
  friend bool operator==(const Statistics&, const Statistics&) = default;
};

}  // namespace vorlo::types
