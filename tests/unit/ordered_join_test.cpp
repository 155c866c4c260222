// Parts delivered by many threads in any order come out joined in the
// order they were added; a failed part ends the join where it stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "veyra/relay/buffer_pool.hpp"
#include "veyra/relay/ordered_join.hpp"

namespace vorlo::veyra {
namespace {

std::string partText(size_t k) { return "<" + std::to_string(k) + std::string(k % 97, 'x') + ">"; }

// Delivers parts 0..n-1 from four threads in a shuffled order; `fails`
// (if below n) is delivered as failed.
void deliverShuffled(OrderedJoin& join, size_t n, size_t fails, unsigned seed) {
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = join.Add();
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < n; i += 4) {
        const size_t k = order[i];
        join.Put(k, k == fails ? std::nullopt : std::optional(partText(k)));
      }
    });
  }
  for (auto& th : threads) th.join();
}

TEST(OrderedJoinTest, JoinsInTheOrderAddedWhateverOrderTheyCome) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    BufferPool spent(4);
    std::string out = "[";
    OrderedJoin join(out, spent);
    deliverShuffled(join, 500, 500, seed);
    const OrderedJoin::Frontier done = join.Joined();
    std::string want = "[";
    for (size_t k = 0; k < 500; ++k) want += partText(k);
    ASSERT_EQ(out, want) << seed;
    EXPECT_EQ(done.parts, 500u);
    EXPECT_EQ(done.size, want.size());
    EXPECT_FALSE(done.failed);
    EXPECT_TRUE(done.settled);
  }
}

TEST(OrderedJoinTest, AFailedPartLeavesOnlyPartsBeforeIt) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    BufferPool spent(4);
    std::string out;
    OrderedJoin join(out, spent);
    deliverShuffled(join, 300, 150, seed);
    const OrderedJoin::Frontier done = join.Joined();
    ASSERT_TRUE(done.failed);
    EXPECT_TRUE(done.settled);
    ASSERT_LT(done.parts, 150u);
    std::string want;
    for (size_t k = 0; k < done.parts; ++k) want += partText(k);
    // What the frontier says is what the string holds, and nothing after.
    EXPECT_EQ(out, want) << seed;
    EXPECT_EQ(done.size, out.size());
  }
}

TEST(OrderedJoinTest, TheFrontierNeverRunsAheadOfTheString) {
  BufferPool spent(4);
  std::string out;
  OrderedJoin join(out, spent);
  std::vector<size_t> ends;  // the string's size after each part
  size_t size = 0;
  for (size_t k = 0; k < 200; ++k) ends.push_back(size += partText(k).size());
  std::thread deliver([&] { deliverShuffled(join, 200, 200, 7); });
  size_t seen = 0;
  while (seen < 200) {
    const OrderedJoin::Frontier now = join.Joined();
    ASSERT_GE(now.parts, seen);
    if (now.parts > 0) {
      ASSERT_EQ(now.size, ends[now.parts - 1]);
    }
    seen = now.parts;
  }
  deliver.join();
  EXPECT_TRUE(join.Joined().settled);
}

}  // namespace
}  // namespace vorlo::veyra
