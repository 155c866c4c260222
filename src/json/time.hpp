// Instants as the system writes and reads them: RFC 3339 text that keeps the
// zone offset it was read with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::json {

struct Time {
  // Unix seconds of 0001-01-01T00:00:00Z, the zero instant.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  int64_t unixSeconds = kZeroUnixSeconds;  // the instant, in UTC
  int32_t nanos = 0;                       // 0..999'999'999
  int32_t offsetSeconds = 0;               // zone offset it is shown in; 0 is "Z"

  bool IsZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }
  // Milliseconds since the Unix epoch, rounded down.
  int64_t UnixMillis() const;

  static Time FromUnixMillis(int64_t millis);  // in UTC
  static Time Now();                           // in UTC

  friend bool operator==(const Time&, const Time&) = default;
};

// Parses RFC 3339 text with or without a fraction of a second ("Z" or a
// +hh:mm / -hh:mm offset).
Result<Time> ParseTime(std::string_view text);

// True when ParseTime accepts `text` and AppendTime writes it back unchanged,
// so that it can be copied as it stands.
bool IsCanonicalTime(std::string_view text);

// Appends RFC 3339 text: the fraction only when not zero, trailing zeros
// dropped; "Z" for offset 0, else the signed hours and minutes.
void AppendTime(std::string& out, const Time& t);
std::string FormatTime(const Time& t);

}  // namespace vorlo::json
