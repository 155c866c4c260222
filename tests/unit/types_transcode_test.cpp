/*
 * Compares two routes from issue JSON to canonical JSON: decoding into structs and encoding those,
 * and transcoding straight from the parsed document. The struct route is the reference, so no
 * expected text is written down; a test passes when both routes give the same success flag and the
 * same bytes or error message. The inputs go from hand-picked edge cases, through special
 * characters at each offset of a string, to a large seeded random list. Agreement is all these
 * tests prove, so a deliberate change of the format has to be made in both routes.
 */
#include "types/transcode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "types/codec.hpp"

namespace vorlo::types {
namespace {

struct Outcome {
  bool ok;
  std::string text;  // the JSON, or the error message
  // Comparing both members means that two failures count as equal only when their messages match,
  // and that an error can never pass for output with the same text.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What the struct decoder and encoder make of `json` (the reference).
Outcome viaStructs(std::string_view json, bool list) {
  // Both routes begin with this same parse call, so a difference between them can only come from
  // the steps after it.
  auto doc = json::Document::Parse(json);
  if (!doc) return {false, doc.error().message()};
  std::string out;
  json::Writer w(out);
  if (list) {
    IssueList issues;
    if (auto r = Decode((*doc)->Root(), issues); !r) return {false, r.error().message()};
    Encode(w, issues);
  } else {
    Issue issue;
    if (auto r = Decode((*doc)->Root(), issue); !r) return {false, r.error().message()};
    Encode(w, issue);
  }
  return {true, out};
}

// Runs the transcoder under the same contract as viaStructs, and also checks how it treats text
// already in the output string.
Outcome direct(std::string_view json, bool list) {
  auto doc = json::Document::Parse(json);
  if (!doc) return {false, doc.error().message()};
  std::string out = "prefix:";  // appended to, and left alone on failure
  auto r = list ? TranscodeIssueList((*doc)->Root(), out) : TranscodeIssue((*doc)->Root(), out);
  if (!r) {
    // An error may turn up late, for instance in the second record of a list when the first has
    // already been transcoded. Whatever was appended by then must be gone again.
    EXPECT_EQ(out, "prefix:");
    return {false, r.error().message()};
  }
  EXPECT_TRUE(out.starts_with("prefix:"));
  // "prefix:" is 7 bytes long, so the rest is the transcoder's own output and can be compared with
  // the reference.
  return {true, out.substr(7)};
}

// Builds a record around the given members, which must not be empty because a comma always
// precedes them. Passing "status":"open" gives {"id":"vx-1","title":"t","status":"open"}.
std::string issueWith(std::string_view members) {
  return std::string(R"({"id":"vx-1","title":"t",)") + std::string(members) + "}";
}

// Hand-picked input, canonical and not, valid and not: the direct path must
// agree with the struct path on every byte and every message.
TEST(TypesTranscode, MatchesTheStructPath) {
  const std::vector<std::string> issues = {
      // Already canonical, every key.
      R"({"id":"vx-1","content_hash":"h","title":"Fix \u003cb\u003e \u0026 caf\u00e9 \u2028",)"
      R"("description":"a\nb\t\"q\" \\ \u0001","design":"d","acceptance_criteria":"ac","notes":"n",)"
      R"("status":"open","priority":0,"issue_type":"bug","assignee":"ana","estimated_minutes":0,)"
      R"("created_at":"2025-01-15T10:30:00.123456789+02:00","updated_at":"2025-01-16T08:00:00Z",)"
      R"("closed_at":"2025-01-17T09:00:00.5-05:30","external_ref":"","compaction_level":2,)"
      R"("compacted_at":"2025-02-01T00:00:00Z","compacted_at_commit":"c","original_size":9,)"
      R"("source_repo":".","labels":["ui","x"],"dependencies":[{"issue_id":"vx-1",)"
      R"("depends_on_id":"vx-2","type":"blocks","created_at":"2025-01-15T10:31:00Z",)"
      R"("created_by":"ana"}],"comments":[{"id":9223372036854775807,"issue_id":"vx-1",)"
      R"("author":"bo","text":"ok","created_at":"2025-01-15T11:00:00.01Z"}]})",
      // Keys out of order, in other cases, unknown keys, nulls.
      R"({"TITLE":"t","extra":{"a":[1,2]},"Id":"vx-2","dependency_count":3,"status":null,)"
      R"("Priority":3,"LABELS":null,"description":null,"Issue_Type":"task","x":"y"})",
      // Escapes that need rewriting, raw non-ASCII, < > & unescaped, control bytes.
      R"({"id":"a\/b","title":"<tag> & </tag> \u00fc\u65e5 \ud83d\udc4d","description":"\b\f\r\u007f",)"
      R"("notes":"line\u2029sep \u2027 \u202a \u00e2\u0080\u00a8"})",
      // Empty strings are omitted, zero numbers too; empty external_ref is kept.
      R"({"id":"","content_hash":"","design":"","notes":"","assignee":"","source_repo":"",)"
      R"("compaction_level":0,"original_size":0,"external_ref":"","labels":[],"dependencies":[],)"
      R"("comments":[]})",
      // Non-canonical times: lower case, zero offsets, trailing zeros, long fractions.
      R"({"created_at":"2025-01-15t10:30:00z","updated_at":"2025-01-15T10:30:00+00:00",)"
      R"("closed_at":"2025-01-15T10:30:00.500-00:00","compacted_at":"2025-01-15T10:30:00.1234567891Z"})",
      R"({"created_at":"2024-02-29T23:59:59.000Z","updated_at":"2024-12-31T00:00:00.000000001-23:59"})",
      R"({"created_at":"0000-01-01T00:00:00Z","updated_at":"9999-12-31T23:59:59.999999999+23:59"})",
      // Null list elements and records.
      R"({"labels":[null,"a",null],"dependencies":[null,{"type":"related"}],"comments":[null]})",
      // Duplicate keys: the later value wins; null never overwrites.
      R"({"title":"first","title":"second","Title":"third","priority":1,"priority":null})",
      R"({"labels":["a"],"labels":["b","c"],"dependencies":[{"type":"x"}],"dependencies":[]})",
      // Strings long enough for the block scan, with specials at block edges.
      R"({"description":"0123456789abcde<0123456789abcdef&0123456789abcd\u2028ef0123456789abcdef"})",
      R"({"description":"0123456789abcdef0123456789abcde\u00e2"})",
      // Wrong kinds and bad values: the decoder's message.
      R"({"priority":1.0})",
      R"({"priority":"1"})",
      R"({"priority":18446744073709551615})",
      R"({"estimated_minutes":true})",
      R"({"created_at":"2025-02-30T00:00:00Z"})",
      R"({"created_at":"2025-01-15 10:30:00Z"})",
      R"({"updated_at":"2025-01-15T10:30:00+24:00"})",
      R"({"closed_at":12})",
      R"({"labels":"ui"})",
      R"({"labels":["ui",3]})",
      R"({"dependencies":{"type":"x"}})",
      R"({"dependencies":[{"created_at":"yesterday"}]})",
      R"({"dependencies":[7]})",
      R"({"comments":[{"id":"1"}]})",
      R"({"title":"ok","title":5})",
      R"({"created_at":"bad","created_at":"2025-01-15T10:30:00Z"})",
  };
  for (const auto& is : issues) {
    SCOPED_TRACE(is);
    EXPECT_EQ(direct(is, false), viaStructs(is, false));
    // The same record is tried again with a valid one after it. This shows that state from one
    // record does not leak into the next, and that an error in the first fails the list with the
    // same message.
    const std::string list = "[" + is + "," + issueWith(R"("status":"open")") + "]";
    EXPECT_EQ(direct(list, true), viaStructs(list, true));
  }
  // The shapes around the records: null and empty lists, null elements, and wrong kinds at the top
  // and inside. In the last one the first element is fine and the second is not, so output has to
  // be taken back.
  for (std::string_view list :
       {"null", "[]", "[null]", "[null,{}]", "{}", "\"x\"", "3", "[[]]", "[1]", "[{},\"x\"]"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(direct(list, true), viaStructs(list, true));
  }
  for (std::string_view one : {"null", "{}", "[]", "\"x\""}) {
    SCOPED_TRACE(one);
    EXPECT_EQ(direct(one, false), viaStructs(one, false));
  }
}

// Invalid UTF-8 is replaced on parsing; both paths must write the same.
TEST(TypesTranscode, InvalidUtf8MatchesTheStructPath) {
  // The ordinary literal puts raw bytes into the text: ff occurs nowhere in UTF-8, c3 lacks its
  // second byte, and ed a0 80 encodes a surrogate, which UTF-8 forbids. Between them e2 80 a8 is a
  // valid U+2028, which must survive the replacements around it.
  const std::string is = issueWith("\"description\":\"a\xff\xc3(b \xe2\x80\xa8 \xed\xa0\x80\"");
  EXPECT_EQ(direct(is, false), viaStructs(is, false));
}

// Strings are copied in blocks; a byte that needs care must be caught
// wherever it falls in a block or in the short rest of one.
TEST(TypesTranscode, SpecialsAtEveryOffsetMatchTheStructPath) {
  // As they appear in the daemon's JSON text.
  const std::string_view specials[] = {R"(\")",     R"(\\)",     "<",         ">",
                                       "&",         R"(\u0001)", R"(\u001f)", "\u00e9",
                                       "\u2028",    R"(\u2029)", "\u2027",    "\xe2\x82\xac",
                                       "\U0001F600"};
  // Raw literals supply JSON escapes and ordinary ones supply the character's bytes, so both
  // spellings are covered. U+2027 and the euro sign begin with e2 just as U+2028 does, so a check
  // of the first byte alone cannot tell them apart.
  for (std::string_view special : specials) {
    // The lengths sit around multiples of 16: one less, exact and one more, then 33 = 2 * 16 + 1,
    // with a single byte as the shortest text.
    for (size_t len : {1u, 15u, 16u, 17u, 33u}) {
      for (size_t at = 0; at < len; ++at) {
        std::string text(len, 'x');
        // One x gives way to the whole special, so the text grows and the special can straddle a
        // boundary. With len 16 and at 15, a three-byte character fills bytes 15 to 17.
        text.replace(at, 1, special);
        const std::string is = issueWith(R"("description":")" + text + "\"");
        // There are 13 specials at 82 positions, or 1066 comparisons; ASSERT stops at the first
        // mismatch instead of flooding the log.
        ASSERT_EQ(direct(is, false), viaStructs(is, false)) << is;
      }
    }
  }
}

// Many generated issues mixing all of the above at random.
TEST(TypesTranscode, GeneratedListsMatchTheStructPath) {
  // The fixed seed makes a build generate the same list on each run, so a failure can be repeated.
  // How std::shuffle uses the generator is up to the standard library, so another library may
  // produce another list.
  std::mt19937 rng(7);
  // Yields 0 to n - 1, so n must be positive and pick(8) == 0 holds about one time in eight.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Each entry is JSON source that goes between quotes as it stands. Quotes and backslashes must
  // therefore be escaped for JSON here, and once more for C++.
  const std::vector<std::string> texts = {"plain words",
                                          "<b>&amp;</b>",
                                          "caf\\u00e9",
                                          "日本語",
                                          "\\u2028x\\u2029",
                                          "\\\"q\\\"",
                                          "a\\\\b",
                                          "tab\\tnl\\n",
                                          "\\u0000\\u001f",
                                          "\\ud83d\\ude00 \\/",
                                          "",
                                          "\xe2\x82\xac",
                                          "0123456789abcdef0123456789abcdef<"};
  // Each time must be one the decoder accepts, since a single bad one would fail the whole list.
  // Several are not in output form, such as .120 with its trailing zero, and the last has ten
  // fraction digits, one more than nanoseconds need.
  const std::vector<std::string> times = {"2025-01-15T10:30:00Z",
                                          "2025-01-15T10:30:00.5Z",
                                          "2025-01-15T10:30:00.120Z",
                                          "2025-01-15T10:30:00+02:00",
                                          "2025-01-15T10:30:00-00:00",
                                          "2025-01-15t10:30:00Z",
                                          "2025-01-15T10:30:00.123456789-05:30",
                                          "2025-01-15T10:30:00.0000000001Z"};
  auto text = [&] { return "\"" + texts[static_cast<size_t>(pick(int(texts.size())))] + "\""; };
  auto time = [&] { return "\"" + times[static_cast<size_t>(pick(int(times.size())))] + "\""; };
  // Takes the key by value because it may upper-case it in place; both routes have to match keys
  // without regard to case.
  auto key = [&](std::string k) {
    if (pick(8) == 0) {
      for (auto& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return "\"" + k + "\":";
  };
  // Turns a list of members into an object, leaving some out, setting some to null and adding
  // unknown keys, so that each record takes a different way through the decoder.
  auto record = [&](const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<std::string> parts;
    for (const auto& [k, v] : members) {
      if (pick(6) == 0) continue;
      parts.push_back(key(k) + (pick(12) == 0 ? std::string("null") : v));
      if (pick(10) == 0) parts.push_back("\"extra_" + k + "\":" + text());
    }
    // With the members in random order, the transcoder cannot simply copy them along; it has to
    // bring them back into canonical order.
    std::shuffle(parts.begin(), parts.end(), rng);
    std::string out = "{";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out + "}";
  };
  // Builds an array of 0 to 3 elements. It calls make anew for each one, so the elements differ,
  // and a size above 1 means that something already follows the bracket.
  auto many = [&](auto make) {
    std::string out = "[";
    for (int i = pick(4); i > 0; --i) out += std::string(out.size() > 1 ? "," : "") + make();
    return out + "]";
  };

  std::string list = "[";
  for (int i = 0; i < 600; ++i) {
    // Zero is drawn on purpose about a third of the time, because some number fields are omitted
    // when zero and others are written.
    auto num = [&] { return std::to_string(pick(3) == 0 ? 0 : pick(1000)); };
    // A braced list is evaluated from left to right, so the random draws happen in the order of
    // the fields. Moving a field changes the data generated after it.
    std::string is = record({
        {"id", text()},
        {"content_hash", text()},
        {"title", text()},
        {"description", text()},
        {"design", text()},
        {"acceptance_criteria", text()},
        {"notes", text()},
        {"status", text()},
        {"priority", num()},
        {"issue_type", text()},
        {"assignee", text()},
        {"estimated_minutes", num()},
        {"created_at", time()},
        {"updated_at", time()},
        {"closed_at", time()},
        {"external_ref", text()},
        {"compaction_level", num()},
        {"compacted_at", time()},
        {"compacted_at_commit", text()},
        {"original_size", num()},
        {"source_repo", text()},
        {"labels", many(text)},
        {"dependencies", many([&] {
           return record({{"issue_id", text()},
                          {"depends_on_id", text()},
                          {"type", text()},
                          {"created_at", time()},
                          {"created_by", text()}});
         })},
        {"comments", many([&] {
           return record({{"id", num()},
                          {"issue_id", text()},
                          {"author", text()},
                          {"text", text()},
                          {"created_at", time()}});
         })},
    });
    // About one element in fifty is null, or some 12 of the 600, which mixes default records in
    // among the full ones.
    list += (i ? "," : "") + (pick(50) == 0 ? std::string("null") : is);
  }
  list += "]";
  const Outcome want = viaStructs(list, true);
  // Without this, two equal error messages would satisfy the comparison below and the generated
  // records would prove nothing.
  ASSERT_TRUE(want.ok) << want.text;
  EXPECT_EQ(direct(list, true), want);
}

}  // namespace
}  // namespace vorlo::types
