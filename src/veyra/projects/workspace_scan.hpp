// Finding the workspaces a dashboard of several projects serves, and
// naming them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vorlo::veyra {

struct Workspace {
  std::string dir;     // the folder holding ".vorlo", canonical
  std::string dbPath;  // its database (vorlo::WorkspaceDatabase)
};

inline constexpr int kWorkspaceSearchDepth = 3;

// The workspaces of `roots`: a root holding ".vorlo" is a workspace itself;
// any other is searched for folders holding one, at most `depth` levels
// below it, skipping hidden folders and not looking inside a workspace.
// Sorted by folder, each once. Roots that cannot be read give nothing.
std::vector<Workspace> FindWorkspaces(std::span<const std::string> roots,
                                      int depth = kWorkspaceSearchDepth);

// Fails, with the words main prints, when a root is not a readable folder.
Result<void> CheckProjectRoots(std::span<const std::string> roots);

// The project name of a workspace folder: its base name, made unique with
// "-2", "-3", ... while `taken` says the name is in use.
std::string ProjectName(std::string_view dir, const std::function<bool(std::string_view)>& taken);

}  // namespace vorlo::veyra
