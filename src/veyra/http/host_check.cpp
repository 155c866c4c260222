/*
 * Answers whether a Host value names this server, using Asio's address parsers and Beast's
 * case-insensitive compare. The value is first checked for form, and a failure there gives
 * kMalformed whatever the listen host is. After that the listen host, not the request, selects
 * which of two lists of names applies.
 */
#include "veyra/http/host_check.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/beast/core/string.hpp>

#include <cstring>

namespace vorlo::veyra {
namespace {

struct ParsedHost {
  // A view into the caller's header value, valid only as long as that is.
  std::string_view name;  // without brackets or port
  bool bracketed = false;
};

bool isRegNameChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The NUL test is needed because strchr matches the string's own terminator.
  return std::strchr("-._~!$&'()*+,;=%", c) != nullptr && c != '\0';
}

// An empty string counts as digits, which lets a trailing colon without a port through.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits "host[:port]"; an IPv6 literal must be bracketed.
bool parseHostHeader(std::string_view v, ParsedHost& out) {
  if (v.starts_with('[')) {
    auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = v.substr(close + 1);
    // "[::1]" and "[::1]:8080" pass; "[::1]8080" fails, as whatever follows the bracket must begin
    // with a colon.
    if (!rest.empty() && (rest[0] != ':' || !allDigits(rest.substr(1)))) return false;
    out.name = v.substr(1, close - 1);
    out.bracketed = true;
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(out.name, ec);
    return !ec;
  }
  std::string_view name = v;
  // Without a colon the whole value is the name. "localhost:8080" gives "localhost"; "a:b" is
  // refused because "b" is no port.
  if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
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

bool isV4(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(s, ec);
  return !ec;
}

bool isV4Loopback(std::string_view s) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address_v4(s, ec);
  return !ec && addr.is_loopback();
}

bool isV6Loopback(std::string_view s) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address_v6(s, ec);
  return !ec && addr.is_loopback();
}

bool isLoopbackListenHost(std::string_view host) {
  // Brackets are stripped so that "[::1]" and "::1" as the listen host are treated alike.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return boost::beast::iequals(host, "localhost") || isV4Loopback(host) || isV6Loopback(host);
}

}  // namespace

HostCheck CheckHost(std::string_view listenHost, std::string_view hostHeader) {
  ParsedHost h;
  if (!parseHostHeader(hostHeader, h)) return HostCheck::kMalformed;
  bool allowed;
  if (isLoopbackListenHost(listenHost)) {
    allowed = h.bracketed ? isV6Loopback(h.name)
                          : boost::beast::iequals(h.name, "localhost") || isV4Loopback(h.name);
  } else {
    allowed = h.bracketed || isV4(h.name) || boost::beast::iequals(h.name, "localhost") ||
              (!listenHost.empty() && boost::beast::iequals(h.name, listenHost));
  }
  return allowed ? HostCheck::kAllowed : HostCheck::kForbidden;
}

}  // namespace vorlo::veyra
