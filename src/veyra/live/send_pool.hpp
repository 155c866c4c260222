// Writes one buffer to many sockets on several threads at once.
//
// A send on loopback or a LAN costs the kernel several microseconds (it
// queues the segment, runs the receiver's side and wakes its reader), so a
// broadcast to thousands of browsers from one thread takes tens of
// milliseconds. The sockets are independent, so the hub splits such a round
// over a few threads. Only non-blocking sends run on the helpers: every
// outcome is handed back to the caller, which blocks until the round is over
// and then deals with it on its own thread, so no session state is ever
// touched off the hub's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlo::veyra {

// What one non-blocking send did: `sent` bytes, or -1 with `error` (errno).
struct SendOutcome {
  ssize_t sent = 0;
  int error = 0;
};

// One non-blocking send of `bytes` on `fd` (retried on EINTR; never raises
// SIGPIPE).
SendOutcome SendNow(int fd, std::string_view bytes);

class SendPool {
 public:
  // `helpers` threads besides the caller's; they start here.
  explicit SendPool(unsigned helpers);
  ~SendPool();
  SendPool(const SendPool&) = delete;
  SendPool& operator=(const SendPool&) = delete;

  // SendNow(fds[i], bytes) into out[i] for every i, the caller's thread
  // taking part; returns when all are done. One round at a time.
  void SendAll(std::string_view bytes, std::span<const int> fds, std::span<SendOutcome> out);

 private:
  void help();
  void runShare();

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  uint64_t round_ = 0;
  unsigned busy_ = 0;  // helpers still in the current round
  bool stop_ = false;
  std::string_view bytes_;
  std::span<const int> fds_;
  std::span<SendOutcome> out_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace vorlo::veyra
