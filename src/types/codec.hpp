// JSON encoding and decoding of the records in issue.hpp, by the system's
// reading and writing rules (see json/reader.hpp and json/writer.hpp).
//
// Decoders fill a caller's record: null leaves it untouched, unknown keys
// are ignored, the wrong kind of value fails the whole decode. A list is
// optional so that `null` survives a round trip: null decodes to nullopt and
// encodes as null, [] stays []. A null element of a list decodes as a
// default record, so the list keeps its length.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/issue.hpp"

namespace vorlo::types {

using IssueList = std::optional<std::vector<Issue>>;

Result<void> Decode(json::Value v, Issue& out);
Result<void> Decode(json::Value v, Statistics& out);
Result<void> Decode(json::Value v, IssueList& out);

void Encode(json::Writer& w, const Issue& issue);
void Encode(json::Writer& w, const Statistics& stats);
void Encode(json::Writer& w, const IssueList& issues);

// Whole-text helpers: parse `text`, decode, and encode compactly.
Result<Issue> DecodeIssue(std::string_view text);
Result<IssueList> DecodeIssueList(std::string_view text);
Result<Statistics> DecodeStatistics(std::string_view text);
std::string EncodeToString(const Issue& issue);
std::string EncodeToString(const IssueList& issues);
std::string EncodeToString(const Statistics& stats);

}  // namespace vorlo::types
