/*
 * Keeps to one appending thread at a time: Put files a part under the lock, and joinReady lets
 * whichever thread finds no append running drain the delivered parts at the front of the queue.
 */
#include "veyra/relay/ordered_join.hpp"

#include <new>
#include <utility>

namespace vorlo::veyra {

size_t OrderedJoin::Add() {
  std::lock_guard lock(mutex_);
  slots_.emplace_back();
  return added_++;
}

void OrderedJoin::Put(size_t k, std::optional<std::string> part) {
  std::unique_lock lock(mutex_);
  ++delivered_;
  if (!part) failed_ = true;
  if (!failed_) {
    // Slots are popped only once delivered, so an undelivered `k` is at least `firstSlot_`: with
    // parts 0 to 2 taken, part 4 sits at index 1.
    Slot& slot = slots_[k - firstSlot_];
    slot.delivered = true;
    slot.part = std::move(part);
    joinReady(lock);
  }
}

void OrderedJoin::joinReady(std::unique_lock<std::mutex>& lock) {
  if (appending_) return;
  appending_ = true;
  while (!failed_ && !slots_.empty() && slots_.front().delivered) {
    std::string part = std::move(*slots_.front().part);
    slots_.pop_front();
    ++firstSlot_;
    // The copy is made unlocked: parts delivered meanwhile wait in their
    // slots, and this thread joins them too before it lets go.
    lock.unlock();
    bool appended = true;
    try {
      out_ += part;
    } catch (const std::bad_alloc&) {
      // A failed `+=` leaves the string as it was, so it still ends after a whole part.
      appended = false;
    }
    const size_t size = out_.size();
    spent_.Give(std::move(part));
    lock.lock();
    if (!appended) {
      failed_ = true;
      break;
    }
    ++joined_;
    size_ = size;
  }
  appending_ = false;
}

OrderedJoin::Frontier OrderedJoin::Joined() const {
  std::lock_guard lock(mutex_);
  return frontier();
}

}  // namespace vorlo::veyra
