#include "json/writer.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/escape.hpp"

namespace vorlo::json {
namespace {

// Long text is escaped a piece at a time, so the room reserved ahead stays
// small whatever the length.
constexpr size_t kPiece = 4096;
// Keys up to this long are written through a buffer on the stack.
constexpr size_t kShortKey = 64;

// Where to end a piece of at most kPiece bytes starting at `p`: never inside
// a UTF-8 sequence (a valid one has at most three continuation bytes).
size_t pieceEnd(const unsigned char* p, size_t n) {
  if (n <= kPiece) return n;
  size_t end = kPiece;
  for (int k = 0; k < 3 && (p[end] & 0xC0) == 0x80; ++k) --end;
  return end;
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  out.push_back('"');
  while (n > 0) {
    const size_t take = pieceEnd(p, n);
    const size_t used = out.size();
    out.resize_and_overwrite(used + EscapeRoom(take), [&](char* buf, size_t) {
      return static_cast<size_t>(EscapeInto<Text::Unchecked>(buf + used, p, take) - buf);
    });
    p += take;
    n -= take;
  }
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
  if (indent_.empty() && key.size() <= kShortKey) {
    // Keys are short: the separator, quotes and colon go in one append.
    char buf[4 + EscapeRoom(kShortKey)];
    char* p = buf;
    if (comma) *p++ = ',';
    *p++ = '"';
    p = EscapeInto<Text::Unchecked>(p, reinterpret_cast<const unsigned char*>(key.data()),
                                    key.size());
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
