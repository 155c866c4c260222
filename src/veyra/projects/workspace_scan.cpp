/*
 * Finds workspace folders below the given roots and derives each one's database path and project
 * name. FindWorkspaces gathers candidates with a recursive search, then brings them to one
 * spelling, sorts them and drops repeats. File system errors during the search only make the
 * result smaller, while CheckProjectRoots reports them, which is why it is the one to call at
 * start-up.
 */
#include "veyra/projects/workspace_scan.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "utils/path.hpp"
#include "vorlo/discovery.hpp"

namespace vorlo::veyra {
namespace {

namespace fs = std::filesystem;

bool holdsWorkspace(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir / vorlo::kWorkspaceDirName, ec);
}

// The folder itself is tested before the depth, so one at depth 0 can still be a workspace but is
// not opened. With depth 3, root/a/b/c is the deepest folder tested.
void search(const fs::path& dir, int depth, std::vector<fs::path>& found) {
  if (holdsWorkspace(dir)) {
    found.push_back(dir);
    return;
  }
  if (depth == 0) return;
  std::error_code ec;
  // The error_code forms keep a folder that vanishes or cannot be read from throwing; the loop
  // just ends there.
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code typeEc;
    if (!it->is_directory(typeEc)) continue;
    search(it->path(), depth - 1, found);
  }
}

}  // namespace

std::vector<Workspace> FindWorkspaces(std::span<const std::string> roots, int depth) {
  std::vector<fs::path> found;
  for (const auto& root : roots) search(fs::path(root), depth, found);
  std::vector<Workspace> out;
  out.reserve(found.size());
  for (const auto& dir : found) {
    // Overlapping roots or symbolic links can reach one folder by several paths; the canonical
    // form makes those equal. If it cannot be had, the path is only tidied as text.
    std::error_code ec;
    fs::path canonical = fs::canonical(dir, ec);
    std::string path = ec ? dir.lexically_normal().string() : canonical.string();
    out.push_back(Workspace{path, {}});
  }
  // std::unique drops neighbours only, so the sort has to come first.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.dir < b.dir; });
  out.erase(std::unique(out.begin(), out.end(), [](auto& a, auto& b) { return a.dir == b.dir; }),
            out.end());
  for (auto& w : out) {
    w.dbPath = vorlo::WorkspaceDatabase(utils::JoinPath({w.dir, vorlo::kWorkspaceDirName}));
  }
  return out;
}

Result<void> CheckProjectRoots(std::span<const std::string> roots) {
  for (const auto& root : roots) {
    std::error_code ec;
    auto status = fs::status(root, ec);
    if (ec) return Fail(fmt::format("-projects {}: {}", root, ec.message()), ec);
    if (!fs::is_directory(status)) return Fail(fmt::format("-projects {}: not a folder", root));
  }
  return {};
}

// With "app" taken, /b/app becomes "app-2", and "app-3" if that is taken too. The loop ends only
// when `taken` returns false.
std::string ProjectName(std::string_view dir, const std::function<bool(std::string_view)>& taken) {
  std::string base = utils::BaseName(dir);
  if (base.empty() || base == "/" || base == ".") base = "project";
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace vorlo::veyra
