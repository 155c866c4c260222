/*
 * Splits a request target into authority, path and query, and writes paths in escaped or cleaned
 * form. ParseTarget cuts the query off before it decodes, so an escaped "?" stays part of the
 * path, and the query is left encoded for its readers. A malformed target fails as a whole, with
 * no partial result.
 */
#include "veyra/request_target.hpp"

#include <cctype>

#include "utils/path.hpp"

namespace vorlo::veyra {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, from left to right, and leaves "+" alone: "%41" gives 4 * 16 + 1 = 65, "A", while
// "%2541" gives "%41".
Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: a cut-off "%4" leaves -1 in both and fails, and substr
    // shortens the quoted escape to what is there.
    int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return Fail("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// "%", "?" and "#" are not kept, so a path that holds them cannot be misread as having an escape,
// a query or a fragment.
bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<RequestTarget> ParseTarget(std::string_view target) {
  RequestTarget out;
  std::string_view rest = target;
  if (!rest.starts_with('/')) {
    // Absolute form, as proxies send it; the scheme is not checked further.
    auto sep = rest.find("://");
    if (sep == std::string_view::npos || sep == 0) return Fail("invalid request target");
    for (char c : rest.substr(0, sep)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        return Fail("invalid request target");
      }
    }
    rest.remove_prefix(sep + 3);
    // The query may follow the authority directly, so "?" ends it too; with neither sign, all that
    // is left is authority and the path comes out empty.
    auto end = rest.find_first_of("/?");
    out.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  auto decoded = unescape(rest);
  if (!decoded) return Fail(decoded.error());
  out.rawPath = std::string(rest);
  out.path = std::move(*decoded);
  return out;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that a byte from 0x80 up still shifts to a valid index: 0xC3 gives 12 and 3,
  // "%C3".
  for (unsigned char c : path) {
    if (keptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string cleaned = utils::CleanPath(rooted);
  // The root already ends in a slash; one more would make it "//".
  if (rooted.ends_with('/') && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

}  // namespace vorlo::veyra
