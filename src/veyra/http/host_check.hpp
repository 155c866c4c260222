// The Host allowlist. The dashboard has no login, so a page on another site
// must not reach it through a DNS name rebound to this machine: a request is
// answered only when its Host names this server.
//
// Listening on a loopback host ("localhost", 127.0.0.0/8, ::1) accepts the
// Host names "localhost", 127.x.y.z and "[::1]"; listening anywhere else
// (another host, or every interface when the host is empty) accepts IP
// literals, "localhost" and the listen host itself. Any port is accepted.
#pragma once

#include <string_view>

namespace vorlo::veyra {

enum class HostCheck {
  kAllowed,
  kForbidden,  // well-formed, but not a name of this server: 403
  kMalformed,  // not a valid "host[:port]": 400
};

// `listenHost` is the host option as given; `hostHeader` the Host value.
HostCheck CheckHost(std::string_view listenHost, std::string_view hostHeader);

}  // namespace vorlo::veyra
