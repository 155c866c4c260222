// The dashboard's route table: the page at "/", its assets under
// "/static/", the API routes under "/api/" and the WebSocket at "/ws".
#pragma once

#include "core/error.hpp"
#include "veyra/dashboard.hpp"
#include "veyra/http/route_table.hpp"

namespace vorlo::veyra {

// The routes refer to `dashboard`, which must outlive them. Fails when the
// embedded page tree is unusable.
Result<void> RegisterRoutes(RouteTable& routes, Dashboard& dashboard);

// Only the page and its files ("/", "/static/", "/favicon.ico").
Result<void> RegisterPageRoutes(RouteTable& routes);

}  // namespace vorlo::veyra
