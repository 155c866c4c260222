// The route table: path patterns to handlers, filled once before serving
// and only read afterwards (no lock needed).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veyra/http/message.hpp"

namespace vorlo::veyra {

// Patterns are paths: one without a trailing slash matches only itself, one
// with a trailing slash ("/static/") every path below it; the longest
// matching pattern wins and "/" catches whatever nothing else matches.
class RouteTable {
 public:
  void Handle(std::string pattern, Handler handler);
  // For routes that take the connection over (the WebSocket upgrade at
  // "/ws"): the handler gets the stream and the request after the Host
  // check, and the session ends without touching the stream again.
  void HandleUpgrade(std::string pattern, UpgradeHandler handler);

  // Another table mounted below `prefix` ("/p/", with its trailing slash):
  // "/p/NAME/rest" is routed by the table `resolve` gives for NAME, as
  // "/rest"; "/p/NAME" is redirected to "/p/NAME/". A name without a table
  // is not found. The tables given out must stay alive for as long as this
  // one routes to them.
  using Resolver = std::function<const RouteTable*(std::string_view name)>;
  void Mount(std::string prefix, Resolver resolve);

  struct Redirect {
    std::string location;  // escaped path, with the query when there was one
  };
  struct NotFound {};
  using Decision = std::variant<NotFound, Redirect, const Handler*, const UpgradeHandler*>;

  // Where a request went through a mount: the path's part the mount took
  // ("/p/NAME") and the mounted table, the key of what the request's
  // handler shares with its neighbours.
  struct Mounted {
    std::string prefix;
    const RouteTable* table = nullptr;
  };

  // Routes a decoded request path. `rawQuery` is only used to build the
  // Location of redirects. A handler of a mounted table is meant to see
  // the path less `mounted->prefix` (RequestTarget::StripPrefix).
  Decision Route(std::string_view path, std::string_view rawQuery,
                 Mounted* mounted = nullptr) const;

 private:
  using Target = std::variant<Handler, UpgradeHandler, Resolver>;
  struct Entry {
    std::string pattern;
    Target handler;
  };
  const Entry* find(std::string_view pattern) const;
  const Entry* match(std::string_view path) const;
  void add(std::string pattern, Target handler);
  Decision throughMount(const Entry& e, std::string_view path, std::string_view rawQuery,
                        Mounted* mounted) const;

  std::vector<Entry> entries_;  // longest pattern first
};

}  // namespace vorlo::veyra
