#include "veyra/ws/send_round.hpp"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

namespace vorlo::veyra {

namespace asio = boost::asio;

namespace {

// Sockets per grab: large enough that the shared counter is not contended,
// small enough that the shares finish together.
constexpr std::size_t kShare = 32;

// Shared by the loop and the tasks, so that nothing a task touches goes
// before it is done.
struct Round {
  Round(asio::any_io_executor loop, WsFrame f, std::vector<int> d, unsigned tasks)
      : loop(loop),
        over(std::move(loop), asio::steady_timer::time_point::max()),
        frame(std::move(f)),
        fds(std::move(d)),
        outcomes(fds.size()),
        left(tasks) {}
  asio::any_io_executor loop;
  asio::steady_timer over;  // cancelled on the loop by the last task's post
  bool done = false;
  WsFrame frame;
  std::vector<int> fds;
  std::vector<SendOutcome> outcomes;
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned> left;

  void runShares() {
    for (;;) {
      const std::size_t first = next.fetch_add(kShare, std::memory_order_relaxed);
      if (first >= fds.size()) return;
      const std::size_t last = std::min(first + kShare, fds.size());
      for (std::size_t i = first; i < last; ++i) outcomes[i] = SendNow(fds[i], *frame);
    }
  }
};

}  // namespace

SendOutcome SendNow(int fd, std::string_view bytes) {
  for (;;) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {n, 0};
    if (errno != EINTR) return {-1, errno};
  }
}

asio::awaitable<std::vector<SendOutcome>> SendRound(asio::any_io_executor workers, unsigned threads,
                                                    WsFrame frame, std::vector<int> fds) {
  const auto shares = static_cast<unsigned>((fds.size() + kShare - 1) / kShare);
  const unsigned tasks = std::max(1u, std::min(threads, shares));
  auto round = std::make_shared<Round>(co_await asio::this_coro::executor, std::move(frame),
                                       std::move(fds), tasks);
  for (unsigned i = 0; i < tasks; ++i) {
    asio::post(workers, [round] {
      round->runShares();
      if (round->left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      asio::post(round->loop, [round] {
        round->done = true;
        round->over.cancel();
      });
    });
  }
  while (!round->done) co_await round->over.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return std::move(round->outcomes);
}

}  // namespace vorlo::veyra
