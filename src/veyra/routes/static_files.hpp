// The page and its assets, served from the embedded tree (web_files.hpp).
// Every lookup is an exact match on a cleaned path inside the tree, so no
// request can reach anything outside it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "veyra/http/message.hpp"
#include "veyra/routes/web_files.hpp"

namespace vorlo::veyra {

// A directory of the embedded tree seen as a root of its own.
class WebTree {
 public:
  // The sub-tree under `dir` ("web"). Fails when `files` is not sorted or
  // holds no such directory.
  static Result<WebTree> Sub(std::span<const WebFile> files, std::string_view dir);

  // `name` is relative to the root without a leading slash ("static/css",
  // "index.html"; "" is the root itself). Directories are found with or
  // without their trailing slash.
  const WebFile* Find(std::string_view name) const;
  // The entries directly inside directory `dir`, in name order.
  std::vector<const WebFile*> List(const WebFile& dir) const;
  // `entry`'s name inside its directory, without a trailing slash ("css").
  std::string_view BaseName(const WebFile& entry) const;

 private:
  std::span<const WebFile> files_;
  std::string prefix_;  // "web/"
};

// The page at "/" exactly, 404 for every other path.
HttpResponse ServeIndex(const WebTree& tree, const RouteRequest& req);
// The same from the "web" directory of `files`, for a tree not yet made.
HttpResponse ServeIndex(std::span<const WebFile> files, const RouteRequest& req);

// The "/static/" route: files with their content types, byte ranges, HEAD
// (the session drops the body), directory listings and the canonical-path
// redirects.
HttpResponse ServeStatic(const WebTree& tree, const RouteRequest& req);

// "text/css; charset=utf-8" for ".css" etc.; empty for unknown extensions.
std::string_view ContentTypeByExtension(std::string_view name);

}  // namespace vorlo::veyra
