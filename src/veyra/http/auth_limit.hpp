// Failed token attempts per client address: beyond kMaxFailures within a
// minute the address is refused (429) until its oldest failure in the
// window is a minute old, so a token cannot be guessed at network speed.
// While refused, a right token is refused too: otherwise the answer would
// still tell a guess from a hit. The caller passes the time, so tests need
// no clock. One thread uses it (the server's), so it takes no lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vorlo::veyra {

class FailureLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxFailures = 10;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  // Addresses remembered at once; the oldest are forgotten beyond it, so a
  // flood from many addresses costs bounded memory.
  static constexpr size_t kMaxAddresses = 4096;

  // Whether attempts from `address` are refused at `now`.
  bool Refused(std::string_view address, Clock::time_point now);
  // Records a failed attempt; true when it is the one that makes the
  // address refused (the moment to say so on the console, once).
  bool Failed(std::string_view address, Clock::time_point now);

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
  };
  void expire(Record& record, Clock::time_point now) const;
  void forgetOldest(Clock::time_point now);

  std::unordered_map<std::string, Record> addresses_;
};

}  // namespace vorlo::veyra
