/*
 * Decides at start-up whether the dashboard is gated and gathers what the gate and the banner
 * need. SetUpAccess returns early when nothing asks for sharing; otherwise it collects names,
 * picks a token, makes a session key and builds the address that TokenBannerLine later turns into
 * a link. A failed name or interface lookup only yields fewer names, while a failure over the
 * token or session key ends set-up with an error.
 */
#include "veyra/access_setup.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "veyra/http/auth_secret.hpp"
#include "veyra/http/host_check.hpp"

namespace vorlo::veyra {
namespace {

namespace ip = boost::asio::ip;

std::string hostName() {
  // Zero-filled and one byte larger than the length passed to gethostname, so the name stays
  // terminated even when cut short.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string fullyQualified(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  // Nothing needs freeing on this return, since only a successful lookup hands over a list.
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  return canonical;
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      out.push_back(ip::address_v4(ntohl(in->sin_addr.s_addr)).to_string());
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      ip::address_v6::bytes_type bytes;
      std::copy_n(in6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
      out.push_back(ip::address_v6(bytes).to_string());
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool printableToken(std::string_view token) {
  // Bytes from 0x80 up fail either way: as negative values where char is signed, by the upper
  // bound where it is not. An empty token would pass, so emptiness is ruled out before this check.
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

Result<std::string> tokenFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::FromErrno("cannot read the token file " + path, errno));
  std::ostringstream text;
  text << in.rdbuf();
  std::string token = text.str();
  // An editor's or echo's line break is not part of the token.
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) {
    token.pop_back();
  }
  // A file of nothing but line breaks and spaces also ends here. Spaces before or inside the token
  // are kept, and printableToken then refuses them.
  if (token.empty()) return Fail("the token file " + path + " is empty");
  return token;
}

Result<std::string> chooseToken(const AccessOptions& options, const char* envToken) {
  // A placeholder that each branch below replaces.
  Result<std::string> token = Fail("no token");
  if (!options.tokenFile.empty()) {
    // A file that cannot be used does not fall back to envToken; its error is what the caller
    // gets.
    token = tokenFromFile(options.tokenFile);
  } else if (envToken != nullptr && *envToken != '\0') {
    token = std::string(envToken);
  } else {
    token = NewSecret();
    if (!token) return std::unexpected(token.error().wrap("failed to make a token"));
  }
  if (token && !printableToken(*token)) {
    return Fail("the token must be printable ASCII without spaces");
  }
  return token;
}

// The address others open: the host option, or this machine's name when
// the option means every interface.
std::string linkHost(const std::string& host) {
  boost::system::error_code ec;
  auto addr = ip::make_address(host, ec);
  if (!host.empty() && !(!ec && addr.is_unspecified())) return host;
  std::string name = hostName();
  std::string full = fullyQualified(name);
  return full.find('.') != std::string::npos ? full : name;
}

}  // namespace

std::vector<std::string> MachineNames() {
  std::vector<std::string> names;
  std::string name = hostName();
  if (!name.empty()) names.push_back(name);
  if (std::string full = fullyQualified(name); !full.empty() && full != name) {
    names.push_back(full);
  }
  auto addresses = interfaceAddresses();
  names.insert(names.end(), addresses.begin(), addresses.end());
  return names;
}

Result<AccessSetup> SetUpAccess(const Options& options, const char* envToken) {
  const AccessOptions& access = options.access;
  bool offLoopback = !IsLoopbackHost(options.host);
  // Must agree with chooseToken on what counts as given: an empty envToken is treated as unset in
  // both.
  bool tokenGiven = !access.tokenFile.empty() || (envToken != nullptr && *envToken != '\0');
  AccessSetup setup;
  // Filled in before the early return, so the extra names are passed on even without a gate.
  setup.hostNames = access.allowHosts;
  if (!offLoopback && access.trustProxy.empty() && !tokenGiven) return setup;

  if (offLoopback) {
    auto machine = MachineNames();
    setup.hostNames.insert(setup.hostNames.end(), machine.begin(), machine.end());
  }
  auto token = chooseToken(access, envToken);
  if (!token) return std::unexpected(token.error());
  auto session = NewSecret();
  if (!session) return std::unexpected(session.error().wrap("failed to make a session key"));

  SharedAccess shared;
  shared.gate.token = std::move(*token);
  shared.gate.session = std::move(*session);
  shared.gate.cookieName = SessionCookieName(options.port);
  // This overload throws on text that is not an address, so it relies on SetAccessOption having
  // checked the value.
  if (!access.trustProxy.empty()) shared.gate.trustedProxy = ip::make_address(access.trustProxy);
  shared.openAddress = fmt::format("{}:{}", linkHost(options.host), options.port);
  setup.shared = std::move(shared);
  return setup;
}

std::string TokenBannerLine(const SharedAccess& shared) {
  // Escapes all but unreserved characters, so a token a&b is sent as a%26b instead of ending at
  // the ampersand.
  return fmt::format("🔑 Shared with a token: open http://{}/?token={}\n", shared.openAddress,
                     boost::urls::encode(shared.gate.token, boost::urls::unreserved_chars));
}

}  // namespace vorlo::veyra
