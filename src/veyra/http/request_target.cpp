/*
 * Takes a request target apart and brings paths into the forms routing needs. ParseTarget yields
 * an escaped and a decoded path, StripPrefix shortens both in step, CleanRequestPath gives the
 * canonical path to compare against, and EscapePath turns a decoded path back into text for a
 * Location header.
 */
#include "veyra/http/request_target.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cctype>

#include "utils/path.hpp"

namespace vorlo::veyra {
namespace {

namespace urls = boost::urls;

// Letters, digits and the sub-delimiters a path may carry unescaped.
constexpr urls::grammar::lut_chars kPathChars =
    urls::grammar::alnum_chars + urls::grammar::lut_chars("-_.~$&+,/:;=@");

Result<std::string> unescape(std::string_view s) {
  auto escaped = urls::make_pct_string_view(s);
  if (!escaped) return Fail("invalid URL escape in the path", escaped.error());
  return escaped->decode();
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
    auto end = rest.find_first_of("/?");
    out.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  // The query is cut off before decoding, so an escaped question mark stays in the path:
  // "/a%3Fb?c" gives path "/a?b" and query "c".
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

// The decoded path is cut by length, so it must already start with `prefix`. The raw path is cut
// by counting slashes, because escapes change its length: prefix "/p/my app" turns "/p/my%20app/x"
// into "/x".
void StripPrefix(RequestTarget& target, std::string_view prefix) {
  target.path.erase(0, prefix.size());
  size_t at = 0;
  for (char c : prefix) {
    if (c != '/') continue;
    at = target.rawPath.find('/', at);
    if (at == std::string::npos) break;
    ++at;
  }
  at = at == std::string::npos ? std::string::npos : target.rawPath.find('/', at);
  target.rawPath.erase(0, at == std::string::npos ? target.rawPath.size() : at);
}

// Expects a decoded path: '%' is itself encoded, so "%20" would come out as "%2520".
std::string EscapePath(std::string_view path) { return urls::encode(path, kPathChars); }

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  std::string cleaned = utils::CleanPath(rooted);
  // The trailing slash separates a sub-tree from a single page in routing, so it is put back; the
  // root already ends in one.
  if (rooted.ends_with('/') && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

}  // namespace vorlo::veyra
