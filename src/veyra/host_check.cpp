/*
 * Decides whether a request's Host value names this server. CheckHost splits the value into name
 * and port, then picks one of two allowlists by whether the listen host is loopback. Addresses are
 * parsed to binary with inet_pton, while names are compared as ASCII text without regard to case.
 * Nothing is looked up in DNS.
 */
#include "veyra/host_check.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace vorlo::veyra {
namespace {

struct ParsedHost {
  std::string_view name;  // without brackets or port
  bool bracketed = false;
};

bool isRegNameChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL, so a NUL byte has to be ruled out separately.
  return std::strchr("-._~!$&'()*+,;=%", c) != nullptr && c != '\0';
}

// True for empty input, so "localhost:" passes with an empty port.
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
    if (!rest.empty() && (rest[0] != ':' || !allDigits(rest.substr(1)))) return false;
    out.name = v.substr(1, close - 1);
    out.bracketed = true;
    in6_addr addr;
    return inet_pton(AF_INET6, std::string(out.name).c_str(), &addr) == 1;
  }
  std::string_view name = v;
  // A bare "::1" splits at its last colon into ":" and "1"; the colon left in the name then makes
  // it malformed.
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

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool parseV4(std::string_view s, in_addr& addr) {
  return inet_pton(AF_INET, std::string(s).c_str(), &addr) == 1;
}

bool isV4Loopback(std::string_view s) {
  in_addr addr;
  return parseV4(s, addr) && (ntohl(addr.s_addr) >> 24) == 127;
}

bool isV6Loopback(std::string_view s) {
  in6_addr addr;
  return inet_pton(AF_INET6, std::string(s).c_str(), &addr) == 1 && IN6_IS_ADDR_LOOPBACK(&addr);
}

bool isLoopbackListenHost(std::string_view host) {
  // The listen host may be given with brackets, which inet_pton does not take.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return equalsIgnoreCase(host, "localhost") || isV4Loopback(host) || isV6Loopback(host);
}

}  // namespace

HostCheck CheckHost(std::string_view listenHost, std::string_view hostHeader) {
  ParsedHost h;
  if (!parseHostHeader(hostHeader, h)) return HostCheck::kMalformed;
  bool allowed;
  if (isLoopbackListenHost(listenHost)) {
    allowed = h.bracketed ? isV6Loopback(h.name)
                          : equalsIgnoreCase(h.name, "localhost") || isV4Loopback(h.name);
  } else {
    in_addr v4;
    // Literals pass here because no DNS name stands behind them that could be rebound.
    allowed = h.bracketed || parseV4(h.name, v4) || equalsIgnoreCase(h.name, "localhost") ||
              (!listenHost.empty() && equalsIgnoreCase(h.name, listenHost));
  }
  return allowed ? HostCheck::kAllowed : HostCheck::kForbidden;
}

}  // namespace vorlo::veyra
