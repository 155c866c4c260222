// Fan-out driver: how long one queued message takes to reach the last of
// many connected WebSocket clients, and how much resident memory each idle
// client costs the server.
//
// The hub runs in a forked child (the server side of veyra: acceptor,
// handleWebSocket, broadcaster) so that its memory is measured alone; the
// parent connects the clients. Each message carries the CLOCK_MONOTONIC
// instant at which the child queued it, so the latency is measured across
// the two processes on one clock.
//
// Rounds alternate with a reference: the same framed bytes written by a
// plain loop of one non-blocking send per client, on one thread, on the
// accepted sockets (which the sessions keep open): what a broadcaster that
// writes to each connection in turn cannot beat on this machine.
//
//   fanout_driver [rounds [clients...]]   (default 20 rounds; 1 10 100 1000 clients)
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "veyra/console/console_log.hpp"
#include "veyra/ws/hub.hpp"
#include "veyra/ws/route.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace vorlo::veyra;

namespace {

int64_t monotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

long residentKiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void raiseFileLimit() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::string stampedMessage() {
  return fmt::format(
      R"({{"Type":"update","IssueID":"bench-{}","Timestamp":"2025-01-02T03:04:05.5Z"}})",
      monotonicNanos());
}

// One final unmasked text frame of a short `payload`, as the hub sends it.
std::string textFrame(const std::string& payload) {
  std::string frame = {'\x81', char(payload.size())};
  return frame + payload;
}

// The child: serves WebSocket connections; each byte read from `control`
// queues one message stamped with the time it was queued ('b'), or sends it
// by the reference's plain loop ('r').
[[noreturn]] void runServer(int portPipe, int control) {
  std::vector<int> rawFds;
  asio::io_context io;
  ConsoleLog log = ConsoleLog::Open();
  log.out = [](std::string_view) {};
  WorkerPool workers;
  Hub hub(io.get_executor(), log, {}, &workers);
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  acceptor.listen(4096);
  unsigned short port = acceptor.local_endpoint().port();
  if (write(portPipe, &port, sizeof port) != sizeof port) std::_Exit(1);
  close(portPipe);

  asio::co_spawn(io, hub.Run(), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          // As veyra's listener does.
          socket.set_option(tcp::no_delay(true), ec);
          rawFds.push_back(socket.native_handle());
          asio::co_spawn(
              io,
              [&hub, s = std::move(socket)]() mutable -> asio::awaitable<void> {
                beast::tcp_stream stream(std::move(s));
                beast::flat_buffer buffer;
                HttpRequest req;
                auto [ec, n] = co_await http::async_read(stream, buffer, req,
                                                         asio::as_tuple(asio::use_awaitable));
                if (!ec) co_await handleWebSocket(hub, std::move(stream), std::move(req));
              },
              asio::detached);
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::posix::stream_descriptor in(io, control);
        char byte;
        for (;;) {
          auto [ec, n] = co_await in.async_read_some(asio::buffer(&byte, 1),
                                                     asio::as_tuple(asio::use_awaitable));
          if (ec || byte == 'q') std::_Exit(0);
          if (byte == 'r') {
            const std::string frame = textFrame(stampedMessage());
            for (int fd : rawFds) {
              if (send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
                  ssize_t(frame.size()))
                std::_Exit(2);  // the reference means nothing unless every send is whole
            }
            continue;
          }
          auto text = std::make_shared<std::string>(stampedMessage());
          co_await hub.wsBroadcast.async_send(boost::system::error_code{}, std::move(text),
                                              asio::use_awaitable);
        }
      },
      asio::detached);
  io.run();
  std::_Exit(0);
}

// The browsers: connected and upgraded by Beast on `io`, then read by
// threads of their own, each with its own epoll set, as browsers on
// separate machines would be (one shared set would make every sender take
// its lock, and a Beast read per message made the clients, not the hub, the
// slower side).
struct Clients {
  static constexpr int kReaders = 6;

  asio::io_context io;
  unsigned short port = 0;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> streams;
  std::vector<int> epolls;
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::atomic<int> failed{0};
  // Per message round: how many clients got it, and the latest arrival.
  std::atomic<int> received{0};
  std::atomic<int64_t> latest{0};
  std::atomic<int64_t> queuedAt{0};

