/*
 * Pins the exact JSON text of the RPC records and the messages given for bad input, with no socket
 * involved. Small helpers turn a record into text, or a text into a record and back, and return an
 * error message as an ordinary string, so most tests are tables of plain strings. Builder
 * functions supply records with every member set, which are compared with default records to show
 * what is omitted. The last tests cover lists of events, where a failure must not alter the
 * caller's list, and the reply envelope.
 */
#include "rpc/wire.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vorlo::rpc {
namespace {

using ::testing::HasSubstr;

// The writer appends to the local string through a reference, so nothing may be returned before
// Encode has finished.
template <class T>
std::string encode(const T& record) {
  std::string out;
  json::Writer w(out);
  Encode(w, record);
  return out;
}

// Decodes `text` into a fresh T and encodes it again, or the error message.
template <class T>
std::string reencode(std::string_view text) {
  // The document stays alive until decoding is done, because the root value is reached through it.
  auto doc = json::Document::Parse(text);
  if (!doc) return doc.error().message();
  // Starts from defaults, so a key that is absent from the text shows up as the default, or as an
  // omission, in the result.
  T record{};
  if (auto r = Decode((*doc)->Root(), record); !r) return r.error().message();
  return encode(record);
}

// `args` is JSON text already and is spliced in unquoted: the output has "args":{"limit":2}, not a
// string.
Request fullRequest() {
  return {.operation = "list",
          .args = R"({"limit":2})",
          .actor = "ana",
          .requestId = "r-1",
          .cwd = "/w",
          .clientVersion = "0.0.0",
          .expectedDb = "/w/.vorlo/vorlo.db"};
}

// The memory figure is the largest unsigned 64-bit value, which a signed integer or a double could
// not carry exactly, and the negative connection count shows that this field is signed.
HealthResponse fullHealth() {
  return {.status = "healthy",
          .version = "1.2.3",
          .clientVersion = "0.0.0",
          .compatible = true,
          .uptimeSeconds = 12.5,
          .dbResponseMs = 0.25,
          .activeConnections = -3,
          .maxConnections = 100,
          .memoryAllocMb = 18446744073709551615u,
          .error = "none"};
}

ListArgs fullList() {
  ListArgs a;
  a.query = "q";
  a.status = "open";
  // Zero on purpose: a priority that is set must be written even when it is zero, whereas a zero
  // `limit` is left out.
  a.priority = 0;
  a.issueType = "bug";
  a.assignee = "ana";
  a.label = "l";
  a.labels = {"a", "b"};
  a.labelsAny = {"c"};
  a.ids = {"vx-1", "vx-2"};
  a.limit = 5;
  a.titleContains = "t";
  a.descriptionContains = "d";
  a.notesContains = "n";
  a.createdAfter = "ca";
  a.createdBefore = "cb";
  a.updatedAfter = "ua";
  a.updatedBefore = "ub";
  a.closedAfter = "xa";
  a.closedBefore = "xb";
  a.emptyDescription = true;
  a.noAssignee = true;
  a.noLabels = true;
  a.priorityMin = 1;
  a.priorityMax = 4;
  return a;
}

ReadyArgs fullReady() {
  return {.assignee = "bo",
          .priority = 2,
          .limit = 10,
          .sortPolicy = "hybrid",
          .labels = {"x"},
          .labelsAny = {"y", "z"}};
}

MutationEvent fullEvent() {
  MutationEvent e{.type = "update", .issueId = "vx-9", .timestamp = {}};
  // A half second and a non-UTC offset, both of which have to survive encoding unchanged; value()
  // throws if the text does not parse.
  e.timestamp = json::ParseTime("2025-01-15T10:30:00.5+02:00").value();
  return e;
}

// Every record with every member set and with none: keys in order, omission
// rules, and the full text decoding back to itself.
TEST(RpcWire, EncodeEveryRecordAndDecodeItBack) {
  struct Case {
    const char* name;
    std::string full;      // encoded with every member set
    std::string fullBack;  // that text decoded and encoded again
    std::string empty;     // encoded from a default record
    const char* wantFull;
    const char* wantEmpty;
  };
  // Omission differs by record. A default ListArgs or ReadyArgs is just {}, but ShowArgs and
  // GetMutationsArgs still write their single key, and Request writes a null `args`.
  // HealthResponse leaves out only its client version and error. An event without a time encodes
  // as the first instant of year 1.
  const Case cases[] = {
      {"Request", encode(fullRequest()), reencode<Request>(encode(fullRequest())),
       encode(Request{}),
       R"({"operation":"list","args":{"limit":2},"actor":"ana","request_id":"r-1","cwd":"/w",)"
       R"("client_version":"0.0.0","expected_db":"/w/.vorlo/vorlo.db"})",
       R"({"operation":"","args":null})"},
      {"HealthResponse", encode(fullHealth()), reencode<HealthResponse>(encode(fullHealth())),
       encode(HealthResponse{}),
       R"({"status":"healthy","version":"1.2.3","client_version":"0.0.0","compatible":true,)"
       R"("uptime_seconds":12.5,"db_response_ms":0.25,"active_connections":-3,)"
       R"("max_connections":100,"memory_alloc_mb":18446744073709551615,"error":"none"})",
       R"({"status":"","version":"","compatible":false,"uptime_seconds":0,"db_response_ms":0,)"
       R"("active_connections":0,"max_connections":0,"memory_alloc_mb":0})"},
      {"ListArgs", encode(fullList()), reencode<ListArgs>(encode(fullList())), encode(ListArgs{}),
       R"({"query":"q","status":"open","priority":0,"issue_type":"bug","assignee":"ana",)"
       R"("label":"l","labels":["a","b"],"labels_any":["c"],"ids":["vx-1","vx-2"],"limit":5,)"
       R"("title_contains":"t","description_contains":"d","notes_contains":"n",)"
       R"("created_after":"ca","created_before":"cb","updated_after":"ua","updated_before":"ub",)"
       R"("closed_after":"xa","closed_before":"xb","empty_description":true,"no_assignee":true,)"
       R"("no_labels":true,"priority_min":1,"priority_max":4})",
       "{}"},
      {"ReadyArgs", encode(fullReady()), reencode<ReadyArgs>(encode(fullReady())),
       encode(ReadyArgs{}),
       R"({"assignee":"bo","priority":2,"limit":10,"sort_policy":"hybrid","labels":["x"],)"
       R"("labels_any":["y","z"]})",
       "{}"},
      {"ShowArgs", encode(ShowArgs{.id = "vx-1"}), reencode<ShowArgs>(R"({"id":"vx-1"})"),
       encode(ShowArgs{}), R"({"id":"vx-1"})", R"({"id":""})"},
      {"GetMutationsArgs", encode(GetMutationsArgs{.since = -5}),
       reencode<GetMutationsArgs>(R"({"since":-5})"), encode(GetMutationsArgs{}), R"({"since":-5})",
       R"({"since":0})"},
      {"MutationEvent", encode(fullEvent()), reencode<MutationEvent>(encode(fullEvent())),
       encode(MutationEvent{}),
       R"({"Type":"update","IssueID":"vx-9","Timestamp":"2025-01-15T10:30:00.5+02:00"})",
       R"({"Type":"","IssueID":"","Timestamp":"0001-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Encoding is compared on its own first, so a mismatch in the next line alone points at
    // decoding.
    EXPECT_EQ(c.full, c.wantFull);
    EXPECT_EQ(c.fullBack, c.wantFull);
    EXPECT_EQ(c.empty, c.wantEmpty);
  }
}

TEST(RpcWire, DecodingRules) {
  struct Case {
    // Each instantiation of reencode has this same signature, which lets one table mix record
    // types.
    std::string (*run)(std::string_view);
    const char* in;
    const char* out;  // the text encoded back, or the error message
  };
  // In the ListArgs row, a null priority stays unset and a false flag and zero limit are omitted,
  // but priority_min survives as a set zero. Integers are range-checked, not truncated: 3000000000
  // is above 2147483647, the largest signed 32-bit value, and -1 does not fit an unsigned field.
  const Case cases[] = {
      // Keys ignoring case, unknown keys dropped, null leaves the default.
      {reencode<Request>, R"({"OPERATION":"x","Args":[1, {"a" : 2}],"cwd":null,"more":1})",
       R"({"operation":"x","args":[1,{"a":2}]})"},
      {reencode<Request>, R"({"operation":"x","args":null})", R"({"operation":"x","args":null})"},
      {reencode<ListArgs>, R"({"Priority":null,"priority_min":0,"no_labels":false,"LIMIT":0})",
       R"({"priority_min":0})"},
      {reencode<MutationEvent>, R"({"type":"create","issueid":"a","timestamp":null})",
       R"({"Type":"create","IssueID":"a","Timestamp":"0001-01-01T00:00:00Z"})"},
      {reencode<HealthResponse>, R"({"uptime_seconds":3,"memory_alloc_mb":7})",
       R"({"status":"","version":"","compatible":false,"uptime_seconds":3,"db_response_ms":0,)"
       R"("active_connections":0,"max_connections":0,"memory_alloc_mb":7})"},
      // The wrong kind of value fails, naming the field or the record.
      {reencode<ListArgs>, R"({"limit":"5"})",
       R"(cannot decode string into field "limit" of type integer)"},
      {reencode<ListArgs>, R"({"labels":["a",1]})",
       R"(cannot decode number into field "labels" of type list of strings)"},
      {reencode<ReadyArgs>, R"({"priority":1.5})",
       R"(cannot decode number into field "priority" of type integer)"},
      {reencode<HealthResponse>, R"({"active_connections":3000000000})",
       R"(cannot decode number into field "active_connections" of type 32-bit integer)"},
      {reencode<HealthResponse>, R"({"memory_alloc_mb":-1})",
       R"(cannot decode number into field "memory_alloc_mb" of type unsigned integer)"},
      {reencode<HealthResponse>, R"({"compatible":"yes"})",
       R"(cannot decode string into field "compatible" of type boolean)"},
      {reencode<ShowArgs>, R"(["vx-1"])", "cannot decode array into ShowArgs"},
      {reencode<GetMutationsArgs>, R"({"since":"0"})",
       R"(cannot decode string into field "since" of type integer)"},
      {reencode<MutationEvent>, R"({"Timestamp":"soon"})",
       R"(field "Timestamp": cannot parse "soon" as RFC 3339 time)"},
      {reencode<Request>, R"({"operation":1})",
       R"(cannot decode number into field "operation" of type string)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.out) << c.in;
}

TEST(RpcWire, MutationEventLists) {
  // The document is destroyed when this lambda returns, so the decoded events must own their
  // strings for the checks below to read them. The text has to be valid JSON, because the parse
  // result is not checked.
  auto decode = [](std::string_view text, std::vector<MutationEvent>& out) {
    auto doc = json::Document::Parse(text);
    return Decode((*doc)->Root(), out);
  };
  // Starts with one event, so the next check shows that null empties the list rather than leaving
  // it alone.
  std::vector<MutationEvent> events = {fullEvent()};
  ASSERT_TRUE(decode("null", events));
  EXPECT_TRUE(events.empty());

  // A null entry becomes a default event instead of being dropped, which keeps the positions of
  // its neighbours: three entries in, three events out.
  ASSERT_TRUE(decode(R"([{"Type":"a"},null,{"IssueID":"b"}])", events));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, "a");
  EXPECT_EQ(events[1].type, "");
  EXPECT_EQ(events[2].issueId, "b");

  // A failed decode leaves the list as it was.
  auto bad = decode(R"([{"Type":"c"},{"Type":2}])", events);
  // The first entry of that list was valid and only the second has a number as its type. Writing
  // into the list as entries are decoded would have replaced the three earlier events.
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr(R"("Type")"));
  EXPECT_EQ(events.size(), 3u);
  auto notList = decode(R"({"Type":"c"})", events);
  ASSERT_FALSE(notList);
  EXPECT_EQ(notList.error().message(), R"(cannot decode object into field "events" of type list)");
}

TEST(RpcWire, ParseResponseTellsNullDataFromNone) {
  struct Case {
    const char* line;
    bool success;
    const char* data;  // minified, or nullptr when absent
    const char* error;
  };
  // A null data member is present, with the text "null", while a missing one leaves `data` without
  // a value. A null error counts as empty, and keys match regardless of case.
  const Case cases[] = {
      {R"({"success":true,"data":[1, 2]})", true, "[1,2]", ""},
      {R"({"success":true,"data":null})", true, "null", ""},
      {R"({"Success":false,"Error":"boom","extra":{}})", false, nullptr, "boom"},
      {R"({"success":true,"error":null})", true, nullptr, ""},
  };
  for (const auto& c : cases) {
    auto r = ParseResponse(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message();
    EXPECT_EQ(r->success, c.success) << c.line;
    EXPECT_EQ(r->error, c.error) << c.line;
    // Stops the test on a mismatch, because the next step dereferences `data` whenever a text is
    // expected.
    ASSERT_EQ(r->data.has_value(), c.data != nullptr) << c.line;
    if (c.data) {
      EXPECT_EQ(json::Minify(*r->data), c.data) << c.line;
    }
  }
  // In turn: a wrong type for `success`, valid JSON that is not an object, empty input and a
  // cut-off object.
  for (std::string_view bad : {R"({"success":"yes"})", "[]", "", "{"}) {
    EXPECT_FALSE(ParseResponse(bad)) << bad;
  }
  EXPECT_EQ(ParseResponse(R"({"error":7})").error().message(),
            R"(cannot decode number into field "error" of type string)");
}

}  // namespace
}  // namespace vorlo::rpc
