/*
 * Decides whether an issue field, a workspace prefix or an issue ID is acceptable, and words the
 * failure if not. ValidateField finds a rule by name in one table and runs it on a variant, so a
 * caller must store a number as int64_t or text as std::string for the rule to apply. The prefix
 * and ID checks stand outside that table and share validPrefix, which holds the front part of an
 * ID to the same limits as a workspace prefix.
 */
#include "storage/sqlite/validators.hpp"

#include <algorithm>
#include <cctype>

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
  // Wraps the text in a temporary Status so that the list of valid names stays in IsValid() alone.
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

// The cast matters: std::isalnum is undefined for negative values, which a plain char above 127
// can be.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool validPrefix(std::string_view p) {
  // The empty test must come first, since p[0] needs a character.
  if (p.empty() || p.size() > 32 || !isAlnum(p[0])) return false;
  return std::ranges::all_of(p, [](char c) { return isAlnum(c) || c == '_' || c == '-'; });
}

}  // namespace

Result<void> ValidatePrefix(std::string_view prefix) {
  if (!validPrefix(prefix)) {
    return Fail(ErrorKind::InvalidArgument,
                fmt::format("invalid prefix: {} (1-32 letters, digits, '_' or '-', starting with "
                            "a letter or digit)",
                            prefix));
  }
  return {};
}

Result<void> ValidateIssueId(std::string_view id) {
  // The last dash splits the ID because a prefix may contain dashes: my-app-12 gives my-app and
  // 12.
  size_t dash = id.rfind('-');
  bool ok = dash != std::string_view::npos && validPrefix(id.substr(0, dash));
  // Without a dash, dash + 1 would wrap round to 0 and take the whole ID as the number.
  std::string_view n = ok ? id.substr(dash + 1) : std::string_view();
  // 7.1 and a3f pass; .7, 7. and 7..1 do not.
  ok = ok && !n.empty() && n.size() <= 32 && n.front() != '.' && n.back() != '.' &&
       n.find("..") == std::string_view::npos &&
       std::ranges::all_of(n, [](char c) { return isAlnum(c) || c == '.'; });
  if (!ok) {
    // An abusive ID may be any length; the start of it is enough to find it.
    constexpr size_t kShown = 64;
    std::string shown(id.substr(0, kShown));
    if (id.size() > kShown) shown += "...";
    return Fail(ErrorKind::InvalidArgument,
                fmt::format("invalid id: {} (want PREFIX-N, as vx creates)", shown));
  }
  return {};
}

const std::map<std::string, FieldValidator, std::less<>>& fieldValidators() {
  // Built on the first call, so it is ready even for callers that run during static
  // initialization. std::less<> lets find() take a string_view without making a string.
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
