// The budget of response bodies between groups of routes (the projects of
// one dashboard): one group's large bodies never hold up another's.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "veyra/http/server_state.hpp"

namespace vorlo::veyra {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kCapacity = 1 << 20;
constexpr std::size_t kLarge = 600 * 1024;  // two do not fit

struct Budget {
  asio::io_context io;
  BodyBudget budget{kCapacity};

  // A request of `route` in `group` that asked for its turn; `turn` is set
  // once it has it.
  struct Request {
    std::optional<BodyBudget::Turn> turn;
  };
  void ask(Request& r, const void* route, const void* group) {
    asio::co_spawn(
        io,
        [](BodyBudget& b, Request& r, const void* route,
           const void* group) -> asio::awaitable<void> {
          auto turn = co_await b.Admit(route, {}, group);
          r.turn.emplace(std::move(*turn));
        }(budget, r, route, group),
        asio::detached);
    pump();
  }
  void pump() {
    io.restart();
    io.poll();
  }
  // Teaches the budget that `route` builds large bodies.
  void measure(const void* route, const void* group) {
    Request r;
    ask(r, route, group);
    ASSERT_TRUE(r.turn);
    r.turn->Built(kLarge);
  }
};

int a, b, c;  // route keys
int g1, g2;   // group keys

TEST(BodyBudgetGroups, OneGroupWaitsWhereTheBudgetIsFull) {
  Budget t;
  t.measure(&a, nullptr);
  Budget::Request first, second;
  t.ask(first, &a, nullptr);
  t.ask(second, &a, nullptr);
  ASSERT_TRUE(first.turn);
  EXPECT_FALSE(second.turn) << "two large bodies do not fit";
  first.turn.reset();
  t.pump();
  EXPECT_TRUE(second.turn);
}

TEST(BodyBudgetGroups, AGroupHoldingNothingIsNotHeldUpByAnother) {
  Budget t;
  t.measure(&a, &g1);
  t.measure(&b, &g1);
  t.measure(&c, &g2);
  Budget::Request busy, busyAgain, other, otherAgain;
  t.ask(busy, &a, &g1);
  t.ask(busyAgain, &b, &g1);
  t.ask(other, &c, &g2);
  ASSERT_TRUE(busy.turn);
  EXPECT_FALSE(busyAgain.turn);
  EXPECT_TRUE(other.turn) << "the second group waited for the first";
  t.ask(otherAgain, &c, &g2);
  EXPECT_FALSE(otherAgain.turn) << "beyond its share";

  // Each group's next request goes when its own turn ends.
  other.turn.reset();
  t.pump();
  EXPECT_TRUE(otherAgain.turn);
  EXPECT_FALSE(busyAgain.turn);
  busy.turn.reset();
  t.pump();
  EXPECT_TRUE(busyAgain.turn);
}

}  // namespace
}  // namespace vorlo::veyra
