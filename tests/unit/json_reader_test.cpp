/*
 * Parses short JSON texts and reads them into C++ values through Document, ForEachField,
 * ForEachElement and Read, checking both the results and the error messages. A document is parsed
 * first, its root is walked field by field or element by element, and Read converts each value or
 * fails with the field's name. Null runs through many of the tests: it leaves the target as it was
 * and is not an error. Values point into their document, so each test keeps the document alive
 * while it reads.
 */
#include "json/reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorlo::json {
namespace {

using ::testing::HasSubstr;

// Returns null after reporting a parse failure, so a caller that goes on to use the document
// should assert on it first.
std::shared_ptr<const Document> parse(std::string_view text) {
  auto doc = Document::Parse(text);
  EXPECT_TRUE(doc) << text << ": " << doc.error().message();
  return doc ? *doc : nullptr;
}

struct Rec {
  std::string name;
  int64_t count = 0;
  std::optional<std::string> note;
};

// ForEachField passes the position of the matched name in kFields, so the switch has to follow the
// order of that array. Errors from Read go straight back and end the walk.
Result<void> decodeRec(Value v, Rec& r) {
  static constexpr std::string_view kFields[] = {"name", "count", "note"};
  return ForEachField(v, kFields, "Rec", [&](size_t i, Value f) -> Result<void> {
    switch (i) {
      case 0:
        return Read(f, r.name, "name");
      case 1:
        return Read(f, r.count, "count");
      default:
        return Read(f, r.note, "note");
    }
  });
}

TEST(JsonReaderDocument, EmptyInputIsUnexpectedEnd) {
  for (std::string_view text : {"", "  \n\t "}) {
    auto doc = Document::Parse(text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message(), "unexpected end of JSON input");
  }
}

// Includes a trailing comma, two documents in one text and single quotes, none of which JSON
// allows.
TEST(JsonReaderDocument, RejectsMalformed) {
  for (std::string_view text : {"{", "{\"a\":}", "[1,]", "{} {}", "nul", "'x'"}) {
    EXPECT_FALSE(Document::Parse(text)) << text;
  }
}

TEST(JsonReaderDocument, LiveDocumentsKeepTheirOwnTrees) {
  // Parsers are recycled once a document goes; documents still held must not
  // see their tree overwritten, on this thread or when freed on another.
  auto a = parse(R"({"name":"a","count":1})");
  auto b = parse(R"({"name":"bb","count":2})");
  // Frees the first parser while b is still held, so the next parse can reuse it and must not
  // touch b's tree.
  a.reset();
  auto c = parse(R"(["c","c","c"])");
  // The thread takes over b, reads it, frees it away from the thread that parsed it and then
  // parses again there. `mutable` is needed for the reset. Joining at once means c and f are
  // checked only after all of that has happened.
  std::thread([d = std::move(b)]() mutable {
    std::string name;
    EXPECT_TRUE(Read(d->Root()["name"].value(), name, "name"));
    EXPECT_EQ(name, "bb");
    d.reset();
    auto e = Document::Parse("[1]");
    EXPECT_TRUE(e);
  }).join();
  auto f = parse(R"({"name":"f"})");
  EXPECT_EQ(Minify(c->Root()), R"(["c","c","c"])");
  EXPECT_EQ(Minify(f->Root()), R"({"name":"f"})");
}

TEST(JsonReaderDocument, InvalidUtf8DecodesWithReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;
  };
  // Each byte that belongs to no valid sequence becomes one U+FFFD: the surrogate ED A0 80 gives
  // three, and so does an emoji cut off after three bytes. In "caf\xC3" the broken byte does not
  // swallow the closing quote. An escaped backslash before "ud800" stays plain text.
  const Case cases[] = {
      {"\"a\xFFz\"", "a" + R + "z"},
      {"\"\xC0\xAF\"", R + R},
      {"\"\xED\xA0\x80\"", R + R + R},
      {"\"caf\xC3\"", "caf" + R},
      {"\"ok \u00e9 \xF0\x9F\x98\"", "ok \u00e9 " + R + R + R},
      // Unpaired surrogate escapes read as U+FFFD; a proper pair survives.
      {R"("a\ud800b")", "a" + R + "b"},
      {R"("\udc00")", R},
      {R"("\ud83d\ude00 \\ud800")", "\U0001F600 \\ud800"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    ASSERT_TRUE(doc);
    std::string out;
    ASSERT_TRUE(Read(doc->Root(), out, "s"));
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonReaderFields, KeysMatchIgnoringCaseAndApplyInOrder) {
  struct Case {
    const char* in;
    const char* name;
  };
  const Case cases[] = {
      {R"({"Name":"folded"})", "folded"},
      {R"({"NAME":"folded","name":"exact"})", "exact"},
      {R"({"name":"exact","NAME":"folded"})", "folded"},
      {R"({"name2":"x","nam":"y","na\u006de":"z"})", "z"},
      {R"({"name\u212a":"kelvin"})", ""},  // only ASCII letters fold
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    ASSERT_TRUE(doc);
    Rec r;
    ASSERT_TRUE(decodeRec(doc->Root(), r)) << c.in;
    EXPECT_EQ(r.name, c.name) << c.in;
  }
}

TEST(JsonReaderFields, ExactMatchPreferredOverCaseInsensitive) {
  // Two fields differing only in case: each takes its own exact key, and a
  // key matching neither exactly goes to the first that folds equal.
  static constexpr std::string_view kFields[] = {"id", "ID"};
  struct Case {
    const char* in;
    std::vector<size_t> hits;
  };
  // For {"ID":1,"id":2} the hits are 1 and then 0: positions in kFields, reported in document
  // order. "Id" and "iD" match neither name exactly, so both go to position 0.
  const Case cases[] = {
      {R"({"ID":1,"id":2})", {1, 0}},
      {R"({"id":1,"ID":2})", {0, 1}},
      {R"({"Id":1,"iD":2})", {0, 0}},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    std::vector<size_t> hits;
    ASSERT_TRUE(ForEachField(doc->Root(), kFields, "X", [&](size_t i, Value) -> Result<void> {
      hits.push_back(i);
      return {};
    }));
    EXPECT_EQ(hits, c.hits) << c.in;
  }
}

TEST(JsonReaderFields, NullLeavesUntouchedAndUnknownIgnored) {
  auto doc = parse(R"({"name":null,"count":null,"note":null,"extra":{"deep":[1,2]}})");
  // Starts with values that differ from the defaults, so a null that reset a field would be
  // noticed.
  Rec r{"keep", 7, "n"};
  ASSERT_TRUE(decodeRec(doc->Root(), r));
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(r.note, "n");

  // A null in place of the whole record succeeds too and visits no field.
  auto nullDoc = parse("null");
  ASSERT_TRUE(decodeRec(nullDoc->Root(), r));
  EXPECT_EQ(r.name, "keep");
}

// A wrong value inside the record names the field and the type wanted; a wrong root has no field
// to name, so the message gives the record name passed to ForEachField.
TEST(JsonReaderFields, WrongKindFailsNamingFieldOrRecord) {
  struct Case {
    const char* in;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name":5})", R"(cannot decode number into field "name" of type string)"},
      {R"({"count":"2"})", R"(cannot decode string into field "count" of type integer)"},
      {R"({"count":true})", R"(cannot decode boolean into field "count" of type integer)"},
      {R"({"note":[]})", R"(cannot decode array into field "note" of type string)"},
      {R"([])", "cannot decode array into Rec"},
      {R"("x")", "cannot decode string into Rec"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    Rec r;
    auto res = decodeRec(doc->Root(), r);
    ASSERT_FALSE(res) << c.in;
    EXPECT_EQ(res.error().message(), c.message);
  }
}

TEST(JsonReaderFields, CallbackErrorStopsWalk) {
  auto doc = parse(R"({"a":1,"b":2})");
  static constexpr std::string_view kFields[] = {"a", "b"};
  int calls = 0;
  auto res = ForEachField(doc->Root(), kFields, "X", [&](size_t, Value) -> Result<void> {
    ++calls;
    return Fail("stop");
  });
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "stop");
  // One call proves that "b" was never visited after the callback failed on "a".
  EXPECT_EQ(calls, 1);
}

TEST(JsonReaderNumbers, IntegerLiteralsOnlyWithinRange) {
  struct Case {
    const char* in;
    bool i64, i32, u64, dbl;
  };
  // Integer targets go by how the number is written: 1.0 and 1e2 are whole but are refused. Each
  // range is tested at its edge, so 9223372036854775808, one above the int64 maximum, fits only
  // uint64 and double. Double takes every number but no quoted one.
  const Case cases[] = {
      {"0", true, true, true, true},
      {"-1", true, true, false, true},
      {"2147483647", true, true, true, true},
      {"2147483648", true, false, true, true},
      {"-2147483648", true, true, false, true},
      {"-2147483649", true, false, false, true},
      {"9223372036854775807", true, false, true, true},
      {"9223372036854775808", false, false, true, true},
      {"-9223372036854775808", true, false, false, true},
      {"18446744073709551615", false, false, true, true},
      {"1.0", false, false, false, true},
      {"1e2", false, false, false, true},
      {"-2.5E-3", false, false, false, true},
      {"\"1\"", false, false, false, false},
      {"true", false, false, false, false},
      {"[1]", false, false, false, false},
      {"{}", false, false, false, false},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.in);
    ASSERT_TRUE(doc);
    int64_t a = 0;
    int32_t b = 0;
    uint64_t u = 0;
    double d = 0;
    EXPECT_EQ(bool(Read(doc->Root(), a, "f")), c.i64) << c.in;
    EXPECT_EQ(bool(Read(doc->Root(), b, "f")), c.i32) << c.in;
    EXPECT_EQ(bool(Read(doc->Root(), u, "f")), c.u64) << c.in;
    EXPECT_EQ(bool(Read(doc->Root(), d, "f")), c.dbl) << c.in;
  }
  // The table checks only success; here the values are compared, since a detour through double
  // would round the two 64-bit extremes.
  auto doc = parse("[-9223372036854775808,18446744073709551615,0.30000000000000004,7]");
  std::vector<Value> v;
  ASSERT_TRUE(ForEachElement(doc->Root(), "xs", [&](Value e) -> Result<void> {
    v.push_back(e);
    return {};
  }));
  ASSERT_EQ(v.size(), 4u);
  int64_t a = 0;
  uint64_t u = 0;
  double d = 0;
  int32_t i = 0;
  ASSERT_TRUE(Read(v[0], a, "a"));
  ASSERT_TRUE(Read(v[1], u, "u"));
  ASSERT_TRUE(Read(v[2], d, "d"));
  ASSERT_TRUE(Read(v[3], i, "i"));
  EXPECT_EQ(a, INT64_MIN);
  EXPECT_EQ(u, UINT64_MAX);
  // Exact equality on purpose: 0.1 + 0.2 gives the double that is written 0.30000000000000004, so
  // a parser off by one bit fails.
  EXPECT_EQ(d, 0.1 + 0.2);
  EXPECT_EQ(i, 7);
}

