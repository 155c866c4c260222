/*
 * Turns the page tree into the pieces of one self-contained document. InlinePage strips the
 * comments from index.html, has inlineLinks swap its links for sheet text and data: URLs, then
 * cuts the result around the charset tag and the module script. Separately, moduleGraph walks the
 * scripts from `entry`, and each module becomes a data: URL keyed by its tree path. Sheets and
 * modules both resolve their references through ResolveRelative. A failure in any helper ends the
 * whole call.
 */
#include "veyra/snapshot/page_inliner.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "veyra/snapshot/digest.hpp"

namespace vorlo::veyra::snapshot {
namespace {

// Deep enough for any sheet that imports another; a cycle ends here.
constexpr int kMaxImportDepth = 8;

std::string_view dirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

Result<std::string_view> fileText(const WebTree& tree, std::string_view path) {
  const WebFile* file = tree.Find(path);
  if (file == nullptr || file->isDirectory) {
    return Fail(ErrorKind::NotFound, fmt::format("the page refers to {}, which it does not have", path));
  }
  return file->bytes;
}

// The value of attribute `name` in the text of one tag, or nullopt.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
  // The blank before the name keeps data-href from matching href; the second search takes an
  // attribute that starts its line. Only double-quoted values are found.
  std::string key = fmt::format(" {}=\"", name);
  size_t at = tag.find(key);
  if (at == std::string_view::npos) {
    key[0] = '\n';
    at = tag.find(key);
  }
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + key.size();
  size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

// A sheet with every @import replaced by the imported sheet, in place.
Result<std::string> inlineSheet(const WebTree& tree, std::string_view path, int depth) {
  // The page's own sheet has depth 0, so eight nested imports pass and a sheet that imports itself
  // fails on the ninth.
  if (depth > kMaxImportDepth) return Fail(fmt::format("style sheets import each other: {}", path));
  VORLO_TRY(std::string_view css, fileText(tree, path));
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = css.find("@import", pos);
    if (at == std::string_view::npos) break;
    size_t end = css.find(';', at);
    if (end == std::string_view::npos) break;
    std::string_view rule = css.substr(at, end - at);
    // Only the quoted part counts, so a bare string and url() around one read alike. In @import
    // "a.css"; the quotes stand at 8 and 14, which gives a target of 14 - 8 - 1 = 5 characters.
    size_t open = rule.find_first_of("'\"");
    size_t close = open == std::string_view::npos ? open : rule.find(rule[open], open + 1);
    if (close == std::string_view::npos) return Fail(fmt::format("unreadable @import in {}", path));
    std::string_view target = rule.substr(open + 1, close - open - 1);
    out.append(css.substr(pos, at - pos));
    // A target that climbs out of the tree resolves to an empty path, which names the root
    // directory, so fileText refuses it.
    VORLO_TRY(std::string sheet,
              inlineSheet(tree, ResolveRelative(path, target), depth + 1));
    out += sheet;
    pos = end + 1;
  }
  out.append(css.substr(pos));
  return out;
}

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Whether `text` holds `closer` ("</style"), in any case.
bool endsElement(std::string_view text, std::string_view closer) {
  for (size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", at + 1)) {
    std::string_view rest = text.substr(at, closer.size());
    // Near the end of the text `rest` may be shorter than `closer`, hence the size check first.
    // Only `text` is lowered, so `closer` must be given in lower case.
    bool same = rest.size() == closer.size() &&
                std::equal(rest.begin(), rest.end(), closer.begin(), [](char a, char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == b;
                });
    if (same) return true;
  }
  return false;
}

// Every string literal of `source` that is a relative path to a module
// ('./x.js', "../y.mjs"), with its position (the quote's) and length.
struct Literal {
  size_t at;
  size_t size;
  std::string_view path;
};

std::vector<Literal> moduleLiterals(std::string_view source) {
  std::vector<Literal> found;
  for (size_t i = 0; i + 2 < source.size(); ++i) {
    char quote = source[i];
    if (quote != '\'' && quote != '"') continue;
    if (source[i + 1] != '.') continue;
    // A literal closes on its own line; a quote in prose may never close.
    size_t end = source.find_first_of(quote == '\'' ? "'\n\\" : "\"\n\\", i + 1);
    // The search also stops at a backslash or line feed, so a literal with an escape is passed
    // over and the scan goes on one character later.
    if (end == std::string_view::npos || source[end] != quote) continue;
    std::string_view text = source.substr(i + 1, end - i - 1);
    bool relative = text.starts_with("./") || text.starts_with("../");
    if (relative && (endsWith(text, ".js") || endsWith(text, ".mjs"))) {
      // In import './a.js' the quotes stand at 7 and 14, so the size is 14 - 7 + 1 = 8, both
      // quotes included. Moving `i` to the closing quote keeps the literals in order and apart,
      // which moduleGraph's copying relies on.
      found.push_back({i, end - i + 1, text});
      i = end;
    }
  }
  return found;
}

// The modules reachable from `entry`, each with its specifiers rewritten
// to tree paths, by path.
Result<std::map<std::string, std::string>> moduleGraph(const WebTree& tree,
                                                       std::string_view entry) {
  std::map<std::string, std::string> modules;
  std::vector<std::string> pending{std::string(entry)};
  while (!pending.empty()) {
    std::string path = std::move(pending.back());
    pending.pop_back();
    // Several importers can queue a module before its turn comes; this check drops the repeats and
    // ends import cycles.
    if (modules.contains(path)) continue;
    VORLO_TRY(std::string_view source, fileText(tree, path));
    std::string rewritten;
    size_t pos = 0;
    for (const Literal& lit : moduleLiterals(source)) {
      std::string target = ResolveRelative(path, lit.path);
      const WebFile* file = target.empty() ? nullptr : tree.Find(target);
      // A string of this shape need not be an import, so one that names no file of the tree stays
      // as written instead of failing.
      if (file == nullptr || file->isDirectory) continue;
      rewritten.append(source.substr(pos, lit.at - pos));
      // Without a leading dot or slash the browser looks the specifier up in the import map; a
      // relative one could not be resolved against a data: URL.
      rewritten += fmt::format("'{}'", target);
      pos = lit.at + lit.size;
      pending.push_back(std::move(target));
    }
    rewritten.append(source.substr(pos));
    modules.emplace(std::move(path), std::move(rewritten));
  }
  return modules;
}

std::string dataUrl(std::string_view type, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", type, Base64(bytes));
}

// `html` with each <link> replaced: local style sheets by <style>, the icon
// by a data: URL, anything from another site dropped.
Result<std::string> inlineLinks(const WebTree& tree, std::string_view html) {
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t at = html.find("<link", pos);
    if (at == std::string_view::npos) break;
    size_t end = html.find('>', at);
    if (end == std::string_view::npos) return Fail("index.html: an unclosed <link>");
    std::string_view tag = html.substr(at, end + 1 - at);
    out.append(html.substr(pos, at - pos));
    pos = end + 1;
    auto rel = attribute(tag, "rel");
    auto href = attribute(tag, "href");
    // Skipping here drops the tag: the text before it is already copied and `pos` is past it.
    if (!href || !href->starts_with("/")) continue;
    std::string path(href->substr(1));
    if (rel == "stylesheet") {
      VORLO_TRY(std::string css, inlineSheet(tree, path, 0));
      // Checked on the finished text, so imported sheets are covered too.
      if (endsElement(css, "</style")) {
        return Fail(fmt::format("{} holds \"</style\", which would end its element", path));
      }
      out += fmt::format("<style>{}</style>", css);
    } else if (rel == "icon") {
      VORLO_TRY(std::string_view icon, fileText(tree, path));
      out += fmt::format("<link rel=\"icon\" href=\"{}\">", dataUrl("image/x-icon", icon));
    } else {
      return Fail(fmt::format("index.html: a <link rel=\"{}\"> the snapshot cannot hold",
                              rel.value_or("")));
    }
  }
  out.append(html.substr(pos));
  return out;
}

