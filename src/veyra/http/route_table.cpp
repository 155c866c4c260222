/*
 * Maps a request path to a handler, an upgrade handler, a redirect or nothing. Registration keeps
 * the entries sorted by pattern length, which match relies on. Route first redirects paths that
 * are not in canonical form, then looks up the entry; a mount passes the remaining path to another
 * table's Route and translates the answer back.
 */
#include <algorithm>
#include <cassert>

#include "veyra/http/request_target.hpp"
#include "veyra/http/route_table.hpp"

namespace vorlo::veyra {

void RouteTable::Handle(std::string pattern, Handler handler) {
  add(std::move(pattern), std::move(handler));
}

void RouteTable::HandleUpgrade(std::string pattern, UpgradeHandler handler) {
  add(std::move(pattern), std::move(handler));
}

void RouteTable::Mount(std::string prefix, Resolver resolve) {
  assert(prefix.ends_with('/') && "a mount owns a whole sub-tree");
  add(std::move(prefix), std::move(resolve));
}

void RouteTable::add(std::string pattern, Target handler) {
  assert(pattern.starts_with('/') && "route patterns are rooted paths");
  assert(find(pattern) == nullptr && "route registered twice");
  // Inserts before the first shorter pattern. Order among equal lengths does not matter, since two
  // different patterns of one length cannot match the same path.
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.pattern.size() < pattern.size(); });
  entries_.insert(at, Entry{std::move(pattern), std::move(handler)});
}

const RouteTable::Entry* RouteTable::find(std::string_view pattern) const {
  for (const Entry& e : entries_) {
    if (e.pattern == pattern) return &e;
  }
  return nullptr;
}

const RouteTable::Entry* RouteTable::match(std::string_view path) const {
  // Entries are ordered longest first, so the first hit is the longest.
  for (const Entry& e : entries_) {
    if (e.pattern.ends_with('/') ? path.starts_with(e.pattern) : path == e.pattern) return &e;
  }
  return nullptr;
}

RouteTable::Decision RouteTable::throughMount(const Entry& e, std::string_view path,
                                              std::string_view rawQuery, Mounted* mounted) const {
  std::string_view rest = path.substr(e.pattern.size());
  const size_t slash = rest.find('/');
  std::string_view name = rest.substr(0, slash);
  // For "/p/app/x" under "/p/" the name is "app" and the inner table sees "/x". An empty name is
  // not passed to the resolver.
  const RouteTable* table = name.empty() ? nullptr : std::get<Resolver>(e.handler)(name);
  if (table == nullptr) return NotFound{};
  const std::string prefix = std::string(path.substr(0, e.pattern.size() + name.size()));
  if (slash == std::string_view::npos) {
    std::string location = EscapePath(prefix + "/");
    if (!rawQuery.empty()) location += "?" + std::string(rawQuery);
    return Redirect{std::move(location)};
  }
  Decision inner = table->Route(rest.substr(slash), rawQuery);
  // The inner table knows nothing of its prefix, so "/x/" becomes "/p/app/x/". Its location is
  // already escaped and may carry a query, so only the prefix is escaped here.
  if (auto* r = std::get_if<Redirect>(&inner)) r->location = EscapePath(prefix) + r->location;
  // Filled in even when the inner answer is a redirect or NotFound. The inner Route gets no
  // `mounted`, so with nested mounts the outermost is reported.
  if (mounted != nullptr) *mounted = Mounted{prefix, table};
  return inner;
}

RouteTable::Decision RouteTable::Route(std::string_view path, std::string_view rawQuery,
                                       Mounted* mounted) const {
  auto withQuery = [&](std::string location) {
    if (!rawQuery.empty()) {
      location.push_back('?');
      location.append(rawQuery);
    }
    return location;
  };
  std::string cleaned = CleanRequestPath(path);
  // Tested before the plain canonical redirect so that "//api" reaches a registered "/api/" in one
  // hop instead of two.
  if (!cleaned.ends_with('/') && find(cleaned) == nullptr && find(cleaned + "/") != nullptr) {
    return Redirect{withQuery(EscapePath(cleaned + "/"))};
  }
  if (cleaned != path) return Redirect{withQuery(EscapePath(cleaned))};

  const Entry* e = match(path);
  if (e == nullptr) return NotFound{};
  if (auto* h = std::get_if<Handler>(&e->handler)) return h;
  if (auto* u = std::get_if<UpgradeHandler>(&e->handler)) return u;
  return throughMount(*e, path, rawQuery, mounted);
}

}  // namespace vorlo::veyra
