/*
 * Checks how the database path is found, using real directory trees under a temporary directory.
 * The sources are VORLO_DIR, then VORLO_DB, then a walk from the working directory up through its
 * parents, looking into .vorlo in each. Within a directory the name in metadata.json comes first,
 * then vorlo.db, then other candidate files. Since the search reads the process's environment and
 * working directory, the fixture clears the one and restores both, and find() returns the path
 * along with any warning printed.
 */
#include "vorlo/discovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.hpp"

namespace vorlo::vorlo {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each test runs in its own tree with a clean environment and working
// directory, restored afterwards.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The variables are saved and then removed, since a value set in the developer's shell would
    // steer the search away from the test's tree.
    for (const char* name : {"VORLO_DIR", "VORLO_DB"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    // TempDir lives under /tmp; a stray workspace above it would leak in.
    ASSERT_FALSE(fs::exists(fs::path(tmp_.path()).parent_path() / ".vorlo"));
    // The walk goes up to the root, so a workspace there would be found by the tests that expect
    // nothing.
    ASSERT_FALSE(fs::exists("/.vorlo"));
  }
  // Leaves the temporary tree before tmp_ is destroyed with the fixture. Variables that were unset
  // before the test stay unset.
  void TearDown() override {
    fs::current_path(old_);
    ::unsetenv("VORLO_DIR");
    ::unsetenv("VORLO_DB");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  void touch(std::string_view rel) { WriteFile(tmp_.Join(rel), ""); }
  // Creates the directory if needed, then makes it the starting point of the search.
  void cd(std::string_view rel) {
    fs::create_directories(tmp_.Join(rel));
    fs::current_path(tmp_.Join(rel));
  }
  // FindDatabasePath with standard error captured.
  std::string find(std::string& err) {
    ::testing::internal::CaptureStderr();
    std::string path = FindDatabasePath();
    err = ::testing::internal::GetCapturedStderr();
    return path;
  }

  TempDir tmp_;
  fs::path old_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Names containing ".backup" are refused, and so is exactly zq.db; zzq.db passes, so it is the
// whole name that counts and not its ending.
TEST_F(Discovery, CandidateFilter) {
  EXPECT_TRUE(IsCandidateDatabase("a.db"));
  EXPECT_TRUE(IsCandidateDatabase(".db"));
  EXPECT_FALSE(IsCandidateDatabase("a.backup.db"));
  EXPECT_FALSE(IsCandidateDatabase("x.backup-2024.db"));
  EXPECT_FALSE(IsCandidateDatabase("zq.db"));
  EXPECT_TRUE(IsCandidateDatabase("zzq.db"));
}

// The first candidate is by name, not by creation: b.db is made first, yet a.db wins. Two
// candidates remain after filtering, but with VORLO_DIR no warning is printed.
TEST_F(Discovery, VorloDirPicksFirstCandidateSilently) {
  for (auto n : {"d/b.db", "d/a.backup.db", "d/a.db", "d/zq.db", "d/notes.txt"}) touch(n);
  ::setenv("VORLO_DIR", tmp_.Join("d").c_str(), 1);
  cd("elsewhere");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("d/a.db"));
  EXPECT_EQ(err, "");
}

// vorlo.db wins over a.db, which sorts before it; once metadata.json names main.db, that file wins
// over both.
TEST_F(Discovery, VorloDirPrefersMetadataThenCanonicalName) {
  for (auto n : {"d/a.db", "d/vorlo.db", "d/main.db"}) touch(n);
  ::setenv("VORLO_DIR", tmp_.Join("d").c_str(), 1);
  cd("elsewhere");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("d/vorlo.db"));
  WriteFile(tmp_.Join("d/metadata.json"), R"({"database":"main.db","version":"1"})");
  EXPECT_EQ(find(err), tmp_.Join("d/main.db"));
}

// A relative VORLO_DB is taken from the working directory, and its path is returned although no
// such file exists.
TEST_F(Discovery, VorloDirWithoutDatabaseFallsBackToVorloDb) {
  fs::create_directories(tmp_.Join("empty"));
  ::setenv("VORLO_DIR", tmp_.Join("empty").c_str(), 1);
  ::setenv("VORLO_DB", "rel/none.db", 1);
  cd("here");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("here/rel/none.db"));
  EXPECT_EQ(err, "");
}

