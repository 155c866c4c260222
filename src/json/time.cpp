/*
 * Converts between RFC 3339 text, Unix milliseconds, the system clock and Time, which holds
 * seconds since 1970 in UTC, the nanoseconds within that second and the offset to show. Reading
 * splits and checks the text, turns the date into a day count and subtracts the offset; writing
 * adds the offset and reverses the day count. Seconds are rounded down, not toward zero, so nanos
 * counts forward even before 1970.
 */
#include "json/time.hpp"

#include <chrono>

namespace vorlo::json {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the year. 1970-01-01 thus has y = 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years: -1 gives era -1, not
  // 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. For doe 135080 this is (135080 - 92 + 3 - 0) /
  // 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. Day-of-year 306 gives mp = 1532 / 153 = 10, which is January,
  // and d = 306 - 306 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

static_assert(daysFromCivil(1, 1, 1) * 86400 == Time::kZeroUnixSeconds);
static_assert(daysFromCivil(1970, 1, 1) == 0);

constexpr int64_t floorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so -1 / 1000 is 0; the correction makes it -1.
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Two decimal digits at `pos` (the caller checked the length), or -1.
inline int twoDigits(std::string_view s, size_t pos) {
  // Characters below '0' wrap to large unsigned values, so the single test against 9 rejects both
  // sides of the digit range.
  const unsigned a = static_cast<unsigned char>(s[pos]) - '0';
  const unsigned b = static_cast<unsigned char>(s[pos + 1]) - '0';
  return a > 9 || b > 9 ? -1 : static_cast<int>(a * 10 + b);
}

// Writes `v` with at least `width` digits; returns the end.
char* putDigits(char* p, int64_t v, int width) {
  char tmp[24];
  int n = 0;
  // Digits come out lowest first and are reversed below. v must not be negative; 0 still yields
  // width zeros.
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) *p++ = tmp[--n];
  return p;
}

// Holds for 0 to 99 only; a larger v would give a first character that is no digit.
inline char* put2(char* p, int64_t v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

}  // namespace

int64_t Time::UnixMillis() const { return unixSeconds * 1000 + nanos / 1'000'000; }

Time Time::FromUnixMillis(int64_t millis) {
  Time t;
  // For -1 ms this gives second -1 and 999,000,000 ns, and UnixMillis turns it back: -1000 + 999 =
  // -1.
  t.unixSeconds = floorDiv(millis, 1000);
  t.nanos = static_cast<int32_t>((millis - t.unixSeconds * 1000) * 1'000'000);
  t.offsetSeconds = 0;
  return t;
}

