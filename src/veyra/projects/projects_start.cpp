/*
 * Brings up a dashboard of several projects, then keeps reporting on them to the console.
 * StartProjects registers the routes, searches the folders, waits briefly for the projects' links
 * to settle, starts the server and prints the banner, and leaves the change reports and the
 * periodic rescans running behind it. All of this works on one ProjectSet, which the route
 * handlers, the listener and the detached rescans hold by reference, so it must outlive them. The
 * set has a single OnChange slot, used first by the wait and then by the reports, so those two
 * have to follow each other.
 */
#include "veyra/projects/projects_start.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "veyra/http/listener.hpp"
#include "veyra/http/request_target.hpp"
#include "veyra/http/responses.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/register_routes.hpp"
#include "veyra/ws/route.hpp"

namespace vorlo::veyra {

namespace asio = boost::asio;

namespace {

// The longest the banner waits for the projects' first tries; one still
// trying is listed as connecting.
constexpr auto kFirstTryWait = std::chrono::seconds(3);

// Flushed at once, because a stream that goes to a pipe or a file is buffered and the banner would
// otherwise sit unseen while the server runs.
void writeOut(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// False for an empty set, so a start without workspaces does not wait at all.
bool anyConnecting(const ProjectSet& set) {
  auto listed = set.Listed();
  return std::any_of(listed.begin(), listed.end(),
                     [](const Project* p) { return p->status().state == LinkState::kConnecting; });
}

// Waits until no project is still on its first try, or `limit` passed.
asio::awaitable<void> firstTries(ProjectSet& set, asio::steady_timer::duration limit) {
  asio::steady_timer settled(co_await asio::this_coro::executor, limit);
  // The listener goes in before the check below, and nothing suspends between the two, so the
  // change that settles the last project cannot slip by unnoticed.
  set.OnChange([&set, &settled] {
    if (!anyConnecting(set)) settled.cancel();
  });
  // The wait ends by the time limit or by the cancel above; as_tuple turns the cancel's error into
  // a value, which is dropped, instead of an exception.
  if (anyConnecting(set)) co_await settled.async_wait(asio::as_tuple(asio::use_awaitable));
  // The listener refers to the timer in this coroutine's frame, so it must be gone before the
  // frame is.
  set.OnChange({});
}

std::string stateText(const LinkStatus& status) {
  if (status.state == LinkState::kUp && !status.version.empty()) {
    return fmt::format("up (daemon version {})", status.version);
  }
  return std::string(StateName(status.state));
}

// After the banner: one line per project added or removed, and per change
// of a project's state.
void reportChanges(ProjectSet& set) {
  struct Seen {
    LinkState state;
    std::string reason;
    bool operator==(const Seen&) const = default;
  };
  // Shared, since the listener outlives this call. It is filled with the present states first, so
  // that only what differs from them is reported.
  auto seen = std::make_shared<std::map<std::string, Seen>>();
  for (const Project* p : set.Listed())
    seen->emplace(p->name(), Seen{p->status().state, p->status().reason});
  set.OnChange([&set, seen] {
    auto listed = set.Listed();
    // Removed names are forgotten first, so a project that comes back under its old name is
    // reported as added again.
    for (auto it = seen->begin(); it != seen->end();) {
      bool gone = std::none_of(listed.begin(), listed.end(),
                               [&](const Project* p) { return p->name() == it->first; });
      if (gone) set.log().Out(fmt::format("Project {} removed", it->first));
      it = gone ? seen->erase(it) : std::next(it);
    }
    for (const Project* p : listed) {
      const LinkStatus& s = p->status();
      Seen now{s.state, s.reason};
      auto [it, added] = seen->try_emplace(p->name(), now);
      if (added) set.log().Out(fmt::format("Project {} added ({})", p->name(), p->workspace().dir));
      // Changes of statistics alone also call the listener; they leave state and reason equal and
      // end here.
      if (!added && it->second == now) continue;
      it->second = now;
      // Connecting is remembered but not printed. A project going from up to connecting and back
      // to up thus gives one line, at the second step, because the remembered state differs again.
      if (s.state == LinkState::kConnecting) continue;
      if (s.reason.empty()) {
        set.log().Out(fmt::format("Project {}: {}", p->name(), stateText(s)));
      } else {
        set.log().Err(fmt::format("Project {}: {}: {}", p->name(), stateText(s), s.reason));
      }
    }
  });
}

}  // namespace

Result<void> RegisterProjectRoutes(RouteTable& routes, ProjectSet& set) {
  if (auto page = RegisterPageRoutes(routes); !page) return page;
  routes.Handle("/api/projects", [&set](const RouteRequest& req) -> asio::awaitable<HttpResponse> {
    if (auto refused = RefuseCrossSite(req.message)) co_return std::move(*refused);
    co_return JsonResponse(set.RenderList() + "\n");
  });
  // The page's question at "/": which workspace is this? All of them.
  routes.Handle("/api/workspace", [](const RouteRequest& req) -> asio::awaitable<HttpResponse> {
    if (auto refused = RefuseCrossSite(req.message)) co_return std::move(*refused);
    co_return JsonResponse("{\"name\":\"All projects\",\"path\":\"\",\"projects\":true}\n");
  });
  routes.HandleUpgrade(
      "/ws", [&set](boost::beast::tcp_stream stream, HttpRequest req, ConnectionTable::Slot slot) {
        return handleWebSocket(set.hub(), std::move(stream), std::move(req), std::move(slot));
      });
  // Looked up by name through the set rather than registered one by one: projects come and go
  // after the routes are made, and at start-up none is listed yet.
  routes.Mount("/p/", [&set](std::string_view name) { return set.RoutesOf(name); });
  return {};
}

std::string ProjectLines(const ProjectSet& set, std::string_view base) {
  auto listed = set.Listed();
  // The 5 here is plain text; it has to be kept in step with kRescanEvery.
  if (listed.empty()) return "📁 No workspaces yet; looking for them every 5 seconds\n";
  std::string out = fmt::format("📁 Projects ({}):\n", listed.size());
  for (const Project* p : listed) {
    // Only the name inside the address is escaped; the one at the start of the line is shown as it
    // is.
    out += fmt::format("   {}: {} at {}/p/{}/ ({})\n", p->name(), stateText(p->status()), base,
                       EscapePath(p->name()), p->workspace().dir);
    if (!p->status().reason.empty()) out += fmt::format("      {}\n", p->status().reason);
  }
  return out;
}

asio::awaitable<int> StartProjects(asio::io_context& io, ProjectSet& set, Options options,
                                   ServerOptions server, std::string bannerLine) {
  if (auto roots = CheckProjectRoots(set.roots()); !roots) {
    writeOut(stderr, fmt::format("Error: {}\n", roots.error().message()));
    co_return 1;
  }
  if (!options.db.empty() || !options.socket.empty()) {
    writeOut(stderr, "Warning: -db and -socket are not used with -projects\n");
  }
  auto routes = std::make_shared<RouteTable>();
  if (auto ok = RegisterProjectRoutes(*routes, set); !ok) {
    writeOut(stderr, fmt::format("Error accessing web files: {}\n", ok.error().message()));
    co_return 1;
  }
  // Searched on this thread, so that the projects are listed before the wait below looks at them.
  set.ScanNow();
  co_await firstTries(set, kFirstTryWait);

  // Has to be set before the options are moved into StartServer.
  server.logError = set.log().err;
  auto listening =
      StartServer(io, options.host, options.port, std::move(routes), std::move(server));
  const std::string addr = fmt::format("{}:{}", options.host, options.port);
  writeOut(stdout, fmt::format("🖥️  vx veyra starting on http://{}\n"
                               "📊 Open your browser to view real-time issue tracking\n"
                               "{}"
                               "🔌 WebSocket endpoint available at ws://{}/ws\n"
                               "{}"
                               "Press Ctrl+C to stop\n\n",
                               addr, ProjectLines(set, "http://" + addr), addr, bannerLine));
  if (!listening) {
    writeOut(stderr, fmt::format("Error starting server: {}\n", listening.error().message()));
    co_return 1;
  }
  // Nothing suspends between the banner and this call, so the states remembered as already seen
  // are those the banner showed.
  reportChanges(set);
  asio::co_spawn(io, set.RunRescans(), asio::detached);
  co_return 0;
}

}  // namespace vorlo::veyra
