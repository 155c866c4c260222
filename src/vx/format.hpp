// Human-readable output of the CLI: tables and detail views.
#pragma once

#include <string>
#include <vector>

#include "storage/sqlite/store.hpp"
#include "types/issue.hpp"

namespace vorlo::vx {

std::string FormatIssueTable(const std::vector<types::Issue>& issues);
std::string FormatIssueDetail(const types::Issue& issue);
std::string FormatStatistics(const types::Statistics& stats);
// One line of `vx history`: local time, actor, (the issue,) the change:
// "2026-12-21 10:04 ann status open → in_progress".
std::string FormatHistoryLine(const storage::sqlite::HistoryEntry& entry, bool withIssue);

}  // namespace vorlo::vx
