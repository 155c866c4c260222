#include "types/transcode.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "types/codec.hpp"

namespace vorlo::types {
namespace {

using json::Value;
using simdjson::dom::element_type;

// 1: ASCII written as an escape; 2: the lead byte of U+2028 / U+2029 (and of
// other characters, which stay as they are).
constexpr std::array<uint8_t, 256> kSpecial = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
  t[0xE2] = 2;
  return t;
}();

#if defined(__SSE2__)
// Bit k set when byte k of `v` is one kSpecial flags.
inline unsigned flags(__m128i v) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i space = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  // Unsigned "below 0x20" as a signed compare of the flipped bytes.
  __m128i hit = _mm_cmplt_epi8(_mm_xor_si128(v, flip), space);
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The escape of each ASCII byte kSpecial marks 1, as json::AppendString
// writes it.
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

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// True when ParseTime accepts `s` and AppendTime writes it back unchanged
// (upper-case T and Z, no zero offset, a fraction of at most nine digits
// without trailing zeros), so the text can be copied as it stands. Anything
// else goes through ParseTime and AppendTime.
bool canonicalTime(std::string_view s) {
  const size_t n = s.size();
  if (n < 20 || n > 35) return false;
  const char* c = s.data();
  auto two = [c](size_t i) {
    const unsigned a = static_cast<unsigned char>(c[i]) - '0';
    const unsigned b = static_cast<unsigned char>(c[i + 1]) - '0';
    return a > 9 || b > 9 ? 100u : a * 10 + b;
  };
  if (c[4] != '-' || c[7] != '-' || c[10] != 'T' || c[13] != ':' || c[16] != ':') return false;
  const unsigned century = two(0), yy = two(2), month = two(5), day = two(8);
  if (century > 99 || yy > 99 || month < 1 || month > 12 || day < 1 || two(11) > 23 ||
      two(14) > 59 || two(17) > 59) {
    return false;
  }
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = static_cast<int>(century * 100 + yy);
  if (day > (month == 2 && isLeap(year) ? 29u : kDays[month - 1])) return false;
  size_t pos = 19;
  if (c[pos] == '.') {
    const size_t start = ++pos;
    while (pos < n && c[pos] >= '0' && c[pos] <= '9') ++pos;
    if (pos == start || pos - start > 9 || c[pos - 1] == '0') return false;
  }
  if (pos >= n) return false;
  if (c[pos] == 'Z') return pos + 1 == n;
  if (c[pos] != '+' && c[pos] != '-') return false;
  if (pos + 6 != n || c[pos + 3] != ':') return false;
  const unsigned oh = two(pos + 1), om = two(pos + 4);
  return oh <= 23 && om <= 59 && (oh != 0 || om != 0);
}

// Trivial, so a record's slots cost nothing until a time is seen.
struct TimeSlot {
  const char* text;
  uint32_t size;
  bool canonical;
  int32_t nanos;
  int32_t offsetSeconds;
  int64_t unixSeconds;
};

// Output through a raw pointer into `s`, grown ahead of each write. The
// string's size is the allocated room until finish() trims it.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), start_(s.size()) { setPointers(start_); }

  void room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  // Makes the total written so far plus `n` fit without regrowing.
  void expect(size_t n) { room(n); }
  size_t written() const { return static_cast<size_t>(p_ - s_.data()) - start_; }

  void finish() { s_.resize(static_cast<size_t>(p_ - s_.data())); }
  void rollback() { s_.resize(start_); }

  void raw(std::string_view text) {
    room(text.size());
    std::memcpy(p_, text.data(), text.size());
    p_ += text.size();
  }
  void ch(char c) {
    room(1);
    *p_++ = c;
  }
  void integer(int64_t v) {
    room(24);
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }

