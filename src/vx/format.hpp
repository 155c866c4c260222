// Human-readable output of the CLI: tables and detail views.
#pragma once

#include <string>
#include <vector>

#include "types/issue.hpp"

namespace vorlo::vx {

std::string FormatIssueTable(const std::vector<types::Issue>& issues);
std::string FormatIssueDetail(const types::Issue& issue);
std::string FormatStatistics(const types::Statistics& stats);

}  // namespace vorlo::vx
