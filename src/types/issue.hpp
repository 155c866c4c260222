// The tracker's records as they travel from the daemon through the
// dashboard's API to the page. Their JSON shape (keys, order, omission) is
// the field tables of fields.hpp; keys the daemon sends beyond these are
// dropped on decoding.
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

struct Dependency {
  std::string issueId;
  std::string dependsOnId;
  std::string type;  // "blocks", "parent-child", ...
  json::Time createdAt;
  std::string createdBy;
  friend bool operator==(const Dependency&, const Dependency&) = default;
};

struct Comment {
  int64_t id = 0;
  std::string issueId;
  std::string author;
  std::string text;
  json::Time createdAt;
  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Issue {
  std::string id;
  std::string contentHash;
  std::string title;
  std::string description;
  std::string design;
  std::string acceptanceCriteria;
  std::string notes;
  Status status;
  int64_t priority = 0;
  IssueType issueType;
  std::string assignee;
  std::optional<int64_t> estimatedMinutes;
  json::Time createdAt;
  json::Time updatedAt;
  std::optional<json::Time> closedAt;
  std::optional<std::string> externalRef;
  int64_t compactionLevel = 0;
  std::optional<json::Time> compactedAt;
  std::optional<std::string> compactedAtCommit;
  int64_t originalSize = 0;
  std::string sourceRepo;
  std::vector<std::string> labels;
  std::vector<Dependency> dependencies;
  std::vector<Comment> comments;
  friend bool operator==(const Issue&, const Issue&) = default;
};

struct Statistics {
  int64_t totalIssues = 0;
  int64_t openIssues = 0;
  int64_t inProgressIssues = 0;
  int64_t closedIssues = 0;
  int64_t blockedIssues = 0;
  int64_t readyIssues = 0;
  int64_t epicsEligibleForClosure = 0;
  double averageLeadTimeHours = 0;
  friend bool operator==(const Statistics&, const Statistics&) = default;
};

}  // namespace vorlo::types
