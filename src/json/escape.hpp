// The string escaping of the JSON writer (see writer.hpp for the rules),
// written to a raw buffer so that AppendString and the transcoder, which
// copies parsed strings straight into its output, share one scan and one
// escape table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.hpp"

namespace vorlo::json {

// What the escaper may assume of its input.
enum class Text : uint8_t {
  // Any bytes; invalid UTF-8 is written as U+FFFD, one per bad byte.
  Unchecked,
  // Valid UTF-8 that stays readable 15 bytes past its end: the strings of a
  // parsed Document, which the parser checked and padded.
  Parsed,
};

// The room EscapeInto needs for `n` bytes of text: every byte may become a
// six-character escape, and a block may be stored 16 bytes ahead.
constexpr size_t EscapeRoom(size_t n) { return 6 * n + 16; }

namespace escape {

// The escape of every ASCII byte that needs one.
struct Escape {
  char text[8];
  uint8_t size;
};
constexpr std::array<Escape, 128> kEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<Escape, 128> t{};
  for (int c = 0; c < 128; ++c) {
    Escape& e = t[static_cast<size_t>(c)];
    const char two = c == '"'    ? '"'
                     : c == '\\' ? '\\'
                     : c == '\n' ? 'n'
                     : c == '\r' ? 'r'
                     : c == '\t' ? 't'
                                 : 0;
    if (two != 0) {
      e.text[0] = '\\';
      e.text[1] = two;
      e.size = 2;
    } else {
      const char six[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      for (int k = 0; k < 6; ++k) e.text[k] = six[k];
      e.size = 6;
    }
  }
  return t;
}();

// Bytes that stop the copy: those needing an escape and, for parsed text,
// the lead byte of U+2028 / U+2029 (0xE2), else every byte from 0x80 up.
template <Text kText>
constexpr std::array<bool, 256> kStops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' ||
                                c == '&' || (kText == Text::Parsed ? c == 0xE2 : c >= 0x80);
  }
  return t;
}();

#if defined(__SSE2__)
// Bit k set when byte k of `v` stops the copy.
template <Text kText>
inline unsigned stopMask(__m128i v) {
  __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  if constexpr (kText == Text::Parsed) {
    // Unsigned "below 0x20" as a signed compare of the flipped bytes.
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
    hit = _mm_or_si128(hit, _mm_cmplt_epi8(_mm_xor_si128(v, flip), space));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
  } else {
    // A signed compare below 0x20 catches control characters and every byte
    // from 0x80 up at once.
    hit = _mm_or_si128(hit, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

}  // namespace escape

// Writes the `n` bytes at `s` as the inside of a JSON string (no quotes) at
// `out`, which has EscapeRoom(n) bytes of room, and returns the end.
template <Text kText>
inline char* EscapeInto(char* out, const unsigned char* s, size_t n) {
  char* p = out;
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    const size_t rest = n - i;
    if (kText == Text::Parsed || rest >= 16) {
      // A block is copied whole, then the output is cut back to the first
      // byte that stops the copy.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
      unsigned m = escape::stopMask<kText>(v);
      if (rest < 16) m &= (1u << rest) - 1;
      if (m == 0) {
        const size_t step = rest < 16 ? rest : 16;
        p += step;
        i += step;
        continue;
      }
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      p += k;
      i += k;
    } else
#endif
    {
      // A short tail (or no vector unit): byte by byte.
      while (i < n && !escape::kStops<kText>[s[i]]) *p++ = static_cast<char>(s[i++]);
      if (i == n) break;
    }
    const unsigned char c = s[i];
    if (c < 0x80) {
      // Eight bytes are stored; only the escape's own length is kept.
      std::memcpy(p, escape::kEscapes[c].text, 8);
      p += escape::kEscapes[c].size;
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some script parsers.
    if (c == 0xE2 && n - i >= 3 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8) {
      std::memcpy(p, s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      p += 6;
      i += 3;
      continue;
    }
    if constexpr (kText == Text::Parsed) {
      // Valid already; the rest of the character is copied with the next block.
      *p++ = static_cast<char>(c);
      ++i;
    } else {
      const size_t len = ValidUtf8Sequence(s + i, n - i);
      if (len == 0) {
        std::memcpy(p, "\xEF\xBF\xBD", 3);
        p += 3;
        ++i;
      } else {
        std::memcpy(p, s + i, len);
        p += len;
        i += len;
      }
    }
  }
  return p;
}

}  // namespace vorlo::json
