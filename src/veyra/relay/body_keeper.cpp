/*
 * Holds on to a cleared string for the sake of its allocation, and frees that once it has sat
 * idle.
 */
#include "veyra/relay/body_keeper.hpp"

#include <utility>

#include "utils/page_advice.hpp"

namespace vorlo::veyra {

void BodyKeeper::Keep(std::string body, Clock::time_point now) {
  body.clear();
  utils::AdviseFree(body.data(), body.capacity());
  body_ = std::move(body);
  keptAt_ = now;
}

std::string BodyKeeper::Take() { return std::exchange(body_, std::string()); }

std::optional<BodyKeeper::Clock::time_point> BodyKeeper::Expire(Clock::time_point now) {
  // An empty string may have built-in capacity, so "nothing kept" is measured against that, not
  // zero.
  if (body_.capacity() == std::string().capacity()) return std::nullopt;
  if (now - keptAt_ < idle_) return keptAt_ + idle_;
  std::string().swap(body_);
  return std::nullopt;
}

}  // namespace vorlo::veyra
