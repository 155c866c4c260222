// The worker threads of the list relay and the memory it reuses, built once
// with the routes and shared by every request: long lists are written off
// the event loop so that WebSocket traffic does not stall behind them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <thread>

#include "veyra/routes/buffer_pool.hpp"
#include "veyra/routes/kept_body.hpp"

namespace vorlo::veyra {

struct RelayWorkers {
  // `loop`: the thread that serves the routes.
  explicit RelayWorkers(boost::asio::any_io_executor loop) : bodies(std::move(loop), kKeepBodyFor) {}

  // How long the last long list's body is kept for the next one.
  static constexpr std::chrono::seconds kKeepBodyFor{30};

  // Runs of issues parsed and written while a reply arrives (list_stream).
  boost::asio::thread_pool runs{std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)};
  // Waiting for the last runs once the reply is complete, and finishing
  // the body.
  boost::asio::thread_pool assembly{2};
  // A whole reply rendered at once, for lists the stream let go of.
  boost::asio::thread_pool render{2};
  // The runs' copies and written parts (about 256 KiB each), reused.
  BufferPool runBuffers{16};
  // The body of the last long list once it was written, for the next one;
  // used on the loop only.
  KeptBody bodies;
};

}  // namespace vorlo::veyra
