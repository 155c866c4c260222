// A scripted stand-in for the tracker daemon: listens on a Unix socket,
// records every request line and answers each one from a script, so tests
// can produce replies a real daemon never sends (errors, garbage, delays,
// replies without a final line feed, one-byte writes, hang-ups).
//
// It runs on its own threads with blocking sockets, independent of the code
// under test, and serves any number of connections (in-process clients or a
// veyra process). Answers are taken in request order across all
// connections: the scripted ones first, then the fallback.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorlo::testsupport {

class FakeDaemon {
 public:
  struct Action {
    enum class Kind { Write, Sleep, HangUp, Call };
    Kind kind = Kind::Write;
    std::string bytes;                  // Write
    bool oneByteAtATime = false;        // Write
    std::chrono::milliseconds delay{};  // Sleep
    std::function<void()> call = {};    // Call
  };
  // What to do for one request; empty means no reply at all.
  using Answer = std::vector<Action>;

  static Action Write(std::string bytes, bool oneByteAtATime = false);
  static Action Sleep(std::chrono::milliseconds delay);
  static Action HangUp();
  // Runs `fn` on the daemon's thread at that point of the answer: a test
  // waits for it, or makes the answer wait for the test (a latch).
  static Action Call(std::function<void()> fn);
  // `json` followed by a line feed.
  static Answer Reply(std::string_view json);
  // A success reply carrying a health record.
  static std::string HealthReply(std::string_view status = "healthy",
                                 std::string_view version = "1.2.3", std::string_view error = "");

  // Listens at once; aborts the test program if it cannot.
  explicit FakeDaemon(std::string socketPath);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  const std::string& path() const { return path_; }

  // Appends the answer for the next unscripted request.
  void Push(Answer answer);
  void PushReply(std::string_view json) { Push(Reply(json)); }
  // Answers requests once the script is used up. The default answers
  // "health" with a healthy record and everything else with
  // {"success":true,"data":null}.
  void SetFallback(std::function<Answer(const std::string& requestLine)> fallback);

  std::vector<std::string> Requests() const;
  // Waits until at least `n` requests have arrived.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  size_t Connections() const;

 private:
  void acceptLoop();
  void serve(int fd);
  Answer nextAnswer(const std::string& line);

  std::string path_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Answer> script_;
  std::function<Answer(const std::string&)> fallback_;
  std::vector<std::string> requests_;
  std::vector<int> connFds_;
  size_t connections_ = 0;
  bool stopping_ = false;
  std::thread acceptThread_;
  std::vector<std::thread> connThreads_;
};

}  // namespace vorlo::testsupport
