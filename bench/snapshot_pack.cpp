// The snapshot file's bytes for generated data, in both packings, for
// bench/snapshot_bench.mjs:
//
//   snapshot_pack DATA.json OUTDIR
//
// DATA.json is {"workspace","at","issues":[...],"history":[...]} (issues with
// their comments, as /api/issues/ID gives them; rows as /api/history). Writes
// OUTDIR/gzip.html and OUTDIR/json.html and prints, one key=value a line,
// each file's size and the median time of 5 renderings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "types/codec.hpp"
#include "veyra/routes/static_files.hpp"
#include "veyra/routes/web_files.hpp"
#include "veyra/snapshot/document.hpp"
#include "veyra/snapshot/rollback.hpp"

using namespace vorlo;
using namespace vorlo::veyra::snapshot;

namespace {

// Prints to stderr, leaving stdout to the key=value lines, and returns 1 so that main can report
// and exit in one `return fail(...)`.
int fail(const std::string& what) {
  std::fprintf(stderr, "snapshot_pack: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: snapshot_pack DATA.json OUTDIR");
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = json::Document::Parse(text.str());
  if (!doc) return fail(doc.error().message());
  auto root = (*doc)->Root();

  SnapshotData data;
  data.workspace = std::string(root["workspace"].get_string().value());
  auto at = json::ParseTime(root["at"].get_string().value());
  if (!at) return fail(at.error().message());
  data.at = *at;
  // Set unconditionally because the history is required here: if it does not decode, the program
  // ends below before anything is rendered.
  data.historyAvailable = true;
  types::IssueList issues;
  // A JSON null can decode without an error and still leave no list, so both cases are tested and
  // the message tells them apart.
  if (auto ok = types::Decode(root["issues"].value(), issues); !ok || !issues) {
    return fail("issues: " + (ok ? std::string("null") : ok.error().message()));
  }
  data.issues = std::move(*issues);
  if (auto ok = rpc::Decode(root["history"].value(), data.history); !ok) {
    return fail("history: " + ok.error().message());
  }
  // Statistics and ready ids are computed from the issues rather than read from DATA.json, so
  // data.issues has to be filled before this point.
  data.stats = CountStatistics(data.issues);
  for (const auto* issue : ReadyWork(data.issues)) data.readyIds.push_back(issue->id);

  auto tree = veyra::WebTree::Sub(veyra::webFiles(), "web");
  if (!tree) return fail(tree.error().message());
  // The page is built once, outside the timed loop, so the render times leave this work out and
  // both packings start from the same page.
  auto page = InlinePage(*tree);
  if (!page) return fail(page.error().message());

  for (auto [packing, name] : {std::pair{Packing::Gzip, "gzip"}, std::pair{Packing::Json, "json"}}) {
    std::vector<double> ms;
    Result<std::string> bytes;
    // Each run overwrites `bytes`, so the result checked and written below is that of the fifth
    // run.
    for (int run = 0; run < 5; ++run) {
      auto t0 = std::chrono::steady_clock::now();
      bytes = RenderDocument(*page, data, packing);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count());
    }
    if (!bytes) return fail(bytes.error().message());
    // Once the five times are sorted, ms[2] is the median: 9, 4, 5, 4, 6 becomes 4, 4, 5, 6, 9 and
    // gives 5.
    std::ranges::sort(ms);
    std::ofstream(std::string(argv[2]) + "/" + name + ".html", std::ios::binary) << *bytes;
    std::printf("%s_bytes=%zu\n%s_render_ms=%.1f\n", name, bytes->size(), name, ms[2]);
  }
  // The summed size of the page's five parts, taken without the data, as a baseline for the two
  // file sizes.
  std::printf("page_bytes=%zu\n", page->head.size() + page->body.size() + page->tail.size() +
                                      page->importMap.size() + page->entryUrl.size());
  return 0;
}
