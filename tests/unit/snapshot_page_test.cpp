// The snapshot's page: the digest its policy names, the inlining of style
// sheets and modules, and the rules of the document around the data.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "veyra/snapshot/digest.hpp"
#include "veyra/snapshot/document.hpp"
#include "veyra/snapshot/page_inliner.hpp"

namespace vorlo::veyra::snapshot {
namespace {

// Each byte gives two digits, high half first, so 0xe3 becomes "e3" and a digest becomes 64
// characters, the form the expected values below are written in.
std::string hex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// SHA-256 pads with one marker byte and an eight-byte length. 55 + 9 is exactly 64, so 55 bytes
// still fit one block, while 56 spill into a second. 64 fills a block before any padding, and 119
// + 9 = 128 fills two blocks exactly.
TEST(SnapshotDigest, Sha256AcrossBlockBoundaries) {
  // Lengths around the 55/56 and 64 byte edges of the padding.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(hex(Sha256(input)), expected) << input.size() << " bytes";
  }
}

// One byte left over ends in "==", two in "=", and a multiple of three in neither. The bytes ff 00
// fe split into the values 63, 48, 3 and 62, so "/wD+" covers both symbols of the standard
// alphabet; the explicit length 3 keeps the zero byte in the input.
TEST(SnapshotDigest, Base64Padding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {std::string("\xff\x00\xfe", 3), "/wD+"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Base64(input), expected) << input;
}

// A path is taken from the folder of the file that names it, not from the file itself. From
// static/js/app.js two ".." reach the root of the tree; the third climbs above it, and the answer
// is then the empty string.
TEST(SnapshotPage, ResolvesRelativePaths) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"static/js/app.js", "./dom.js", "static/js/dom.js"},
      {"static/js/app.js", "../vendor/m/m.esm.js", "static/vendor/m/m.esm.js"},
      {"static/js/a/b.js", "../../x.js", "static/x.js"},
      {"static/css/styles.css", "tokens.css", "static/css/tokens.css"},
      {"static/js/app.js", "../../../out.js", ""},
  };
  for (const auto& [from, path, expected] : cases) {
    EXPECT_EQ(ResolveRelative(from, path), expected) << from << " + " << path;
  }
}

// Declared here because the tests use it before its definition, which stands after them.
std::string moduleSource(const InlinedPage& page, const std::string& path);

// A page whose modules import each other in every form the page uses.
const WebFile kTree[] = {
    {"web/", true, {}},
    {"web/favicon.ico", false, "ICO"},
    {"web/index.html", false,
     "<!DOCTYPE html>\n<head>\n    <meta charset=\"UTF-8\">\n    <!-- about the CDN -->\n"
     "    <link rel=\"stylesheet\" href=\"https://cdn.example/base.css\" media=\"print\">\n"
     "    <link rel=\"stylesheet\" href=\"/static/css/styles.css\">\n"
     "    <link rel=\"icon\" href=\"/favicon.ico\" sizes=\"32x32\">\n</head>\n<body>\n"
     "    <p>page</p>\n    <script type=\"module\" src=\"/static/js/app.js\"></script>\n"
     "</body>\n</html>\n"},
    {"web/static/", true, {}},
    {"web/static/css/", true, {}},
    {"web/static/css/base.css", false, "b{x:url('data:image/svg+xml;utf8,<svg></svg>')}"},
    {"web/static/css/styles.css", false, "@import url('tokens.css');\n@import 'base.css';\na{}"},
    {"web/static/css/tokens.css", false, ":root{--c:1}"},
    {"web/static/js/", true, {}},
    {"web/static/js/app.js", false,
     "// Until \"Show all\". A note whose quote never closes\n"
     "import { d } from './dom.js';\nconst LIB = '../vendor/lib.mjs';\n"
     "import('./lazy.js');\nexport * from \"./dom.js\";\nconst s = './not-a-file.js';\n"
     "const t = 'x.js';\n"},
    {"web/static/js/dom.js", false, "export const d = 1;"},
    {"web/static/js/lazy.js", false, "import { d } from './dom.js';"},
    {"web/static/js/unused.js", false, "export {};"},
    {"web/static/vendor/", true, {}},
    {"web/static/vendor/lib.mjs", false, "export default 1;"},
};

