// The last long list's body stays for the next one while lists keep coming,
// and is let go once none has come for a while; time is given, not waited.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "veyra/relay/body_keeper.hpp"

namespace vorlo::veyra {
namespace {

using namespace std::chrono_literals;
using Clock = BodyKeeper::Clock;

TEST(BodyKeeperTest, KeptUntilTakenOrIdleFor) {
  const Clock::time_point t0{};
  BodyKeeper keeper(30s);
  EXPECT_EQ(keeper.Expire(t0), std::nullopt);  // nothing kept

  std::string body;
  body.reserve(1 << 20);
  keeper.Keep(std::move(body), t0);
  EXPECT_GE(keeper.keptCapacity(), size_t{1} << 20);
  EXPECT_EQ(keeper.Expire(t0 + 10s), t0 + 30s);  // not yet: look again then
  std::string taken = keeper.Take();
  EXPECT_GE(taken.capacity(), size_t{1} << 20);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(keeper.Take().capacity(), std::string().capacity());

  // Kept again, the wait starts over; left alone, it is let go.
  keeper.Keep(std::move(taken), t0 + 20s);
  EXPECT_EQ(keeper.Expire(t0 + 45s), t0 + 50s);
  EXPECT_EQ(keeper.Expire(t0 + 50s), std::nullopt);
  EXPECT_EQ(keeper.keptCapacity(), std::string().capacity());
}

}  // namespace
}  // namespace vorlo::veyra
