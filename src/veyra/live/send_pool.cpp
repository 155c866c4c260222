/*
 * Splits one round of sends between the helper threads and the caller. SendAll publishes the round
 * under the mutex and raises round_, which wakes the helpers; all threads then take blocks of
 * indices from next_ until none are left. The last helper to finish brings busy_ to zero, which
 * lets SendAll return.
 */
#include "veyra/live/send_pool.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace vorlo::veyra {

namespace {

// Sockets per grab: large enough that the shared counter is not contended,
// small enough that the threads finish together.
constexpr std::size_t kShare = 32;

}  // namespace

SendOutcome SendNow(int fd, std::string_view bytes) {
  for (;;) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A short count is returned as it is; the rest of the bytes is left to the caller.
    if (n >= 0) return {n, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

SendPool::SendPool(unsigned helpers) {
  threads_.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { help(); });
}

SendPool::~SendPool() {
  {
    // Setting stop_ under the lock keeps a helper from missing the wake-up between its check and
    // its wait.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void SendPool::SendAll(std::string_view bytes, std::span<const int> fds,
                       std::span<SendOutcome> out) {
  {
    std::lock_guard lock(mu_);
    bytes_ = bytes;
    fds_ = fds;
    out_ = out;
    // Relaxed is enough: helpers see this store through the mutex, when they read the new round_.
    next_.store(0, std::memory_order_relaxed);
    // Counts even helpers that wake too late to find work, so none still reads the spans when the
    // next round replaces them.
    busy_ = static_cast<unsigned>(threads_.size());
    ++round_;
  }
  wake_.notify_all();
  runShare();
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return busy_ == 0; });
}

void SendPool::help() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
    }
    runShare();
    std::lock_guard lock(mu_);
    if (--busy_ == 0) done_.notify_one();
  }
}

void SendPool::runShare() {
  for (;;) {
    // For 70 sockets the grabs start at 0, 32 and 64, the last covering 64 to 69; a grab that gets
    // 96 ends its thread's share. Blocks never overlap, so out_ needs no lock.
    const std::size_t first = next_.fetch_add(kShare, std::memory_order_relaxed);
    if (first >= fds_.size()) return;
    const std::size_t last = std::min(first + kShare, fds_.size());
    for (std::size_t i = first; i < last; ++i) out_[i] = SendNow(fds_[i], bytes_);
  }
}

}  // namespace vorlo::veyra
