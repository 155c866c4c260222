// GET /api/history?issue=ID&since=MS&until=MS&after=ID&limit=N: the tracker's
// record of changes, one exchange ("history") with the daemon, answered as a
// JSON array of {"id","issue_id","field","old_value","new_value","actor",
// "changed_at","recorded_at"}, oldest first; "values_cut":true is added to a
// row whose value was cut. `id` grows in commit order; `changed_at` is when a
// change took effect in the data (an import's own dates), `recorded_at` when
// it was written.
//
// Paging: with `after`, the rows whose id is greater, in id order; asking
// again after the last id received reaches every row once. A page holds at
// most `limit` rows (default 1,000, at most 10,000) and ends once its rows
// pass 4 MiB of JSON (after a whole row), so only an empty page says there
// are no more. Without `after`, a page that would end inside a millisecond
// ends before it (unless that millisecond is all it holds). A value of more
// than 64 KiB is cut to that in a page of all issues (so such a page holds
// some 30 rows at the least) and is whole in a page of one issue.
//
// A parameter that cannot be read is a 400 naming it; a failed exchange is
// a 500 "Error fetching history via RPC: ..."; a daemon that does not know
// the operation (an older tracker), or that answers `after` with rows
// without ids, is a 501 "History is not available from this tracker
// daemon". Parse and Render do no I/O.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string_view>

#include "core/error.hpp"
#include "rpc/wire.hpp"
#include "veyra/http/message.hpp"
#include "veyra/routes/api_handlers.hpp"

namespace vorlo::veyra {

inline constexpr std::string_view kHistoryUnavailable =
    "History is not available from this tracker daemon";

// The daemon's arguments from the query: `issue` any text (absent or empty:
// every issue), `since` and `until` milliseconds since 1970, `after` a row
// id (0 or more), `limit` from 1 to 10,000 (absent: the daemon's 1,000).
// Unknown parameters are ignored; of one given twice the last counts.
// Fails with the 400's words.
Result<rpc::HistoryArgs> ParseHistoryQuery(std::string_view rawQuery);

// `byId`: the request gave `after`.
HttpResponse RenderHistory(const Result<rpc::Response>& reply, bool byId = false);

boost::asio::awaitable<HttpResponse> handleAPIHistory(ApiContext api, const RouteRequest& req);

}  // namespace vorlo::veyra
