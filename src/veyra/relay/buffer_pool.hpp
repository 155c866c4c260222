// Buffers handed back once a thread is done with them, so that the next
// one filled is memory already in place rather than fresh pages, each of
// which costs a fault on first write. At most `keep` are held, none larger
// than kKeepAtMost: a run of one huge issue must not pin its memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vorlo::veyra {

class BufferPool {
 public:
  static constexpr size_t kKeepAtMost = size_t{4} << 20;

  // Room for all it keeps is made here, so that giving back never
  // allocates.
  explicit BufferPool(size_t keep) : keep_(keep) { free_.reserve(keep); }

  // An empty string, with the room of one given back if there is one.
  std::string Take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::string buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
  }

  void Give(std::string buffer) {
    if (buffer.capacity() > kKeepAtMost) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;
  size_t keep_;
};

}  // namespace vorlo::veyra
