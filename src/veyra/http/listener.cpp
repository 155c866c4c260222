/*
 * Turns a host and port into a listening socket and accepts connections on it in a coroutine.
 * StartServer resolves and binds before it returns, so those failures reach the caller as a
 * Result; only then does it spawn acceptLoop, which owns the acceptor and shares the ServerState
 * with the sessions. Each session receives its socket together with a slot of the connection
 * table, and the loop asks that same table to reclaim connections when descriptors or the limit
 * run short.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "veyra/http/listener.hpp"
#include "veyra/http/session.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Hands the error code back as part of a tuple instead of throwing, so the accept loop can look at
// a failure and carry on.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// Waiting connections closed at once when accepting finds no descriptor.
constexpr size_t kReclaimBatch = 32;

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

std::string endpointText(const tcp::endpoint& ep, bool anyInterface) {
  if (anyInterface) return fmt::format(":{}", ep.port());
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Splits "host:port" the way the address was formed: an IPv6 literal needs
// brackets, so "::1:8080" is refused rather than guessed at.
Result<std::pair<std::string, uint16_t>> splitAddress(const std::string& address) {
  auto fail = [&](std::string_view why) {
    return Fail(fmt::format("listen tcp: address {}: {}", address, why));
  };
  std::string host;
  std::string_view portText;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 >= address.size() || address[close + 1] != ':')
      return fail("missing port in address");
    host = address.substr(1, close - 1);
    portText = std::string_view(address).substr(close + 2);
  } else {
    // The last colon separates the port, so a colon left in the host marks an unbracketed IPv6
    // literal. StartServer's format string supplies at least one colon.
    auto colon = address.rfind(':');
    host = address.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
    if (host.find_first_of("[]") != std::string::npos) return fail("unexpected '[' in address");
    portText = std::string_view(address).substr(colon + 1);
  }
  unsigned port = 0;
  // from_chars stops at the first character it cannot use, so `end` has to reach the end of the
  // text: "80x" fails that test, "-1" has no unsigned reading, and 70000 fails the range test.
  // Port 0 passes.
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc{} || end != portText.data() + portText.size() ||
      port > 65535) {
    return fail("invalid port");
  }
  return std::pair{host, static_cast<uint16_t>(port)};
}

Result<tcp::endpoint> resolve(asio::io_context& io, const std::string& host, uint16_t port) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(literal, port);
  tcp::resolver resolver(io);
  // This lookup is synchronous and blocks the calling thread; literal addresses have already
  // returned above.
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return Fail(fmt::format("listen tcp: lookup {}: {}", host,
                            ec ? lowerFirst(ec.message()) : "no such host"),
                ec);
  }
  // One address only, preferring IPv4 ("localhost" is 127.0.0.1).
  auto v4 = std::find_if(results.begin(), results.end(),
                         [](const auto& r) { return r.endpoint().address().is_v4(); });
  return v4 != results.end() ? v4->endpoint() : results.begin()->endpoint();
}

Result<tcp::acceptor> listenOn(asio::io_context& io, const tcp::endpoint& ep, bool anyInterface) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  auto fail = [&](std::string_view step) {
    return Fail(fmt::format("listen tcp {}: {}: {}", endpointText(ep, anyInterface), step,
                            lowerFirst(ec.message())),
                ec);
  };
  acceptor.open(ep.protocol(), ec);
  if (ec) return fail("socket");
  // Set before bind, since it governs the bind itself: a restarted server can take the port while
  // old connections on it linger in TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (anyInterface && ep.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(ep, ec);
  if (ec) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");
  return acceptor;
}

// The open-file limit less a reserve for everything else the process opens
// (the daemon connection, the log, files a handler reads).
size_t defaultMaxConnections() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  auto soft = static_cast<size_t>(lim.rlim_cur);
  // A soft limit of 1024 reserves 64 and gives 960; 256 reserves the minimum of 32 and gives 224;
  // 64 is not above twice its reserve, so it is halved to 32.
  size_t reserve = std::max<size_t>(32, soft / 16);
  return soft > reserve * 2 ? soft - reserve : soft / 2;
}

// Covers both the limit of this process and that of the whole system, as closing a connection
// gives a descriptor back to either.
bool outOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

asio::awaitable<void> acceptLoop(tcp::acceptor acceptor, std::shared_ptr<ServerState> state) {
  asio::steady_timer backoff(acceptor.get_executor());
  // Doubles over failures that end in a wait: 0 is raised to 5 ms, then 10, 20 and on to 640, and
  // from there it stays at 1000. An accepted connection sets it back to 0.
  auto delay = std::chrono::milliseconds(0);
  // The reference stays valid because `state`, held in this coroutine's frame, keeps the table
  // alive.
  ConnectionTable& connections = *state->connections;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Room made by closing idle connections lets the waiting client in
      // at once.
      if (outOfDescriptors(ec) && connections.Reclaim(kReclaimBatch) > 0) continue;
      // Otherwise wait for connections to end instead of spinning.
      delay = std::clamp(delay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
      state->logError(fmt::format("http: Accept error: {}; retrying in {}ms",
                                  lowerFirst(ec.message()), delay.count()));
      backoff.expires_after(delay);
      co_await backoff.async_wait(kAwait);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The slot is taken before the count is compared with the limit. That limit is soft: the
    // result of Reclaim is not consulted here, so the new connection is served even when nothing
    // could be closed.
    ConnectionTable::Slot slot(state->connections);
    // Never this one: the connection accepted last is not reclaimed.
    if (connections.open() > connections.max()) connections.Reclaim(1);
    asio::co_spawn(
        acceptor.get_executor(),
        RunHttpSession(boost::beast::tcp_stream(std::move(socket)), state, std::move(slot)),
        asio::detached);
  }
}

}  // namespace

Result<void> StartServer(asio::io_context& io, std::string_view host, int64_t port,
                         std::shared_ptr<const RouteTable> routes, ServerOptions options) {
  // Joining the parts and splitting them again puts host and port through one set of checks: "::1"
  // is refused, while "[::1]" gives the name "::1".
  auto split = splitAddress(fmt::format("{}:{}", host, port));
  if (!split) return Fail(split.error());
  auto& [name, portNumber] = *split;
  bool anyInterface = name.empty();

  // Placeholder, because an acceptor cannot be built without an executor; one of the branches
  // below replaces it.
  Result<tcp::acceptor> acceptor = Fail("no address");
  if (anyInterface) {
    // Both families on one socket where the system has IPv6.
    acceptor = listenOn(io, tcp::endpoint(tcp::v6(), portNumber), true);
    // Only a missing address family leads to the IPv4 attempt. Another failure, such as a port in
    // use, is kept and reported.
    if (!acceptor && acceptor.error().code() == std::errc::address_family_not_supported) {
      acceptor = listenOn(io, tcp::endpoint(tcp::v4(), portNumber), true);
    }
  } else {
    auto ep = resolve(io, name, portNumber);
    if (!ep) return Fail(ep.error());
    acceptor = listenOn(io, *ep, false);
  }
  if (!acceptor) return Fail(acceptor.error());

  if (!options.logError) {
    options.logError = [](std::string_view line) {
      // A string_view need not end in NUL, so its length is passed as the precision.
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
      std::fflush(stderr);
    };
  }
  if (options.limits.maxConnections == 0) options.limits.maxConnections = defaultMaxConnections();
  // The host is stored as given, brackets included; CheckHost strips them when it compares
  // addresses.
  auto state = std::make_shared<ServerState>(
      HostNames{std::string(host), std::move(options.hostNames)}, std::move(routes), options.limits,
      std::move(options.logError), std::move(options.access));
  // The socket is already listening here, so clients that arrive before `io` runs wait in the
  // backlog.
  asio::co_spawn(io, acceptLoop(std::move(*acceptor), std::move(state)), asio::detached);
  return {};
}

}  // namespace vorlo::veyra
