// The tracker as it stood at an earlier moment, from the issue list of now
// and the history rows (oldest first): the page's own rule for looking back
// (web/static/js/rollback.js), so that a snapshot taken at a past moment
// holds what the live page shows for that moment.
//
// Rolled back are the fields history follows, labels, dependencies and
// comments; issues created after the moment are left out. `updated_at`
// becomes the time of the issue's last row at or before the moment (its
// creation when there is none), and a dependency put back has the time
// and actor of the row that added it, or none when it predates history.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rpc/wire.hpp"
#include "types/issue.hpp"

namespace vorlo::veyra::snapshot {

// The issues at `atMs` (milliseconds since 1970), in the order of `issues`.
std::vector<types::Issue> StateAt(std::span<const types::Issue> issues,
                                  std::span<const rpc::HistoryEntry> rows, int64_t atMs);

// What /api/stats counts, counted from a list: the daemon's rules
// (blocked: marked so, or open or in progress with a blocker not closed;
// ready: open and not held up; an epic may close when all its children
// have).
types::Statistics CountStatistics(std::span<const types::Issue> issues);

// The open issues no blocker holds up, in list order.
std::vector<const types::Issue*> ReadyWork(std::span<const types::Issue> issues);

}  // namespace vorlo::veyra::snapshot
