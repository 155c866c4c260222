// Error values. Nothing is thrown across module boundaries: operations that
// can fail return Result<T>, which holds either the value or an Error.
//
// An Error carries the full message a user would read and the root cause as
// a std::error_code (empty when the failure has no system cause). Each layer
// that passes an error on prefixes its own words:
//
//   return std::unexpected(err.wrap("failed to read response"));
//   // -> "failed to read response: <inner message>", same code, inner kept
//
// Inner messages start lower case; messages at the user's boundary start
// with a capital.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorlo {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}

  // An error for a failed system call: "<what>: <strerror(errnum)>".
  static Error FromErrno(std::string_view what, int errnum) {
    std::error_code code(errnum, std::generic_category());
    return Error(std::string(what) + ": " + code.message(), code);
  }

  const std::string& message() const { return message_; }
  // The root cause, kept through every wrap.
  std::error_code code() const { return code_; }
  // The error this one wraps, or nullptr for a root error.
  const Error* cause() const { return cause_.get(); }

  // "<words>: <message>", keeping this error as the cause.
  Error wrap(std::string_view words) const {
    Error outer(std::string(words) + ": " + message_, code_);
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
  }

 private:
  std::string message_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> Fail(std::string message, std::error_code code = {}) {
  return std::unexpected(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace vorlo
