// The body of the last long list, kept once it has been written so that the
// next long list is written into pages already in place, for as long as long
// lists keep coming: after `idle` without one it is let go, and a dashboard
// left alone gives its memory back. Used on one thread, its executor's.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <string>

namespace vorlo::veyra {

class KeptBody {
 public:
  KeptBody(boost::asio::any_io_executor ex, std::chrono::steady_clock::duration idle)
      : timer_(std::move(ex)), idle_(idle) {}
  KeptBody(const KeptBody&) = delete;
  KeptBody& operator=(const KeptBody&) = delete;

  // Keeps `body` (in place of any kept before) for `idle` from now.
  void Keep(std::string body);
  // The body kept, or an empty string.
  std::string Take();

 private:
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::duration idle_;
  std::string body_;
};

}  // namespace vorlo::veyra
