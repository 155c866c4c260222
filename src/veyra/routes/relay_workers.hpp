// The worker threads of the list relay, built once with the routes and
// shared by every request: long lists are written off the event loop so
// that WebSocket traffic does not stall behind them.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace vorlo::veyra {

struct RelayWorkers {
  // Runs of issues parsed and written while a reply arrives (list_stream).
  boost::asio::thread_pool runs{std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)};
  // Joining the written runs into the body once the reply is complete.
  boost::asio::thread_pool assembly{2};
  // A whole reply rendered at once, for lists the stream let go of.
  boost::asio::thread_pool render{2};
};

}  // namespace vorlo::veyra
