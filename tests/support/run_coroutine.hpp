// Test support: runs one coroutine to its end on a test's io_context and
// returns its result; an exception it throws fails the test. It returns as
// soon as the coroutine has ended: timers others left waiting (a kept
// body's expiry, say) are not waited for.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace vorlo::testsupport {

template <class T>
T RunCoroutine(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.restart();
  while (!out && io.run_one()) {
  }
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

inline void RunCoroutine(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
  bool done = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  io.restart();
  while (!done && io.run_one()) {
  }
  EXPECT_TRUE(done);
}

}  // namespace vorlo::testsupport
