// Where veyra writes its console lines once it serves: the hub, the
// sessions, the poller and the HTTP server. Each sink takes one line without
// its line break. Tests give sinks of their own to capture lines.
//
// The console log never makes its callers wait for the reader of standard
// output or standard error (a supervisor that stopped reading its pipe, a
// terminal paused with Ctrl+S): each line goes to a bounded queue that a
// thread of its own writes out, one line at a time and in order. A line
// that finds the queue full is dropped and counted; where lines went
// missing, the writer puts "… N log lines dropped" on standard error once
// writing works again.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace vorlo::veyra {

using LineSink = std::function<void(std::string_view line)>;

struct ConsoleOptions {
  int outFd = 1;                // bookkeeping lines
  int errFd = 2;                // errors, and the dropped-lines notes
  std::size_t capacity = 1024;  // lines waiting to be written
};

struct ConsoleLog {
  LineSink out;  // bookkeeping (connections)
  LineSink err;  // errors

  // The queue and its writer thread live as long as the last copy of the
  // returned log; the last one to go waits until the queued lines are
  // written.
  static ConsoleLog Open(ConsoleOptions options = {});

  void Out(std::string_view line) const { out(line); }
  void Err(std::string_view line) const { err(line); }
};

}  // namespace vorlo::veyra
