/*
 * Turns JSON text into issue and statistics records and back. The whole-text helpers parse first
 * and pass the root to Decode, which fills a record by its field table; encoding runs the same
 * table through a Writer into a string reserved beforehand. The sizeHint overloads only set how
 * much is reserved, so a poor estimate costs memory or a regrow but does not change the output.
 */
#include "types/codec.hpp"

#include "types/fields.hpp"

namespace vorlo::types {
namespace {

using json::Value;

// Close to the encoded size, so a large list is written without regrowing.
size_t sizeHint(const std::string& s) { return s.size() + 2; }
size_t sizeHint(const std::optional<std::string>& s) { return s ? s->size() + 2 : 0; }
// Brackets, then two quotes and a comma per string: a and bc give 2 + 4 + 5 = 11 for 10 bytes of
// output.
size_t sizeHint(const std::vector<std::string>& list) {
  size_t n = 2;
  for (const auto& s : list) n += s.size() + 3;
  return n;
}
// Declared ahead for the list overload below, which calls it before its definition.
template <json::Described T>
size_t sizeHint(const T& record);
template <json::Described T>
size_t sizeHint(const std::vector<T>& list) {
  size_t n = 2;
  for (const auto& r : list) n += sizeHint(r) + 1;
  return n;
}
// Numbers, times and the like: a fixed allowance.
template <class M>
size_t sizeHint(const M&) {
  return 24;
}
// Braces, then per field the key with its quotes, colon and comma: id holding p-1 counts 2 + 4 + 5
// = 11. Keys that will be left out are counted too.
template <json::Described T>
size_t sizeHint(const T& record) {
  return std::apply(
      [&](const auto&... f) { return (2 + ... + (f.key.size() + 4 + sizeHint(record.*f.member))); },
      json::kRecordOf<T>.fields);
}

// The document stays alive until decoding is done, because the values point into it.
template <class T>
Result<T> decodeText(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  T out{};
  if (auto r = Decode((*doc)->Root(), out); !r) return Fail(r.error());
  return out;
}

}  // namespace

Result<void> Decode(Value v, Issue& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(Value v, Statistics& out) { return json::DecodeRecord(v, out); }

// A `null` element decodes as a default Issue, so the list keeps its length.
Result<void> Decode(Value v, IssueList& out) {
  if (v.is_null()) return {};
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    const char* kind = v.is_object()   ? "object"
                       : v.is_string() ? "string"
                       : v.is_bool()   ? "boolean"
                                       : "number";
    return Fail("cannot decode " + std::string(kind) + " into list of Issue");
  }
  // Replaces any list the caller already had. If an element fails, the ones decoded before it stay
  // in out.
  auto& list = out.emplace();
  list.reserve(arr.size());
  for (Value e : arr) {
    if (auto r = Decode(e, list.emplace_back()); !r) return r;
  }
  return {};
}

void Encode(json::Writer& w, const Issue& issue) { json::EncodeRecord(w, issue); }
void Encode(json::Writer& w, const Statistics& stats) { json::EncodeRecord(w, stats); }

void Encode(json::Writer& w, const IssueList& issues) {
  if (!issues) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& is : *issues) Encode(w, is);
  w.EndArray();
}

Result<Issue> DecodeIssue(std::string_view text) { return decodeText<Issue>(text); }
Result<IssueList> DecodeIssueList(std::string_view text) { return decodeText<IssueList>(text); }
Result<Statistics> DecodeStatistics(std::string_view text) { return decodeText<Statistics>(text); }

std::string EncodeToString(const Issue& issue) {
  std::string out;
  out.reserve(sizeHint(issue));
  json::Writer w(out);
  Encode(w, issue);
  return out;
}

std::string EncodeToString(const IssueList& issues) {
  std::string out;
  size_t size = 4;
  if (issues) {
    for (const auto& is : *issues) size += sizeHint(is) + 1;
  }
  // The extra sixteenth leaves room for escapes, which the hints do not count: 1600 reserves 1700.
  out.reserve(size + size / 16);
  json::Writer w(out);
  Encode(w, issues);
  return out;
}

std::string EncodeToString(const Statistics& stats) {
  std::string out;
  out.reserve(sizeHint(stats));
  json::Writer w(out);
  Encode(w, stats);
  return out;
}

}  // namespace vorlo::types
