/*
 * Checks how workspaces are found below project folders, how the folders given are validated, and
 * how each project gets a distinct name. The scan tests build real folders in a temporary
 * directory, because depth, hidden names and links matter.
 */
#include "veyra/projects/workspace_scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace vorlo::veyra {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Cutting off the temporary directory's path leaves stable names such as "/g/b".
std::vector<std::string> dirsOf(const std::vector<Workspace>& found, const std::string& base) {
  std::vector<std::string> out;
  for (const auto& w : found) out.push_back(w.dir.substr(base.size()));
  return out;
}

// A ".vorlo" folder alone marks a workspace; no database file is needed.
void workspace(const TempDir& dir, const std::string& rel) {
  fs::create_directories(dir.Join(rel + "/.vorlo"));
}

// Workspaces up to three levels below a folder, never inside a workspace or
// a hidden folder, each once however often it is reached.
TEST(WorkspaceScan, FindsWorkspacesUpToThreeLevelsDown) {
  TempDir dir;
  workspace(dir, "a");
  workspace(dir, "a/nested");  // inside a workspace: part of it
  workspace(dir, "g/b");
  workspace(dir, "g/h/c");
  workspace(dir, "g/h/i/too-deep");
  workspace(dir, ".hidden/d");
  workspace(dir, "node/.cache/e");
  fs::create_directories(dir.Join("empty/x/y"));
  // The link leads to g/b, which must still be listed once, under its real path.
  fs::create_directory_symlink(dir.Join("g/b"), dir.Join("link"));

  std::vector<std::string> roots = {dir.path()};
  EXPECT_EQ(dirsOf(FindWorkspaces(roots), dir.path()),
            (std::vector<std::string>{"/a", "/g/b", "/g/h/c"}));
  // Three levels below each root.
  roots.push_back(dir.Join("g"));
  // too-deep lies four levels below the first root but three below "g". g/b is now within reach of
  // both roots and still appears once.
  EXPECT_EQ(dirsOf(FindWorkspaces(roots), dir.path()),
            (std::vector<std::string>{"/a", "/g/b", "/g/h/c", "/g/h/i/too-deep"}));

  // A root that is a workspace is one, whatever is below it.
  std::vector<std::string> one = {dir.Join("a")};
  auto found = FindWorkspaces(one);
  ASSERT_EQ(dirsOf(found, dir.path()), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(found[0].dbPath, dir.Join("a/.vorlo/vorlo.db"));

  std::vector<std::string> missing = {dir.Join("nothing")};
  EXPECT_TRUE(FindWorkspaces(missing).empty());
}

TEST(WorkspaceScan, RootsMustBeFolders) {
  TempDir dir;
  testsupport::WriteFile(dir.Join("file"), "x");
  std::vector<std::string> good = {dir.path()};
  EXPECT_TRUE(CheckProjectRoots(good));
  // One bad entry fails the whole list, even after a good one, and the message names it.
  for (std::string bad : {dir.Join("nothing"), dir.Join("file"), std::string()}) {
    std::vector<std::string> roots = {dir.path(), bad};
    auto checked = CheckProjectRoots(roots);
    ASSERT_FALSE(checked) << bad;
    EXPECT_TRUE(checked.error().message().starts_with("-projects " + bad + ": "))
        << checked.error().message();
  }
}

TEST(WorkspaceScan, NamesAreFolderNamesMadeUnique) {
  std::set<std::string> taken;
  auto name = [&](std::string_view dir) {
    std::string n =
        ProjectName(dir, [&](std::string_view c) { return taken.contains(std::string(c)); });
    // Each result is recorded, so later calls see it as taken.
    taken.insert(n);
    return n;
  };
  EXPECT_EQ(name("/w/api"), "api");
  EXPECT_EQ(name("/x/api"), "api-2");
  EXPECT_EQ(name("/y/api"), "api-3");
  // "api-2" was handed out above, so the suffix goes on the whole folder name.
  EXPECT_EQ(name("/w/api-2"), "api-2-2");
  EXPECT_EQ(name("/w/web"), "web");
  // The root has no folder name, hence the fallback.
  EXPECT_EQ(name("/"), "project");
}

}  // namespace
}  // namespace vorlo::veyra
