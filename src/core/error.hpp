// Error values. Nothing is thrown across module boundaries: operations that
// can fail return Result<T>, which holds either the value or an Error.
//
// An Error carries the full message a user would read, the root cause as
// a std::error_code (empty when the failure has no system cause) and its
// kind, so that callers decide on the kind and never on the text. Each layer
// that passes an error on prefixes its own words:
//
//   return std::unexpected(err.wrap("failed to read response"));
//   // -> "failed to read response: <inner message>", same code and kind,
//   //    inner kept
//
// Inner messages start lower case; messages at the user's boundary start
// with a capital.
#pragma once

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorlo {

enum class ErrorKind {
  Unknown,          // nothing more specific is known
  NotFound,         // the thing named does not exist
  InvalidArgument,  // the caller's input breaks a rule
  IO,               // the file system, the database file or a socket failed
  Remote,           // the other side of a connection reported a failure
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}
  Error(ErrorKind kind, std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code), kind_(kind) {}

  // An error for a failed system call: "<what>: <strerror(errnum)>", of
  // kind NotFound for a missing path and IO otherwise.
  static Error FromErrno(std::string_view what, int errnum) {
    std::error_code code(errnum, std::generic_category());
    ErrorKind kind = errnum == ENOENT ? ErrorKind::NotFound : ErrorKind::IO;
    return Error(kind, std::string(what) + ": " + code.message(), code);
  }

  const std::string& message() const { return message_; }
  // The root cause, kept through every wrap.
  std::error_code code() const { return code_; }
  // Kept through every wrap.
  ErrorKind kind() const { return kind_; }
  // The error this one wraps, or nullptr for a root error.
  const Error* cause() const { return cause_.get(); }

  // "<words>: <message>", keeping this error as the cause.
  Error wrap(std::string_view words) const {
    Error outer(kind_, std::string(words) + ": " + message_, code_);
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
  }

 private:
  std::string message_;
  std::error_code code_;
  ErrorKind kind_ = ErrorKind::Unknown;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> Fail(std::string message, std::error_code code = {}) {
  return std::unexpected(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(ErrorKind kind, std::string message, std::error_code code = {}) {
  return std::unexpected(Error(kind, std::move(message), code));
}
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

}  // namespace vorlo

// Early return of a failed Result from a function that returns a Result:
//
//   VORLO_TRY(auto rows, db.Prepare(sql));  // declares `rows` from the value
//   VORLO_TRY_VOID(tx.Commit());
//
// VORLO_TRY expands to several statements, so it cannot be the body of an
// unbraced `if`; VORLO_TRY_VOID is one statement.
#define VORLO_TRY(var, expr) VORLO_TRY_IMPL_(VORLO_TRY_CAT_(vorloTry, __COUNTER__), var, expr)
#define VORLO_TRY_VOID(expr)                                   \
  do {                                                         \
    if (auto vorloTryResult = (expr); !vorloTryResult) {       \
      return ::vorlo::Fail(std::move(vorloTryResult).error()); \
    }                                                          \
  } while (false)

#define VORLO_TRY_CAT2_(a, b) a##b
#define VORLO_TRY_CAT_(a, b) VORLO_TRY_CAT2_(a, b)
#define VORLO_TRY_IMPL_(tmp, var, expr)                   \
  auto tmp = (expr);                                      \
  if (!tmp) return ::vorlo::Fail(std::move(tmp).error()); \
  var = std::move(*tmp)
