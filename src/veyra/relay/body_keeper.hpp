// The body of the last long list, given back once every response that sent
// it is done, and kept so that the next long list is written into pages
// already in place instead of fresh ones (each a fault, and for huge pages
// a compaction) — for as long as long lists keep coming: a body kept
// longer than `idle` is let go, so that a dashboard left alone gives the
// memory back. The kept pages are marked free for the kernel to take back
// if it runs short meanwhile.
//
// Time is passed in, so that the rule is tested without waiting; the relay
// calls Expire when its timer fires. One thread uses it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vorlo::veyra {

class BodyKeeper {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BodyKeeper(Clock::duration idle) : idle_(idle) {}

  // Keeps `body` (in place of any kept before) from `now` on.
  void Keep(std::string body, Clock::time_point now);
  // The body kept, or an empty string; nothing is kept afterwards.
  std::string Take();
  // Lets go of a body kept since `idle` before `now`; returns when to look
  // again, or nullopt once nothing is kept.
  std::optional<Clock::time_point> Expire(Clock::time_point now);

  size_t keptCapacity() const { return body_.capacity(); }

 private:
  Clock::duration idle_;
  Clock::time_point keptAt_{};
  std::string body_;
};

}  // namespace vorlo::veyra
