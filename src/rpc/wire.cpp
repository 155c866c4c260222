/*
 * Maps the daemon's messages to and from JSON. Each message type has one table pairing its JSON
 * keys with its members, and the Encode and Decode overloads hand their work to the json record
 * helpers, which are driven by those tables. Lists of history entries and mutation events get
 * their own overloads because a null list is accepted as empty. Replies take a separate path
 * through ParseResponse, which parses a line into a document, decodes the envelope from it and
 * ties the document's lifetime to the Response, since the payload is left as a view into it.
 */
#include "rpc/wire.hpp"

#include <type_traits>

#include "json/record.hpp"

namespace vorlo::rpc {
namespace {

// Already-encoded JSON held as text: kept compact on reading, copied as it
// stands on writing ("null" when empty).
struct AsRawJson {
  // The result is an owned string, so args outlive the document they were read from, unlike a
  // value kept by AsValue.
  static Result<void> read(json::Value v, std::string& out, std::string_view) {
    out = json::Minify(v);
    return {};
  }
  // Text must be one complete JSON value and hold no raw line feed: the client ends a request with
  // '\n', so a line feed inside would split the request in two.
  static void write(json::Writer& w, const std::string& text) {
    w.Raw(text.empty() ? std::string_view("null") : std::string_view(text));
  }
};

// The value itself, pointing into its document. Null is kept too: a reply
// with "data": null did carry data.
struct AsValue {
  // Assigning engages the optional even when v is a JSON null. The stored value is usable only
  // while its document lives, which is why ParseResponse keeps the document in the same Response.
  static Result<void> read(json::Value v, std::optional<json::Value>& out, std::string_view) {
    out = v;
    return {};
  }
};

constexpr auto omitEmpty = json::Omit::IfEmpty;

}  // namespace

using json::Field;

// clang-format off
constexpr auto RecordOf(std::type_identity<Request>) {
  // The tag argument carries no data; it only selects the overload by type. Args are marked Never,
  // so empty args still go out, as "args":null. The socket client leaves actor and requestId
  // empty, so those two keys do not appear in its requests.
  return json::Record(
      "Request",
      Field{"operation",      &Request::operation},
      Field{"args",           &Request::args,          json::Omit::Never, AsRawJson{}},
      Field{"actor",          &Request::actor,         omitEmpty},
      Field{"request_id",     &Request::requestId,     omitEmpty},
      Field{"cwd",            &Request::cwd,           omitEmpty},
      Field{"client_version", &Request::clientVersion, omitEmpty},
      Field{"expected_db",    &Request::expectedDb,    omitEmpty});
}

// Only what travels on the wire is listed. The doc member is set by ParseResponse and observed by
// the client, so neither belongs in this table.
constexpr auto RecordOf(std::type_identity<Response>) {
  return json::Record(
      "Response",
      Field{"success", &Response::success},
      Field{"data",    &Response::data,  json::Omit::Never, AsValue{}},
      Field{"error",   &Response::error, omitEmpty});
}

// TryConnectWithOptions refuses a daemon whose status reads "unhealthy" and logs the error text,
// so a change to either key affects whether a connection is accepted and what is reported.
constexpr auto RecordOf(std::type_identity<HealthResponse>) {
  return json::Record(
      "HealthResponse",
      Field{"status",             &HealthResponse::status},
      Field{"version",            &HealthResponse::version},
      Field{"client_version",     &HealthResponse::clientVersion, omitEmpty},
      Field{"compatible",         &HealthResponse::compatible},
      Field{"uptime_seconds",     &HealthResponse::uptimeSeconds},
      Field{"db_response_ms",     &HealthResponse::dbResponseMs},
      Field{"active_connections", &HealthResponse::activeConnections},
      Field{"max_connections",    &HealthResponse::maxConnections},
      Field{"memory_alloc_mb",    &HealthResponse::memoryAllocMb},
      Field{"error",              &HealthResponse::error,         omitEmpty});
}

// Every field is dropped when empty, so arguments with no filter filled in encode as {}. A new
// filter should follow suit, or it will show up in requests that do not use it.
constexpr auto RecordOf(std::type_identity<ListArgs>) {
  return json::Record(
      "ListArgs",
      Field{"query",                &ListArgs::query,               omitEmpty},
      Field{"status",               &ListArgs::status,              omitEmpty},
      Field{"priority",             &ListArgs::priority,            omitEmpty},
      Field{"issue_type",           &ListArgs::issueType,           omitEmpty},
      Field{"assignee",             &ListArgs::assignee,            omitEmpty},
      Field{"label",                &ListArgs::label,               omitEmpty},
      Field{"labels",               &ListArgs::labels,              omitEmpty},
      Field{"labels_any",           &ListArgs::labelsAny,           omitEmpty},
      Field{"ids",                  &ListArgs::ids,                 omitEmpty},
      Field{"limit",                &ListArgs::limit,               omitEmpty},
      Field{"title_contains",       &ListArgs::titleContains,       omitEmpty},
      Field{"description_contains", &ListArgs::descriptionContains, omitEmpty},
      Field{"notes_contains",       &ListArgs::notesContains,       omitEmpty},
      Field{"created_after",        &ListArgs::createdAfter,        omitEmpty},
      Field{"created_before",       &ListArgs::createdBefore,       omitEmpty},
      Field{"updated_after",        &ListArgs::updatedAfter,        omitEmpty},
      Field{"updated_before",       &ListArgs::updatedBefore,       omitEmpty},
      Field{"closed_after",         &ListArgs::closedAfter,         omitEmpty},
      Field{"closed_before",        &ListArgs::closedBefore,        omitEmpty},
      Field{"empty_description",    &ListArgs::emptyDescription,    omitEmpty},
      Field{"no_assignee",          &ListArgs::noAssignee,          omitEmpty},
      Field{"no_labels",            &ListArgs::noLabels,            omitEmpty},
      Field{"priority_min",         &ListArgs::priorityMin,         omitEmpty},
      Field{"priority_max",         &ListArgs::priorityMax,         omitEmpty});
}

constexpr auto RecordOf(std::type_identity<ReadyArgs>) {
  return json::Record(
      "ReadyArgs",
      Field{"assignee",    &ReadyArgs::assignee,   omitEmpty},
      Field{"priority",    &ReadyArgs::priority,   omitEmpty},
      Field{"limit",       &ReadyArgs::limit,      omitEmpty},
      Field{"sort_policy", &ReadyArgs::sortPolicy, omitEmpty},
      Field{"labels",      &ReadyArgs::labels,     omitEmpty},
      Field{"labels_any",  &ReadyArgs::labelsAny,  omitEmpty});
}

constexpr auto RecordOf(std::type_identity<ShowArgs>) {
  return json::Record(
      "ShowArgs",
      Field{"id", &ShowArgs::id});
}

constexpr auto RecordOf(std::type_identity<GetMutationsArgs>) {
  return json::Record(
      "GetMutationsArgs",
      Field{"since", &GetMutationsArgs::since});
}

// These keys are capitalised, unlike the snake_case of the other tables. They are part of the wire
// format, so making them uniform would break the exchange with the daemon.
constexpr auto RecordOf(std::type_identity<MutationEvent>) {
  return json::Record(
      "MutationEvent",
      Field{"Type",      &MutationEvent::type},
      Field{"IssueID",   &MutationEvent::issueId},
      Field{"Timestamp", &MutationEvent::timestamp});
}

// The since field is not marked omitEmpty, unlike its neighbours, so an empty lower bound is not
// dropped the way an empty until is.
constexpr auto RecordOf(std::type_identity<HistoryArgs>) {
  return json::Record(
      "HistoryArgs",
      Field{"issue_id", &HistoryArgs::issueId, omitEmpty},
      Field{"since",    &HistoryArgs::since},
      Field{"until",    &HistoryArgs::until,   omitEmpty},
      Field{"limit",    &HistoryArgs::limit,   omitEmpty},
      Field{"after",    &HistoryArgs::after,   omitEmpty});
}

// The old and new values are not marked omitEmpty, so a change from or to an empty value keeps
// both keys; id, recorded_at and values_cut appear only when filled in.
constexpr auto RecordOf(std::type_identity<HistoryEntry>) {
  return json::Record(
      "HistoryEntry",
      Field{"id",          &HistoryEntry::id,         omitEmpty},
      Field{"issue_id",    &HistoryEntry::issueId},
      Field{"field",       &HistoryEntry::field},
      Field{"old_value",   &HistoryEntry::oldValue},
      Field{"new_value",   &HistoryEntry::newValue},
      Field{"actor",       &HistoryEntry::actor},
      Field{"changed_at",  &HistoryEntry::changedAt},
      Field{"recorded_at", &HistoryEntry::recordedAt, omitEmpty},
      Field{"values_cut",  &HistoryEntry::valuesCut,  omitEmpty});
}
// clang-format on

void Encode(json::Writer& w, const Request& r) { json::EncodeRecord(w, r); }
void Encode(json::Writer& w, const HealthResponse& h) { json::EncodeRecord(w, h); }
void Encode(json::Writer& w, const ListArgs& a) { json::EncodeRecord(w, a); }
void Encode(json::Writer& w, const ReadyArgs& a) { json::EncodeRecord(w, a); }
void Encode(json::Writer& w, const ShowArgs& a) { json::EncodeRecord(w, a); }
void Encode(json::Writer& w, const GetMutationsArgs& a) { json::EncodeRecord(w, a); }
void Encode(json::Writer& w, const MutationEvent& e) { json::EncodeRecord(w, e); }
void Encode(json::Writer& w, const HistoryArgs& a) { json::EncodeRecord(w, a); }
void Encode(json::Writer& w, const HistoryEntry& e) { json::EncodeRecord(w, e); }

// Response has no overload here: decoding from a bare value would leave its data pointing into a
// document that nothing in the Response keeps alive.
Result<void> Decode(json::Value v, Request& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, HealthResponse& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, ListArgs& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, ReadyArgs& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, ShowArgs& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, GetMutationsArgs& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, MutationEvent& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, HistoryArgs& out) { return json::DecodeRecord(v, out); }
Result<void> Decode(json::Value v, HistoryEntry& out) { return json::DecodeRecord(v, out); }

Result<void> Decode(json::Value v, std::vector<HistoryEntry>& out) {
  // Null counts as a list without entries, and out is cleared so that earlier contents do not pass
  // for the answer.
  if (v.is_null()) {
    out.clear();
    return {};
  }
  // Decoding goes into a local list and replaces out only on success. If out holds three entries
  // and the new array has a bad one, out still holds its old three when the error returns.
  std::vector<HistoryEntry> entries;
  if (auto ok = json::Read(v, entries, "history"); !ok) return ok;
  out = std::move(entries);
  return {};
}

// Same contract as for history: null empties out, and a failed read leaves it as it was.
Result<void> Decode(json::Value v, std::vector<MutationEvent>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  std::vector<MutationEvent> events;
  if (auto ok = json::Read(v, events, "events"); !ok) return ok;
  out = std::move(events);
  return {};
}

// For callers that can vouch only for the line itself: readable equals its length, so no bytes
// past the end are promised.
Result<Response> ParseResponse(std::string_view line) { return ParseResponse(line, line.size()); }

// Readable counts the bytes allocated from line.data() on, so it must be at least line.size(). A
// 99-byte reply at the start of a 65,536-byte buffer gives 99 and 65,536. Long replies are parsed
// here on a worker thread, so this must not touch shared state. The client discards the line once
// the parse is done, so nothing in the result may point into it.
Result<Response> ParseResponse(std::string_view line, size_t readable) {
  auto doc = json::Document::Parse(line, readable);
  if (!doc) return Fail(doc.error());
  Response resp;
  // A reply with success set to false still decodes without error here; the exchange checks the
  // flag and turns it into a remote error.
  if (auto ok = json::DecodeRecord((*doc)->Root(), resp); !ok) return Fail(ok.error());
  // Moves the handle and not the document itself, so resp.data stays valid. Without this the
  // document would be destroyed on return and data would dangle.
  resp.doc = std::move(*doc);
  return resp;
}

}  // namespace vorlo::rpc
