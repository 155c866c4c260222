// The store's schema, one migration per version. Migration N (1-based)
// takes a database from `PRAGMA user_version` N-1 to N. A vx refuses a
// database whose user_version is newer than it knows.
//
// Additions are changes an older vx can live with (new tables and indexes,
// triggers that log the same events): they leave user_version alone, so
// an older vx keeps opening the database, and their count is kept in the
// settings row kAdditionsKey. Addition N takes that count from N-1 to N.
#pragma once

#include <span>
#include <string_view>

namespace vorlo::storage::sqlite {

std::span<const std::string_view> Migrations();
std::span<const std::string_view> Additions();

inline constexpr std::string_view kAdditionsKey = "schema_additions";

// The write mark of a store's connection (Database::SetWriteMark): what
// lets its writes through the database's guard on recorded tables.
inline constexpr std::string_view kWriteMarkBegin =
    "INSERT OR IGNORE INTO history_writer(id) VALUES (1)";
inline constexpr std::string_view kWriteMarkCommit = "DELETE FROM history_writer";

}  // namespace vorlo::storage::sqlite
