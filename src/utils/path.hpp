// Lexical path helpers (no file-system access unless stated) and path
// canonicalisation. Paths are '/'-separated byte strings.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::utils {

// The shortest path equivalent to `path` by lexical rules alone: doubled
// slashes collapsed, "." elements removed, ".." removed together with the
// element before it (and dropped at the start of a rooted path), no trailing
// slash except for "/". An empty path becomes ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with '/' and cleans the result; "" when
// every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// All but the last element, cleaned ("." when there is no slash).
std::string DirName(std::string_view path);
// The last element after trailing slashes are removed; "." for an empty
// path and "/" for a path of slashes only.
std::string BaseName(std::string_view path);

bool IsAbsPath(std::string_view path);

// `path` joined to the current directory (when relative) and cleaned. Fails
// only when the current directory cannot be read.
Result<std::string> AbsPath(std::string_view path);

// The absolute form of `path` with every symbolic link resolved. If the
// path cannot be made absolute it is returned unchanged; if the links
// cannot be resolved (e.g. it does not exist) the absolute path is returned.
std::string CanonicalizePath(std::string_view path);

// The current directory, or an error when it cannot be read.
Result<std::string> CurrentDir();

}  // namespace vorlo::utils
