// One buffer written to many sockets by the worker pool, the outcomes handed
// back on the loop.
//
// A send on loopback or a LAN costs the kernel several microseconds (it
// queues the segment, runs the receiver's side and wakes its reader), so a
// broadcast to thousands of browsers from one thread takes tens of
// milliseconds. The sockets are independent, so the hub splits such a round
// over the workers. Only non-blocking sends run there; the round's last
// share posts its end back to the loop, which meanwhile serves everything
// else, and the outcomes are dealt with there, so no session state is
// touched off the loop.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "veyra/ws/frames.hpp"

namespace vorlo::veyra {

// What one non-blocking send did: `sent` bytes, or -1 with `error` (errno).
struct SendOutcome {
  ssize_t sent = 0;
  int error = 0;
};

// One non-blocking send of `bytes` on `fd` (retried on EINTR; never raises
// SIGPIPE).
SendOutcome SendNow(int fd, std::string_view bytes);

// SendNow(fds[i], *frame) for every i, in shares over at most `threads`
// tasks on `workers`; returns (on the caller's executor) the outcomes in
// the order of `fds`. The descriptors must stay open until it returns.
boost::asio::awaitable<std::vector<SendOutcome>> SendRound(boost::asio::any_io_executor workers,
                                                           unsigned threads, WsFrame frame,
                                                           std::vector<int> fds);

}  // namespace vorlo::veyra
