// Start-up of a dashboard of several projects (-projects): the folders are
// checked and searched, every project starts connecting, the routes are
// registered ("/" and its files, "/api/projects", "/api/workspace" saying
// it is all of them, "/ws" with the projects' list, each project under
// "/p/NAME/"), and once each project has had its
// first try (or a few seconds passed) the banner lists them with their
// state, and the server listens. No project needs a running daemon: one
// that is down is listed with its reason and tried again every 5 seconds.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/error.hpp"
#include "veyra/http/listener.hpp"
#include "veyra/http/route_table.hpp"
#include "veyra/options.hpp"
#include "veyra/projects/project_set.hpp"

namespace boost::asio {
class io_context;
}

namespace vorlo::veyra {

// The root routes of `set`, which must outlive them. Fails when the
// embedded page tree is unusable.
Result<void> RegisterProjectRoutes(RouteTable& routes, ProjectSet& set);

// The banner's lines for the projects (each with its state, its address
// below `base` ("http://host:port") and its folder; the reason of one that
// is not up on a line below it).
std::string ProjectLines(const ProjectSet& set, std::string_view base);

// Like Start (startup.hpp): the exit status of a failure, its message
// written, or 0 once the server accepts. `server` holds what sharing the
// dashboard set up (its error lines go to the set's log); `bannerLine`
// goes into the banner before its last line.
boost::asio::awaitable<int> StartProjects(boost::asio::io_context& io, ProjectSet& set,
                                          Options options, ServerOptions server,
                                          std::string bannerLine = {});

}  // namespace vorlo::veyra
