// The Unix-domain socket transport of the daemon client.
//
// TryConnect/TryConnectWithTimeout (rpc/client.hpp) use the defaults below;
// tests use the options to shorten the exchange deadline and lower the
// reply cap. Replies are matched to requests by order (the protocol has no
// request ids): after a time-out the abandoned request's reply is still
// owed, so the next exchange reads and discards it before its own; bytes
// that arrive when no reply is owed are discarded. A reply longer than the
// cap fails its exchange and the rest of its line is skipped as it arrives.
// A partial write or a lost connection leaves the connection unusable and
// every later exchange fails at once with the cause.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "rpc/client.hpp"

namespace vorlo::rpc {

struct ClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // per exchange; <= 0: none
  size_t maxReplyBytes = size_t{512} << 20;
  // Exchanges waiting for the connection or, bulk ones, for their turn to
  // queue for it (identical ones count once); beyond it a new one fails at
  // once.
  size_t maxWaiting = 512;
  // Bulk exchanges queued for the connection at once: the most any other
  // exchange finds ahead of it. With four, a stats request beside 200
  // readers of history pages took about a third longer than alone; with
  // one, a steady stream of other requests let one page through between
  // each.
  size_t bulkTurns = 4;
  // Where replies long enough to stall the caller's loop are parsed (the
  // caller's worker threads); the exchange resumes on its own executor
  // once the parse is done. Empty: every reply is parsed in place.
  boost::asio::any_io_executor parseOn = {};
};

// Connects without a health exchange. Errors read like
// "dial unix <path>: connect: <reason>".
boost::asio::awaitable<Result<std::unique_ptr<Client>>> DialUnix(
    boost::asio::any_io_executor ex, std::string socketPath, std::chrono::milliseconds dialTimeout,
    ClientOptions options = {});

// TryConnectWithTimeout with explicit client options.
boost::asio::awaitable<std::unique_ptr<Client>> TryConnectWithOptions(
    boost::asio::any_io_executor ex, std::string socketPath, std::chrono::milliseconds dialTimeout,
    ClientOptions options);

// Writes "<line>\n" to standard error when VX_DEBUG is set and not empty.
void DebugLog(std::string_view line);

}  // namespace vorlo::rpc
