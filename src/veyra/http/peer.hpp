// Whether the client of a connection that is waiting for its answer has
// gone, told without reading anything of what it may still send.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace vorlo::veyra {

// True when the peer closed or reset the connection. A client that only
// shut down its sending side looks the same, and is taken as gone too:
// nothing it could still read would be worth an exchange with the daemon.
bool PeerGone(boost::asio::ip::tcp::socket& socket);

}  // namespace vorlo::veyra