  // `s` must come from the parser: blocks are read up to 15 bytes past its
  // end, which its padded string buffer allows.
  void string(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    // Every byte may become a six-character escape; a block store may run
    // 16 bytes ahead.
    room(n * 6 + 18);
    *p_++ = '"';
    size_t i = 0;
    while (i < n) {
      const size_t rest = n - i;
#if defined(__SSE2__)
      unsigned m = 0;
      {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p_), v);
        m = flags(v);
        if (rest < 16) m &= (1u << rest) - 1;
      }
      if (m == 0) {
        const size_t step = rest < 16 ? rest : 16;
        p_ += step;
        i += step;
        continue;
      }
      const size_t k = static_cast<size_t>(__builtin_ctz(m));
      p_ += k;
      i += k;
#else
      while (i < n && kSpecial[b[i]] == 0) *p_++ = static_cast<char>(b[i++]);
      if (i == n) break;
#endif
      const unsigned char c = b[i];
      if (kSpecial[c] == 2) {
        if (i + 2 < n && b[i + 1] == 0x80 && (b[i + 2] & 0xFE) == 0xA8) {
          std::memcpy(p_, b[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
          p_ += 6;
          i += 3;
        } else {
          *p_++ = static_cast<char>(c);
          ++i;
        }
        continue;
      }
      escape(c);
      ++i;
    }
    *p_++ = '"';
  }

  void time(const TimeSlot* t) {
    room(48);
    if (t == nullptr) {
      raw("\"0001-01-01T00:00:00Z\"");
      return;
    }
    *p_++ = '"';
    if (t->canonical) {
      std::memcpy(p_, t->text, t->size);
      p_ += t->size;
    } else {
      json::Time parsed;
      parsed.unixSeconds = t->unixSeconds;
      parsed.nanos = t->nanos;
      parsed.offsetSeconds = t->offsetSeconds;
      std::string text;
      json::AppendTime(text, parsed);
      std::memcpy(p_, text.data(), text.size());
      p_ += text.size();
    }
    *p_++ = '"';
  }

