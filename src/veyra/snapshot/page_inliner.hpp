// The page as one self-contained document: the embedded index.html with
// its style sheets (their @imports resolved) in <style> elements, the tab's
// icon as a data: URL, links to other sites left out, and the page's
// modules as data: URLs behind an import map, so that the page runs from
// file:// without a single request.
//
// Module specifiers that name another file of the tree ('./dom.js',
// '../vendor/x.js', also a constant later handed to import()) are rewritten
// to the file's path in the tree ("static/js/dom.js"), which the import map
// resolves; the modules' graph is walked from the entry.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "veyra/routes/static_files.hpp"

namespace vorlo::veyra::snapshot {

struct InlinedPage {
  std::string head;       // the document up to and including its <meta charset>
  std::string body;       // what follows, up to where the page's script was
  std::string tail;       // the rest, from there
  std::string importMap;  // {"imports":{...}}, the text of its inline script
  std::string entryUrl;   // the entry module's data: URL
};

// `entry` is the entry module's path in the tree. Fails when the page
// refers to a file the tree does not have, or when a file would end the
// element it is put in.
Result<InlinedPage> InlinePage(const WebTree& tree,
                               std::string_view entry = "static/js/snapshot.js");

// `path` relative to the directory of `from` (both in the tree, no leading
// slash), with "." and ".." segments resolved; empty when it climbs out.
std::string ResolveRelative(std::string_view from, std::string_view path);

}  // namespace vorlo::veyra::snapshot
