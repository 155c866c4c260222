/*
 * Turns JSON text into a simdjson tree and copies values out of it into C++ variables.
 * Document::Parse takes the thread's spare parser, or a new one, and retries on repaired text only
 * when simdjson reports bad UTF-8 or a bad string. The Document keeps the parser, since the tree
 * lives in the parser's buffers, and its destructor offers it back to the thread. ForEachField and
 * ForEachElement walk an object or array and pass values to a callback, which can hand them to a
 * Read overload. Errors come back as Results, and the first one ends the walk.
 */
#include "json/reader.hpp"

#include <limits>

#include "json/utf8.hpp"

namespace vorlo::json {
namespace {

using simdjson::dom::element_type;

// The three numeric types share one word, so 1.5 given to an integer field fails with "cannot
// decode number into field ... of type integer".
std::string_view kindName(element_type t) {
  switch (t) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "boolean";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

// Gives std::unexpected rather than a Result, so a reader can return it directly. A string met by
// an int64_t field named version gives: cannot decode string into field "version" of type integer.
std::unexpected<Error> wrongKind(Value v, std::string_view field, std::string_view type) {
  std::string msg = "cannot decode ";
  msg += kindName(v.type());
  msg += " into field \"";
  msg += field;
  msg += "\" of type ";
  msg += type;
  return Fail(std::move(msg));
}

// Every byte that does not belong to a valid UTF-8 sequence becomes U+FFFD.
std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  // A bad byte grows from one byte to three. The slack absorbs a few of them without reallocating;
  // more only cost a regrowth.
  out.reserve(text.size() + text.size() / 8 + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t len = ValidUtf8Sequence(p + i, n - i);
    if (len != 0) {
      i += len;
      continue;
    }
    // Good bytes are copied in runs: [start, i) goes out in one append, then the replacement, and
    // the next run begins just past the one bad byte. The bytes "a", 0xFF, "b" become "a", EF BF
    // BD, "b".
    out.append(text.data() + start, i - start);
    out.append("\xEF\xBF\xBD", 3);
    start = ++i;
  }
  out.append(text.data() + start, n - start);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape starting at s[i] (the backslash), or -1.
int escapedUnit(std::string_view s, size_t i) {
  // The length test comes before any indexing, so i may lie past the end of s;
  // replaceLoneSurrogates relies on this when it looks six bytes ahead.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// simdjson refuses a \u escape of an unpaired surrogate; such text reads as
// U+FFFD instead, so rewrite those escapes to \ufffd.
std::string replaceLoneSurrogates(std::string_view s) {
  std::string out;
  // Enough for the whole result, because each six-byte escape is replaced by another of six bytes
  // and everything else is copied unchanged.
  out.reserve(s.size());
  bool inString = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!inString) {
      inString = c == '"';
      out.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const int unit = escapedUnit(s, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int low = escapedUnit(s, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
    } else {
      out.append(s.substr(i, 2));
      i += 2;
    }
  }
  return out;
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// One spare parser per thread. Parsers that grew past this capacity are
// freed rather than kept, so one huge reply does not pin its memory. The slot
// is a plain pointer so a Document destroyed late in thread (or process)
// exit, after the slot's owner is gone, still finds it safely.
constexpr size_t kMaxSpareCapacity = size_t{4} << 20;
thread_local simdjson::dom::parser* spareParser = nullptr;
thread_local bool spareSlotClosed = false;

// Runs at thread exit. Closing the slot makes a Document destroyed later free its own parser
// instead of leaving it where nothing would delete it.
struct SpareSlotOwner {
  ~SpareSlotOwner() {
    delete spareParser;
    spareParser = nullptr;
    spareSlotClosed = true;
  }
};
thread_local SpareSlotOwner spareSlotOwner;

// The exchange empties the slot, so two Documents alive on one thread never share a parser.
// Sharing would let the second parse overwrite the first tree.
std::unique_ptr<simdjson::dom::parser> takeParser() {
  if (spareParser != nullptr) {
    return std::unique_ptr<simdjson::dom::parser>(std::exchange(spareParser, nullptr));
  }
  return std::make_unique<simdjson::dom::parser>();
}

}  // namespace

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Only A to Z are folded, each letter by itself. "[" and "{" also differ by 32 but stay
    // different, and non-ASCII bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

Document::~Document() {
  // When any of these tests fails, for instance because another Document has already filled the
  // slot, parser_ still owns the parser and frees it as usual.
  if (parser_ && spareParser == nullptr && !spareSlotClosed &&
      parser_->capacity() <= kMaxSpareCapacity) {
    (void)&spareSlotOwner;  // registers the slot's cleanup for this thread
    spareParser = parser_.release();
  }
}

Result<std::shared_ptr<const Document>> Document::Parse(std::string_view text) {
  // A readable size equal to the text promises no padding, so the parser works on a padded copy.
  return Parse(text, text.size());
}

Result<std::shared_ptr<const Document>> Document::Parse(std::string_view text, size_t readable) {
  if (blank(text)) return Fail("unexpected end of JSON input");
  auto doc = std::make_shared<Document>();
  // The Document owns the parser before parsing starts, so the error returns below also hand it
  // back through the destructor.
  doc->parser_ = takeParser();
  simdjson::dom::parser& parser = *doc->parser_;
  // The first comparison guards the unsigned subtraction, which would wrap to a huge number if
  // readable were smaller than the text.
  const bool padded = readable >= text.size() && readable - text.size() >= kPadding;
  auto res = parser.parse(text.data(), text.size(), !padded);
  std::string repaired;
  if (res.error() == simdjson::UTF8_ERROR) {
    repaired = sanitizeUtf8(text);
    res = parser.parse(repaired);
  }
  if (res.error() == simdjson::STRING_ERROR) {
    // The UTF-8 repair has to come first, and this one builds on its result; starting again from
    // text would bring the bad bytes back. An empty repaired means that the first repair did not
    // run, since text is not blank here. Other string errors, such as the escape \q, survive the
    // rewrite and are reported below.
    repaired = replaceLoneSurrogates(repaired.empty() ? text : std::string_view(repaired));
    res = parser.parse(repaired);
  }
  if (res.error() != simdjson::SUCCESS) {
    return Fail(std::string("invalid JSON: ") + simdjson::error_message(res.error()));
  }
  doc->root_ = res.value_unsafe();
  return std::shared_ptr<const Document>(std::move(doc));
}

Result<void> ForEachField(Value v, std::span<const std::string_view> names, std::string_view what,
                          FunctionRef<Result<void>(size_t, Value)> fn) {
  if (v.is_null()) return {};
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) {
    std::string msg = "cannot decode ";
    msg += kindName(v.type());
    msg += " into ";
    msg += what;
    return Fail(std::move(msg));
  }
  // Keys usually come in the order of `names`, so the slot after the last
  // match is tried first.
  size_t next = 0;
  for (auto [key, value] : obj) {
    size_t index = names.size();
    // With names id, title, status and keys id, status: id matches slot 0, title is tried next and
    // fails, and the scan finds status at 2. next may then equal names.size(), hence the bound
    // check.
    if (next < names.size() && names[next] == key) {
      index = next;
    } else {
      // The whole table is searched for an exact match before case is ignored, so a field
      // differing only in case cannot take a key that belongs to a later one.
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) {
          index = i;
          break;
        }
      }
      if (index == names.size()) {
        for (size_t i = 0; i < names.size(); ++i) {
          if (EqualFoldAscii(names[i], key)) {
            index = i;
            break;
          }
        }
      }
    }
    if (index == names.size()) continue;
    next = index + 1;
    // A repeated key calls fn again, so with the scalar readers the last non-null value wins.
    if (auto r = fn(index, value); !r) return r;
  }
  return {};
}

Result<void> ForEachElement(Value v, std::string_view field, FunctionRef<Result<void>(Value)> fn) {
  if (v.is_null()) return {};
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) return wrongKind(v, field, "list");
  for (Value e : arr) {
    if (auto r = fn(e); !r) return r;
  }
  return {};
}

