#include "json/writer.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.hpp"

namespace vorlo::json {
namespace {

// 0: the byte is copied as it stands; 1: ASCII that needs an escape; 2: the
// first byte of a multi-byte sequence (or an invalid byte).
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

// Index of the first byte at or after `i` that is not copied as it stands.
inline size_t skipPlain(const unsigned char* p, size_t i, size_t n) {
#if defined(__SSE2__)
  // A signed compare below 0x20 catches control characters and every byte
  // from 0x80 up at once.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmplt_epi8(v, space);
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backslash));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, lt));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, gt));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, amp));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  // Eight bytes at a time for what is left (and for keys, mostly short). The
  // lowest flagged byte of each test is exact, which is all that is used.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i + 8 <= n) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    const uint64_t hit = (x & kHigh) | ((x - 0x20 * kOnes) & ~x & kHigh) |
                         zeroByte(x ^ ('"' * kOnes)) | zeroByte(x ^ ('\\' * kOnes)) |
                         zeroByte(x ^ ('<' * kOnes)) | zeroByte(x ^ ('>' * kOnes)) |
                         zeroByte(x ^ ('&' * kOnes));
    if (hit != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(__builtin_ctzll(hit)) / 8;
      }
      break;
    }
    i += 8;
  }
  while (i < n && kClass[p[i]] == 0) ++i;
  return i;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while ((i = skipPlain(p, i, n)) < n) {
    if (kClass[p[i]] == 1) {
      out.append(s.data() + start, i - start);
      appendEscape(out, p[i]);
      start = ++i;
      continue;
    }
    const size_t len = ValidUtf8Sequence(p + i, n - i);
    if (len == 0) {
      out.append(s.data() + start, i - start);
      out.append("\xEF\xBF\xBD", 3);
      start = ++i;
    } else if (len == 3 && p[i] == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end lines in some script parsers.
      out.append(s.data() + start, i - start);
      out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
      i += 3;
      start = i;
    } else {
      i += len;
    }
  }
  out.append(s.data() + start, n - start);
  out.push_back('"');
}

void AppendDouble(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out.append("null", 4);
    return;
  }
  // The shortest digits come from the scientific form; a fixed-form to_chars
  // would print large values with all their exact digits (1e20-ish values as
  // ...868928 rather than ...900000).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* end = res.ptr;
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
  int exp10 = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exp10);
  const double a = std::fabs(x);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // Keep the mantissa; the exponent goes without leading zeros (1e-7, 1e+21).
    out.append(buf, static_cast<size_t>(e - buf));
    out.append(exp10 < 0 ? "e-" : "e+", 2);
    char eb[8];
    auto er = std::to_chars(eb, eb + sizeof eb, exp10 < 0 ? -exp10 : exp10);
    out.append(eb, static_cast<size_t>(er.ptr - eb));
    return;
  }
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);
  char digits[24];
  size_t n = 0;
  for (; p < e; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  if (exp10 < 0) {
    out.append("0.", 2);
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(exp10) + 1 >= n) {
    out.append(digits, n);
    out.append(static_cast<size_t>(exp10) + 1 - n, '0');
  } else {
    out.append(digits, static_cast<size_t>(exp10) + 1);
    out.push_back('.');
    out.append(digits + exp10 + 1, n - static_cast<size_t>(exp10) - 1);
  }
}

Writer::Writer(std::string& out, std::string_view indent) : out_(out), indent_(indent) {
  stack_.reserve(16);
}

void Writer::newline() {
  if (indent_.empty()) return;
  out_.push_back('\n');
  for (size_t i = 0; i < stack_.size(); ++i) out_.append(indent_);
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& top = stack_.back();
  assert(!top.isObject && "a value in an object needs a key first");
  if (!top.empty) out_.push_back(',');
  top.empty = false;
  newline();
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_.push_back('{');
  stack_.push_back({true, true});
  return *this;
}

Writer& Writer::EndObject() {
  assert(!stack_.empty() && stack_.back().isObject && !afterKey_);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_.push_back('}');
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_.push_back('[');
  stack_.push_back({false, true});
  return *this;
}

Writer& Writer::EndArray() {
  assert(!stack_.empty() && !stack_.back().isObject);
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (!empty) newline();
  out_.push_back(']');
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  assert(!stack_.empty() && stack_.back().isObject && !afterKey_);
  Level& top = stack_.back();
  const bool comma = !top.empty;
  top.empty = false;
  afterKey_ = true;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (indent_.empty() && key.size() <= 64 && skipPlain(k, 0, key.size()) == key.size()) {
    // Keys are short and plain: the separator, quotes and colon go in one append.
    char buf[68];
    char* p = buf;
    if (comma) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, key.data(), key.size());
    p += key.size();
    *p++ = '"';
    *p++ = ':';
    out_.append(buf, static_cast<size_t>(p - buf));
    return *this;
  }
  if (comma) out_.push_back(',');
  newline();
  AppendString(out_, key);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  return *this;
}

Writer& Writer::String(std::string_view s) {
  beforeValue();
  AppendString(out_, s);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(res.ptr - buf));
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  beforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(res.ptr - buf));
  return *this;
}

Writer& Writer::Double(double v) {
  beforeValue();
  AppendDouble(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  beforeValue();
  if (v) {
    out_.append("true", 4);
  } else {
    out_.append("false", 5);
  }
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_.append("null", 4);
  return *this;
}

Writer& Writer::Time(const json::Time& t) {
  beforeValue();
  out_.push_back('"');
  AppendTime(out_, t);
  out_.push_back('"');
  return *this;
}

Writer& Writer::Raw(std::string_view encoded) {
  beforeValue();
  out_.append(encoded);
  return *this;
}

}  // namespace vorlo::json
