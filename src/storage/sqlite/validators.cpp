#include "storage/sqlite/validators.hpp"

#include <fmt/format.h>

#include "types/issue.hpp"

namespace vorlo::storage::sqlite {
namespace {

// Each rule looks only at values of the kind it is about.
Result<void> validatePriority(const FieldValue& v) {
  if (const auto* p = std::get_if<int64_t>(&v); p != nullptr && (*p < 0 || *p > 4)) {
    return Fail(ErrorKind::InvalidArgument,
                fmt::format("priority must be between 0 and 4 (got {})", *p));
  }
  return {};
}

Result<void> validateStatus(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v); s != nullptr && !types::Status{*s}.IsValid()) {
    return Fail(ErrorKind::InvalidArgument, "invalid status: " + *s);
  }
  return {};
}

Result<void> validateIssueType(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v);
      s != nullptr && !types::IssueType{*s}.IsValid()) {
    return Fail(ErrorKind::InvalidArgument, "invalid issue type: " + *s);
  }
  return {};
}

Result<void> validateTitle(const FieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v);
      s != nullptr && (s->empty() || s->size() > 500)) {
    return Fail(ErrorKind::InvalidArgument, "title must be 1-500 characters");
  }
  return {};
}

Result<void> validateEstimatedMinutes(const FieldValue& v) {
  if (const auto* p = std::get_if<int64_t>(&v); p != nullptr && *p < 0) {
    return Fail(ErrorKind::InvalidArgument, "estimated_minutes cannot be negative");
  }
  return {};
}

}  // namespace

const std::map<std::string, FieldValidator, std::less<>>& fieldValidators() {
  static const std::map<std::string, FieldValidator, std::less<>> validators = {
      {"priority", validatePriority},
      {"status", validateStatus},
      {"issue_type", validateIssueType},
      {"title", validateTitle},
      {"estimated_minutes", validateEstimatedMinutes},
  };
  return validators;
}

Result<void> ValidateField(std::string_view field, const FieldValue& value) {
  const auto& validators = fieldValidators();
  if (auto it = validators.find(field); it != validators.end()) return it->second(value);
  return {};
}

}  // namespace vorlo::storage::sqlite
