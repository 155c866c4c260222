/*
 * Peeks one byte without blocking or consuming it, so a later read still sees it; quiet sockets
 * count as present, errors other than EINTR as gone.
 */
#include "veyra/http/peer.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace vorlo::veyra {

bool PeerGone(boost::asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return true;
  char byte;
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;  // a pipelined request: still there
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace vorlo::veyra
