// The workspace metadata file: "metadata.json" inside a workspace directory
// (.vorlo), naming the database file. A legacy "config.json" is migrated to
// "metadata.json" the first time it is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::configfile {

inline constexpr std::string_view kConfigFileName = "metadata.json";
inline constexpr std::string_view kLegacyConfigFileName = "config.json";

struct Config {
  std::string database;     // "database", always written
  std::string version;      // "version", always written
  std::string jsonlExport;  // "jsonl_export", omitted when empty
  friend bool operator==(const Config&, const Config&) = default;
};

// The metadata file's path inside `vorloDir`.
std::string ConfigPath(std::string_view vorloDir);

// Reads the metadata of `vorloDir`. No file at all yields std::nullopt and
// no error. A workspace holding only "config.json" is migrated: its record
// is saved as "metadata.json" and the legacy file removed.
Result<std::optional<Config>> Load(std::string_view vorloDir);

// Writes `cfg` as "metadata.json" (two-space indented, mode 0600 when created).
Result<void> Save(const Config& cfg, std::string_view vorloDir);

// `vorloDir` joined with the record's database file name.
std::string DatabasePath(const Config& cfg, std::string_view vorloDir);

// The JSON text Save writes.
std::string EncodeConfig(const Config& cfg);

}  // namespace vorlo::configfile
