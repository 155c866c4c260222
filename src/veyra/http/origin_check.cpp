/*
 * Spots requests made by another site's page, first from the browser's Sec-Fetch-Site header, then
 * by comparing Origin with Host.
 */
#include "veyra/http/origin_check.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

namespace vorlo::veyra {

namespace http = boost::beast::http;

std::string_view OriginAuthority(std::string_view origin) {
  if (auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  } else if (origin.starts_with("//")) {
    origin.remove_prefix(2);
  } else {
    // An opaque origin, sent as "null", ends here; the caller counts the empty result as foreign.
    return {};
  }
  origin = origin.substr(0, origin.find_first_of("/?#"));
  if (auto at = origin.rfind('@'); at != std::string_view::npos) origin.remove_prefix(at + 1);
  return origin;
}

bool FromForeignSite(const HttpRequest& req) {
  auto site = req.find("Sec-Fetch-Site");
  if (site != req.end() && boost::beast::iequals(site->value(), "cross-site")) return true;
  auto origin = req.find(http::field::origin);
  // Clients that are not browsers usually send no Origin, so its absence does not count as
  // foreign.
  if (origin == req.end()) return false;
  std::string_view authority = OriginAuthority(origin->value());
  // Ports count: a page from localhost:3000 is foreign to localhost:8080.
  return authority.empty() || !boost::beast::iequals(authority, req[http::field::host]);
}

}  // namespace vorlo::veyra
