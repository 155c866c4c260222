// The route table: path patterns to handlers, filled once before serving
// and only read afterwards (no lock needed).
#pragma once

#include <functional>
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

}  // namespace vorlo::veyra