  asio::awaitable<void> run(size_t index) {
    auto& ws = *streams[index];
    auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint{asio::ip::address_v4::loopback(), port}, asio::as_tuple(asio::use_awaitable));
    if (!ec)
      std::tie(ec) = co_await ws.async_handshake(fmt::format("127.0.0.1:{}", port), "/ws",
                                                 asio::as_tuple(asio::use_awaitable));
    if (ec) {
      ++failed;
      co_return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = beast::get_lowest_layer(ws).socket().native_handle();
    epoll_ctl(epolls[index % epolls.size()], EPOLL_CTL_ADD, ev.data.fd, &ev);
    ++connected;
  }

  void record(std::string_view text, int64_t now) {
    auto at = text.find("bench-");
    queuedAt = std::strtoll(text.data() + at + 6, nullptr, 10);
    int64_t prev = latest.load();
    while (prev < now && !latest.compare_exchange_weak(prev, now)) {
    }
    ++received;
  }

  // One reader thread. The hub's frames here are short, unmasked and one
  // per round, so each read holds whole frames.
  void read(int ep) {
    epoll_event events[256];
    char buf[4096];
    while (!stop) {
      int n = epoll_wait(ep, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        ssize_t got = recv(events[i].data.fd, buf, sizeof buf, MSG_DONTWAIT);
        const int64_t now = monotonicNanos();
        for (ssize_t at = 0; at + 2 <= got;) {
          const size_t len = uint8_t(buf[at + 1]) & 0x7f;
          if (len >= 126 || at + 2 + ssize_t(len) > got) {
            std::fprintf(stderr, "unexpected frame from the hub\n");
            std::_Exit(1);
          }
          record(std::string_view(buf + at + 2, len), now);
          at += 2 + ssize_t(len);
        }
      }
    }
  }
};

void waitFor(const std::function<bool()>& pred) {
  while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<size_t> counts = {1, 10, 100, 1000};
  if (argc > 2) {
    counts.clear();
    for (int i = 2; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  raiseFileLimit();

  int portPipe[2], control[2];
  if (pipe(portPipe) != 0 || pipe(control) != 0) return 1;
  pid_t child = fork();
  if (child == 0) {
    close(portPipe[0]);
    close(control[1]);
    runServer(portPipe[1], control[0]);
  }
  close(portPipe[1]);
  close(control[0]);
  Clients clients;
  if (read(portPipe[0], &clients.port, sizeof clients.port) != sizeof clients.port) return 1;

  auto work = asio::make_work_guard(clients.io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { clients.io.run(); });
  for (int i = 0; i < Clients::kReaders; ++i) {
    clients.epolls.push_back(epoll_create1(0));
    threads.emplace_back([&clients, ep = clients.epolls.back()] { clients.read(ep); });
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long prevKiB = residentKiB(child);
  size_t prevCount = 0;

  std::puts(
      "clients  last-client latency µs (median / max of rounds)  µs per recipient  server RSS "
      "KiB  KiB per added client  plain loop µs per recipient");
  for (size_t count : counts) {
    while (clients.streams.size() < count) {
      clients.streams.push_back(
          std::make_unique<websocket::stream<beast::tcp_stream>>(asio::make_strand(clients.io)));
      asio::co_spawn(clients.streams.back()->get_executor(),
                     clients.run(clients.streams.size() - 1), asio::detached);
    }
    waitFor([&] { return size_t(clients.connected + clients.failed) == count; });
    if (clients.failed) {
      std::fprintf(stderr, "%d clients failed to connect\n", clients.failed.load());
      break;
    }
    // Let the server finish registering and settle before reading its memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssKiB = residentKiB(child);

    std::vector<double> latencies, plain;
    for (int r = 0; r < 2 * rounds; ++r) {
      clients.received = 0;
      clients.latest = 0;
      const bool raw = r % 2 == 1;
      if (write(control[1], raw ? "r" : "b", 1) != 1) return 1;
      waitFor([&] { return size_t(clients.received) == count; });
      (raw ? plain : latencies).push_back(double(clients.latest - clients.queuedAt) / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(plain.begin(), plain.end());
    const double median = latencies[latencies.size() / 2];
    std::printf("%7zu  %24.0f / %-24.0f  %16.3f  %14ld  %10.1f  %22.3f\n", count, median,
                latencies.back(), median / double(count), rssKiB,
                double(rssKiB - prevKiB) / double(count - prevCount),
                plain[plain.size() / 2] / double(count));
    prevKiB = rssKiB;
    prevCount = count;
    std::fflush(stdout);
  }

  if (write(control[1], "q", 1) != 1) return 1;
  int status = 0;
  waitpid(child, &status, 0);
  work.reset();
  clients.stop = true;
  clients.io.stop();
  for (auto& t : threads) t.join();
  return 0;
}
