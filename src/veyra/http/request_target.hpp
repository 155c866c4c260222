// The parts of a request target the routes work with.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::veyra {

struct RequestTarget {
  std::string authority;  // only for the absolute form "http://host/path"
  std::string rawPath;    // as sent, still escaped
  std::string path;       // percent-decoded ("%2F" becomes "/")
  std::string rawQuery;   // after "?", without it
};

// Splits an origin-form ("/a/b?q") or absolute-form target and decodes the
// path. Fails on a bad percent escape or on any other form ("*", "a/b").
Result<RequestTarget> ParseTarget(std::string_view target);

// The target as a mounted table's handler sees it: `prefix` ("/p/NAME", a
// routing prefix of `target.path`) taken off the front of the path, and as
// many segments off the raw path.
void StripPrefix(RequestTarget& target, std::string_view prefix);

// The path escaped for a Location header or a link: everything except
// letters, digits, "-_.~" and "$&+,/:;=@" is percent-encoded.
std::string EscapePath(std::string_view path);

// The routing form of a decoded path: rooted, cleaned, and keeping a
// trailing slash ("" -> "/", "/a//b/../c/" -> "/a/c/").
std::string CleanRequestPath(std::string_view path);

}  // namespace vorlo::veyra
