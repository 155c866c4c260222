// The records exchanged with the tracker daemon: one JSON object per line
// each way over a Unix-domain stream socket. Their keys, in order, and when
// each is left out are the field tables in wire.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "json/reader.hpp"
#include "json/time.hpp"
#include "json/writer.hpp"

namespace vorlo::rpc {

inline constexpr std::string_view ClientVersion = "0.0.0";

struct Request {
  std::string operation;
  std::string args = "null";  // encoded JSON
  std::string actor;
  std::string requestId;
  std::string cwd;
  std::string clientVersion;
  std::string expectedDb;
};

class ReplyObserver;

// A decoded reply. `data` points into `doc`, which the response keeps alive.
struct Response {
  bool success = false;
  std::optional<json::Value> data;  // absent when the reply had no "data"
  std::string error;
  std::shared_ptr<const json::Document> doc;
  // Set instead of `data` when an observer took the reply (rpc/client.hpp).
  std::shared_ptr<ReplyObserver> observed;
};

struct HealthResponse {
  std::string status;
  std::string version;
  std::string clientVersion;
  bool compatible = false;
  double uptimeSeconds = 0;
  double dbResponseMs = 0;
  int32_t activeConnections = 0;
  int64_t maxConnections = 0;
  uint64_t memoryAllocMb = 0;
  std::string error;
};

struct ListArgs {
  std::string query, status;
  std::optional<int64_t> priority;
  std::string issueType, assignee, label;
  std::vector<std::string> labels, labelsAny, ids;
  int64_t limit = 0;
  std::string titleContains, descriptionContains, notesContains;
  std::string createdAfter, createdBefore, updatedAfter, updatedBefore, closedAfter, closedBefore;
  bool emptyDescription = false, noAssignee = false, noLabels = false;
  std::optional<int64_t> priorityMin, priorityMax;
};

struct ReadyArgs {
  std::string assignee;
  std::optional<int64_t> priority;
  int64_t limit = 0;
  std::string sortPolicy;
  std::vector<std::string> labels, labelsAny;
};

struct ShowArgs {
  std::string id;
};

struct GetMutationsArgs {
  int64_t since = 0;  // milliseconds since the Unix epoch
};

struct MutationEvent {
  std::string type;
  std::string issueId;
  json::Time timestamp;
};

// "history": the changes of one issue (or of all when `issueId` is empty)
// made after `since` and at or before `until` (milliseconds; no `until`, no
// end), oldest first, at most `limit` of them (0: kHistoryDefaultLimit; at
// most kHistoryMaxLimit). With `after`, only rows whose id is greater, in
// id order: paging by the last id received reaches every row once.
//
// A page also ends once its rows pass kHistoryPageBytes of JSON, after a
// whole row; so a page may hold fewer than `limit` rows, and only an empty
// one says there are no more. Without `after`, a page that would end inside
// a millisecond ends before it instead (unless that millisecond is all it
// holds), so that asking again from its last time misses nothing. Asked for
// all issues, a value of more than kHistoryListValueBytes is cut to that
// (the row says so); asked for one issue, values are whole.
struct HistoryArgs {
  std::string issueId;
  int64_t since = 0;
  std::optional<int64_t> until;
  int64_t limit = 0;
  std::optional<int64_t> after;
};
inline constexpr int64_t kHistoryDefaultLimit = 1000;
inline constexpr int64_t kHistoryMaxLimit = 10000;
inline constexpr size_t kHistoryPageBytes = size_t{4} << 20;
inline constexpr size_t kHistoryListValueBytes = size_t{64} << 10;

// One changed field, as the daemon sends it and the API writes it. Values
// are text, "" for none. A daemon from before row ids and recorded times
// sends neither; they are left out then.
struct HistoryEntry {
  std::optional<int64_t> id;  // increasing in commit order
  std::string issueId;
  std::string field;
  std::string oldValue;
  std::string newValue;
  std::string actor;
  json::Time changedAt;                  // when it took effect in the data
  std::optional<json::Time> recordedAt;  // when it was written
  bool valuesCut = false;                // old or new value cut (a list of all issues)
};

// Encoders write the compact JSON of each record; decoders follow the
// reading rules (json/reader.hpp).
void Encode(json::Writer& w, const Request& r);
void Encode(json::Writer& w, const HealthResponse& h);
void Encode(json::Writer& w, const ListArgs& a);
void Encode(json::Writer& w, const ReadyArgs& a);
void Encode(json::Writer& w, const ShowArgs& a);
void Encode(json::Writer& w, const GetMutationsArgs& a);
void Encode(json::Writer& w, const MutationEvent& e);
void Encode(json::Writer& w, const HistoryArgs& a);
void Encode(json::Writer& w, const HistoryEntry& e);

Result<void> Decode(json::Value v, Request& out);  // args kept as compact raw JSON
Result<void> Decode(json::Value v, HealthResponse& out);
Result<void> Decode(json::Value v, ListArgs& out);
Result<void> Decode(json::Value v, ReadyArgs& out);
Result<void> Decode(json::Value v, ShowArgs& out);
Result<void> Decode(json::Value v, GetMutationsArgs& out);
Result<void> Decode(json::Value v, MutationEvent& out);
Result<void> Decode(json::Value v, HistoryArgs& out);
Result<void> Decode(json::Value v, HistoryEntry& out);
// null decodes to an empty list.
Result<void> Decode(json::Value v, std::vector<HistoryEntry>& out);
// null decodes to an empty list.
Result<void> Decode(json::Value v, std::vector<MutationEvent>& out);

// Parses one reply line into a Response.
Result<Response> ParseResponse(std::string_view line);
// The same for a line inside a buffer that holds `readable` bytes from
// line.data() on, which lets a long line be parsed without a copy (see
// json::Document::Parse).
Result<Response> ParseResponse(std::string_view line, size_t readable);

}  // namespace vorlo::rpc
