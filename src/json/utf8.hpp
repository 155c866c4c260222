// UTF-8 validation, the one rule shared by the JSON reader and writer and
// the WebSocket's text frames: overlong forms, surrogates and code points
// above U+10FFFF are invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlo::json {

// What a lead byte (>= 0x80) asks of the bytes after it: `need`
// continuation bytes, the first of them in [low, high], the others in
// [0x80, 0xBF]. need == 0: the byte starts no sequence.
struct Utf8Lead {
  uint8_t need = 0;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
};

constexpr Utf8Lead LeadOf(unsigned char c) {
  if (c < 0xC2) return {};
  if (c < 0xE0) return {1, 0x80, 0xBF};
  if (c < 0xF0)
    return {2, c == 0xE0 ? uint8_t{0xA0} : uint8_t{0x80},
            c == 0xED ? uint8_t{0x9F} : uint8_t{0xBF}};
  if (c < 0xF5)
    return {3, c == 0xF0 ? uint8_t{0x90} : uint8_t{0x80},
            c == 0xF4 ? uint8_t{0x8F} : uint8_t{0xBF}};
  return {};
}

// Length of the valid UTF-8 sequence starting at p[0] (a byte >= 0x80), or 0
// when that byte does not start one.
inline size_t ValidUtf8Sequence(const unsigned char* p, size_t avail) {
  const Utf8Lead lead = LeadOf(p[0]);
  if (lead.need == 0 || avail <= lead.need) return 0;
  if (p[1] < lead.low || p[1] > lead.high) return 0;
  for (size_t i = 2; i <= lead.need; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return size_t{lead.need} + 1;
}

// The same rule fed piece by piece (a message split over frames): fails as
// soon as the first wrong byte is seen.
class Utf8Check {
 public:
  bool Feed(std::string_view bytes) {
    for (char ch : bytes) {
      const auto b = static_cast<uint8_t>(ch);
      if (need_ > 0) {
        if (b < low_ || b > high_) return false;
        --need_;
        low_ = 0x80;
        high_ = 0xBF;
        continue;
      }
      if (b < 0x80) continue;
      const Utf8Lead lead = LeadOf(b);
      if (lead.need == 0) return false;
      need_ = lead.need;
      low_ = lead.low;
      high_ = lead.high;
    }
    return true;
  }
  // True when no character is left unfinished.
  bool Complete() const { return need_ == 0; }

 private:
  uint8_t need_ = 0;  // continuation bytes still expected
  uint8_t low_ = 0x80;
  uint8_t high_ = 0xBF;
};

}  // namespace vorlo::json
