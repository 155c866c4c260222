/*
 * Checks the JSON writer by comparing its output text exactly, byte for byte. Two small helpers
 * run the free append functions on an empty string, so escaping and number formatting are tested
 * apart from the Writer class. The Writer tests then chain calls that append to a string the test
 * owns, and read that string once the chain ends. Between them the cases pin escaping, UTF-8
 * repair, number form, comma placement and indentation.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vorlo::json {
namespace {

// Starts from an empty string, so the result is exactly what was appended, including the
// surrounding quotes.
std::string str(std::string_view s) {
  std::string out;
  AppendString(out, s);
  return out;
}

std::string num(double x) {
  std::string out;
  AppendDouble(out, x);
  return out;
}

TEST(JsonWriterString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href=x>&</a>", R"("\u003ca href=x\u003e\u0026\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
      // U+2027 and U+202A are neighbours of the separators and stay raw.
      {"\u2027\u202a", "\"\u2027\u202a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

TEST(JsonWriterString, InvalidUtf8BecomesReplacementPerByte) {
  // U+FFFD encoded in UTF-8. One is expected for each rejected byte, not one per bad sequence, so
  // the three bytes of an encoded surrogate give three of them.
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Bytes after a broken sequence must survive: in the truncated four-byte row three bytes are
  // replaced and the '!' that cut the sequence short is kept.
  const Case cases[] = {
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", R + R + R + R},
      {"overlong two-byte slash", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"overlong four-byte", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate U+D800", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated three-byte at end", "x\xE2\x82", "x" + R + R},
      {"truncated four-byte before ASCII", "\xF0\x9F\x98!", R + R + R + "!"},
      {"valid after invalid", "\xFF\u00e9", R + "\u00e9"},
      {"escape after invalid", "\xFF<", R + "\\u003c"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), "\"" + c.want + "\"") << c.name;
}

TEST(JsonWriterString, SpecialBytesFoundAtEveryOffset) {
  // The scan runs in blocks; a special byte must be caught wherever it falls.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"<", "\\u003c"},
      {">", "\\u003e"},
      {"&", "\\u0026"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\u00e9", "\u00e9"},
      {"\u2028", "\\u2028"},
      {"\U0001F600", "\U0001F600"},
  };
  for (const auto& [in, want] : specials) {
    // The lengths sit on and around multiples of 8 and 16, and 40 leaves room for several blocks
    // plus a remainder.
    for (size_t len : {7u, 8u, 15u, 16u, 17u, 40u}) {
      for (size_t at = 0; at < len; ++at) {
        std::string s(len, 'x');
        // Built before the replacement, so both strings start as plain x's. The opening quote
        // shifts every position by one: for length 7, offset 0 and "<", the input is < and six
        // x's, and the text to replace is at index 1.
        std::string expected = "\"" + s + "\"";
        s.replace(at, 1, in);
        expected.replace(at + 1, 1, want);
        ASSERT_EQ(str(s), expected) << "len " << len << " at " << at << " " << want;
      }
    }
  }
}

TEST(JsonWriterString, LongTextKeepsEveryCharacterWhole) {
  // Long text is escaped in pieces; nothing may split a character (or a
  // bad sequence) where one piece ends and the next begins.
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> specials[] = {
      {"\u2028", "\\u2028"},
      {"\U0001F600", "\U0001F600"},
      {"\u00e9", "\u00e9"},
      {"\xF0\x9F\x98", R + R + R},
      {"\x80\x80\x80\x80\x80", R + R + R + R + R},
      {"<", "\\u003c"},
  };
  for (const auto& [in, want] : specials) {
    // Starts from 4080 to 4099 place a sequence before, across and after offset 4096; a four-byte
    // character starting at 4093, 4094 or 4095 straddles it.
    for (size_t at = 4080; at < 4100; ++at) {
      std::string s(9000, 'x');
      s.replace(at, 1, in);
      // Copied after the special was inserted, so the input's own bytes, in.size() of them, are
      // what gets swapped for the expected text.
      std::string expected = s;
      expected.replace(at, in.size(), want);
      ASSERT_EQ(str(s), "\"" + expected + "\"") << "at " << at << " " << want;
    }
  }
}

TEST(JsonWriterDouble, ShortestFormAndThresholds) {
  struct Case {
    double in;
    const char* want;
  };
  // The rows pair up at the switch between plain and exponent form: 1e-6 is written out but
  // 9.99e-7 is not, and 999999999999999900000 is written out while 1e21 becomes 1e+21. Exponents
  // carry a plus sign and no padding zeros. Negative zero keeps its sign, and NaN and the
  // infinities, which JSON cannot express, become null.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {123456.789, "123456.789"},
      {100, "100"},
      {0.000123, "0.000123"},
      {1e16, "10000000000000000"},
      {123456789012345678.0, "123456789012345680"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.in), c.want) << c.want;
}

TEST(JsonWriter, CompactNestingAndCommas) {
  std::string longKey(70, 'k');  // past the short-key buffer
  // The character needing an escape comes last, so the long key must be escaped right to its end.
  longKey.push_back('&');
  std::string out;
  Writer w(out);
  // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not
  // fit a signed literal. Empty containers inside the array check that a closed child still counts
  // as an element when the next comma is decided.
  w.BeginObject()
      .Key("a")
      .Int(-9223372036854775807 - 1)
      .Key("b")
      .BeginArray()
      .Uint(18446744073709551615u)
      .Bool(true)
      .Bool(false)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Key("c")
      .Double(0.5)
      .Key("t")
      .Time(Time{})
      .Key("r")
      .Raw(R"({"x":[1,2]})")
      .Key("k<")
      .String("v")
      .Key(longKey)
      .Int(1)
      .EndObject();
  EXPECT_EQ(out, R"({"a":-9223372036854775808,"b":[18446744073709551615,true,false,null,{},[]],)"
                 R"("c":0.5,"t":"0001-01-01T00:00:00Z","r":{"x":[1,2]},"k\u003c":"v",")" +
                     std::string(70, 'k') + R"(\u0026":1})");
}

TEST(JsonWriter, TopLevelScalarsAppendToExistingText) {
  std::string out = "x=";
  // Text already in the string is neither cleared nor treated as an earlier value, so no comma
  // appears before null.
  Writer(out).Null();
  EXPECT_EQ(out, "x=null");
}

TEST(JsonWriter, Indented) {
  std::string out;
  Writer w(out, "  ");
  w.BeginObject().Key("database").String("vorlo.db").Key("version").String("x").EndObject();
  EXPECT_EQ(out, "{\n  \"database\": \"vorlo.db\",\n  \"version\": \"x\"\n}");

  out.clear();
  // A fresh Writer on the cleared string; an object with no members stays on one line even when
  // indenting.
  Writer e(out, "  ");
  e.BeginObject().EndObject();
  EXPECT_EQ(out, "{}");

  out.clear();
  Writer n(out, "\t");
  // Indentation grows by one tab per open container, reaching three at "b", and each closing
  // bracket returns to the level of the line that opened it.
  n.BeginObject()
      .Key("a")
      .BeginArray()
      .Int(1)
      .BeginObject()
      .Key("b")
      .BeginArray()
      .EndArray()
      .EndObject()
      .EndArray()
      .Key("c")
      .BeginObject()
      .EndObject()
      .EndObject();
  EXPECT_EQ(out, "{\n\t\"a\": [\n\t\t1,\n\t\t{\n\t\t\t\"b\": []\n\t\t}\n\t],\n\t\"c\": {}\n}");
}

}  // namespace
}  // namespace vorlo::json
