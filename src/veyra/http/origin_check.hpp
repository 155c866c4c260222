// The Origin rule, beside the Host allowlist (host_check.hpp): a page on
// another site may make a browser send requests here, but must not get the
// dashboard to do work for it or open its WebSocket. A request is foreign
// when the browser says so ("Sec-Fetch-Site: cross-site") or when its
// Origin's authority is not its Host, compared without case. A request
// without Origin (not a page's script) is not foreign.
//
// The authority is split by hand: Boost.URL 1.81 reads
// "http://localhost:8080.evil.example" as the authority "localhost:8080"
// followed by a path, which would let that origin in. An Origin without a
// scheme ("null", "localhost:8080") has no authority and is foreign; user
// information before "@" is not part of the host.
#pragma once

#include <string_view>

#include "veyra/http/message.hpp"

namespace vorlo::veyra {

// The authority of an origin ("https://user@host:port/path" → "host:port");
// empty when it has none.
std::string_view OriginAuthority(std::string_view origin);

// Whether `req` comes from a page of another site (see above).
bool FromForeignSite(const HttpRequest& req);

}  // namespace vorlo::veyra
