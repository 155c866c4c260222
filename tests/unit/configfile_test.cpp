/*
 * Checks saving, loading and migrating the configuration record on real files, each test in
 * temporary directories of its own. Load has three outcomes that the tests keep apart: an error,
 * success without a record when no file exists, and success with one. When only the older
 * config.json is there, Load rewrites it at ConfigPath and removes the old file.
 */
#include "configfile/configfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process.hpp"

namespace vorlo::configfile {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Keeps just the permission bits, dropping the file type that st_mode also carries.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// An empty jsonl_export is left out, while an empty version is still written. The second Save
// replaces the first record whole.
TEST(Configfile, SaveWritesIndentedRecordWithMode0600) {
  TempDir dir;
  ASSERT_TRUE(Save({.database = "vorlo.db", .version = "0.9", .jsonlExport = ""}, dir.path()));
  EXPECT_EQ(ReadFile(ConfigPath(dir.path())),
            "{\n  \"database\": \"vorlo.db\",\n  \"version\": \"0.9\"\n}");
  EXPECT_EQ(modeOf(ConfigPath(dir.path())), 0600u);

  ASSERT_TRUE(
      Save({.database = "a<b.db", .version = "", .jsonlExport = "issues.jsonl"}, dir.path()));
  EXPECT_EQ(ReadFile(ConfigPath(dir.path())),
            "{\n  \"database\": \"a\\u003cb.db\",\n  \"version\": \"\",\n"
            "  \"jsonl_export\": \"issues.jsonl\"\n}");
}

TEST(Configfile, LoadReadsByTheReadingRules) {
  TempDir dir;
  auto none = Load(dir.path());
  // A directory without any configuration is no error: the Result succeeds and holds an empty
  // optional.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Keys match whatever their case, null leaves a field empty and unknown keys are skipped.
  WriteFile(ConfigPath(dir.path()),
            R"({"DATABASE":"main.db","version":null,"extra":[1],"Jsonl_Export":"x"})");
  auto cfg = Load(dir.path());
  ASSERT_TRUE(cfg && cfg->has_value());
  EXPECT_EQ(**cfg, (Config{.database = "main.db", .version = "", .jsonlExport = "x"}));
  EXPECT_EQ(DatabasePath(**cfg, dir.path()), dir.Join("main.db"));

  // A file holding just null counts as present and yields a record of defaults, not the empty
  // optional of a missing file.
  WriteFile(ConfigPath(dir.path()), "null");
  cfg = Load(dir.path());
  ASSERT_TRUE(cfg && cfg->has_value());
  EXPECT_EQ(**cfg, Config{});
}

TEST(Configfile, LoadErrors) {
  TempDir dir;
  WriteFile(ConfigPath(dir.path()), R"({"database": 5})");
  auto bad = Load(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parsing config: ")) << bad.error().message();

  fs::remove(ConfigPath(dir.path()));
  // A directory in the file's place exists but cannot be read as a file, which brings out the
  // reading error instead of the parsing one.
  fs::create_directory(ConfigPath(dir.path()));
  bad = Load(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("reading config: ")) << bad.error().message();

  TempDir legacy;
  WriteFile(legacy.Join("config.json"), "{not json");
  bad = Load(legacy.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parsing legacy config: "))
      << bad.error().message();
  // A legacy file that cannot be parsed stays where it is, so its content is not lost.
  EXPECT_TRUE(fs::exists(legacy.Join("config.json")));

  fs::remove(legacy.Join("config.json"));
  fs::create_directory(legacy.Join("config.json"));
  bad = Load(legacy.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("reading legacy config: "))
      << bad.error().message();
}

TEST(Configfile, LegacyConfigIsMigrated) {
  TempDir dir;
  WriteFile(dir.Join("config.json"), R"({"database":"vx.db","version":"0.1","jsonl_export":""})");
  auto cfg = Load(dir.path());
  ASSERT_TRUE(cfg && cfg->has_value());
  EXPECT_EQ((*cfg)->database, "vx.db");
  EXPECT_FALSE(fs::exists(dir.Join("config.json")));
  // The migrated file follows Save's rules: the empty jsonl_export disappears and the mode is
  // 0600.
  EXPECT_EQ(ReadFile(ConfigPath(dir.path())),
            "{\n  \"database\": \"vx.db\",\n  \"version\": \"0.1\"\n}");
  EXPECT_EQ(modeOf(ConfigPath(dir.path())), 0600u);
}

TEST(Configfile, FailedMigrationKeepsLegacyFile) {
  TempDir dir;
  WriteFile(dir.Join("config.json"), R"({"database":"vx.db"})");
  // A dangling link reads as missing but cannot be written through.
  fs::create_symlink(dir.Join("gone/metadata.json"), ConfigPath(dir.path()));
  auto bad = Load(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(
      bad.error().message().starts_with("migrating config to metadata.json: writing config: "))
      << bad.error().message();
  // The old file may go only after the new one has been written; otherwise a failed write would
  // lose the configuration.
  EXPECT_TRUE(fs::exists(dir.Join("config.json")));
}

}  // namespace
}  // namespace vorlo::configfile
