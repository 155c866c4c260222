/*
 * Recognises the access options by name and checks host and address values before they reach the
 * caller's AccessOptions. An address in brackets is stored bare, so [::1] is kept as ::1.
 */
#include "veyra/access_options.hpp"

#include <boost/asio/ip/address.hpp>

#include <cctype>

namespace vorlo::veyra {
namespace {

std::string_view unbracketed(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  return s;
}

bool isAddress(std::string_view s) {
  s = unbracketed(s);
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(s), ec);
  return !ec;
}

bool isHostName(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool IsAccessOption(std::string_view name) {
  return name == "allow-host" || name == "token-file" || name == "trust-proxy";
}

std::optional<std::string> SetAccessOption(std::string_view name, std::string_view value,
                                           AccessOptions& options) {
  if (name == "token-file") {
    options.tokenFile = std::string(value);
  } else if (name == "allow-host") {
    // The address test is needed beside the name test because the colons of an IPv6 address would
    // fail isHostName.
    if (!isAddress(value) && !isHostName(value)) return "not a host name (give no scheme or port)";
    options.allowHosts.emplace_back(unbracketed(value));
  } else if (name == "trust-proxy") {
    if (!isAddress(value)) return "not an IP address";
    options.trustProxy = std::string(unbracketed(value));
  }
  return std::nullopt;
}

}  // namespace vorlo::veyra