TEST(SnapshotPage, InlinesSheetsIconAndModuleGraph) {
  auto tree = WebTree::Sub(kTree, "web");
  ASSERT_TRUE(tree);
  auto page = InlinePage(*tree, "static/js/app.js");
  ASSERT_TRUE(page) << page.error().message();

  // The three pieces are joined so that the searches below cover the whole page, whichever piece a
  // tag landed in.
  std::string doc = page->head + page->body + page->tail;
  // The head piece stops right after the charset tag. RenderDocument can therefore put the policy
  // ahead of the styles, which the policy test below checks.
  EXPECT_EQ(page->head, "<!DOCTYPE html>\n<head>\n    <meta charset=\"UTF-8\">");
  // Each @import is replaced where it stood, so the order of the rules, and with it the cascade,
  // is kept: tokens.css, base.css, then the sheet's own a{}. The line breaks after the imports
  // remain. The "</svg>" inside the data URL must pass through untouched, as only an end tag of
  // the style element itself is refused.
  EXPECT_NE(doc.find("<style>:root{--c:1}\nb{x:url('data:image/svg+xml;utf8,<svg></svg>')}\na{}"
                     "</style>"),
            std::string::npos);
  // "SUNP" is the Base64 of the three bytes "ICO". The sizes attribute of the original link is not
  // carried over.
  EXPECT_NE(doc.find("<link rel=\"icon\" href=\"data:image/x-icon;base64,SUNP\">"),
            std::string::npos);
  // The pieces hold no script element at all, since RenderDocument adds its own; a leftover
  // "/static/" would be a request that the finished file cannot answer.
  for (const char* gone : {"cdn.example", "about the CDN", "<script", "/static/"}) {
    EXPECT_EQ(doc.find(gone), std::string::npos) << gone;
  }

  // Strings that lead to a module in the tree become its full path, which is also its key in the
  // import map; this includes the plain constant LIB and the dynamic import. './not-a-file.js'
  // matches no file and 'x.js' is not a relative path, so both stay as written. The rewritten
  // export also changes from double to single quotes.
  EXPECT_EQ(moduleSource(*page, "static/js/app.js"),
            "// Until \"Show all\". A note whose quote never closes\n"
            "import { d } from 'static/js/dom.js';\nconst LIB = 'static/vendor/lib.mjs';\n"
            "import('static/js/lazy.js');\nexport * from 'static/js/dom.js';\n"
            "const s = './not-a-file.js';\nconst t = 'x.js';\n");
  EXPECT_EQ(moduleSource(*page, "static/js/lazy.js"), "import { d } from 'static/js/dom.js';");
  EXPECT_EQ(moduleSource(*page, "static/js/unused.js"), "") << "only what the entry reaches";
  // The entry's URL must carry the rewritten source, the same text as its entry in the map, or its
  // imports would not match the map's keys.
  EXPECT_EQ(page->entryUrl, "data:text/javascript;base64," +
                                Base64(moduleSource(*page, "static/js/app.js")));
}

// Every case must make InlinePage fail rather than return a damaged page. HTML matches end tags
// without regard to case, so "</STYLE>" would close the inlined style element early, and a sheet
// that imports itself could be expanded without end.
TEST(SnapshotPage, RefusesWhatItCannotHold) {
  struct Case {
    std::string what;
    std::string index;
    std::string css;
  };
  const std::string ok = "<meta charset=\"UTF-8\"><link rel=\"stylesheet\" href=\"/s.css\">"
                         "<script type=\"module\" src=\"/m.js\"></script>";
  const std::vector<Case> cases = {
      {"a sheet that ends its element", ok, "a{}</STYLE><script>x()</script>"},
      {"a sheet that is missing",
       "<meta charset=\"UTF-8\"><link rel=\"stylesheet\" href=\"/none.css\">"
       "<script type=\"module\" src=\"/m.js\"></script>",
       "a{}"},
      {"a sheet importing itself", ok, "@import 's.css';"},
      {"a second script", ok + "<script src=\"/m.js\"></script>", "a{}"},
      {"no charset", "<link rel=\"stylesheet\" href=\"/s.css\"><script type=\"module\" src=\"/m.js\"></script>", "a{}"},
  };
  for (const auto& c : cases) {
    // Rows stay in path order, with each folder ahead of its contents, because WebTree::Sub
    // refuses an unsorted table.
    const WebFile files[] = {{"web/", true, {}},
                             {"web/index.html", false, c.index},
                             {"web/m.js", false, "1"},
                             {"web/s.css", false, c.css}};
    auto tree = WebTree::Sub(files, "web");
    ASSERT_TRUE(tree);
    // Only the refusal is checked, not its message; "what" merely labels a failing case.
    EXPECT_FALSE(InlinePage(*tree, "m.js")) << c.what;
  }
}

