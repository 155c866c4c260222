// The store's schema, one migration per version. Migration N (1-based)
// takes a database from `PRAGMA user_version` N-1 to N.
#pragma once

#include <span>
#include <string_view>

namespace vorlo::storage::sqlite {

std::span<const std::string_view> Migrations();

}  // namespace vorlo::storage::sqlite
