/*
 * Checks path helpers in two stages: cleaning, joining and splitting as pure text, then resolution
 * against real directories and a symlink in a temporary directory. The last test changes the
 * working directory of the whole process and sets it back at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/process.hpp"
#include "utils/path.hpp"

namespace vorlo::utils {
namespace {

TEST(CleanPath, LexicalRules) {
  // A ".." removes the name before it, vanishes at the root and stays when no name is left:
  // a/b/../../.. uses up b and a, and the third ".." remains.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a/../..", "/"},
      {"/a/b/../c/./d/", "/a/c/d"},
      {"abc/../../././../def", "../../def"},
      {"..a/.b", "..a/.b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << "input " << in;
}

TEST(PathParts, JoinDirBase) {
  EXPECT_EQ(JoinPath({"", ""}), "");
  EXPECT_EQ(JoinPath({"a", "", "b/"}), "a/b");
  // Parts are joined first and cleaned afterwards, so the ".." in the second part removes .vorlo
  // from the first.
  EXPECT_EQ(JoinPath({"/w/p/.vorlo", "../x.db"}), "/w/p/x.db");
  EXPECT_EQ(DirName("vorlo.db"), ".");
  EXPECT_EQ(DirName("/vorlo.db"), "/");
  EXPECT_EQ(DirName("data//x.db"), "data");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName("a/b.db/"), "b.db");
}

TEST(CanonicalizePath, AbsoluteAndResolved) {
  testsupport::TempDir tmp;
  std::filesystem::create_directories(tmp.Join("real/sub"));
  std::filesystem::create_directory_symlink(tmp.Join("real"), tmp.Join("link"));
  EXPECT_EQ(CanonicalizePath(tmp.Join("link/sub")), tmp.Join("real/sub"));
  // A path that does not exist stays absolute and cleaned but unresolved.
  EXPECT_EQ(CanonicalizePath(tmp.Join("link//missing/../x")), tmp.Join("link/x"));

  auto old = std::filesystem::current_path();
  ASSERT_EQ(::chdir(tmp.Join("link").c_str()), 0);
  EXPECT_EQ(CanonicalizePath("sub"), tmp.Join("real/sub"));
  auto abs = AbsPath("./none/..//y.db");
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, tmp.Join("real/y.db"));  // the current directory as the kernel reports it
  // The working directory belongs to the process, so later tests would otherwise inherit it.
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace vorlo::utils