Result<void> Read(Value v, std::string& out, std::string_view field) {
  std::string_view s;
  if (v.get_string().get(s) == simdjson::SUCCESS) {
    out.assign(s);
    return {};
  }
  if (v.is_null()) return {};
  return wrongKind(v, field, "string");
}

Result<void> Read(Value v, bool& out, std::string_view field) {
  bool b;
  if (v.get_bool().get(b) == simdjson::SUCCESS) {
    out = b;
    return {};
  }
  if (v.is_null()) return {};
  return wrongKind(v, field, "boolean");
}

Result<void> Read(Value v, int64_t& out, std::string_view field) {
  // simdjson uses INT64 for every integer that fits and UINT64 only above that, so
  // 9223372036854775808 fails here, as does 1.0.
  if (v.type() == element_type::INT64) {
    out = v.get_int64().value_unsafe();
    return {};
  }
  if (v.is_null()) return {};
  return wrongKind(v, field, "integer");
}

Result<void> Read(Value v, int32_t& out, std::string_view field) {
  if (v.type() == element_type::INT64) {
    const int64_t x = v.get_int64().value_unsafe();
    // An integer outside the range, such as 2147483648, falls through to the error instead of
    // being truncated.
    if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max()) {
      out = static_cast<int32_t>(x);
      return {};
    }
  }
  if (v.is_null()) return {};
  return wrongKind(v, field, "32-bit integer");
}

