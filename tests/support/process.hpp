// Test support: temporary directories, free ports and child processes whose
// output is captured. Every process started here is stopped by its PID: a
// Process that is still running when destroyed is killed with SIGKILL and
// reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorlo::testsupport {

using namespace std::chrono_literals;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction. The path is canonical (no symbolic links).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Writes `content` to `path`, creating parent directories.
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

struct ProcessOptions {
  std::vector<std::string> argv;  // argv[0] is the program path
  // Variables set (or overridden) on top of the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from the inherited environment.
  std::vector<std::string> unsetEnv = {"VORLO_DIR", "VORLO_DB", "VX_DEBUG", "VEYRA_TOKEN"};
  std::string cwd;  // empty: the test's current directory
};

class Process {
 public:
  // Starts the program; on failure the returned process has pid() == -1 and
  // its stderr holds the reason.
  static std::unique_ptr<Process> Spawn(const ProcessOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Everything the process has written so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Waits until the stream holds `text`; false on time-out.
  bool WaitForStdout(std::string_view text, std::chrono::milliseconds timeout = 10s) const;
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

  // Waits for the process to end: its exit status, or 128 + the signal that
  // ended it; nullopt on time-out. Output read up to its end is complete.
  std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);
  bool Running();
  // Sends `sig` to the process (by PID), if it still runs.
  void Signal(int sig);
  // SIGTERM, then SIGKILL after `grace`; returns the status.
  int Stop(std::chrono::milliseconds grace = 5s);

 private:
  Process() = default;
  struct Stream {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::string data;
    bool closed = false;
  };
  static void pump(int fd, std::shared_ptr<Stream> stream);
  // Waits briefly for the output pipes to close; a grandchild that keeps
  // them open must not hang the test, so the readers are then let go.
  void finishReaders();
  bool waitFor(const Stream& s, std::string_view text, std::chrono::milliseconds timeout) const;

  pid_t pid_ = -1;
  std::optional<int> status_;
  // Shared with the reader threads, which may outlive this object.
  std::shared_ptr<Stream> out_ = std::make_shared<Stream>();
  std::shared_ptr<Stream> err_ = std::make_shared<Stream>();
  std::thread outThread_, errThread_;
};

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1 on time-out
  std::string out, err;
};

// Runs a program to its end and collects its output.
RunResult Run(const ProcessOptions& options, std::chrono::milliseconds timeout = 30s);

}  // namespace vorlo::testsupport
