// The JSON writer every part of the system writes with.
//
// Rules: keys in the order the caller writes them; no insignificant white
// space (unless an indent is given); strings as UTF-8 with <, >, & and
// U+2028/U+2029 written as \u003c \u003e \u0026 \u2028 \u2029, control
// characters escaped, invalid UTF-8 written as U+FFFD; doubles in the
// shortest form that reads back the same, plain decimal unless |x| < 1e-6 or
// |x| >= 1e21 (then 1e-7, 1e+21).
//
// The writer appends to a caller-owned string and tracks commas itself:
//
//   std::string out;
//   json::Writer w(out);
//   w.BeginObject().Key("id").String(id).Key("priority").Int(2).EndObject();
//
// Misuse (a value where a key is due, unbalanced ends) is a programming error
// caught by assertions, not a runtime error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/time.hpp"

namespace vorlo::json {

// Appends `s` as a quoted, escaped JSON string (by the escaper of
// escape.hpp, which the transcoder writes parsed strings with too).
void AppendString(std::string& out, std::string_view s);
// Appends `x` by the number rules above. NaN and infinities have no JSON
// form; they are written as null.
void AppendDouble(std::string& out, double x);

class Writer {
 public:
  // `indent` empty: compact. Otherwise each level is indented by `indent`
  // with a line break before every member (like a pretty printer; no
  // trailing line break after the last closing bracket).
  explicit Writer(std::string& out, std::string_view indent = {});

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view key);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  Writer& Double(double v);
  Writer& Bool(bool v);
  Writer& Null();
  Writer& Time(const json::Time& t);  // as a JSON string
  // Already-encoded JSON, copied as it stands.
  Writer& Raw(std::string_view encoded);

 private:
  void beforeValue();
  void newline();

  std::string& out_;
  std::string indent_;
  struct Level {
    bool isObject;
    bool empty;
  };
  std::vector<Level> stack_;
  bool afterKey_ = false;
};

}  // namespace vorlo::json
