/*
 * Decides whether a request's Host header names this server. The header is split into a name and
 * an optional port, loopback names are accepted, and the rest is compared with the listen host and
 * then with the extra names. The port is checked for form and dropped. Parsing must come first,
 * because the later steps rely on a bracketed name having been read as IPv6.
 */
#include "veyra/http/host_check.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>

#include <cstring>
#include <optional>
#include <string>

namespace vorlo::veyra {
namespace {

// Borrows from the header text given to parseHostHeader, so it must not outlive that text.
struct ParsedHost {
  std::string_view name;  // without brackets or port
  bool bracketed = false;
};

bool isRegNameChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the NUL that ends its string, so a NUL byte has to be ruled out separately
  // or it would pass as a name character.
  return std::strchr("-._~!$&'()*+,;=%", c) != nullptr && c != '\0';
}

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // True for empty input too, so "localhost:" with an empty port is well-formed.
  return true;
}

// Splits "host[:port]"; an IPv6 literal must be bracketed.
bool parseHostHeader(std::string_view v, ParsedHost& out) {
  if (v.starts_with('[')) {
    auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !allDigits(rest.substr(1)))) return false;
    out.name = v.substr(1, close - 1);
    out.bracketed = true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(out.name, ec);
    return !ec;
  }
  std::string_view name = v;
  if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
    // An unbracketed IPv6 literal does not get through: "::1" splits into name ":" and port "1",
    // and the character check below refuses the colon.
    if (!allDigits(v.substr(colon + 1))) return false;
    name = v.substr(0, colon);
  }
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!isRegNameChar(c)) return false;
  }
  out.name = name;
  return true;
}

std::optional<boost::asio::ip::address> asAddress(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(s), ec);
  if (ec) return std::nullopt;
  return addr;
}

// IPv6 addresses equal without their scope (a Host cannot carry one).
bool sameAddress(const boost::asio::ip::address& a, const boost::asio::ip::address& b) {
  if (a.is_v6() && b.is_v6()) return a.to_v6().to_bytes() == b.to_v6().to_bytes();
  return a == b;
}

bool isLoopbackName(const ParsedHost& h) {
  if (!h.bracketed && boost::beast::iequals(h.name, "localhost")) return true;
  boost::system::error_code ec;
  if (h.bracketed) {
    auto v6 = boost::asio::ip::make_address_v6(h.name, ec);
    return !ec && v6.is_loopback();
  }
  auto v4 = boost::asio::ip::make_address_v4(h.name, ec);
  return !ec && v4.is_loopback();
}

// Whether the Host's name is `allowed`; a name that reads as an address
// (strict dotted quad, bracketed IPv6) matches only that address.
bool names(const ParsedHost& h, std::string_view allowed) {
  boost::system::error_code ec;
  std::optional<boost::asio::ip::address> given;
  if (h.bracketed) {
    given = boost::asio::ip::make_address_v6(h.name, ec);
  } else if (auto v4 = boost::asio::ip::make_address_v4(h.name, ec); !ec) {
    given = v4;
  }
  auto want = asAddress(allowed);
  if (given || want) return given && want && sameAddress(*given, *want);
  return boost::beast::iequals(h.name, allowed);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (boost::beast::iequals(host, "localhost")) return true;
  auto addr = asAddress(host);
  return addr && addr->is_loopback();
}

HostCheck CheckHost(const HostNames& allowed, std::string_view hostHeader) {
  ParsedHost h;
  if (!parseHostHeader(hostHeader, h)) return HostCheck::kMalformed;
  if (isLoopbackName(h)) return HostCheck::kAllowed;
  const std::string& listen = allowed.listenHost;
  auto listenAddress = asAddress(listen);
  bool listenNamesUs = !listen.empty() && !(listenAddress && listenAddress->is_unspecified());
  if (listenNamesUs && names(h, listen)) return HostCheck::kAllowed;
  for (const auto& name : allowed.extra) {
    if (names(h, name)) return HostCheck::kAllowed;
  }
  return HostCheck::kForbidden;
}

}  // namespace vorlo::veyra
