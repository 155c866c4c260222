// Straight from a parsed daemon reply to the records' JSON, without building
// Issue structs: the relay's hot path for large lists.
//
// The output is byte for byte what Decode followed by Encode writes (key
// order, omission rules, unknown keys dropped, times and strings in their
// canonical form), appended to `out`. Text already in canonical form is
// copied as it stands. Input the fast walk does not take on (a wrong kind of
// value, a bad time, a key given twice) goes through the struct decoder, so
// failures carry the decoder's own message; `out` is then left as it was.
#pragma once

#include <string>

#include "core/error.hpp"
#include "json/reader.hpp"

namespace vorlo::types {

// A list of issues or null (written "null").
Result<void> TranscodeIssueList(json::Value v, std::string& out);
// One issue; null is written as the empty issue, as Decode and Encode do.
Result<void> TranscodeIssue(json::Value v, std::string& out);

// A list that arrives in parts, for writing it while the rest is on its
// way: the elements of the array `part`, each after a comma unless `first`.
// Parts written this way, between "[" and "]", are the bytes
// TranscodeIssueList writes for the whole list. False when an element is
// one the fast walk does not take on (out is then left as it was): only
// the whole list then gives the right output or error.
bool AppendIssues(json::Value part, std::string& out, bool first);

}  // namespace vorlo::types