 private:
  void setPointers(size_t used) {
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  void grow(size_t n) {
    const size_t used = static_cast<size_t>(p_ - s_.data());
    const size_t want = std::max({s_.size() * 2, used + n, size_t{4096}});
    s_.resize_and_overwrite(want, [](char*, size_t k) { return k; });
    setPointers(used);
    adviseHugePages(used);
  }

  // A large reply is written into fresh pages; huge ones fault in 512
  // times less often. Only the part not written yet is advised.
  void adviseHugePages(size_t used) {
    constexpr size_t kHuge = size_t{2} << 20;
    if (s_.size() < 4 * kHuge) return;
    const auto first = (reinterpret_cast<uintptr_t>(s_.data()) + used + kHuge - 1) & ~(kHuge - 1);
    const auto last = (reinterpret_cast<uintptr_t>(s_.data()) + s_.size()) & ~(kHuge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }

  void escape(unsigned char c) {
    // Eight bytes are stored; only the escape's own length is kept.
    std::memcpy(p_, kEscapes[c].text, 8);
    p_ += kEscapes[c].size;
  }

  std::string& s_;
  size_t start_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

enum class Kind : uint8_t { String, Int, Time, Labels, Records };

struct FieldSpec {
  std::string_view name;
  Kind kind;
};

bool equalFoldAscii(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Fields by name length, so a key is compared only with names it could be.
template <size_t N>
struct FieldTable {
  static constexpr size_t kPad = 24;
  std::array<FieldSpec, N> fields;
  std::array<uint32_t, kPad> byLength{};
  // Names zero-padded, compared a word at a time.
  std::array<std::array<char, kPad>, N> padded{};

  constexpr explicit FieldTable(const std::array<FieldSpec, N>& f) : fields(f) {
    static_assert(N <= 32);
    for (size_t i = 0; i < N; ++i) {
      byLength[f[i].name.size()] |= 1u << i;
      for (size_t k = 0; k < f[i].name.size(); ++k) padded[i][k] = f[i].name[k];
    }
  }

  // Keys live in the parser's padded string buffer, so reading kPad bytes
  // of one is safe whatever its length (which is below kPad here).
  bool same(size_t i, std::string_view key) const {
    uint64_t a[kPad / 8], b[kPad / 8];
    std::memcpy(a, padded[i].data(), kPad);
    std::memcpy(b, key.data(), kPad);
    uint64_t diff = 0;
    for (size_t w = 0; w < kPad / 8; ++w) {
      const size_t len = key.size();
      const uint64_t mask = len >= 8 * (w + 1) ? ~uint64_t{0}
                            : len <= 8 * w     ? 0
                                               : (uint64_t{1} << (8 * (len - 8 * w))) - 1;
      diff |= (a[w] ^ b[w]) & mask;
    }
    return diff == 0;
  }

  // The field a key names, as json::ForEachField matches it (exact first,
  // else ignoring ASCII case), or -1. Keys mostly come in field order, so
  // the one after the previous match is tried first.
  int match(std::string_view key, size_t next) const {
    if (key.size() >= kPad) return -1;
    if (next < N && fields[next].name.size() == key.size() && same(next, key)) {
      return static_cast<int>(next);
    }
    const uint32_t candidates = byLength[key.size()];
    for (uint32_t m = candidates; m != 0; m &= m - 1) {
      const int i = __builtin_ctz(m);
      if (same(static_cast<size_t>(i), key)) return i;
    }
    for (uint32_t m = candidates; m != 0; m &= m - 1) {
      const int i = __builtin_ctz(m);
      if (equalFoldAscii(fields[static_cast<size_t>(i)].name, key)) return i;
    }
    return -1;
  }
};

// A record's values by field index, checked for kind. Null members are
// skipped, as the decoders leave the field untouched.
template <size_t N>
struct Slots {
  static_assert(N <= 32);
  uint32_t seen = 0;
  std::array<Value, N> values;
  std::array<TimeSlot, N> times;

  bool has(size_t i) const { return (seen >> i) & 1u; }
  std::string_view str(size_t i) const {
    return has(i) ? values[i].get_string().value_unsafe() : std::string_view();
  }
  int64_t integer(size_t i) const { return has(i) ? values[i].get_int64().value_unsafe() : 0; }
  const TimeSlot* time(size_t i) const { return has(i) ? &times[i] : nullptr; }
};

// False for anything the struct decoder must judge: not an object, a value
// of the wrong kind, a bad time, a field given twice.
template <size_t N>
bool collect(Value v, const FieldTable<N>& table, Slots<N>& s) {
  if (v.type() == element_type::NULL_VALUE) return true;
  simdjson::dom::object obj;
  if (v.get_object().get(obj) != simdjson::SUCCESS) return false;
  size_t next = 0;
  for (auto [key, value] : obj) {
    const int i = table.match(key, next);
    if (i < 0) continue;
    next = static_cast<size_t>(i) + 1;
    const element_type type = value.type();
    if (type == element_type::NULL_VALUE) continue;
    if (s.has(static_cast<size_t>(i))) return false;
    switch (table.fields[static_cast<size_t>(i)].kind) {
      case Kind::String:
        if (type != element_type::STRING) return false;
        break;
      case Kind::Int:
        if (type != element_type::INT64) return false;
        break;
      case Kind::Time: {
        if (type != element_type::STRING) return false;
        const std::string_view text = value.get_string().value_unsafe();
        TimeSlot& slot = s.times[static_cast<size_t>(i)];
        slot.text = text.data();
        slot.size = static_cast<uint32_t>(text.size());
        slot.canonical = canonicalTime(text);
        if (!slot.canonical) {
          auto parsed = json::ParseTime(text);
          if (!parsed) return false;
          slot.nanos = parsed->nanos;
          slot.offsetSeconds = parsed->offsetSeconds;
          slot.unixSeconds = parsed->unixSeconds;
        }
        break;
      }
      case Kind::Labels:
      case Kind::Records:
        if (type != element_type::ARRAY) return false;
        break;
    }
    s.values[static_cast<size_t>(i)] = value;
    s.seen |= 1u << i;
  }
  return true;
}

constexpr FieldTable<5> kDependencyFields(std::array<FieldSpec, 5>{{
    {"issue_id", Kind::String},
    {"depends_on_id", Kind::String},
    {"type", Kind::String},
    {"created_at", Kind::Time},
    {"created_by", Kind::String},
}});

constexpr FieldTable<5> kCommentFields(std::array<FieldSpec, 5>{{
    {"id", Kind::Int},
    {"issue_id", Kind::String},
    {"author", Kind::String},
    {"text", Kind::String},
    {"created_at", Kind::Time},
}});

constexpr FieldTable<24> kIssueFields(std::array<FieldSpec, 24>{{
    {"id", Kind::String},
    {"content_hash", Kind::String},
    {"title", Kind::String},
    {"description", Kind::String},
    {"design", Kind::String},
    {"acceptance_criteria", Kind::String},
    {"notes", Kind::String},
    {"status", Kind::String},
    {"priority", Kind::Int},
    {"issue_type", Kind::String},
    {"assignee", Kind::String},
    {"estimated_minutes", Kind::Int},
    {"created_at", Kind::Time},
    {"updated_at", Kind::Time},
    {"closed_at", Kind::Time},
    {"external_ref", Kind::String},
    {"compaction_level", Kind::Int},
    {"compacted_at", Kind::Time},
    {"compacted_at_commit", Kind::String},
    {"original_size", Kind::Int},
    {"source_repo", Kind::String},
    {"labels", Kind::Labels},
    {"dependencies", Kind::Records},
    {"comments", Kind::Records},
}});

bool writeDependency(Value v, Out& o) {
  Slots<5> s;
  if (!collect(v, kDependencyFields, s)) return false;
  o.raw("{\"issue_id\":");
  o.string(s.str(0));
  o.raw(",\"depends_on_id\":");
  o.string(s.str(1));
  o.raw(",\"type\":");
  o.string(s.str(2));
  o.raw(",\"created_at\":");
  o.time(s.time(3));
  o.raw(",\"created_by\":");
  o.string(s.str(4));
  o.ch('}');
  return true;
}

bool writeComment(Value v, Out& o) {
  Slots<5> s;
  if (!collect(v, kCommentFields, s)) return false;
  o.raw("{\"id\":");
  o.integer(s.integer(0));
  o.raw(",\"issue_id\":");
  o.string(s.str(1));
  o.raw(",\"author\":");
  o.string(s.str(2));
  o.raw(",\"text\":");
  o.string(s.str(3));
  o.raw(",\"created_at\":");
  o.time(s.time(4));
  o.ch('}');
  return true;
}

// A non-empty list of records, each written by `write`.
bool writeRecords(Value list, std::string_view key, bool (*write)(Value, Out&), Out& o) {
  simdjson::dom::array arr = list.get_array().value_unsafe();
  if (arr.size() == 0) return true;
  o.raw(key);
  char sep = '[';
  for (Value e : arr) {
    o.ch(sep);
    sep = ',';
    if (!write(e, o)) return false;
  }
  o.ch(']');
  return true;
}

bool writeLabels(Value list, Out& o) {
  simdjson::dom::array arr = list.get_array().value_unsafe();
  if (arr.size() == 0) return true;
  o.raw(",\"labels\":");
  char sep = '[';
  for (Value e : arr) {
    o.ch(sep);
    sep = ',';
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS && !e.is_null()) return false;
    o.string(s);
  }
  o.ch(']');
  return true;
}

void stringUnlessEmpty(const Slots<24>& s, size_t i, std::string_view key, Out& o) {
  const std::string_view text = s.str(i);
  if (text.empty()) return;
  o.raw(key);
  o.string(text);
}

bool writeIssue(Value v, Out& o) {
  Slots<24> s;
  if (!collect(v, kIssueFields, s)) return false;
  o.raw("{\"id\":");
  o.string(s.str(0));
  stringUnlessEmpty(s, 1, ",\"content_hash\":", o);
  o.raw(",\"title\":");
  o.string(s.str(2));
  o.raw(",\"description\":");
  o.string(s.str(3));
  stringUnlessEmpty(s, 4, ",\"design\":", o);
  stringUnlessEmpty(s, 5, ",\"acceptance_criteria\":", o);
  stringUnlessEmpty(s, 6, ",\"notes\":", o);
  o.raw(",\"status\":");
  o.string(s.str(7));
  o.raw(",\"priority\":");
  o.integer(s.integer(8));
  o.raw(",\"issue_type\":");
  o.string(s.str(9));
  stringUnlessEmpty(s, 10, ",\"assignee\":", o);
  if (s.has(11)) {
    o.raw(",\"estimated_minutes\":");
    o.integer(s.integer(11));
  }
  o.raw(",\"created_at\":");
  o.time(s.time(12));
  o.raw(",\"updated_at\":");
  o.time(s.time(13));
  if (s.has(14)) {
    o.raw(",\"closed_at\":");
    o.time(s.time(14));
  }
  if (s.has(15)) {
    o.raw(",\"external_ref\":");
    o.string(s.str(15));
  }
  if (const int64_t level = s.integer(16); level != 0) {
    o.raw(",\"compaction_level\":");
    o.integer(level);
  }
  if (s.has(17)) {
    o.raw(",\"compacted_at\":");
    o.time(s.time(17));
  }
  if (s.has(18)) {
    o.raw(",\"compacted_at_commit\":");
    o.string(s.str(18));
  }
  if (const int64_t size = s.integer(19); size != 0) {
    o.raw(",\"original_size\":");
    o.integer(size);
  }
  stringUnlessEmpty(s, 20, ",\"source_repo\":", o);
  if (s.has(21) && !writeLabels(s.values[21], o)) return false;
  if (s.has(22) && !writeRecords(s.values[22], ",\"dependencies\":", writeDependency, o)) {
    return false;
  }
  if (s.has(23) && !writeRecords(s.values[23], ",\"comments\":", writeComment, o)) return false;
  o.ch('}');
  return true;
}

bool writeIssueList(Value v, Out& o) {
  if (v.type() == element_type::NULL_VALUE) {
    o.raw("null");
    return true;
  }
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) return false;
  const size_t count = arr.size();
  o.ch('[');
  size_t k = 0;
  for (Value e : arr) {
    if (k != 0) o.ch(',');
    if (!writeIssue(e, o)) return false;
    // Issues are alike in size: after the first few, make room for all of
    // them at once rather than regrowing (and copying) a large reply.
    if (++k == 64 && count > 128) o.expect(o.written() / k * (count - k) * 17 / 16 + 4096);
  }
  o.ch(']');
  return true;
}

template <class T>
Result<void> viaRecords(Value v, std::string& out) {
  T record{};
  if (auto r = Decode(v, record); !r) return r;
  json::Writer w(out);
  Encode(w, record);
  return {};
}

}  // namespace

Result<void> TranscodeIssueList(Value v, std::string& out) {
  Out o(out);
  if (writeIssueList(v, o)) {
    o.finish();
    return {};
  }
  o.rollback();
  return viaRecords<IssueList>(v, out);
}

Result<void> TranscodeIssue(Value v, std::string& out) {
  Out o(out);
  if (writeIssue(v, o)) {
    o.finish();
    return {};
  }
  o.rollback();
  return viaRecords<Issue>(v, out);
}

}  // namespace vorlo::types
