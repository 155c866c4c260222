// The last long list's body stays for the next one while lists keep coming,
// and is let go once none has come for a while.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <string>

#include "veyra/routes/kept_body.hpp"

namespace vorlo::veyra {
namespace {

using namespace std::chrono_literals;

TEST(KeptBodyTest, KeptUntilTakenOrIdleFor) {
  boost::asio::io_context io;
  KeptBody kept(io.get_executor(), 50ms);
  kept.Keep(std::string(1000, 'a'));
  io.run_for(10ms);
  EXPECT_EQ(kept.Take(), std::string(1000, 'a'));
  EXPECT_EQ(kept.Take(), "");

  // Kept again, the wait starts over; left alone, it is let go.
  kept.Keep(std::string(1000, 'b'));
  io.restart();
  io.run_for(30ms);
  kept.Keep(std::string(1000, 'c'));
  io.restart();
  io.run_for(30ms);
  EXPECT_EQ(kept.Take(), std::string(1000, 'c'));
  kept.Keep(std::string(1000, 'd'));
  io.restart();
  io.run_for(200ms);
  EXPECT_EQ(kept.Take(), "");
}

}  // namespace
}  // namespace vorlo::veyra
