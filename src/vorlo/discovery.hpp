// Finding the tracker database the dashboard is about: from VORLO_DIR or
// VORLO_DB, or by walking up from the current directory to the nearest
// workspace directory (.vorlo). Files are only tested for existence, never
// opened. Warnings about ambiguous or legacy databases go to standard error.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::vorlo {

inline constexpr std::string_view kWorkspaceDirName = ".vorlo";
inline constexpr std::string_view kCanonicalDatabaseName = "vorlo.db";
inline constexpr std::array<std::string_view, 3> LegacyDatabaseNames = {"vx.db", "issues.db",
                                                                        "bugs.db"};

// The database path, or "" when none is found.
std::string FindDatabasePath();

// The database of the workspace directory `vorloDir` (a ".vorlo"): the one
// its metadata names, else vorlo.db, else the first candidate; vorlo.db
// when there is none yet. Warns about nothing.
std::string WorkspaceDatabase(const std::string& vorloDir);

// The upward search from the current directory alone; "" when none is found.
std::string findDatabaseInTree();

// Whether a file of this base name may be taken as a database: backups
// (".backup" anywhere in the name) and "zq.db" are not.
bool IsCandidateDatabase(std::string_view baseName);

// The paths of the entries of `dir` whose names end in ".db" and pass the
// candidate filter, in byte order of their names.
std::vector<std::string> CandidateDatabases(const std::string& dir);

}  // namespace vorlo::vorlo
