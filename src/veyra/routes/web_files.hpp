// The page tree compiled into the program: every directory and file under
// the source folder web/, read-only for the life of the process.
#pragma once

#include <span>
#include <string_view>

namespace vorlo::veyra {

struct WebFile {
  std::string_view path;  // "web/index.html"; directories end in "/" ("web/static/")
  bool isDirectory;
  std::string_view bytes;  // empty for directories
};

// All entries, sorted by path in byte order.
std::span<const WebFile> webFiles();

}  // namespace vorlo::veyra
