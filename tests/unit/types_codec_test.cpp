/*
 * Pins the JSON form of issues and statistics by decoding literal text, encoding the result again
 * and comparing strings. The large list constant is already in the encoder's exact form, so it
 * serves as input and expected output at once; the other round trips start from looser input and
 * spell out the normal form they expect. Refused input is mostly judged by a fragment of the error
 * message that names the key or type at fault. The tests share no state besides that constant and
 * can run in any order.
 */
#include "types/codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace vorlo::types {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every key of every record, in order, with escapes, offsets, fractions and
// non-ASCII text; it must come back byte for byte.
constexpr std::string_view kCanonicalList =
    R"([{"id":"vx-1","content_hash":"abc123","title":"Fix \u003cscript\u003e \u0026 caf)"
    "\u00e9"
    R"(",)"
    R"("description":"line one\nline two\t\"quoted\" \\ \u2028","design":"d",)"
    R"("acceptance_criteria":"ac","notes":"n","status":"in_progress","priority":0,)"
    R"("issue_type":"bug","assignee":"ana","estimated_minutes":0,)"
    R"("created_at":"2025-01-15T10:30:00.123456789+02:00","updated_at":"2025-01-16T08:00:00Z",)"
    R"("closed_at":"2025-01-17T09:00:00.5-05:30","external_ref":"","compaction_level":2,)"
    R"("compacted_at":"2025-02-01T00:00:00Z","compacted_at_commit":"deadbeef",)"
    R"("original_size":4096,"source_repo":".","labels":["ui",")"
    "\u00fc"
    R"(ber"],)"
    R"("dependencies":[{"issue_id":"vx-1","depends_on_id":"vx-2","type":"blocks",)"
    R"("created_at":"2025-01-15T10:31:00Z","created_by":"ana"}],)"
    R"("comments":[{"id":9223372036854775807,"issue_id":"vx-1","author":"bo",)"
    R"("text":")"
    "\U0001F44D"
    R"(","created_at":"2025-01-15T11:00:00.01Z"}]},)"
    R"({"id":"vx-2","title":"t","description":"","status":"open","priority":4,)"
    R"("issue_type":"task","created_at":"0001-01-01T00:00:00Z",)"
    R"("updated_at":"0001-01-01T00:00:00Z"}])";

TEST(TypesCodec, CanonicalListRoundTripsByteForByte) {
  auto list = DecodeIssueList(kCanonicalList);
  // The message is streamed only when the assertion fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(list) << list.error().message();
  // Two layers can be empty: the decode result, checked above, and the list itself, which a JSON
  // null leaves unset. Both must hold before the double dereference below.
  ASSERT_TRUE(*list);
  ASSERT_EQ((*list)->size(), 2u);
  const Issue& a = (**list)[0];
  EXPECT_EQ(a.title, "Fix <script> & caf\u00e9");
  // Present but empty differs from absent: were this read as absent, the key would vanish from the
  // output. The estimate of 0 on the next line follows the same rule.
  EXPECT_EQ(a.externalRef, "");
  EXPECT_EQ(a.estimatedMinutes, 0);
  // +02:00 is 2 * 3600 = 7200 seconds. The offset is kept beside the time so that the text can be
  // written with +02:00 again instead of being turned into Z.
  EXPECT_EQ(a.createdAt.offsetSeconds, 7200);
  // A double cannot hold this value exactly, so an id read through floating point would come back
  // changed.
  EXPECT_EQ(a.comments.at(0).id, INT64_MAX);
  EXPECT_EQ(EncodeToString(*list), kCanonicalList);
}

