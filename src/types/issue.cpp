/*
 * Tests a status or issue type against its fixed names; case must match and empty text fails.
 */
#include "types/issue.hpp"

namespace vorlo::types {

bool Status::IsValid() const {
  return value == kOpen || value == kInProgress || value == kBlocked || value == kClosed;
}

bool IssueType::IsValid() const {
  return value == "bug" || value == "feature" || value == "task" || value == "epic" ||
         value == "chore";
}

}  // namespace vorlo::types
