// The tracker's rules for single issue fields, looked up by field name.
// A validator takes one value of any kind; a value of a kind the rule does
// not apply to passes unchecked (the "priority" rule ignores text).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace vorlo::storage::sqlite {

// A field value as handed to a validator.
using FieldValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
using FieldValidator = std::function<Result<void>(const FieldValue&)>;

// "priority", "status", "issue_type", "title", "estimated_minutes". Their
// failures are of kind InvalidArgument.
const std::map<std::string, FieldValidator, std::less<>>& fieldValidators();

// Runs the validator for `field` if there is one; fields without a rule pass.
Result<void> ValidateField(std::string_view field, const FieldValue& value);

// The ID prefix of a workspace: 1-32 letters, digits, '_' or '-', starting
// with a letter or digit.
Result<void> ValidatePrefix(std::string_view prefix);

// The form of the IDs the tracker makes, PREFIX-N, where N may carry
// dotted parts (a child's "p-7.1") and letters (another tracker's "p-a3f"):
// a valid prefix, '-', then 1-32 letters, digits and inner single dots. So
// an ID is always one plain path segment of a URL.
Result<void> ValidateIssueId(std::string_view id);

}  // namespace vorlo::storage::sqlite
