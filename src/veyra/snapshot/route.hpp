// GET /api/snapshot?at=TIME&redact=FIELDS: the snapshot file as a download,
// the same bytes `veyra snapshot -at TIME -redact FIELDS` writes. The data
// comes through the dashboard's daemon client; the file is put together on
// the worker pool. A bad `at` or `redact` is a 400 that names it, a failed
// exchange a 500.
#pragma once

#include "veyra/dashboard.hpp"
#include "veyra/http/route_table.hpp"

namespace vorlo::veyra::snapshot {

// The page is put together once, here; when that fails the route answers
// 500 saying why, and the rest of the dashboard is untouched.
void RegisterSnapshotRoute(RouteTable& routes, Dashboard& dashboard);

}  // namespace vorlo::veyra::snapshot
