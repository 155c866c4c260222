/*
 * Pins which values the field rules and the issue ID check accept, along with the error kind of
 * refusals and, for fields, the exact message. Field rules sit in a registry from field name to
 * function, and ValidateField is the lookup in front of it; failing cases run through both so that
 * the two cannot drift apart. A rule judges only values of its own type and passes others, and a
 * field without a rule passes too.
 */
#include "storage/sqlite/validators.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlo::storage::sqlite {
namespace {

// Repeats a whole string, which the std::string(n, char) constructor cannot do for a multi-byte
// character.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Validators, RegistryHoldsExactlyTheFiveRules) {
  std::vector<std::string> names;
  for (const auto& [name, fn] : fieldValidators()) names.push_back(name);
  // The names are expected in alphabetical order, as the registry yields them, so a new rule
  // belongs at its sorted place here.
  EXPECT_EQ(names, (std::vector<std::string>{"estimated_minutes", "issue_type", "priority",
                                             "status", "title"}));
}

TEST(Validators, Table) {
  struct Case {
    const char* field;
    FieldValue value;
    const char* error;  // nullptr: passes
  };
  // The type written for a value decides whether a rule applies: priority refuses the integer 5
  // but lets the text "9" and the double 9.0 through. The title limit counts bytes: 166 euro signs
  // take 3 * 166 = 498 and pass, while 200 take 600 and fail.
  const Case cases[] = {
      {"priority", int64_t{0}, nullptr},
      {"priority", int64_t{4}, nullptr},
      {"priority", int64_t{5}, "priority must be between 0 and 4 (got 5)"},
      {"priority", int64_t{-1}, "priority must be between 0 and 4 (got -1)"},
      {"priority", std::string("9"), nullptr},
      {"priority", 9.0, nullptr},
      {"priority", true, nullptr},
      {"priority", std::monostate{}, nullptr},
      {"status", std::string("open"), nullptr},
      {"status", std::string("in_progress"), nullptr},
      {"status", std::string("blocked"), nullptr},
      {"status", std::string("closed"), nullptr},
      {"status", std::string("in-progress"), "invalid status: in-progress"},
      {"status", std::string(""), "invalid status: "},
      {"status", int64_t{1}, nullptr},
      {"issue_type", std::string("epic"), nullptr},
      {"issue_type", std::string("chore"), nullptr},
      {"issue_type", std::string("story"), "invalid issue type: story"},
      {"issue_type", false, nullptr},
      {"title", std::string("x"), nullptr},
      {"title", std::string(500, 'a'), nullptr},
      {"title", std::string(501, 'a'), "title must be 1-500 characters"},
      {"title", std::string(""), "title must be 1-500 characters"},
      {"title", repeat("\u20ac", 166), nullptr},                           // 498 bytes
      {"title", repeat("\u20ac", 200), "title must be 1-500 characters"},  // 600 bytes
      {"title", int64_t{0}, nullptr},
      {"estimated_minutes", int64_t{0}, nullptr},
      {"estimated_minutes", int64_t{90}, nullptr},
      {"estimated_minutes", int64_t{-1}, "estimated_minutes cannot be negative"},
      {"estimated_minutes", -5.0, nullptr},
      {"estimated_minutes", std::string("-1"), nullptr},
      {"assignee", std::string(""), nullptr},
      {"description", std::string(10000, 'd'), nullptr},
  };
  for (const auto& c : cases) {
    auto res = ValidateField(c.field, c.value);
    if (c.error == nullptr) {
      EXPECT_TRUE(res) << c.field << ": " << res.error().message();
    } else {
      ASSERT_FALSE(res) << c.field;
      EXPECT_EQ(res.error().message(), c.error);
      EXPECT_EQ(res.error().kind(), ErrorKind::InvalidArgument) << c.field;
      // The registry entry says the same as the lookup helper.
      auto direct = fieldValidators().at(c.field)(c.value);
      ASSERT_FALSE(direct);
      EXPECT_EQ(direct.error().message(), c.error);
    }
  }
}

// Every ID that passes is one plain URL path segment the dashboard can open.
TEST(IssueIdForm, AcceptsWhatVxCreatesAndRefusesPathsAndGiants) {
  // The first two differ by one digit and mark the longest number part that passes. The next one
  // has a short number behind a long prefix, so the prefix needs a limit of its own.
  const std::string_view n32 = "t-99999999999999999999999999999999",
                         n33 = "t-999999999999999999999999999999999";
  const std::string_view prefix40 = "pppppppppppppppppppppppppppppppppppppppp-1";
  struct Case {
    std::string_view id;
    bool ok;
  };
  // Dots may only separate non-empty pieces after the dash, so 7.1 passes while "1.", ".1" and
  // "1..2" do not. An underscore is fine inside the prefix but not in front. The percent sign is
  // refused because %2e in a URL stands for a dot.
  const std::vector<Case> cases = {
      {"vx-1", true},    {"my-proj-12", true}, {"p_2-7.1", true}, {"p-a3f", true},
      {n32, true},       {"", false},          {".", false},      {"..", false},
      {"a/../b", false}, {"t-1/2", false},     {"t-", false},     {"-1", false},
      {"t-1.", false},   {"t-.1", false},      {"t-1..2", false}, {"_t-1", false},
      {"t-1 2", false},  {"t-%2e", false},     {n33, false},      {prefix40, false},
  };
  for (const auto& c : cases) {
    auto r = ValidateIssueId(c.id);
    EXPECT_EQ(r.has_value(), c.ok) << c.id;
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument) << c.id;
    }
  }
}

}  // namespace
}  // namespace vorlo::storage::sqlite
