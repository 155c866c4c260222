// Parts written on several threads, joined into one string in the order
// they were added, by whichever thread delivers the part that is next: the
// thread that adds parts never copies them itself.
//
// One thread adds parts (Add) and reads how far the join has come
// (Joined); any thread delivers them (Put), each exactly once. Once a part
// fails, the join stops where it stands: nothing more is appended, so the
// string holds parts before the failed one only. Nothing here waits: the
// thread that adds learns of progress from its deliverers (list_stream.hpp
// posts a wake-up after each Put), and once the frontier is settled (every
// part added is delivered and none is being appended) the string is the
// adder's again.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "veyra/relay/buffer_pool.hpp"

namespace vorlo::veyra {

class OrderedJoin {
 public:
  struct Frontier {
    size_t parts = 0;  // parts joined, from the first on
    size_t size = 0;   // the string's size after them
    bool failed = false;
    bool settled = false;  // every part added delivered, none being appended
  };

  // `out` holds what precedes the first part; it must not be touched
  // from Add of the first part until the frontier is settled. Parts joined
  // are given back to `spent`.
  OrderedJoin(std::string& out, BufferPool& spent) : out_(out), spent_(spent), size_(out.size()) {}

  size_t Add();
  // The part numbered `k`; nullopt when it could not be written.
  void Put(size_t k, std::optional<std::string> part);
  Frontier Joined() const;

 private:
  // Appends the parts that are next, until none is or another thread is
  // already appending; called with the lock held, and returns with it.
  void joinReady(std::unique_lock<std::mutex>& lock);
  Frontier frontier() const { return {joined_, size_, failed_, settled()}; }

  struct Slot {
    bool delivered = false;
    std::optional<std::string> part;
  };
  bool settled() const { return delivered_ == added_ && !appending_; }

  std::string& out_;
  BufferPool& spent_;
  mutable std::mutex mutex_;
  // The parts not taken to be joined yet, from part `firstSlot_` on.
  std::deque<Slot> slots_;
  size_t firstSlot_ = 0;
  size_t added_ = 0, delivered_ = 0, joined_ = 0, size_;
  bool appending_ = false, failed_ = false;
};

}  // namespace vorlo::veyra
