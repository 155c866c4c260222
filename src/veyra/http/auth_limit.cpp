/*
 * Keeps a sliding window of failure times for each address. Refused is asked before a guess is
 * compared, and Failed is called after a wrong one; both first drop that address's failures that
 * have left the window, so no timer is needed.
 */
#include "veyra/http/auth_limit.hpp"

#include <algorithm>

namespace vorlo::veyra {

void FailureLimit::expire(Record& record, Clock::time_point now) const {
  while (!record.failures.empty() && now - record.failures.front() >= kWindow) {
    record.failures.pop_front();
  }
}

bool FailureLimit::Refused(std::string_view address, Clock::time_point now) {
  auto it = addresses_.find(std::string(address));
  if (it == addresses_.end()) return false;
  expire(it->second, now);
  if (it->second.failures.empty()) {
    addresses_.erase(it);
    return false;
  }
  // With ten failures at seconds 0 to 9, the address is refused until second 60, when the first
  // drops out and nine are left.
  return it->second.failures.size() >= kMaxFailures;
}

bool FailureLimit::Failed(std::string_view address, Clock::time_point now) {
  auto it = addresses_.find(std::string(address));
  if (it == addresses_.end()) {
    if (addresses_.size() >= kMaxAddresses) forgetOldest(now);
    it = addresses_.emplace(std::string(address), Record{}).first;
  }
  Record& record = it->second;
  expire(record, now);
  // A refused address keeps its place: its window is not stretched by the
  // attempts it makes while refused.
  if (record.failures.size() >= kMaxFailures) return false;
  record.failures.push_back(now);
  return record.failures.size() == kMaxFailures;
}

void FailureLimit::forgetOldest(Clock::time_point now) {
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    expire(it->second, now);
    it = it->second.failures.empty() ? addresses_.erase(it) : std::next(it);
  }
  if (addresses_.size() < kMaxAddresses) return;
  auto oldest = std::min_element(addresses_.begin(), addresses_.end(), [](auto& a, auto& b) {
    // The loop above erased the empty records, so back() has a value in each one left; the address
    // whose latest failure is the oldest goes.
    return a.second.failures.back() < b.second.failures.back();
  });
  addresses_.erase(oldest);
}

}  // namespace vorlo::veyra