Result<void> Read(Value v, uint64_t& out, std::string_view field) {
  if (v.type() == element_type::UINT64) {
    out = v.get_uint64().value_unsafe();
    return {};
  }
  // Small positive integers arrive as INT64, so both types must be accepted. A negative one falls
  // through to the error.
  if (v.type() == element_type::INT64) {
    const int64_t x = v.get_int64().value_unsafe();
    if (x >= 0) {
      out = static_cast<uint64_t>(x);
      return {};
    }
  }
  if (v.is_null()) return {};
  return wrongKind(v, field, "unsigned integer");
}

Result<void> Read(Value v, double& out, std::string_view field) {
  switch (v.type()) {
    case element_type::DOUBLE:
      out = v.get_double().value_unsafe();
      return {};
    case element_type::INT64:
      // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(v.get_int64().value_unsafe());
      return {};
    case element_type::UINT64:
      out = static_cast<double>(v.get_uint64().value_unsafe());
      return {};
    case element_type::NULL_VALUE:
      return {};
    default:
      return wrongKind(v, field, "number");
  }
}

Result<void> Read(Value v, Time& out, std::string_view field) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) {
    if (v.is_null()) return {};
    return wrongKind(v, field, "time");
  }
  auto t = ParseTime(s);
  if (!t) return Fail(t.error().wrap("field \"" + std::string(field) + "\""));
  out = *t;
  return {};
}

Result<void> Read(Value v, std::vector<std::string>& out, std::string_view field) {
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    if (v.is_null()) return {};
    return wrongKind(v, field, "list of strings");
  }
  // Cleared only once v is known to be an array, so null or a wrong kind keeps the old list. A bad
  // element further on leaves the list partly filled.
  out.clear();
  out.reserve(arr.size());
  for (Value e : arr) {
    std::string_view s;
    if (e.get_string().get(s) == simdjson::SUCCESS) {
      out.emplace_back(s);
    } else if (e.is_null()) {
      // A null element becomes an empty string, so later elements keep their positions.
      out.emplace_back();
    } else {
      return wrongKind(e, field, "list of strings");
    }
  }
  return {};
}

Result<void> Read(Value v, std::optional<std::string>& out, std::string_view field) {
  // Null must be caught here: the inner Read succeeds on null without touching s, and out would
  // then be set to an empty string.
  if (v.is_null()) return {};
  std::string s;
  if (auto r = Read(v, s, field); !r) return r;
  out = std::move(s);
  return {};
}

Result<void> Read(Value v, std::optional<int64_t>& out, std::string_view field) {
  if (v.is_null()) return {};
  int64_t x = 0;
  // Reading into a local keeps out unchanged when the value is of the wrong kind.
  if (auto r = Read(v, x, field); !r) return r;
  out = x;
  return {};
}

Result<void> Read(Value v, std::optional<Time>& out, std::string_view field) {
  if (v.is_null()) return {};
  Time t;
  if (auto r = Read(v, t, field); !r) return r;
  out = t;
  return {};
}

std::string Minify(Value v) { return simdjson::minify(v); }

}  // namespace vorlo::json
