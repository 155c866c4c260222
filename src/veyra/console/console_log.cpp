#include "veyra/console/console_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace vorlo::veyra {

namespace {

// Waits as long as the reader makes it wait; a write that fails for good
// (the reader is gone) loses the line, as a synchronous write would.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string droppedNote(uint64_t n) { return fmt::format("… {} log lines dropped\n", n); }

class ConsoleQueue {
 public:
  explicit ConsoleQueue(ConsoleOptions options) : options_(options), writer_([this] { run(); }) {}

  ~ConsoleQueue() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

  void Push(int fd, std::string_view line) {
    {
      std::lock_guard lock(mu_);
      if (lines_.size() >= options_.capacity) {
        ++dropped_;
        return;
      }
      std::string text;
      text.reserve(line.size() + 1);
      text.append(line);
      text.push_back('\n');
      lines_.push_back(Line{fd, std::exchange(dropped_, 0), std::move(text)});
    }
    wake_.notify_one();
  }

 private:
  struct Line {
    int fd;
    uint64_t droppedBefore;  // lines lost just before this one
    std::string text;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !lines_.empty() || dropped_ > 0; });
      if (lines_.empty()) {
        if (dropped_ > 0) {
          // Nothing came after the lost lines: say so now.
          std::string note = droppedNote(std::exchange(dropped_, 0));
          lock.unlock();
          writeAll(options_.errFd, note);
          lock.lock();
          continue;
        }
        return;  // stopping, and everything is written
      }
      Line line = std::move(lines_.front());
      lines_.pop_front();
      lock.unlock();
      if (line.droppedBefore > 0) writeAll(options_.errFd, droppedNote(line.droppedBefore));
      writeAll(line.fd, line.text);
      lock.lock();
    }
  }

  const ConsoleOptions options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Line> lines_;
  uint64_t dropped_ = 0;  // since the last queued line
  bool stopping_ = false;
  std::thread writer_;  // last: starts once the rest is set up
};

}  // namespace

ConsoleLog ConsoleLog::Open(ConsoleOptions options) {
  auto queue = std::make_shared<ConsoleQueue>(options);
  return {[queue, fd = options.outFd](std::string_view l) { queue->Push(fd, l); },
          [queue, fd = options.errFd](std::string_view l) { queue->Push(fd, l); }};
}

}  // namespace vorlo::veyra
