// The dashboard's worker threads: one pool, built once with the Dashboard
// and handed to whoever has CPU-heavy work (parsing a long reply, writing a
// long list, a broadcast round to many browsers), so that the loop keeps
// serving meanwhile. Work posted here comes back to the loop by a post of
// its own (or as the completion of co_spawn with use_awaitable): nothing on
// the loop waits for it, and no task here waits for another.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace vorlo::veyra {

class WorkerPool {
 public:
  // One thread per processor, at most eight: past that the clients' side,
  // not ours, sets the pace.
  static unsigned DefaultThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  }

  explicit WorkerPool(unsigned threads = DefaultThreads()) : threads_(threads), pool_(threads) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Lets the threads finish what was posted, then joins them.
  ~WorkerPool() { pool_.join(); }

  boost::asio::any_io_executor executor() { return pool_.get_executor(); }
  unsigned threads() const { return threads_; }

 private:
  unsigned threads_;
  boost::asio::thread_pool pool_;
};

}  // namespace vorlo::veyra
