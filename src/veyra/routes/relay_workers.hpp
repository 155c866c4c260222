// The worker threads of the list relay, built once with the routes and
// shared by every request: long lists are written off the event loop so
// that WebSocket traffic does not stall behind them.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

#include "veyra/routes/buffer_pool.hpp"

namespace vorlo::veyra {

struct RelayWorkers {
  // Runs of issues parsed and written while a reply arrives (list_stream).
  boost::asio::thread_pool runs{std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)};
  // Joining the written runs into the body once the reply is complete.
  boost::asio::thread_pool assembly{2};
  // A whole reply rendered at once, for lists the stream let go of.
  boost::asio::thread_pool render{2};
  // The runs' copies and written parts (about 256 KiB each), reused.
  BufferPool runBuffers{16};
  // The body of the last long list once it was written, for the next one.
  BufferPool bodies{1};
};

}  // namespace vorlo::veyra
