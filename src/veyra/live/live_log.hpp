// Where the live-update tasks (the hub, the sessions, the poller) write their
// console lines. Each sink takes one line without its line break. The
// console sinks write to standard output and standard error and flush at
// once; tests give their own to capture lines.
#pragma once

#include <functional>
#include <string_view>

namespace vorlo::veyra {

using LineSink = std::function<void(std::string_view line)>;

struct LiveLog {
  LineSink out;  // bookkeeping (connections)
  LineSink err;  // errors

  static LiveLog Console();

  void Out(std::string_view line) const { out(line); }
  void Err(std::string_view line) const { err(line); }
};

}  // namespace vorlo::veyra
