/*
 * Plays the daemon's side of a Unix socket for tests. One thread accepts connections and starts a
 * thread per connection, which cuts the incoming bytes into lines, asks nextAnswer what to do for
 * each line and carries out the returned actions in order. The script, the request log, the open
 * descriptors and the stop flag are shared by these threads and the test, all under mu_. Shutdown
 * sets the flag, wakes whatever blocks and joins the accept thread before the connection threads.
 */
#include "support/fake_daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vorlo::testsupport {
namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished client into a
// false result instead of a SIGPIPE that would end the test program.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string operationOf(const std::string& line) {
  // Good enough for routing the fallback: the operation is always the
  // first key the client writes.
  const std::string key = "\"operation\":\"";
  // For {"operation":"health"} the key is found at 1, the value starts at 14 and its closing quote
  // is at 20, which gives health. A missing key or closing quote gives an empty string.
  size_t at = line.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  size_t end = line.find('"', at);
  return end == std::string::npos ? std::string() : line.substr(at, end - at);
}

}  // namespace

FakeDaemon::Action FakeDaemon::Write(std::string bytes, bool oneByteAtATime) {
  return Action{.kind = Action::Kind::Write,
                .bytes = std::move(bytes),
                .oneByteAtATime = oneByteAtATime,
                .delay = {},
                .call = {}};
}

FakeDaemon::Action FakeDaemon::Sleep(std::chrono::milliseconds delay) {
  return Action{.kind = Action::Kind::Sleep,
                .bytes = {},
                .oneByteAtATime = false,
                .delay = delay,
                .call = {}};
}

FakeDaemon::Action FakeDaemon::Call(std::function<void()> fn) {
  return Action{.kind = Action::Kind::Call,
                .bytes = {},
                .oneByteAtATime = false,
                .delay = {},
                .call = std::move(fn)};
}

FakeDaemon::Action FakeDaemon::HangUp() {
  return Action{
      .kind = Action::Kind::HangUp, .bytes = {}, .oneByteAtATime = false, .delay = {}, .call = {}};
}

FakeDaemon::Answer FakeDaemon::Reply(std::string_view json) {
  return {Write(std::string(json) + "\n")};
}

std::string FakeDaemon::HealthReply(std::string_view status, std::string_view version,
                                    std::string_view error) {
  // The arguments are spliced in unchanged, so they must already be valid inside a JSON string.
  // The error field is left out when empty.
  std::string data = "{\"status\":\"" + std::string(status) + "\",\"version\":\"" +
                     std::string(version) +
                     "\",\"compatible\":true,\"uptime_seconds\":12.34,\"db_response_ms\":0.5,"
                     "\"active_connections\":1,\"max_connections\":100,\"memory_alloc_mb\":3";
  if (!error.empty()) data += ",\"error\":\"" + std::string(error) + "\"";
  data += "}";
  return "{\"success\":true,\"data\":" + data + "}";
}

FakeDaemon::FakeDaemon(std::string socketPath) : path_(std::move(socketPath)) {
  // Set before the accept thread starts, so the first request already finds a fallback.
  fallback_ = [](const std::string& line) {
    if (operationOf(line) == "health") return Reply(HealthReply());
    return Reply(R"({"success":true,"data":null})");
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating zero must both fit, hence >= and the size() + 1 copied below.
  if (path_.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "fake daemon: socket path too long: %s\n", path_.c_str());
    std::abort();
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Clients can connect as soon as listen succeeds, even before the accept thread runs, because
  // the kernel queues them. The close-on-exec flags keep these descriptors out of programs the
  // test starts.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    std::perror("fake daemon: listen");
    std::abort();
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeDaemon::~FakeDaemon() {
  {
    // The lock is released before the joins below, since each connection thread takes it once more
    // to finish. Shutting the sockets down makes a blocked recv return.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : connFds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // The byte wakes the accept thread, which polls without a time limit.
  char b = 0;
  (void)!::write(wakeFd_[1], &b, 1);
  // Joined first, because until it ends it may still add to connThreads_.
  acceptThread_.join();
  for (auto& t : connThreads_) t.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
  ::unlink(path_.c_str());
}

void FakeDaemon::Push(Answer answer) {
  std::lock_guard lock(mu_);
  script_.push_back(std::move(answer));
}

void FakeDaemon::SetFallback(std::function<Answer(const std::string&)> fallback) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(fallback);
}

std::vector<std::string> FakeDaemon::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeDaemon::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  // Requests are only ever appended, so a count once reached stays reached, and a call made after
  // the fact returns at once.
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t FakeDaemon::Connections() const {
  std::lock_guard lock(mu_);
  // Counts the connections accepted so far; closing one does not lower it.
  return connections_;
}

void FakeDaemon::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so a stop wins over a client that is still queued.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // A connection accepted after the destructor has gone through connFds_ would miss its
    // shutdown, and the join on its thread could then block.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connFds_.push_back(fd);
    ++connections_;
    connThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

// Logs the request before picking its answer, so a test can see a request whose answer is still
// being delayed.
FakeDaemon::Answer FakeDaemon::nextAnswer(const std::string& line) {
  std::function<Answer(const std::string&)> fallback;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(line);
    cv_.notify_all();
    if (!script_.empty()) {
      Answer a = std::move(script_.front());
      script_.pop_front();
      return a;
    }
    // Copied so that it runs without the lock; a fallback may then call Push or Requests without
    // deadlock.
    fallback = fallback_;
  }
  return fallback(line);
}

void FakeDaemon::serve(int fd) {
  std::string buf;
  char chunk[65536];
  bool open = true;
  while (open) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One recv may bring several requests or part of one. From "a\nb\nc" this serves a and b and
    // keeps c until its line feed arrives.
    while (open && (nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      for (const Action& a : nextAnswer(line)) {
        if (a.kind == Action::Kind::Sleep) {
          std::unique_lock lock(mu_);
          // Waiting releases mu_, so other connections go on, and the destructor can cut the delay
          // short.
          cv_.wait_for(lock, a.delay, [&] { return stopping_; });
          if (stopping_) open = false;
        } else if (a.kind == Action::Kind::HangUp) {
          open = false;
        } else if (a.kind == Action::Kind::Call) {
          // Runs without mu_, so it may use the public methods. The destructor joins this thread
          // and cannot interrupt the call, so it must be able to return by then.
          a.call();
        } else if (a.oneByteAtATime) {
          for (char c : a.bytes) {
            if (!writeAll(fd, &c, 1)) break;
          }
        } else {
          writeAll(fd, a.bytes.data(), a.bytes.size());
        }
        if (!open) break;
      }
    }
  }
  // Closing and removing the descriptor under one lock keeps the destructor from shutting down a
  // number the system has already given to something else.
  std::lock_guard lock(mu_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  std::erase(connFds_, fd);
}

}  // namespace vorlo::testsupport