// The source behind a module's data: URL in the import map ("" when absent).
std::string moduleSource(const InlinedPage& page, const std::string& path) {
  // The quotes around the path make it match a whole key, so "dom.js" alone would not find
  // "static/js/dom.js".
  std::string key = "\"" + path + "\":\"data:text/javascript;base64,";
  size_t at = page.importMap.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  std::string b64 = page.importMap.substr(at, page.importMap.find('"', at) - at);
  std::string out;
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each character adds six bits, and a byte is taken off the top once eight are waiting. For
  // "MQ==", M is 12 and Q is 16: bits is 12 * 64 + 16 = 784 with count 12, and 784 >> 4 is 49, the
  // character '1'. Older bits stay in the variable, so the mask with 0xff is needed.
  uint32_t bits = 0;
  int count = 0;
  for (char c : b64) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(kAlphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

std::string gunzip(std::string_view packed) {
  z_stream z{};
  // 15 selects the largest window and adding 16 makes zlib accept only the gzip format, so a bare
  // zlib stream fails here.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The output buffer is fixed at one mebibyte. A longer text would not reach Z_STREAM_END in the
  // single inflate call, so a bigger test input needs a bigger buffer.
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

TEST(SnapshotDocument, GzipIsStableAndReadsBack) {
  std::string text(5000, 'x');
  text += "<tail>";
  auto a = Gzip(text);
  auto b = Gzip(text);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // The header's time stamp (bytes 4 to 7) is zero.
  EXPECT_EQ(a->substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(gunzip(*a), text);
}

TEST(SnapshotDocument, PolicyAllowsOnlyTheImportMapAndNoRequest) {
  auto tree = WebTree::Sub(kTree, "web");
  ASSERT_TRUE(tree);
  auto page = InlinePage(*tree, "static/js/app.js");
  ASSERT_TRUE(page);
  SnapshotData data;
  data.workspace = "demo</script><b>";
  data.issues.push_back({});
  data.issues.back().id = "demo-1";
  // Both this title and the workspace name try to close the element that holds the data.
  data.issues.back().title = "</script><script>alert(1)</script>";
  for (Packing packing : {Packing::Json, Packing::Gzip}) {
    auto doc = RenderDocument(*page, data, packing);
    ASSERT_TRUE(doc);
    size_t map = doc->find("<script type=\"importmap\">");
    ASSERT_NE(map, std::string::npos);
    map += std::string_view("<script type=\"importmap\">").size();
    // The hash in a policy covers the exact text between the tags, so the slice must equal the
    // import map byte for byte; one added space or line break would make a browser refuse the map.
    std::string mapText = doc->substr(map, doc->find("</script>", map) - map);
    EXPECT_EQ(mapText, page->importMap);
    std::string policy = ContentSecurityPolicy(*page);
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find(CspHash(mapText)), std::string::npos);
    EXPECT_NE(doc->find("<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">"),
              std::string::npos);
    // The policy comes before anything it governs.
    EXPECT_LT(doc->find("Content-Security-Policy"), doc->find("<style"));
    // Issue text never ends the data element: three scripts, the data's,
    // the import map and the entry, and no other.
    size_t scripts = 0;
    // "</script" does not contain "<script", so only opening tags are counted. An unescaped title
    // would raise the count above three.
    for (size_t at = doc->find("<script"); at != std::string::npos; at = doc->find("<script", at + 1)) {
      ++scripts;
    }
    EXPECT_EQ(scripts, 3u);
    // Rendering the same input again must give the same bytes, in both packings.
    EXPECT_EQ(*doc, *RenderDocument(*page, data, packing));
  }
}

// Each unsuitable character becomes its own hyphen, without merging: the slash and the quote after
// "project" give "--". An empty name falls back to "workspace", and a leading dot gets that word
// in front, so the file is not hidden.
TEST(SnapshotDocument, DefaultFileNameIsPlain) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"demo", "demo-snapshot.html"},
      {"my project/\"x\"", "my-project--x--snapshot.html"},
      {"", "workspace-snapshot.html"},
      {".hidden", "workspace.hidden-snapshot.html"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DefaultFileName(name), expected) << name;
}

}  // namespace
}  // namespace vorlo::veyra::snapshot
