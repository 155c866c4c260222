// The Host allowlist. A page on another site must not reach the dashboard
// through a DNS name rebound to this machine: a request is answered only
// when its Host names this server.
//
// The loopback names "localhost", 127.x.y.z and "[::1]" are always
// accepted; besides them, a listen host that is not loopback (nor every
// interface) and the further names start-up adds: this machine's names and
// interface addresses when it listens beyond loopback, and the names the
// operator allowed. Addresses match as addresses ("[0:0::1]" is "[::1]"),
// names without regard to case. Any port is accepted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlo::veyra {

enum class HostCheck {
  kAllowed,
  kForbidden,  // well-formed, but not a name of this server: 403
  kMalformed,  // not a valid "host[:port]": 400
};

struct HostNames {
  std::string listenHost;          // the host option as given
  std::vector<std::string> extra;  // names and IP addresses (IPv6 without brackets)
};

HostCheck CheckHost(const HostNames& names, std::string_view hostHeader);

// Whether the host option names a loopback host: "localhost", 127.0.0.0/8 or
// ::1 (bracketed or not). Empty (every interface) is not.
bool IsLoopbackHost(std::string_view host);

}  // namespace vorlo::veyra
