// Where the live-update tasks write their console lines. Each sink takes one
// line without its line break. The defaults write to standard output and
// standard error and flush at once; tests replace them to capture lines.
#pragma once

#include <functional>
#include <string_view>

namespace vorlo::veyra {

using LineSink = std::function<void(std::string_view line)>;

struct LiveLog {
  LineSink out;  // bookkeeping (connections)
  LineSink err;  // errors
};

extern LiveLog liveLog;

// The default sinks, for restoring after a test.
LiveLog DefaultLiveLog();

void LogOut(std::string_view line);
void LogErr(std::string_view line);

}  // namespace vorlo::veyra