TEST(JsonReaderValues, ScalarsTimesAndLists) {
  auto doc =
      parse(R"({"b":true,"t":"2025-01-15T12:30:00.5+02:00","bad":"yesterday","l":["a",null,"c"],)"
            R"("n":null,"o":3,"s":"x"})");
  auto root = doc->Root();
  bool b = false;
  ASSERT_TRUE(Read(root["b"].value(), b, "b"));
  EXPECT_TRUE(b);

  Time t;
  ASSERT_TRUE(Read(root["t"].value(), t, "t"));
  // The offset and the fraction survive the read; the time is not converted to UTC.
  EXPECT_EQ(FormatTime(t), "2025-01-15T12:30:00.5+02:00");
  // The key in the document is "bad", but the error has to carry the name given to Read.
  auto bad = Read(root["bad"].value(), t, "closed_at");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("closed_at"));
  EXPECT_FALSE(Read(root["o"].value(), t, "t"));

  // The old element shows that a read replaces the list and does not append to it. A null among
  // the elements becomes an empty string, so positions are kept.
  std::vector<std::string> list{"old"};
  ASSERT_TRUE(Read(root["l"].value(), list, "labels"));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "", "c"}));
  // Null in place of the list leaves the three elements from the previous read alone.
  ASSERT_TRUE(Read(root["n"].value(), list, "labels"));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_FALSE(Read(root["s"].value(), list, "labels"));
  auto mixed = parse(R"(["a",1])");
  EXPECT_FALSE(Read(mixed->Root(), list, "labels"));

  std::optional<int64_t> oi;
  std::optional<Time> ot;
  ASSERT_TRUE(Read(root["n"].value(), oi, "o"));
  ASSERT_TRUE(Read(root["n"].value(), ot, "t"));
  EXPECT_FALSE(oi);
  EXPECT_FALSE(ot);
  ASSERT_TRUE(Read(root["o"].value(), oi, "o"));
  ASSERT_TRUE(Read(root["t"].value(), ot, "t"));
  EXPECT_EQ(oi, 3);
  EXPECT_EQ(ot, t);
  EXPECT_FALSE(Read(root["s"].value(), oi, "o"));

  EXPECT_FALSE(ForEachElement(root, "xs", [](Value) -> Result<void> { return {}; }));
  // Null counts as an empty list. The callback would fail if it ran, so success shows that it did
  // not.
  EXPECT_TRUE(ForEachElement(root["n"].value(), "xs",
                             [](Value) -> Result<void> { return Fail("must not be called"); }));
}

TEST(JsonReaderMinify, CompactText) {
  // The blank inside "x y" must stay; only whitespace between tokens goes.
  auto doc = parse(" { \"a\" : [ 1 , \"x y\" , { } ] , \"b\" : null } ");
  EXPECT_EQ(Minify(doc->Root()), R"({"a":[1,"x y",{}],"b":null})");
}

}  // namespace
}  // namespace vorlo::json
