// The options that share the dashboard beyond this machine: where its token
// comes from, the further host names it answers to and the reverse proxy it
// believes. They join the fixed option format of options.hpp; the token
// itself is never an option value, since every user sees those in the
// process list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::veyra {

struct AccessOptions {
  std::string tokenFile{};                // -token-file: a file holding the token
  std::vector<std::string> allowHosts{};  // -allow-host, repeatable
  std::string trustProxy{};               // -trust-proxy: the proxy's IP address
};

bool IsAccessOption(std::string_view name);

// Stores `value` for the option `name` (one IsAccessOption accepts); a bad
// value gives the reason it is refused.
std::optional<std::string> SetAccessOption(std::string_view name, std::string_view value,
                                           AccessOptions& options);

// The usage entries, placed in the listing's alphabetical order.
inline constexpr std::string_view kAllowHostUsage =
    "  -allow-host value\n"
    "    \tHost name the dashboard is also reached by, such as a proxy's (repeatable)\n";
inline constexpr std::string_view kTokenUsage =
    "  -token-file string\n"
    "    \tFile holding the access token (else VEYRA_TOKEN, else a new one each start)\n"
    "  -trust-proxy string\n"
    "    \tIP address of a reverse proxy whose X-Forwarded-For and -Proto are believed\n";

}  // namespace vorlo::veyra
