// The daemon's "history" pages: the row-id cursor that reaches every row
// once, and pages that stay small when values are huge.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "rpc/wire.hpp"
#include "storage/sqlite/store.hpp"
#include "vx/operations.hpp"

namespace vorlo::vx {
namespace {

using storage::sqlite::IssueUpdate;
using storage::sqlite::NewIssue;
using storage::sqlite::Store;

constexpr int64_t kT0 = 1'700'000'000'000;

struct PageRow {
  int64_t id = 0;
  std::string issue, newValue, oldValue;
  bool cut = false;
};

struct Page {
  std::string reply;
  std::vector<PageRow> rows;
};

class HistoryPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Create(":memory:", "t", [this] { return json::Time::FromUnixMillis(nowMs); });
    ASSERT_TRUE(s) << s.error().message();
    store = std::move(*s);
    ops = std::make_unique<Operations>(*store, ":memory:");
  }

  std::string create(std::string title) {
    NewIssue in;
    in.title = std::move(title);
    auto id = store->CreateIssue(in);
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  }

  // `n` rows of `issue`, all in the millisecond `ms`.
  void rowsAt(const std::string& issue, int n, int64_t ms) {
    nowMs = ms;
    for (int k = 0; k < n; ++k) ASSERT_TRUE(store->AddLabel(issue, "l" + std::to_string(k)));
  }

  Page ask(const std::string& args) {
    Page p;
    p.reply = ops->Handle(R"({"operation":"history","args":)" + args + "}", {});
    auto doc = json::Document::Parse(p.reply);
    EXPECT_TRUE(doc) << p.reply.substr(0, 300);
    if (!doc) return p;
    auto data = (*doc)->Root()["data"];
    EXPECT_FALSE(data.error()) << p.reply.substr(0, 300);
    if (data.error()) return p;
    for (auto e : data.get_array()) {
      PageRow r;
      r.id = e["id"].get_int64().value();
      r.issue = std::string(e["issue_id"].get_string().value());
      r.oldValue = std::string(e["old_value"].get_string().value());
      r.newValue = std::string(e["new_value"].get_string().value());
      auto cut = e["values_cut"];
      r.cut = !cut.error() && cut.get_bool().value();
      p.rows.push_back(std::move(r));
    }
    return p;
  }

  // Every page of `args` by the cursor, until an empty one.
  std::vector<Page> allPages(const std::string& args) {
    std::vector<Page> pages;
    int64_t after = 0;
    for (;;) {
      Page p =
          ask("{" + args + (args.empty() ? "" : ",") + R"("after":)" + std::to_string(after) + "}");
      if (p.rows.empty()) break;
      after = p.rows.back().id;
      pages.push_back(std::move(p));
      if (pages.size() > 1000) {
        ADD_FAILURE() << "the cursor does not move";
        break;
      }
    }
    return pages;
  }

  int64_t nowMs = kT0;
  std::unique_ptr<Store> store;
  std::unique_ptr<Operations> ops;
};

// Rows ids of the whole history that a query would pick, for comparison.
std::vector<int64_t> idsOf(Store& store, const storage::sqlite::HistoryQuery& q) {
  auto rows = store.History(q);
  EXPECT_TRUE(rows);
  std::vector<int64_t> out;
  for (const auto& r : rows.value_or(std::vector<storage::sqlite::HistoryEntry>{})) {
    out.push_back(r.id);
  }
  return out;
}

