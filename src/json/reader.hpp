// Reading JSON by the system's rules, over simdjson's DOM.
//
// Rules: keys match fields exactly first, else ignoring ASCII case; keys with
// no matching field are ignored; null leaves a field untouched; a value of
// the wrong kind fails the whole decode with a message naming the field;
// integer fields take integer literals within their range only (1.0 and 1e2
// are the wrong kind). Text that is not valid UTF-8 is decoded with U+FFFD
// in place of the bad bytes.
//
// A Document owns the parsed tree; Values point into it and must not outlive
// it. Decoders are plain functions over a Value:
//
//   auto doc = json::Document::Parse(line);
//   if (!doc) return Fail(doc.error());
//   static constexpr std::string_view kFields[] = {"database", "version"};
//   auto ok = json::ForEachField((*doc)->Root(), kFields, "Config",
//       [&](size_t i, json::Value v) -> Result<void> {
//         switch (i) {
//           case 0: return json::Read(v, cfg.database, "database");
//           ...
//         }
//       });
//
// Records with a field table (json/record.hpp) decode through it instead.
//
// The callbacks are taken as FunctionRef (a non-owning reference to any
// callable) rather than std::function: decoders run once per record of lists
// with 100k issues, and a capturing lambda must not cost an allocation. A
// lambda passed straight to the call, as above, lives long enough.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "json/time.hpp"

namespace vorlo::json {

using Value = simdjson::dom::element;

// A non-owning reference to a callable; it must not outlive the callable.
template <class Sig>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> &&
           std::is_invocable_r_v<R, F&, Args...>)
      FunctionRef(F&& f)  // NOLINT: implicit, so lambdas pass straight in
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* obj, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(obj))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(obj_, std::forward<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

class Document {
 public:
  // Parses `text` as one JSON value (after replacing invalid UTF-8). Empty
  // input is an error ("unexpected end of JSON input").
  static Result<std::shared_ptr<const Document>> Parse(std::string_view text);
  // The same, for text whose buffer has `readable` bytes from text.data()
  // on: with at least kPadding of them past the text, the parser reads it
  // where it is instead of copying it first (a large reply costs one copy
  // of itself less in time and in memory).
  static constexpr size_t kPadding = simdjson::SIMDJSON_PADDING;
  static Result<std::shared_ptr<const Document>> Parse(std::string_view text, size_t readable);

  Value Root() const { return root_; }

  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  // Hands the parser back to this thread's spare slot, so the next large
  // document reuses its buffers instead of faulting in fresh memory.
  ~Document();

 private:
  std::unique_ptr<simdjson::dom::parser> parser_;
  Value root_;
};

// Calls `fn(index, value)` for every member of the object `v` whose key
// matches `names[index]` (exact first, else ASCII case-insensitive). `v`
// being null does nothing; any other non-object fails, naming `what`.
// The first error returned by `fn` stops the walk and is returned.
Result<void> ForEachField(Value v, std::span<const std::string_view> names, std::string_view what,
                          FunctionRef<Result<void>(size_t, Value)> fn);

// True when `a` and `b` are equal ignoring the case of ASCII letters, as
// keys are matched to fields.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Calls `fn(element)` for every element of the array `v`; `v` being null
// does nothing; any other non-array fails, naming `field`.
Result<void> ForEachElement(Value v, std::string_view field, FunctionRef<Result<void>(Value)> fn);

// Field readers: null leaves `out` untouched; the wrong kind fails with a
// message naming `field`.
Result<void> Read(Value v, std::string& out, std::string_view field);
Result<void> Read(Value v, bool& out, std::string_view field);
Result<void> Read(Value v, int32_t& out, std::string_view field);
Result<void> Read(Value v, int64_t& out, std::string_view field);
Result<void> Read(Value v, uint64_t& out, std::string_view field);
Result<void> Read(Value v, double& out, std::string_view field);
Result<void> Read(Value v, Time& out, std::string_view field);  // RFC 3339 string
Result<void> Read(Value v, std::vector<std::string>& out, std::string_view field);
// Optional values: null leaves `out` as it was; anything else sets it.
Result<void> Read(Value v, std::optional<std::string>& out, std::string_view field);
Result<void> Read(Value v, std::optional<int64_t>& out, std::string_view field);
Result<void> Read(Value v, std::optional<Time>& out, std::string_view field);

// The compact JSON text of `v` (used where a raw value is kept, e.g. args).
std::string Minify(Value v);

}  // namespace vorlo::json