// The workspace lies two levels above the starting directory.
TEST_F(Discovery, WalksUpAndWarnsAboutLegacyName) {
  touch("p/.vorlo/vx.db");
  cd("p/sub/deeper");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/vx.db"));
  EXPECT_EQ(err,
            "WARNING: Using legacy database name: vx.db\n"
            "Run 'vx migrate' to upgrade to canonical name: vorlo.db\n\n");
}

// The nearer .vorlo holds only refused names, so the search goes on to the parent as if it were
// not there.
TEST_F(Discovery, WorkspaceWithOnlyFilteredFilesDoesNotStopTheSearch) {
  touch("p/.vorlo/vorlo.db");
  touch("p/q/.vorlo/zq.db");
  touch("p/q/.vorlo/old.backup.db");
  cd("p/q");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/vorlo.db"));
  EXPECT_EQ(err, "");
}

TEST_F(Discovery, SeveralCandidatesAreListedAndTheFirstTaken) {
  for (auto n : {"p/.vorlo/y.db", "p/.vorlo/x.db", "p/.vorlo/x.backup.db"}) touch(n);
  cd("p");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/x.db"));
  // The list is sorted and leaves out the backup file; its first entry is the one returned.
  EXPECT_EQ(err, "Warning: Multiple database files found in " + tmp_.Join("p/.vorlo") +
                     ":\n  - x.db\n  - y.db\n"
                     "Run 'vx init' to migrate to vorlo.db or manually remove old databases.\n\n");
}

TEST_F(Discovery, MetadataNamesTheDatabase) {
  touch("p/.vorlo/vorlo.db");
  touch("p/.vorlo/main.db");
  WriteFile(tmp_.Join("p/.vorlo/metadata.json"), R"({"database":"main.db","version":"1"})");
  cd("p");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/main.db"));
  // A name that does not exist falls through to the canonical file.
  WriteFile(tmp_.Join("p/.vorlo/metadata.json"), R"({"database":"gone.db"})");
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/vorlo.db"));
}

// Joining an empty name to the directory gives the directory itself, which exists and could pass
// for a database. These forms of metadata must count as naming none, so a.db is found, and nothing
// once it is removed.
TEST_F(Discovery, EmptyDatabaseNameIsNotTheWorkspaceDirectory) {
  for (const char* meta : {"null", R"({"version":"1"})", R"({"database":""})"}) {
    TempDir t;
    WriteFile(t.Join("p/.vorlo/metadata.json"), meta);
    WriteFile(t.Join("p/.vorlo/a.db"), "");
    fs::current_path(t.Join("p"));
    EXPECT_EQ(findDatabaseInTree(), t.Join("p/.vorlo/a.db")) << meta;
    fs::remove(t.Join("p/.vorlo/a.db"));
    EXPECT_EQ(findDatabaseInTree(), "") << meta;
    // Steps out of t before the end of the loop body deletes it.
    fs::current_path(old_);
  }
}

// Finding the path also has an effect on disk: config.json is replaced by metadata.json, and the
// name it held is used in the same call.
TEST_F(Discovery, LegacyConfigIsMigratedDuringDiscovery) {
  touch("p/.vorlo/main.db");
  WriteFile(tmp_.Join("p/.vorlo/config.json"), R"({"database":"main.db","version":"0.2"})");
  cd("p");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("p/.vorlo/main.db"));
  EXPECT_FALSE(fs::exists(tmp_.Join("p/.vorlo/config.json")));
  EXPECT_EQ(testsupport::ReadFile(tmp_.Join("p/.vorlo/metadata.json")),
            "{\n  \"database\": \"main.db\",\n  \"version\": \"0.2\"\n}");
}

TEST_F(Discovery, ResolvesLinksAndFindsNothingUpToTheRoot) {
  touch("real/.vorlo/vorlo.db");
  fs::create_directory_symlink(tmp_.Join("real"), tmp_.Join("link"));
  fs::current_path(tmp_.Join("link"));
  std::string err;
  // The path comes back through the real directory, not through the link the search started from.
  EXPECT_EQ(find(err), tmp_.Join("real/.vorlo/vorlo.db"));

  cd("nothing/here");
  EXPECT_EQ(find(err), "");
  EXPECT_EQ(err, "");
}

TEST_F(Discovery, DotDbAndDirectoryNamesAreLiteral) {
  // Glob characters in the directory name must not act as patterns.
  touch("w[1]/.vorlo/.db");
  // Read as a pattern, w[1] would match a directory called w1 and miss this one.
  cd("w[1]");
  std::string err;
  EXPECT_EQ(find(err), tmp_.Join("w[1]/.vorlo/.db"));
}

}  // namespace
}  // namespace vorlo::vorlo
