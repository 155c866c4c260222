// Start-up's part in sharing the dashboard. On loopback without a proxy or
// a token of the operator's, nothing changes: no gate, no further names, no
// banner line. Otherwise every request needs the token (auth_gate.hpp):
// the one in the -token-file, else VEYRA_TOKEN, else a new random one; and
// off loopback the Host may also name this machine (its host name, its
// fully qualified name, its interface addresses).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "veyra/http/auth_gate.hpp"
#include "veyra/options.hpp"

namespace vorlo::veyra {

struct SharedAccess {
  AccessGate gate;
  std::string openAddress;  // "host:port" for the banner's link
};

struct AccessSetup {
  std::optional<SharedAccess> shared;  // none: the dashboard is not shared
  std::vector<std::string> hostNames;  // accepted besides loopback and the listen host
};

// `envToken`: the value of VEYRA_TOKEN, or null when it is not set. The
// error is what main prints after "Error: ".
Result<AccessSetup> SetUpAccess(const Options& options, const char* envToken);

// The banner's line with the address to open ("...?token=..."); only start-up
// prints it, once.
std::string TokenBannerLine(const SharedAccess& shared);

// This machine's names: its host name, its fully qualified name and the
// addresses of its interfaces.
std::vector<std::string> MachineNames();

}  // namespace vorlo::veyra
