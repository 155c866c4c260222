// Records whose JSON shape is one table of fields: each row names a key, the
// member it holds and when the key is left out, in the order the keys are
// written. The table drives decoding (by the reading rules of reader.hpp)
// and encoding (by the writer) alike:
//
//   constexpr auto RecordOf(std::type_identity<ShowArgs>) {
//     return json::Record("ShowArgs", json::Field{"id", &ShowArgs::id});
//   }
//   ...
//   json::DecodeRecord(v, args);
//   json::EncodeRecord(w, args);
//
// RecordOf is found by argument-dependent lookup, so a table sits in its
// record's namespace. A member is read and written by its type (the Read
// overloads of reader.hpp, the Write overloads below, and any a record's
// namespace adds for its own types); a field whose type does not tell, such
// as text that holds encoded JSON, names a way of its own (see ByType).
// Everything is resolved at compile time: no per-field dispatch is left at
// run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "json/reader.hpp"
#include "json/time.hpp"
#include "json/writer.hpp"

namespace vorlo::json {

enum class Omit : uint8_t {
  Never,
  // When empty text or an empty list, 0, false, or an absent optional.
  IfEmpty,
};

// Reads and writes a member by its type.
struct ByType {
  template <class M>
  static Result<void> read(Value v, M& member, std::string_view key);
  template <class M>
  static void write(Writer& w, const M& member);
};

template <class C, class M, class Way = ByType>
struct Field {
  using Member = M;
  std::string_view key;
  M C::*member;
  Omit omit = Omit::Never;
  [[no_unique_address]] Way way{};
};
// Spelled out for compilers without deduction from aggregate initialisers.
template <class C, class M>
Field(std::string_view, M C::*) -> Field<C, M>;
template <class C, class M>
Field(std::string_view, M C::*, Omit) -> Field<C, M>;
template <class C, class M, class Way>
Field(std::string_view, M C::*, Omit, Way) -> Field<C, M, Way>;

template <class... F>
struct Record {
  static constexpr size_t kSize = sizeof...(F);
  std::string_view name;  // in decoding errors
  std::tuple<F...> fields;
  constexpr explicit Record(std::string_view n, F... f) : name(n), fields(f...) {}
};

template <class T>
concept Described = requires {
  RecordOf(std::type_identity<T>{});
};

template <Described T>
inline constexpr auto kRecordOf = RecordOf(std::type_identity<T>{});

// The keys of T in table order.
template <Described T>
inline constexpr auto kKeysOf = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    kRecordOf<T>.fields);

// Row I of T's table.
template <Described T, size_t I>
inline constexpr const auto& kFieldOf = std::get<I>(kRecordOf<T>.fields);

// A record, or a list of records, as a member of another.
template <Described T>
void Write(Writer& w, const T& record);
template <Described T>
Result<void> Read(Value v, std::vector<T>& out, std::string_view key);

inline void Write(Writer& w, const std::string& v) { w.String(v); }
inline void Write(Writer& w, bool v) { w.Bool(v); }
inline void Write(Writer& w, int32_t v) { w.Int(v); }
inline void Write(Writer& w, int64_t v) { w.Int(v); }
inline void Write(Writer& w, uint64_t v) { w.Uint(v); }
inline void Write(Writer& w, double v) { w.Double(v); }
inline void Write(Writer& w, const Time& v) { w.Time(v); }
template <class T>
void Write(Writer& w, const std::optional<T>& v) {
  if (v) {
    Write(w, *v);
  } else {
    w.Null();
  }
}
template <class T>
void Write(Writer& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& e : list) Write(w, e);
  w.EndArray();
}

template <class M>
Result<void> ByType::read(Value v, M& member, std::string_view key) {
  return Read(v, member, key);
}

template <class M>
void ByType::write(Writer& w, const M& member) {
  Write(w, member);
}

namespace detail {

inline bool isEmpty(const std::string& v) { return v.empty(); }
template <class T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool isEmpty(const std::optional<T>& v) {
  return !v;
}
template <class T>
requires std::is_arithmetic_v<T>
bool isEmpty(T v) { return v == T{}; }

template <Described T, size_t I>
Result<void> readField(Value v, T& out) {
  constexpr const auto& f = kFieldOf<T, I>;
  return f.way.read(v, out.*f.member, f.key);
}

template <Described T, size_t I>
void writeField(Writer& w, const T& record) {
  constexpr const auto& f = kFieldOf<T, I>;
  const auto& member = record.*f.member;
  if constexpr (f.omit == Omit::IfEmpty) {
    if (isEmpty(member)) return;
  }
  w.Key(f.key);
  f.way.write(w, member);
}

template <Described T, size_t... I>
constexpr auto readers(std::index_sequence<I...>) {
  return std::array<Result<void> (*)(Value, T&), sizeof...(I)>{&readField<T, I>...};
}

// The reader of each field by its index, as a switch would pick it.
template <Described T>
inline constexpr auto kReaders = readers<T>(std::make_index_sequence<kRecordOf<T>.kSize>{});

template <Described T, size_t... I>
void writeFields(Writer& w, const T& record, std::index_sequence<I...>) {
  (writeField<T, I>(w, record), ...);
}

}  // namespace detail

// Decodes the object `v` into `out` by the reading rules: null leaves `out`
// as it was; a failure may leave some fields set.
template <Described T>
Result<void> DecodeRecord(Value v, T& out) {
  return ForEachField(v, kKeysOf<T>, kRecordOf<T>.name,
                      [&](size_t i, Value f) { return detail::kReaders<T>[i](f, out); });
}

template <Described T>
void EncodeRecord(Writer& w, const T& record) {
  w.BeginObject();
  detail::writeFields(w, record, std::make_index_sequence<kRecordOf<T>.kSize>{});
  w.EndObject();
}

template <Described T>
void Write(Writer& w, const T& record) {
  EncodeRecord(w, record);
}

// A null element decodes as a default record, so the list keeps its length.
template <Described T>
Result<void> Read(Value v, std::vector<T>& out, std::string_view key) {
  simdjson::dom::array arr;
  if (v.get_array().get(arr) == simdjson::SUCCESS) {
    out.clear();
    out.reserve(arr.size());
  }
  return ForEachElement(v, key, [&](Value e) { return DecodeRecord(e, out.emplace_back()); });
}

}  // namespace vorlo::json
