// The gate in front of every route (WebSocket upgrade included) of a shared
// dashboard: a request needs the session cookie, an "Authorization: Bearer"
// header with the token, or the token in the query ("?token=..."). The
// last gets the cookie and is sent to the same address without the token,
// so that it does not stay in the address bar, the history or a link
// someone copies. Without any of them the answer is 401: a short page that
// says how to get in, or the plain-text form under /api/ and for /ws.
// Wrong tokens count against their address (auth_limit.hpp).
//
// The token appears in no response and no line this gate writes.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

#include "veyra/http/auth_forwarded.hpp"
#include "veyra/http/auth_limit.hpp"
#include "veyra/http/message.hpp"
#include "veyra/http/request_target.hpp"

namespace vorlo::veyra {

struct AccessGate {
  std::string token;
  std::string session;     // the cookie's value, random for each run
  std::string cookieName;  // one per port, so two dashboards on a host keep theirs
  std::optional<boost::asio::ip::address> trustedProxy;  // -trust-proxy
};

struct GateOutcome {
  std::optional<HttpResponse> response;  // nullopt: the request goes on to its route
  std::string logLine;                   // for the console when not empty
};

GateOutcome CheckAccess(const AccessGate& gate, FailureLimit& failures, const HttpRequest& req,
                        const RequestTarget& target, const RequestClient& client,
                        FailureLimit::Clock::time_point now);

// The cookie's name for a dashboard on `port`.
std::string SessionCookieName(int64_t port);

}  // namespace vorlo::veyra
