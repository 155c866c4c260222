// GET /api/history?issue=ID&since=MS&until=MS&limit=N: the tracker's record
// of changes, one exchange ("history") with the daemon, answered as a JSON
// array of {"issue_id","field","old_value","new_value","actor","changed_at"},
// oldest first.
//
// A parameter that cannot be read is a 400 naming it; a failed exchange is
// a 500 "Error fetching history via RPC: ..."; a daemon that does not know
// the operation (an older tracker) is a 501 "History is not available from
// this tracker daemon". Parse and Render do no I/O.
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
// every issue), `since` and `until` milliseconds since 1970, `limit` from 1
// to 10,000 (absent: the daemon's 1,000). Unknown parameters are ignored;
// of one given twice the last counts. Fails with the 400's words.
Result<rpc::HistoryArgs> ParseHistoryQuery(std::string_view rawQuery);

HttpResponse RenderHistory(const Result<rpc::Response>& reply);

boost::asio::awaitable<HttpResponse> handleAPIHistory(ApiContext api, const RouteRequest& req);

}  // namespace vorlo::veyra
