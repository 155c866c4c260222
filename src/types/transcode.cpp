#include "types/transcode.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "json/escape.hpp"
#include "types/codec.hpp"
#include "types/fields.hpp"

namespace vorlo::types {
namespace {

using json::Value;
using simdjson::dom::element_type;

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

  // `s` must come from the parser (see json::Text::Parsed).
  void string(std::string_view s) {
    room(json::EscapeRoom(s.size()) + 2);
    *p_++ = '"';
    p_ = json::EscapeInto<json::Text::Parsed>(p_, reinterpret_cast<const unsigned char*>(s.data()),
                                              s.size());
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
      if (json::EqualFoldAscii(fields[static_cast<size_t>(i)].name, key)) return i;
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
        slot.canonical = json::IsCanonicalTime(text);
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

// What the fast walk makes of a member type. A type with no entry here has
// no fast path yet: the record's table does not compile until it gets one.
template <class M>
struct Shape;
template <>
struct Shape<std::string> {
  static constexpr Kind kind = Kind::String;
};
template <>
struct Shape<Status> : Shape<std::string> {};
template <>
struct Shape<IssueType> : Shape<std::string> {};
template <>
struct Shape<int64_t> {
  static constexpr Kind kind = Kind::Int;
};
template <>
struct Shape<json::Time> {
  static constexpr Kind kind = Kind::Time;
};
template <>
struct Shape<std::vector<std::string>> {
  static constexpr Kind kind = Kind::Labels;
};
template <json::Described R>
struct Shape<std::vector<R>> {
  static constexpr Kind kind = Kind::Records;
  using Element = R;
};
template <class M>
struct Shape<std::optional<M>> : Shape<M> {
  static constexpr bool optional = true;
};

template <class M>
constexpr bool isOptional() {
  return requires { Shape<M>::optional; };
}

template <class T, size_t I>
using MemberOf = typename std::remove_cvref_t<decltype(json::kFieldOf<T, I>)>::Member;

template <class T>
inline constexpr FieldTable<json::kRecordOf<T>.kSize> kTableOf =
    FieldTable<json::kRecordOf<T>.kSize>([]<size_t... I>(std::index_sequence<I...>) {
      return std::array<FieldSpec, sizeof...(I)>{
          FieldSpec{json::kFieldOf<T, I>.key, Shape<MemberOf<T, I>>::kind}...};
    }(std::make_index_sequence<json::kRecordOf<T>.kSize>{}));

// A key as written before its value: `,"key":`, or `{"key":` for the first.
struct KeyText {
  std::array<char, 32> text{};
  size_t size = 0;
  constexpr std::string_view view() const { return {text.data(), size}; }
};

template <class T, size_t I>
inline constexpr KeyText kKeyText = [] {
  KeyText k;
  const std::string_view key = json::kFieldOf<T, I>.key;
  k.text[k.size++] = I == 0 ? '{' : ',';
  k.text[k.size++] = '"';
  for (char c : key) k.text[k.size++] = c;
  k.text[k.size++] = '"';
  k.text[k.size++] = ':';
  return k;
}();

template <json::Described T>
bool writeRecord(Value v, Out& o);

// A list written unless empty; each element by `write`.
template <class Write>
bool writeList(Value list, std::string_view key, Out& o, Write write) {
  simdjson::dom::array arr = list.get_array().value_unsafe();
  if (arr.size() == 0) return true;
  o.raw(key);
  char sep = '[';
  for (Value e : arr) {
    o.ch(sep);
    sep = ',';
    if (!write(e)) return false;
  }
  o.ch(']');
  return true;
}

// Field I of T by its row: the kind from the member's type, the omission
// rule from the row, as json::EncodeRecord writes it.
template <class T, size_t I>
bool writeField(const Slots<json::kRecordOf<T>.kSize>& s, Out& o) {
  using M = MemberOf<T, I>;
  using S = Shape<M>;
  constexpr bool omitEmpty = json::kFieldOf<T, I>.omit == json::Omit::IfEmpty;
  constexpr std::string_view key = kKeyText<T, I>.view();
  static_assert(I != 0 || !omitEmpty, "the first key opens the object, so it is always written");
  static_assert(omitEmpty || !isOptional<M>(), "no fast path writes an absent optional as null");
  if constexpr (S::kind == Kind::Labels || S::kind == Kind::Records) {
    static_assert(omitEmpty, "no fast path writes an empty list");
    if (!s.has(I)) return true;
    if constexpr (S::kind == Kind::Labels) {
      return writeList(s.values[I], key, o, [&](Value e) {
        std::string_view text;
        if (e.get_string().get(text) != simdjson::SUCCESS && !e.is_null()) return false;
        o.string(text);
        return true;
      });
    } else {
      return writeList(s.values[I], key, o,
                       [&](Value e) { return writeRecord<typename S::Element>(e, o); });
    }
  } else {
    if constexpr (isOptional<M>()) {
      if (!s.has(I)) return true;
    } else if constexpr (omitEmpty && S::kind == Kind::String) {
      if (s.str(I).empty()) return true;
    } else if constexpr (omitEmpty && S::kind == Kind::Int) {
      if (s.integer(I) == 0) return true;
    } else {
      static_assert(!omitEmpty, "no fast path leaves out this kind when empty");
    }
    o.raw(key);
    if constexpr (S::kind == Kind::String) {
      o.string(s.str(I));
    } else if constexpr (S::kind == Kind::Int) {
      o.integer(s.integer(I));
    } else {
      o.time(s.time(I));
    }
    return true;
  }
}

template <class T, size_t... I>
bool writeFields(const Slots<sizeof...(I)>& s, Out& o, std::index_sequence<I...>) {
  return (writeField<T, I>(s, o) && ...);
}

template <json::Described T>
bool writeRecord(Value v, Out& o) {
  constexpr size_t kSize = json::kRecordOf<T>.kSize;
  Slots<kSize> s;
  if (!collect(v, kTableOf<T>, s)) return false;
  if (!writeFields<T>(s, o, std::make_index_sequence<kSize>{})) return false;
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
    if (!writeRecord<Issue>(e, o)) return false;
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

bool AppendIssues(Value part, std::string& out, bool first) {
  simdjson::dom::array arr;
  if (part.get_array().get(arr) != simdjson::SUCCESS) return false;
  Out o(out);
  for (Value e : arr) {
    if (!first) o.ch(',');
    first = false;
    if (!writeRecord<Issue>(e, o)) {
      o.rollback();
      return false;
    }
  }
  o.finish();
  return true;
}

Result<void> TranscodeIssue(Value v, std::string& out) {
  Out o(out);
  if (writeRecord<Issue>(v, o)) {
    o.finish();
    return {};
  }
  o.rollback();
  return viaRecords<Issue>(v, out);
}

}  // namespace vorlo::types