TEST(TypesCodec, ExtraDaemonKeysAreDropped) {
  // The unknown keys include one with an object as value and one inside a dependency, so skipping
  // has to work for whole subtrees and at both levels. "Description" shows that key matching
  // ignores case, while the output uses the lower-case key.
  auto issue = DecodeIssue(
      R"({"id":"vx-3","dependency_count":2,"title":"t","Description":"folded",)"
      R"("dependent_count":{"nested":[1,2]},"status":"open","priority":1,"issue_type":"chore",)"
      R"("created_at":"2025-01-15T10:30:00Z","updated_at":"2025-01-15T10:30:00Z",)"
      R"("dependencies":[{"issue_id":"a","depends_on_id":"b","type":"related","metadata":"x",)"
      R"("created_at":"2025-01-15T10:30:00Z","created_by":"c"}]})");
  ASSERT_TRUE(issue) << issue.error().message();
  EXPECT_EQ(EncodeToString(*issue),
            R"({"id":"vx-3","title":"t","description":"folded","status":"open","priority":1,)"
            R"("issue_type":"chore","created_at":"2025-01-15T10:30:00Z",)"
            R"("updated_at":"2025-01-15T10:30:00Z","dependencies":[{"issue_id":"a",)"
            R"("depends_on_id":"b","type":"related","created_at":"2025-01-15T10:30:00Z",)"
            R"("created_by":"c"}]})");
}

TEST(TypesCodec, IssueOmissionRules) {
  // Missing required keys come out with their zero values; optional ones stay away.
  auto bare = DecodeIssue(R"({"id":"vx-4"})");
  // Missing keys are no decode error; the record keeps its default values, and the default time
  // prints as year 1.
  ASSERT_TRUE(bare);
  EXPECT_EQ(EncodeToString(*bare),
            R"({"id":"vx-4","title":"","description":"","status":"","priority":0,)"
            R"("issue_type":"","created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");

  // null leaves optional values absent; empty lists are omitted like missing ones.
  auto nulls = DecodeIssue(
      R"({"id":"vx-5","assignee":null,"estimated_minutes":null,"closed_at":null,)"
      R"("external_ref":null,"compacted_at":null,"compacted_at_commit":null,"labels":[],)"
      R"("dependencies":null,"comments":[]})");
  ASSERT_TRUE(nulls);
  // Comparing with a default issue that has only its id set proves that neither null nor an empty
  // array leaves a trace in the output.
  Issue want;
  want.id = "vx-5";
  EXPECT_EQ(EncodeToString(*nulls), EncodeToString(want));

  // Zero integers and empty texts with an omission rule are left out, but a
  // present empty external_ref and an estimate of 0 are written.
  Issue i;
  i.id = "vx-6";
  i.estimatedMinutes = 0;
  i.externalRef = "";
  const std::string out = EncodeToString(i);
  EXPECT_THAT(out, HasSubstr(R"("priority":0)"));
  EXPECT_THAT(out, HasSubstr(R"("description":"")"));
  EXPECT_THAT(out, HasSubstr(R"("estimated_minutes":0)"));
  EXPECT_THAT(out, HasSubstr(R"("external_ref":"")"));
  for (const char* key : {"assignee", "content_hash", "design", "acceptance_criteria", "notes",
                          "closed_at", "compaction_level", "compacted_at", "compacted_at_commit",
                          "original_size", "source_repo", "labels", "dependencies", "comments"}) {
    // The quotes stop a key from matching inside a longer one, such as compacted_at within
    // compacted_at_commit, so a failure names the key that was really written.
    EXPECT_THAT(out, Not(HasSubstr("\"" + std::string(key) + "\""))) << key;
  }
}

TEST(TypesCodec, ListNullEmptyAndNullElements) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A null list and an empty list are separate states and each is written back as itself. A null
  // element is not dropped: it becomes a default issue, so the last case yields two records.
  const Case cases[] = {
      {"null", "null"},
      {"[]", "[]"},
      {" [ ] ", "[]"},
      {R"([null,{"id":"x"}])",
       R"([{"id":"","title":"","description":"","status":"","priority":0,"issue_type":"",)"
       R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"},)"
       R"({"id":"x","title":"","description":"","status":"","priority":0,"issue_type":"",)"
       R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"}])"},
  };
  for (const auto& c : cases) {
    auto list = DecodeIssueList(c.in);
    ASSERT_TRUE(list) << c.in << ": " << list.error().message();
    EXPECT_EQ(EncodeToString(*list), c.out) << c.in;
  }
  // The dereference removes the decode result, so this looks at the list itself: it must be unset,
  // not merely print as null.
  EXPECT_FALSE(*DecodeIssueList("null"));
}

