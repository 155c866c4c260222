/*
 * Works out the client address and TLS use that CheckAccess goes by. Without a named proxy, or
 * when the peer is another address, the peer itself is the client and the headers are not read.
 * Otherwise the last X-Forwarded-For element gives the address and the last X-Forwarded-Proto
 * field the TLS flag.
 */
#include "veyra/http/auth_forwarded.hpp"

#include <boost/beast/core/string.hpp>

#include <string_view>

namespace vorlo::veyra {

namespace ip = boost::asio::ip;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The last element of the last X-Forwarded-For: the address the proxy saw.
// Earlier ones were written by the client or proxies before ours and prove
// nothing.
std::optional<ip::address> forwardedFor(const HttpRequest& req) {
  std::string_view last;
  for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it) last = it->value();
  if (auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  last = trim(last);
  boost::system::error_code ec;
  auto a = ip::make_address(std::string(last), ec);
  // A missing header ends here, and so does an element that is not a bare IP address, such as one
  // with a port.
  if (ec) return std::nullopt;
  return a;
}

bool forwardedTls(const HttpRequest& req) {
  std::string_view proto;
  for (auto [it, end] = req.equal_range("X-Forwarded-Proto"); it != end; ++it) proto = it->value();
  return boost::beast::iequals(trim(proto), "https");
}

}  // namespace

ip::address Unmapped(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

RequestClient ClientOf(const HttpRequest& req, const ip::address& peer,
                       const std::optional<ip::address>& trustedProxy) {
  ip::address from = Unmapped(peer);
  if (!trustedProxy || from != Unmapped(*trustedProxy)) return {from.to_string(), false};
  auto client = forwardedFor(req);
  // Without a usable X-Forwarded-For the proxy's own address stands in, so such clients share one
  // failure count.
  return {Unmapped(client.value_or(from)).to_string(), forwardedTls(req)};
}

}  // namespace vorlo::veyra
