// Test support for the fault and abuse suites: blocking TCP connections that
// send arbitrary bytes and read with a bound on every wait, a veyra process
// in front of a scripted fake daemon, and the process counters (descriptors,
// resident memory, the open-file limit) that leak checks compare.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_daemon.hpp"
#include "support/process.hpp"

namespace vorlo::testsupport {

// A client socket to 127.0.0.1:<port>, from `source` (another loopback
// address, to look like a second client) when given. Reads wait at most
// `timeout` for each piece of data.
class RawConn {
 public:
  explicit RawConn(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5),
                   const char* source = nullptr);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // False when the peer refused the bytes (reset, closed).
  bool Send(std::string_view bytes);
  // One HTTP response (head and Content-Length body); nullopt when the
  // connection ended or the wait ran out first.
  std::optional<std::string> ReadResponse();
  // Reads until `text` has been seen, returning what was read; nullopt on
  // time-out or end of stream first.
  std::optional<std::string> ReadUntil(std::string_view text);
  // Exactly `n` bytes, or nullopt.
  std::optional<std::string> ReadExactly(size_t n);
  // Everything until the peer closes (or the wait runs out).
  std::string ReadToEnd();
  // True when the peer has closed (end of stream or reset) within the wait.
  bool WaitClosed();
  void Close();

 private:
  bool fill();  // reads more into buf_; false on end, error or time-out
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::string buf_;
};

// The status code of a response ("HTTP/1.1 404 ..." → 404); 0 if none.
int StatusOf(std::string_view response);
// The body after the blank line.
std::string BodyOf(std::string_view response);
// A header's value (case-insensitive name) or "".
std::string HeaderOf(std::string_view response, std::string_view name);

// "GET <target> HTTP/1.1" with Host "localhost" and the extra header lines.
std::string GetRequest(std::string_view target, std::string_view extra = "");

// Open descriptors of a process (/proc/<pid>/fd); -1 when unreadable.
int CountFds(pid_t pid);
// Resident memory in KiB (/proc/<pid>/status VmRSS); -1 when unreadable.
long RssKiB(pid_t pid);

// Raises this process's soft open-file limit to min(want, hard). Returns the
// limits before and after: {soft, hard, newSoft}.
struct FileLimit {
  long soft = 0, hard = 0, now = 0;
};
FileLimit RaiseFileLimit(long want);

// veyra started on a free port with its database in a temporary directory
// and its socket pointing at a fake daemon whose fallback answers by
// operation (see Answers). The two start-up health requests are answered by
// the fallback too.
class VeyraWithFakeDaemon {
 public:
  VeyraWithFakeDaemon();
  ~VeyraWithFakeDaemon();

  // Starts veyra; false (with a test failure) when the banner does not come.
  bool Start(std::vector<std::string> extraArgs = {});

  TempDir dir;
  std::unique_ptr<FakeDaemon> daemon;
  std::unique_ptr<Process> veyra;
  int port = 0;

  // A stats record any API test can expect back.
  static constexpr std::string_view kStats =
      R"({"total_issues":3,"open_issues":1,"in_progress_issues":1,"closed_issues":1,)"
      R"("blocked_issues":0,"ready_issues":1,"epics_eligible_for_closure":0,)"
      R"("average_lead_time_hours":1.5})";
};

// Waits until 127.0.0.1:<port> accepts a connection.
bool WaitForListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The operation named in a request line ("" when none is found).
std::string OperationOf(std::string_view requestLine);

}  // namespace vorlo::testsupport