TEST(TypesCodec, WrongKindFailsWholeDecode) {
  struct Case {
    const char* in;
    const char* needle;
  };
  // Integer fields go by the spelling of the number: 1.0 and 1e2 are whole in value and still
  // refused. In the first case a good record precedes the bad one, and the whole list fails all
  // the same. An element of the wrong kind has no key of its own, so there the message names the
  // record type.
  const Case cases[] = {
      {R"([{"id":"a"},{"priority":"high"}])", "priority"},
      {R"([{"priority":1.0}])", "priority"},
      {R"([{"estimated_minutes":1e2}])", "estimated_minutes"},
      {R"([{"created_at":"yesterday"}])", "created_at"},
      {R"([{"closed_at":5}])", "closed_at"},
      {R"([{"labels":"ui"}])", "labels"},
      {R"([{"labels":[1]}])", "labels"},
      {R"([{"dependencies":[{"created_by":false}]}])", "created_by"},
      {R"([{"dependencies":[7]}])", "Dependency"},
      {R"([{"comments":[{"id":"1"}]}])", "id"},
      {R"([{"comments":{}}])", "comments"},
      {R"([{"status":{}}])", "status"},
      {R"([[]])", "Issue"},
      {R"({"id":"x"})", "list"},
      {R"("")", "list"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto list = DecodeIssueList(c.in);
    ASSERT_FALSE(list) << c.in;
    EXPECT_THAT(list.error().message(), HasSubstr(c.needle)) << c.in;
  }
}

TEST(TypesCodec, Statistics) {
  // 0.30000000000000004 is the double next to 0.3 and needs all 17 digits; a writer that rounds to
  // fewer would print another number.
  auto s = DecodeStatistics(
      R"({"total_issues":10,"open_issues":4,"in_progress_issues":2,"closed_issues":3,)"
      R"("blocked_issues":1,"ready_issues":3,"epics_eligible_for_closure":0,)"
      R"("average_lead_time_hours":0.30000000000000004,"extra":true})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->totalIssues, 10);
  EXPECT_EQ(EncodeToString(*s),
            R"({"total_issues":10,"open_issues":4,"in_progress_issues":2,"closed_issues":3,)"
            R"("blocked_issues":1,"ready_issues":3,"epics_eligible_for_closure":0,)"
            R"("average_lead_time_hours":0.30000000000000004})");

  // Every key is written even when zero; an integral hours value reads fine.
  auto zero = DecodeStatistics(R"({"average_lead_time_hours":2})");
  ASSERT_TRUE(zero);
  // The hours value is a double, yet 2 is written without a decimal point.
  EXPECT_EQ(EncodeToString(*zero),
            R"({"total_issues":0,"open_issues":0,"in_progress_issues":0,"closed_issues":0,)"
            R"("blocked_issues":0,"ready_issues":0,"epics_eligible_for_closure":0,)"
            R"("average_lead_time_hours":2})");

  auto empty = DecodeStatistics("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "unexpected end of JSON input");
  // Only the hours may have a fraction; the counts are integers and refuse 2.5.
  EXPECT_FALSE(DecodeStatistics(R"({"open_issues":2.5})"));
}

// Both types can hold arbitrary text, and validity is a separate question that decoding does not
// ask. Unlike JSON keys, the values are compared exactly, without case folding or trimming.
TEST(TypesCodec, StatusAndIssueTypeValues) {
  for (const char* s : {"open", "in_progress", "blocked", "closed"}) {
    EXPECT_TRUE(Status{s}.IsValid()) << s;
  }
  for (const char* s : {"", "Open", "in-progress", "done", "open "}) {
    EXPECT_FALSE(Status{s}.IsValid()) << s;
  }
  for (const char* s : {"bug", "feature", "task", "epic", "chore"}) {
    EXPECT_TRUE(IssueType{s}.IsValid()) << s;
  }
  // "tasks" begins with a valid value, so matching a prefix is not enough.
  for (const char* s : {"", "Bug", "story", "tasks"}) EXPECT_FALSE(IssueType{s}.IsValid()) << s;
}

}  // namespace
}  // namespace vorlo::types
