/*
 * Finds a database path by testing places in a fixed order and taking the first hit. Within one
 * workspace directory, metadata comes first, then the canonical name, then the sorted candidates.
 * FindDatabasePath tries the environment before it hands over to findDatabaseInTree, which repeats
 * the same three tests at each level on the way up. An empty string means "not found here"
 * throughout, so each step can fall through to the next. Nothing is cached, so each call looks at
 * the file system and environment afresh.
 */
#include "vorlo/discovery.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "configfile/configfile.hpp"
#include "utils/path.hpp"

namespace vorlo::vorlo {
namespace {

// Any stat failure counts as absent, including a dangling symlink or a directory that may not be
// searched.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The database named by the workspace's metadata, if it exists. An empty
// name would make the workspace directory itself look like the database, so
// such a record names no database and the fallbacks apply.
std::string fromMetadata(const std::string& vorloDir) {
  auto cfg = configfile::Load(vorloDir);
  // A config that fails to load and one that is absent both give "", so the callers go on to their
  // next choice and report nothing.
  if (!cfg || !cfg->has_value()) return {};
  std::string path = configfile::DatabasePath(**cfg, vorloDir);
  if (path == utils::CleanPath(vorloDir)) return {};
  return exists(path) ? path : std::string();
}

}  // namespace

bool IsCandidateDatabase(std::string_view baseName) {
  return baseName.find(".backup") == std::string_view::npos && baseName != "zq.db";
}

std::vector<std::string> CandidateDatabases(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    // Both tests are needed: "vorlo.backup-1.db" ends in ".db" but is turned down as a backup.
    if (name.ends_with(".db") && IsCandidateDatabase(name)) names.emplace_back(name);
  }
  ::closedir(d);
  // readdir promises no order; sorting keeps front(), the callers' pick, the same from run to run.
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = utils::JoinPath({dir, n});
  return names;
}

std::string WorkspaceDatabase(const std::string& vorloDir) {
  if (auto p = fromMetadata(vorloDir); !p.empty()) return p;
  auto canonical = utils::JoinPath({vorloDir, kCanonicalDatabaseName});
  if (exists(canonical)) return canonical;
  if (auto dbs = CandidateDatabases(vorloDir); !dbs.empty()) return dbs.front();
  return canonical;
}

std::string findDatabaseInTree() {
  auto cwd = utils::CurrentDir();
  if (!cwd) return {};
  std::string dir = *cwd;
  // Symlinks are resolved first so that DirName climbs the real parents. If realpath fails, the
  // walk starts from the directory as given.
  if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
    dir = resolved;
    std::free(resolved);
  }

  std::vector<std::string> validDBs;
  for (;;) {
    const std::string vorloDir = utils::JoinPath({dir, kWorkspaceDirName});
    if (isDir(vorloDir)) {
      if (auto p = fromMetadata(vorloDir); !p.empty()) return p;
      if (auto p = utils::JoinPath({vorloDir, kCanonicalDatabaseName}); exists(p)) return p;
      validDBs = CandidateDatabases(vorloDir);
      if (validDBs.size() > 1) {
        std::string msg = fmt::format("Warning: Multiple database files found in {}:\n", vorloDir);
        for (const auto& p : validDBs) msg += fmt::format("  - {}\n", utils::BaseName(p));
        msg += fmt::format("Run 'vx init' to migrate to {} or manually remove old databases.\n\n",
                           kCanonicalDatabaseName);
        std::fputs(msg.c_str(), stderr);
        std::fflush(stderr);
      }
      // A workspace directory without a database does not end the search; the parent is tried
      // next. Leaving the loop here guarantees that front() below has an element.
      if (!validDBs.empty()) break;
    }
    std::string parent = utils::DirName(dir);
    // At the root DirName returns its argument, which ends the walk.
    if (parent == dir) return {};
    dir = std::move(parent);
  }

  const std::string& first = validDBs.front();
  const std::string base = utils::BaseName(first);
  if (base == kCanonicalDatabaseName) return first;
  if (std::find(LegacyDatabaseNames.begin(), LegacyDatabaseNames.end(), base) !=
      LegacyDatabaseNames.end()) {
    std::fputs(fmt::format("WARNING: Using legacy database name: {}\n"
                           "Run 'vx migrate' to upgrade to canonical name: {}\n\n",
                           base, kCanonicalDatabaseName)
                   .c_str(),
               stderr);
    std::fflush(stderr);
  }
  return first;
}

// A VORLO_DIR without a database falls through to VORLO_DB and then to the tree. VORLO_DB is
// returned without an existence test, so once set it ends the search even if the file is missing.
std::string FindDatabasePath() {
  if (std::string vorloDirEnv = envValue("VORLO_DIR"); !vorloDirEnv.empty()) {
    const std::string dir = utils::CanonicalizePath(vorloDirEnv);
    if (auto p = fromMetadata(dir); !p.empty()) return p;
    if (auto p = utils::JoinPath({dir, kCanonicalDatabaseName}); exists(p)) return p;
    if (auto dbs = CandidateDatabases(dir); !dbs.empty()) return dbs.front();
  }
  if (std::string db = envValue("VORLO_DB"); !db.empty()) return utils::CanonicalizePath(db);
  std::string found = findDatabaseInTree();
  if (found.empty()) return {};
  return utils::CanonicalizePath(found);
}

}  // namespace vorlo::vorlo
