// The dashboard's HTTP server: one route table, the listener and the
// per-connection sessions that enforce the Host allowlist and the request
// limits before a handler sees a request.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "veyra/http.hpp"

namespace boost::asio {
class io_context;
}

namespace vorlo::veyra {

// Patterns are paths: one without a trailing slash matches only itself, one
// with a trailing slash ("/static/") every path below it; the longest
// matching pattern wins and "/" catches whatever nothing else matches.
// Filled once before serving, then only read (no lock needed).
class RouteTable {
 public:
  void Handle(std::string pattern, Handler handler);
  // For routes that take the connection over (the WebSocket upgrade at
  // "/ws"): the handler gets the stream and the request after the Host
  // check, and the session ends without touching the stream again.
  void HandleUpgrade(std::string pattern, UpgradeHandler handler);

  struct Redirect {
    std::string location;  // escaped path, with the query when there was one
  };
  struct NotFound {};
  using Decision = std::variant<NotFound, Redirect, const Handler*, const UpgradeHandler*>;

  // Routes a decoded request path. `rawQuery` is only used to build the
  // Location of redirects.
  Decision Route(std::string_view path, std::string_view rawQuery) const;

 private:
  struct Entry {
    std::string pattern;
    std::variant<Handler, UpgradeHandler> handler;
  };
  const Entry* find(std::string_view pattern) const;
  const Entry* match(std::string_view path) const;
  void add(std::string pattern, std::variant<Handler, UpgradeHandler> handler);

  std::vector<Entry> entries_;  // longest pattern first
};

// Registers the page, the static files and the four API routes. Fails when
// the embedded page tree is unusable.
Result<void> RegisterRoutes(RouteTable& routes);

// Binds "<host>:<port>" (an empty host listens on every interface) and
// starts accepting on `io`; connections are served on `io` until the
// process ends. Returns the bind or listen failure ("listen tcp ...").
Result<void> StartServer(boost::asio::io_context& io, std::string_view host, int port,
                         std::shared_ptr<const RouteTable> routes);

}  // namespace vorlo::veyra
