// The tracker daemon's request handler on a small workspace: every request
// line gets exactly one reply line, a JSON object with "success", and the
// database stays usable.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "storage/sqlite/store.hpp"
#include "vx/operations.hpp"

using namespace vorlo;

namespace {

// A temporary database with two linked issues and a comment, so that requests can find existing
// records of several sorts.
struct Workspace {
  Workspace() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vx-fuzz-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    auto created = storage::sqlite::Store::Create(dir + "/vorlo.db", "fz");
    if (!created) std::abort();
    store = std::move(*created);
    storage::sqlite::NewIssue a{.title = "first"};
    auto id = store->CreateIssue(a);
    storage::sqlite::NewIssue b{.title = "second", .priority = 1, .issueType = "epic"};
    auto id2 = store->CreateIssue(b);
    if (!id || !id2) std::abort();
    (void)store->AddDependency(*id, *id2, "parent-child", "fuzz");
    (void)store->AddComment(*id, "fuzz", "a comment");
    ops = std::make_unique<vx::Operations>(*store, dir + "/vorlo.db");
  }
  std::string dir;
  std::unique_ptr<storage::sqlite::Store> store;
  // Declared after store, so it is destroyed first, while the store it was built on still exists.
  std::unique_ptr<vx::Operations> ops;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept, so changes made by one request remain for later ones.
  static Workspace ws;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.find('\n') != std::string_view::npos) return 0;  // framing splits these first
  std::string reply = ws.ops->Handle(line, vx::ConnectionCounts{1, 100});
  // The first line break must also be the last character, which rules out both a missing and a
  // second reply line.
  if (!reply.ends_with('\n') || reply.find('\n') != reply.size() - 1) std::abort();
  auto doc = json::Document::Parse(std::string_view(reply).substr(0, reply.size() - 1));
  if (!doc) std::abort();
  // Only the presence and type are checked; a reply with false passes.
  auto success = (*doc)->Root().get_object()["success"].get_bool();
  if (success.error()) std::abort();
  if (!ws.store->Ping()) std::abort();
  return 0;
}