TEST_F(HistoryPages, TheCursorReachesEveryRowOnceThroughACrowdedMillisecond) {
  constexpr int kLimit = 4;
  struct Case {
    const char* what;
    int crowd;         // rows in the one millisecond
    std::string args;  // besides limit and after
    bool onlyA, fromCrowd;
  } cases[] = {
      {"limit + 1 in one millisecond", kLimit + 1, "", false, false},
      {"3 x limit in one millisecond", 3 * kLimit, "", false, false},
      {"with an issue", 3 * kLimit, R"("issue_id":"t-1")", true, false},
      {"with since", 3 * kLimit, R"("since":)" + std::to_string(kT0), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    nowMs = kT0;
    std::string a = create("a");
    std::string b = create("b");
    rowsAt(a, c.crowd, kT0 + 1);
    rowsAt(b, 2, kT0 + 1);
    rowsAt(a, 1, kT0 + 2);
    storage::sqlite::HistoryQuery q;
    if (c.onlyA) q.issueId = a;
    if (c.fromCrowd) q.sinceMs = kT0;
    std::vector<int64_t> want = idsOf(*store, q);

    std::string args =
        R"("limit":)" + std::to_string(kLimit) + (c.args.empty() ? "" : ",") + c.args;
    auto pages = allPages(args);
    std::vector<int64_t> got;
    for (size_t k = 0; k < pages.size(); ++k) {
      for (const auto& r : pages[k].rows) got.push_back(r.id);
      if (k + 1 < pages.size()) {
        EXPECT_EQ(pages[k].rows.size(), static_cast<size_t>(kLimit))
            << "page " << k << " ends early: " << pages[k].reply;
      }
    }
    EXPECT_EQ(got, want) << "every row once, in id order";
    EXPECT_GE(want.size(), static_cast<size_t>(c.crowd));
  }
}

TEST_F(HistoryPages, HugeValuesKeepPagesWithinTheByteCapAndAreWholeForTheirIssue) {
  constexpr size_t kMiB = size_t{1} << 20;
  constexpr int kEdits = 12;
  std::string a = create("big");
  // Two-byte characters, so that a cut in the middle of one would show.
  auto value = [](int k) {
    std::string v = "v" + std::to_string(k) + ":";
    while (v.size() < kMiB) v += "\xc3\xa9";
    return v;
  };
  for (int k = 0; k < kEdits; ++k) {
    nowMs = kT0 + 1 + k;
    IssueUpdate u;
    u.description = value(k);
    ASSERT_TRUE(store->UpdateIssue(a, u));
  }
  auto withinCap = [](const Page& p) {
    // The cap is passed by the last row at most.
    size_t lastRow =
        p.rows.empty() ? 0 : p.rows.back().newValue.size() + p.rows.back().oldValue.size();
    return p.reply.size() <= rpc::kHistoryPageBytes + lastRow + 1024;
  };

  // A list of all issues: the values cut, at a character's end, and said so.
  Page list = ask("{}");
  ASSERT_EQ(list.rows.size(), static_cast<size_t>(kEdits + 1));
  EXPECT_TRUE(withinCap(list)) << list.reply.size();
  EXPECT_EQ(list.reply.find("\\ufffd"), std::string::npos) << "a character was split";
  for (size_t k = 1; k < list.rows.size(); ++k) {
    const PageRow& r = list.rows[k];
    EXPECT_TRUE(r.cut);
    EXPECT_LE(r.newValue.size(), rpc::kHistoryListValueBytes);
    EXPECT_GT(r.newValue.size(), rpc::kHistoryListValueBytes - 2);
    EXPECT_EQ(r.newValue, value(static_cast<int>(k) - 1).substr(0, r.newValue.size()));
  }
  EXPECT_FALSE(list.rows[0].cut) << "a short value is whole";

  // Its issue, by the cursor: whole values, pages within the cap, every row.
  auto pages = allPages(R"("issue_id":")" + a + "\"");
  ASSERT_GT(pages.size(), 1u) << "the byte cap ends the pages";
  std::vector<int64_t> got;
  for (const auto& p : pages) {
    EXPECT_TRUE(withinCap(p)) << p.reply.size();
    for (const auto& r : p.rows) {
      got.push_back(r.id);
      if (r.newValue.size() > 100) {
        EXPECT_FALSE(r.cut);
        EXPECT_GE(r.newValue.size(), kMiB);
      }
    }
  }
  EXPECT_EQ(got, idsOf(*store, {}));

  // Without the cursor a page that passes the cap inside a millisecond
  // ends before it: asking again from its last time loses nothing.
  nowMs = kT0 + 1000;
  for (int k = 0; k < 6; ++k) {
    IssueUpdate u;
    u.notes = value(k) + std::to_string(k);
    ASSERT_TRUE(store->UpdateIssue(a, u));
  }
  Page bySince =
      ask(R"({"issue_id":")" + a + R"(","since":)" + std::to_string(kT0 + kEdits - 1) + "}");
  ASSERT_FALSE(bySince.rows.empty()) << bySince.reply.substr(0, 300);
  EXPECT_EQ(bySince.rows.size(), 1u) << "only the row before the crowded millisecond";
}

}  // namespace
}  // namespace vorlo::vx
