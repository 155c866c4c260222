/*
 * Answers requests for the dashboard's page and assets from a sorted table of files held in
 * memory. WebTree::Sub proves the table's order and its root directory first, because Find and
 * List then search it by bisection. ServeStatic brings a path to its one proper form by redirects,
 * finds the entry, and hands a file (or a directory's index.html) to serveContent, which picks the
 * content type and applies a Range header; a directory without an index is listed as links.
 * ServeIndex sends index.html for "/" alone and takes no ranges.
 */
#include "veyra/routes/static_files.hpp"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "utils/path.hpp"
#include "veyra/http/responses.hpp"

namespace vorlo::veyra {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kNotFound = "404 page not found";

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
  // The last position is inclusive, hence the minus one: start 0 and length 100 of 1000 bytes give
  // "bytes 0-99/1000". Needs a length of at least 1, which parseRanges ensures by never storing an
  // empty range.
  std::string contentRange(int64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

// Both failures become a 416, but only kNoOverlap also tells the client the body's size in
// Content-Range.
enum class RangeError { kNone, kInvalid, kNoOverlap };

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole decimal number, or nullopt. from_chars stops at the first character it can't use and
// accepts a minus sign, so "12x" is refused by the end check and "-5" by the sign check; a number
// too large for 64 bits fails through ec.
std::optional<int64_t> parseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// A "bytes=" Range value against a body of `size` bytes. Ranges that start
// past the end are dropped; if nothing is left the request is unsatisfiable.
RangeError parseRanges(std::string_view header, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return RangeError::kInvalid;
  header.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  for (;;) {
    auto comma = header.find(',');
    std::string_view item = trimSpace(header.substr(0, comma));
    // Empty items between commas are skipped, so "bytes=" alone yields no range and no error, and
    // the whole body is served.
    if (!item.empty()) {
      auto dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = trimSpace(item.substr(0, dash));
      std::string_view last = trimSpace(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        auto suffix = parseCount(last);
        if (!suffix) return RangeError::kInvalid;
        // A zero-length suffix selects nothing (and there is nothing to
        // select in an empty body).
        if (*suffix == 0 || size == 0) {
          noOverlap = true;
        } else {
          // The last N bytes, capped at the body: of 1000 bytes, "-200" gives start 800 and length
          // 200, while "-5000" gives start 0 and all 1000.
          r.start = size - std::min(*suffix, size);
          r.length = size - r.start;
          out.push_back(r);
        }
      } else {
        auto start = parseCount(first);
        if (!start) return RangeError::kInvalid;
        // With an empty body even "0-" lands here, since 0 >= 0.
        if (*start >= size) {
          noOverlap = true;
        } else {
          r.start = *start;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            auto end = parseCount(last);
            if (!end || *end < r.start) return RangeError::kInvalid;
            // An end past the body is cut back to its last byte: "900-2000" of 1000 bytes gives
            // min(2000, 999) - 900 + 1 = 100 bytes.
            r.length = std::min(*end, size - 1) - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // Ranges that missed the body matter only if no other was kept; "0-9,5000-" of 1000 bytes still
  // serves the first ten.
  if (noOverlap && out.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

std::string newBoundary() {
  // One generator for each thread, seeded once, so no lock is needed.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string out;
  // Four numbers of 16 hex digits make 64 characters, of which 60 are kept.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:016x}", rng());
  return out.substr(0, 60);
}

// Judges by the first 512 bytes only: a control character other than tab, line feed, carriage
// return or form feed means binary. Bytes from 0x80 up pass, so UTF-8 counts as text, and so does
// an empty file. The loop variable must be unsigned, or those bytes could compare as negative and
// fail.
bool looksLikeText(std::string_view bytes) {
  bytes = bytes.substr(0, 512);
  for (unsigned char c : bytes) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
  }
  return true;
}

// The path arrives decoded and is escaped here; the query is still in its raw form and is appended
// untouched, since escaping it again would change it.
HttpResponse redirectTo(std::string_view path, std::string_view rawQuery) {
  HttpResponse res{http::status::moved_permanently, 11};
  std::string location = EscapePath(path);
  if (!rawQuery.empty()) {
    location.push_back('?');
    location.append(rawQuery);
  }
  res.set(http::field::location, location);
  return res;
}

HttpResponse serveContent(const HttpRequest& req, std::string_view name, std::string_view bytes) {
  std::string ctype(ContentTypeByExtension(name));
  if (ctype.empty()) {
    ctype = looksLikeText(bytes) ? "text/plain; charset=utf-8" : "application/octet-stream";
  }
  const auto size = static_cast<int64_t>(bytes.size());
  std::vector<ByteRange> ranges;
  // Without validators an If-Range can never match, so it always asks for
  // the whole body.
  auto range = req.find(http::field::range);
  // A Range next to an If-Range is ignored without being parsed, so even a malformed one gets a
  // 200.
  if (range != req.end() && req.find(http::field::if_range) == req.end()) {
    RangeError err = parseRanges(range->value(), size, ranges);
    if (err != RangeError::kNone) {
      HttpResponse res = PlainError(
          http::status::range_not_satisfiable,
          err == RangeError::kNoOverlap ? "invalid range: failed to overlap" : "invalid range");
      if (err == RangeError::kNoOverlap) {
        res.set(http::field::content_range, fmt::format("bytes */{}", size));
      }
      return res;
    }
    // For 1000 bytes, "0-599,400-999" adds up to 1200 and is answered whole with a 200; "0-9,5-14"
    // overlaps too, but its 20 bytes still go out as two parts.
    int64_t total = 0;
    for (const ByteRange& r : ranges) total += r.length;
    // More bytes than the body holds: overlapping ranges, served whole.
    if (total > size) ranges.clear();
  }

  HttpResponse res{http::status::ok, 11};
  res.set(http::field::accept_ranges, "bytes");
  if (ranges.size() == 1) {
    res.result(http::status::partial_content);
    res.set(http::field::content_range, ranges[0].contentRange(size));
    res.set(http::field::content_type, ctype);
    res.body().assign(bytes.substr(ranges[0].start, ranges[0].length));
  } else if (ranges.size() > 1) {
    std::string boundary = newBoundary();
    res.result(http::status::partial_content);
    res.set(http::field::content_type, "multipart/byteranges; boundary=" + boundary);
    std::string& body = res.body();
    for (size_t i = 0; i < ranges.size(); ++i) {
      // The line break before a boundary belongs to the delimiter and not to the part's data, so
      // the first part has none before it and each later one does.
      body += fmt::format("{}--{}\r\nContent-Range: {}\r\nContent-Type: {}\r\n\r\n",
                          i == 0 ? "" : "\r\n", boundary, ranges[i].contentRange(size), ctype);
      body.append(bytes.substr(ranges[i].start, ranges[i].length));
    }
    body += "\r\n--" + boundary + "--\r\n";
  } else {
    res.set(http::field::content_type, ctype);
    res.body().assign(bytes);
  }
  return res;
}

// The links are relative to the request's path, so they work only when that path ends in a slash;
// ServeStatic redirects to such a path before it gets here.
HttpResponse listDirectory(const WebTree& tree, const WebFile& dir) {
  HttpResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  std::string& body = res.body();
  body = "<pre>\n";
  for (const WebFile* entry : tree.List(dir)) {
    std::string name(tree.BaseName(*entry));
    // With the slash in the link, following it to a subdirectory needs no redirect.
    if (entry->isDirectory) name.push_back('/');
    // A colon in the first segment would read as a URL scheme.
    std::string href = (name.find(':') != std::string::npos ? "./" : "") + EscapePath(name);
    body += "<a href=\"" + HtmlEscape(href) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n";
  return res;
}

}  // namespace

// For "web" the prefix is "web/", and finding the empty name then looks up the entry "web/"
// itself: the table must hold an entry for the directory, not just files below it.
Result<WebTree> WebTree::Sub(std::span<const WebFile> files, std::string_view dir) {
  if (!std::is_sorted(files.begin(), files.end(),
                      [](const WebFile& a, const WebFile& b) { return a.path < b.path; })) {
    return Fail("embedded files are not sorted");
  }
  WebTree tree;
  tree.files_ = files;
  tree.prefix_ = std::string(dir) + "/";
  const WebFile* root = tree.Find("");
  if (root == nullptr || !root->isDirectory) {
    return Fail("open " + std::string(dir) + ": file does not exist");
  }
  return tree;
}

// Directory entries are stored with a trailing slash. "static" is looked up as "web/static" first,
// then as "web/static/", so a caller can get a directory for a name without the slash and must
// check isDirectory. Returns null when neither exists.
const WebFile* WebTree::Find(std::string_view name) const {
  auto lookup = [&](const std::string& key) -> const WebFile* {
    auto it = std::lower_bound(files_.begin(), files_.end(), key,
                               [](const WebFile& f, const std::string& k) { return f.path < k; });
    // lower_bound gives the first path not less than the key, which may be a different one, so
    // equality is checked as well.
    return it != files_.end() && it->path == key ? &*it : nullptr;
  };
  std::string key = prefix_ + std::string(name);
  if (const WebFile* f = lookup(key)) return f;
  if (!name.empty() && !name.ends_with('/')) {
    const WebFile* d = lookup(key + "/");
    if (d != nullptr && d->isDirectory) return d;
  }
  return nullptr;
}

// Direct children only. Sorted order puts everything under the directory right after its own
// entry, so the walk starts there and ends at the first path without the prefix.
std::vector<const WebFile*> WebTree::List(const WebFile& dir) const {
  std::vector<const WebFile*> out;
  auto it = std::upper_bound(files_.begin(), files_.end(), dir.path,
                             [](std::string_view k, const WebFile& f) { return k < f.path; });
  for (; it != files_.end() && it->path.starts_with(dir.path); ++it) {
    std::string_view rest = it->path.substr(dir.path.size());
    auto slash = rest.find('/');
    // What follows the directory's path has no slash for a file, or just a final one for a
    // subdirectory: "css/" is kept, "css/a.css" is left to the listing of "css/".
    if (slash == std::string_view::npos || slash + 1 == rest.size()) out.push_back(&*it);
  }
  // Path order differs from name order because of the trailing slash: "a.txt" sorts before "a/" as
  // a path, but "a" comes before "a.txt" as a name.
  std::sort(out.begin(), out.end(),
            [this](const WebFile* a, const WebFile* b) { return BaseName(*a) < BaseName(*b); });
  return out;
}

// The trailing slash goes first, or a directory would have an empty name: "web/static/" gives
// "static".
std::string_view WebTree::BaseName(const WebFile& entry) const {
  std::string_view p = entry.path;
  if (p.ends_with('/')) p.remove_suffix(1);
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto slash = name.rfind('/');
  auto dot = name.rfind('.');
  // A dot before the last slash belongs to a directory: "v1.2/readme" has no extension. Empty
  // means unknown, and serveContent then looks at the bytes.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return {};
}

HttpResponse ServeIndex(std::span<const WebFile> files, const RouteRequest& req) {
  // Checked before the tree is built, so a wrong path is a 404 even when the files are unusable.
  if (req.target.path != "/") return PlainError(http::status::not_found, kNotFound);
  auto tree = WebTree::Sub(files, "web");
  if (!tree) return PlainError(http::status::internal_server_error, "Error accessing web files");
  return ServeIndex(*tree, req);
}

HttpResponse ServeIndex(const WebTree& tree, const RouteRequest& req) {
  if (req.target.path != "/") return PlainError(http::status::not_found, kNotFound);
  const WebFile* index = tree.Find("index.html");
  if (index == nullptr || index->isDirectory) {
    return PlainError(http::status::internal_server_error, "Error reading index.html");
  }
  HttpResponse res{http::status::ok, 11};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.body().assign(index->bytes);
  return res;
}

HttpResponse ServeStatic(const WebTree& tree, const RouteRequest& req) {
  const RequestTarget* target = &req.target;
  // The route strips the single leading "/" and the file server puts it
  // back; a path that had none is not a file.
  if (!target->path.starts_with('/') ||
      (!target->rawPath.empty() && !target->rawPath.starts_with('/'))) {
    return PlainError(http::status::not_found, kNotFound);
  }
  const std::string& upath = target->path;
  constexpr std::string_view kIndexPage = "/index.html";
  if (upath.ends_with(kIndexPage)) {
    // Keeps the slash in front of the name: "/static/index.html" goes to "/static/". This comes
    // before any lookup, so it applies whether or not the file exists.
    return redirectTo(upath.substr(0, upath.size() - kIndexPage.size() + 1), target->rawQuery);
  }
  // Lookups use the cleaned path, while the slash checks below use the path as requested, because
  // cleaning drops the trailing slash they test for.
  std::string name = utils::CleanPath(upath);
  const WebFile* entry = tree.Find(std::string_view(name).substr(1));
  if (entry == nullptr) return PlainError(http::status::not_found, kNotFound);

  // Without the final slash a browser would resolve the page's relative links against the parent
  // directory.
  if (entry->isDirectory && !upath.ends_with('/')) return redirectTo(upath + "/", target->rawQuery);
  if (!entry->isDirectory && upath.ends_with('/')) {
    return redirectTo(std::string_view(upath).substr(0, upath.size() - 1), target->rawQuery);
  }
  if (entry->isDirectory) {
    // The root is "/" and gives "index.html"; "/static" gives "static/index.html". The index is
    // fetched by name here, not by a redirect, which the rule above would send straight back.
    std::string indexName = (name == "/" ? std::string() : name.substr(1) + "/") + "index.html";
    const WebFile* index = tree.Find(indexName);
    if (index == nullptr || index->isDirectory) return listDirectory(tree, *entry);
    entry = index;
  }
  // The entry may by now be the directory's index, so the type comes from its own name and not
  // from the requested path.
  return serveContent(req.message, tree.BaseName(*entry), entry->bytes);
}

}  // namespace vorlo::veyra
