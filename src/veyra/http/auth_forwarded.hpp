// Who a request comes from. Behind a reverse proxy every connection comes
// from the proxy, so the client's address and whether it used TLS are in the
// proxy's X-Forwarded-For and X-Forwarded-Proto headers; those are believed
// only when the connection comes from the one proxy the operator named
// (-trust-proxy), as anyone else could write them.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

#include "veyra/http/message.hpp"

namespace vorlo::veyra {

struct RequestClient {
  std::string address;  // the client's IP address as text (IPv4-mapped shown as IPv4)
  bool tls = false;     // reached us through TLS (the proxy said "https")
};

// `peer` is the connection's remote address.
RequestClient ClientOf(const HttpRequest& req, const boost::asio::ip::address& peer,
                       const std::optional<boost::asio::ip::address>& trustedProxy);

// `a` with an IPv4-mapped IPv6 address turned into the IPv4 one.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& a);

}  // namespace vorlo::veyra
