/*
 * Reduces paths to a normal form by splitting them at slashes and keeping the surviving elements
 * on a stack. Joining, taking the parent and making a path absolute all end in that same cleaning
 * step. Only the current directory lookup and link resolution ask the system; the rest works on
 * the text alone.
 */
#include "utils/path.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorlo::utils {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." cancels only a named element, so "a/../../b" gives "../b", while "/../b" gives
      // "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Reached when a relative path cancels out, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    // No slash goes before the first non-empty element, so a leading empty one cannot make the
    // result rooted.
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  if (!any) return "";
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return CleanPath("");
  // Keeping the slash makes "/a" give "/" instead of "."; "a/b/" gives "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> CurrentDir() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // ERANGE means the buffer was too small, so it is doubled and tried again.
    if (errno != ERANGE) return Fail(Error::FromErrno("getwd", errno));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  auto cwd = CurrentDir();
  if (!cwd) return Fail(cwd.error());
  // An empty path is skipped in the join and yields the current directory.
  return JoinPath({*cwd, path});
}

std::string CanonicalizePath(std::string_view path) {
  auto abs = AbsPath(path);
  if (!abs) return std::string(path);
  char* resolved = ::realpath(abs->c_str(), nullptr);
  if (resolved == nullptr) return *abs;
  // realpath allocated this buffer, so it is copied before being freed.
  std::string out(resolved);
  ::free(resolved);
  return out;
}

}  // namespace vorlo::utils