// The page's comments are for its readers (one names a stylesheet of
// another site the file does without).
std::string withoutComments(std::string_view html) {
  std::string out;
  size_t pos = 0;
  for (size_t at = html.find("<!--"); at != std::string_view::npos; at = html.find("<!--", pos)) {
    size_t end = html.find("-->", at);
    if (end == std::string_view::npos) break;
    out.append(html.substr(pos, at - pos));
    pos = end + 3;
    // The line the comment stood on goes with it when nothing else is on it.
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A comment alone on its line leaves `out` ending in a line feed, so the one after it is
    // skipped; a comment that follows text keeps the line break.
    if (pos < html.size() && html[pos] == '\n' && !out.empty() && out.back() == '\n') ++pos;
  }
  out.append(html.substr(pos));
  return out;
}

}  // namespace

std::string ResolveRelative(std::string_view from, std::string_view path) {
  std::vector<std::string_view> parts;
  std::string_view base = dirOf(from);
  auto push = [&](std::string_view text) -> bool {
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      std::string_view seg =
          text.substr(start, slash == std::string_view::npos ? text.size() - start : slash - start);
      if (seg == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.push_back(seg);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return true;
  };
  // Both go onto one stack of segments, so ".." can leave the directory of `from` but not the
  // root. From static/js/app.js, ../vendor/x.js stacks static and js, drops js and ends as
  // static/vendor/x.js.
  if (!push(base) || !push(path)) return {};
  std::string out;
  for (auto seg : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

Result<InlinedPage> InlinePage(const WebTree& tree, std::string_view entry) {
  VORLO_TRY(std::string_view index, fileText(tree, "index.html"));
  // Comments go first, so that a link or script tag inside one is not taken for a real one.
  VORLO_TRY(std::string html, inlineLinks(tree, withoutComments(index)));

  constexpr std::string_view kCharset = "<meta charset=\"UTF-8\">";
  size_t charset = html.find(kCharset);
  if (charset == std::string::npos) return Fail("index.html: no <meta charset=\"UTF-8\">");
  size_t headEnd = charset + kCharset.size();

  constexpr std::string_view kScriptOpen = "<script type=\"module\" src=\"";
  size_t script = html.find(kScriptOpen);
  size_t scriptEnd = script == std::string::npos ? script : html.find("</script>", script);
  if (scriptEnd == std::string::npos) return Fail("index.html: no module script");
  scriptEnd += std::string_view("</script>").size();
  // What follows the module script lands in `tail` unchanged, and the policy carries no hash for
  // another inline script.
  if (html.find("<script", scriptEnd) != std::string::npos) {
    return Fail("index.html: a second script the snapshot cannot hold");
  }

  VORLO_TRY(auto modules, moduleGraph(tree, entry));
  InlinedPage page;
  page.head = html.substr(0, headEnd);
  page.body = html.substr(headEnd, script - headEnd);
  page.tail = html.substr(scriptEnd);
  json::Writer w(page.importMap);
  w.BeginObject().Key("imports").BeginObject();
  // The entry is in the map as well, so a module that imports it back gets the same URL as
  // `entryUrl`. Going by path order keeps the text independent of the order of the walk.
  for (const auto& [path, source] : modules) {
    w.Key(path).String(dataUrl("text/javascript", source));
  }
  w.EndObject().EndObject();
  page.entryUrl = dataUrl("text/javascript", modules.at(std::string(entry)));
  return page;
}

}  // namespace vorlo::veyra::snapshot
