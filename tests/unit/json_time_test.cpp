/*
 * Checks that time text and the Time value convert both ways without loss. ParseTime splits text
 * into seconds since 1970, nanoseconds and a zone offset; FormatTime writes these back in one
 * canonical spelling, and IsCanonicalTime tells whether a text already has it. The millisecond
 * conversions and the current time are checked against the same functions.
 */
#include "json/time.hpp"

#include <gtest/gtest.h>

namespace vorlo::json {
namespace {

TEST(JsonTime, ZeroInstant) {
  // A default Time is the start of year 1 and not 1970, so a real time at the epoch is never taken
  // for an unset one.
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(FormatTime(zero), "0001-01-01T00:00:00Z");
  auto parsed = ParseTime("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, zero);
}

TEST(JsonTime, ParseAndFormat) {
  struct Case {
    const char* in;
    int64_t unixSeconds;
    int32_t nanos;
    int32_t offset;
    const char* out;  // the text written back
  };
  // Seconds are those of the instant in UTC: 12:30+02:00 and 10:30Z both give 1736937000, and only
  // the offset, 7200 or 0, differs. Nanoseconds always count forward, so a millisecond before 1970
  // is -1 second plus 999,000,000. On output trailing zeros go, a zero offset becomes Z, and
  // digits past the ninth are cut and not rounded.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0, 0, "1970-01-01T00:00:00Z"},
      {"2024-02-29T23:59:59Z", 1709251199, 0, 0, "2024-02-29T23:59:59Z"},
      {"2025-01-15T10:30:00.5Z", 1736937000, 500'000'000, 0, "2025-01-15T10:30:00.5Z"},
      {"2025-01-15T10:30:00.123456789Z", 1736937000, 123456789, 0,
       "2025-01-15T10:30:00.123456789Z"},
      {"2025-01-15T10:30:00.120000000Z", 1736937000, 120'000'000, 0, "2025-01-15T10:30:00.12Z"},
      {"2025-01-15T10:30:00.000000000Z", 1736937000, 0, 0, "2025-01-15T10:30:00Z"},
      {"2025-01-15T10:30:00.000001z", 1736937000, 1000, 0, "2025-01-15T10:30:00.000001Z"},
      {"2025-01-15T12:30:00+02:00", 1736937000, 0, 7200, "2025-01-15T12:30:00+02:00"},
      {"2025-01-15T05:00:00.25-05:30", 1736937000, 250'000'000, -19800,
       "2025-01-15T05:00:00.25-05:30"},
      {"2025-01-15T10:30:00+00:00", 1736937000, 0, 0, "2025-01-15T10:30:00Z"},
      {"1969-12-31T23:59:59.999Z", -1, 999'000'000, 0, "1969-12-31T23:59:59.999Z"},
      {"0001-01-01T01:00:00+01:00", Time::kZeroUnixSeconds, 0, 3600, "0001-01-01T01:00:00+01:00"},
      {"9999-12-31T23:59:59Z", 253402300799, 0, 0, "9999-12-31T23:59:59Z"},
      {"2025-01-15t10:30:00Z", 1736937000, 0, 0, "2025-01-15T10:30:00Z"},
      {"2025-01-15T10:30:00-00:00", 1736937000, 0, 0, "2025-01-15T10:30:00Z"},
      {"2025-01-15T10:30:00.1234567891Z", 1736937000, 123456789, 0,
       "2025-01-15T10:30:00.123456789Z"},
      {"0000-03-01T00:00:00.9Z", -62162035200, 900'000'000, 0, "0000-03-01T00:00:00.9Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseTime(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->unixSeconds, c.unixSeconds) << c.in;
    EXPECT_EQ(t->nanos, c.nanos) << c.in;
    EXPECT_EQ(t->offsetSeconds, c.offset) << c.in;
    EXPECT_EQ(FormatTime(*t), c.out) << c.in;
    // Text is canonical exactly when it is written back unchanged.
    EXPECT_EQ(IsCanonicalTime(c.in), std::string_view(c.in) == c.out) << c.in;
  }
}

TEST(JsonTime, RejectsMalformed) {
  // Covers dates that do not exist, such as 29 February 2025, as well as a leap second, an offset
  // without a colon and text after the end.
  const char* cases[] = {
      "",
      "2025-01-15",
      "2025-01-15T10:30:00",
      "2025-01-15 10:30:00Z",
      "2025-1-15T10:30:00Z",
      "2025-13-01T00:00:00Z",
      "2025-02-29T00:00:00Z",
      "2025-04-31T00:00:00Z",
      "2025-01-15T24:00:00Z",
      "2025-01-15T10:60:00Z",
      "2025-01-15T10:30:60Z",
      "2025-01-15T10:30:00.Z",
      "2025-01-15T10:30:00+0200",
      "2025-01-15T10:30:00+24:00",
      "2025-01-15T10:30:00Zjunk",
      "2025-01-15T10:30:00 Z",
      "1736937000",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(ParseTime(c)) << c;
    EXPECT_FALSE(IsCanonicalTime(c)) << c;
  }
}

TEST(JsonTime, UnixMillis) {
  struct Case {
    int64_t millis;
    const char* text;
  };
  // Negative values need the division to round down: -1001 ms is -2 seconds plus 999 ms, hence
  // 23:59:58.999. Rounding toward zero would leave a negative fraction.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},         {1736937000123, "2025-01-15T10:30:00.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},    {-1000, "1969-12-31T23:59:59Z"},
      {-1001, "1969-12-31T23:59:58.999Z"},
  };
  for (const auto& c : cases) {
    const Time t = Time::FromUnixMillis(c.millis);
    EXPECT_EQ(FormatTime(t), c.text);
    EXPECT_EQ(t.UnixMillis(), c.millis);
  }
  // Sub-millisecond parts round down, before and after the epoch.
  EXPECT_EQ(ParseTime("1970-01-01T00:00:00.0019Z")->UnixMillis(), 1);
  // This is 0.1 ms before the epoch, which rounds down to -1; cutting toward zero would give 0.
  EXPECT_EQ(ParseTime("1969-12-31T23:59:59.9999Z")->UnixMillis(), -1);
  // The offset does not change the instant.
  EXPECT_EQ(ParseTime("2025-01-15T12:30:00.123+02:00")->UnixMillis(), 1736937000123);
}

TEST(JsonTime, NowIsUtcAndCurrent) {
  const Time a = Time::Now();
  EXPECT_EQ(a.offsetSeconds, 0);
  EXPECT_GE(a.nanos, 0);
  EXPECT_LT(a.nanos, 1'000'000'000);
  EXPECT_GT(a.unixSeconds, 1'700'000'000);  // after November 2023
  // The round trip must keep every nanosecond the clock delivers, since the comparison is exact.
  auto back = ParseTime(FormatTime(a));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
}

}  // namespace
}  // namespace vorlo::json