Time Time::Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  Time t;
  t.unixSeconds = floorDiv(ns, 1'000'000'000);
  t.nanos = static_cast<int32_t>(ns - t.unixSeconds * 1'000'000'000);
  return t;
}

namespace {

// RFC 3339 text taken apart, as ParseTime reads it.
struct Parts {
  int year;
  unsigned month, day;
  int hour, minute, second;
  int32_t nanos;
  int32_t offset;
  // AppendTime writes the same text back: upper-case T and Z, no zero
  // offset, a fraction of at most nine digits without trailing zeros.
  bool canonical;
};

// kValues false: only whether `s` reads, and `canonical`, are worked out.
template <bool kValues>
bool readParts(std::string_view s, Parts& t) {
  // The shortest form is "YYYY-MM-DDTHH:MM:SSZ".
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return false;
  }
  const int century = twoDigits(s, 0);
  const int yy = twoDigits(s, 2);
  const int month = twoDigits(s, 5);
  const int day = twoDigits(s, 8);
  t.hour = twoDigits(s, 11);
  t.minute = twoDigits(s, 14);
  t.second = twoDigits(s, 17);
  // twoDigits reports bad digits as -1, which the lower bounds catch. Second 60 is refused, so
  // leap seconds do not parse.
  if (century < 0 || yy < 0 || month < 1 || month > 12 || day < 1 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return false;
  }
  t.year = century * 100 + yy;
  t.month = static_cast<unsigned>(month);
  t.day = static_cast<unsigned>(day);
  // Must follow the month check, because daysInMonth indexes by month.
  if (t.day > daysInMonth(t.year, t.month)) return false;
  t.canonical = s[10] == 'T';

  size_t pos = 19;
  t.nanos = 0;
  if (s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    [[maybe_unused]] int scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if constexpr (kValues) {
        // Digits past the ninth are below a nanosecond and dropped.
        t.nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return false;
    t.canonical = t.canonical && pos - start <= 9 && s[pos - 1] != '0';
  }
  // The zone is required, so text that ends after its fraction stops here before s[pos] is read.
  if (pos >= s.size()) return false;
  t.offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    t.canonical = t.canonical && s[pos] == 'Z';
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    // The exact length is checked first, so the two-digit reads stay inside the text and nothing
    // may follow the offset.
    if (pos + 6 != s.size() || s[pos + 3] != ':') return false;
    const int oh = twoDigits(s, pos + 1);
    const int om = twoDigits(s, pos + 4);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return false;
    // -05:30 gives (18000 + 1800) * -1 = -19800.
    t.offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    t.canonical = t.canonical && t.offset != 0;
    pos += 6;
  } else {
    return false;
  }
  return pos == s.size();
}

}  // namespace

Result<Time> ParseTime(std::string_view s) {
  Parts p;
  if (!readParts<true>(s, p))
    return Fail("cannot parse \"" + std::string(s) + "\" as RFC 3339 time");
  Time t;
  // The text shows local time, so the offset is subtracted: 1970-01-01T01:00:00+01:00 is 3600 -
  // 3600 = 0.
  t.unixSeconds = daysFromCivil(p.year, p.month, p.day) * 86400 + p.hour * 3600 + p.minute * 60 +
                  p.second - p.offset;
  t.nanos = p.nanos;
  t.offsetSeconds = p.offset;
  return t;
}

bool IsCanonicalTime(std::string_view s) {
  Parts p;
  return readParts<false>(s, p) && p.canonical;
}

void AppendTime(std::string& out, const Time& t) {
  const int64_t local = t.unixSeconds + t.offsetSeconds;
  // Rounding down keeps secs within 0 to 86399. A local time of -1 is day -1 and second 86399,
  // written 1969-12-31T23:59:59.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const Civil c = civilFromDays(days);
  char buf[64];
  char* p = buf;
  // put2 needs values below 100, so other years take the path with a sign and at least four
  // digits.
  if (c.year >= 0 && c.year <= 9999) {
    p = put2(p, c.year / 100);
    p = put2(p, c.year % 100);
  } else {
    if (c.year < 0) *p++ = '-';
    p = putDigits(p, c.year < 0 ? -c.year : c.year, 4);
  }
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = 'T';
  p = put2(p, secs / 3600);
  *p++ = ':';
  p = put2(p, secs / 60 % 60);
  *p++ = ':';
  p = put2(p, secs % 60);
  if (t.nanos != 0) {
    *p++ = '.';
    int32_t n = t.nanos;
    // All nine digits are written from the right to keep leading zeros, then trailing zeros are
    // cut: 1,000,000 ns becomes .001. The cut stops at a digit because nanos is not 0 here.
    for (int i = 8; i >= 0; --i) {
      p[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (p[len - 1] == '0') --len;
    p += len;
  }
  if (t.offsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    int32_t off = t.offsetSeconds;
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    p = put2(p, off / 3600 % 100);
    *p++ = ':';
    p = put2(p, off / 60 % 60);
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

std::string FormatTime(const Time& t) {
  std::string out;
  // 35 characters hold a four-digit year with nine fraction digits and a numeric offset: 19 + 10 +
  // 6.
  out.reserve(35);
  AppendTime(out, t);
  return out;
}

}  // namespace vorlo::json
