// GET /api/snapshot?at=TIME&redact=FIELDS: the snapshot file as a download,
// the same bytes `veyra snapshot -at TIME -redact FIELDS` writes. The data
// comes through the dashboard's daemon client; the file is put together on
// the worker pool. A bad `at` or `redact` is a 400 that names it, a failed
// exchange a 500.
#pragma once

#include <memory>

#include "veyra/dashboard.hpp"
#include "veyra/http/route_table.hpp"
#include "veyra/snapshot/page_inliner.hpp"

namespace vorlo::veyra::snapshot {

// The page put together for snapshot files; when that fails the route
// answers 500 saying why, and the rest of the dashboard is untouched.
std::shared_ptr<const Result<InlinedPage>> SnapshotPage();

// `page`: one SnapshotPage shared by the dashboards of a process (the
// projects of -projects); made here when not given.
void RegisterSnapshotRoute(RouteTable& routes, Dashboard& dashboard,
                           std::shared_ptr<const Result<InlinedPage>> page = {});

}  // namespace vorlo::veyra::snapshot
