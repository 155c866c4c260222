/*
 * Talks to a server through a loopback TCP socket, using poll to wait for the socket before it
 * reads or writes. Received bytes collect in one buffer: the read calls take what they need from
 * its front and leave the rest, so a response that arrives together with the previous one is kept
 * for the next read. The free functions pick apart the text of a response or request and read
 * process counters from /proc. The harness at the end ties these together: its constructor scripts
 * the fake daemon, and Start spawns the program, waits for its banner and then probes the port
 * with the same connection class.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace vorlo::testsupport {

// Each failing step closes the descriptor and leaves fd_ at -1, so a failed connect shows up as
// ok() being false and not as an exception.
RawConn::RawConn(int port, std::chrono::milliseconds timeout, const char* source)
    : timeout_(timeout) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (source != nullptr) {
    // The source port stays 0, so the kernel picks a free one and only the address is fixed.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Without TCP_NODELAY the kernel may hold back a small write to join it with a later one, which
  // would blur tests that send a request in pieces.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawConn::~RawConn() { Close(); }

void RawConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// One send may take only part of the bytes, so the loop drops what was accepted and waits again;
// the timeout restarts for each piece. Empty input returns true without touching the socket.
bool RawConn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; otherwise SIGPIPE would by
    // default end the whole test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Adds the result of a single recv, at most 64 KiB, to buf_. Callers loop over it, so their total
// wait can exceed timeout_ as long as data keeps trickling in.
bool RawConn::fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char tmp[64 * 1024];
  ssize_t n;
  do {
    n = ::recv(fd_, tmp, sizeof tmp, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> RawConn::ReadUntil(std::string_view text) {
  for (;;) {
    // The whole buffer is searched again after each read, so a marker split over two reads, "\r\n"
    // and then "\r\n", is still found.
    if (auto at = buf_.find(text); at != std::string::npos) {
      std::string out = buf_.substr(0, at + text.size());
      buf_.erase(0, at + text.size());
      return out;
    }
    if (!fill()) return std::nullopt;
  }
}

// On failure the bytes that did arrive stay in buf_, where a later read can still get them.
std::optional<std::string> RawConn::ReadExactly(size_t n) {
  while (buf_.size() < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

// A response without Content-Length is returned as its head alone, and whatever follows stays in
// buf_. When the body is cut short, the head has already been taken out of the buffer and is lost
// to later reads.
std::optional<std::string> RawConn::ReadResponse() {
  auto head = ReadUntil("\r\n\r\n");
  if (!head) return std::nullopt;
  std::string length = HeaderOf(*head, "Content-Length");
  if (length.empty()) return head;
  auto body = ReadExactly(std::strtoull(length.c_str(), nullptr, 10));
  if (!body) return std::nullopt;
  return *head + *body;
}

std::string RawConn::ReadToEnd() {
  while (fill()) {
  }
  // A moved-from string has an unspecified value, so the clear makes the buffer certainly empty
  // for the next read.
  std::string out = std::move(buf_);
  buf_.clear();
  return out;
}

// Data that arrives before the close is kept in buf_ for later reads, and each piece starts the
// wait anew. A connection closed on this side counts as closed.
bool RawConn::WaitClosed() {
  if (fd_ < 0) return true;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
  }
}

int StatusOf(std::string_view response) {
  if (!response.starts_with("HTTP/1.")) return 0;
  auto sp = response.find(' ');
  // The three digits must be present: in "HTTP/1.1 404" the space is at 8 and the size is 12,
  // which just passes.
  if (sp == std::string_view::npos || sp + 4 > response.size()) return 0;
  return std::atoi(std::string(response.substr(sp + 1, 3)).c_str());
}

std::string BodyOf(std::string_view response) {
  auto at = response.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string() : std::string(response.substr(at + 4));
}

// The search begins after the first CRLF, so the status line is never taken for a header. The
// first matching header wins, and an absent header gives the same "" as one with an empty value.
std::string HeaderOf(std::string_view response, std::string_view name) {
  auto end = response.find("\r\n\r\n");
  std::string_view head = response.substr(0, end);
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    size_t start = pos + 2;
    size_t next = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, next == std::string_view::npos ? head.npos : next - start);
    auto colon = line.find(':');
    // Comparing the lengths first keeps name[i] in range in the loop below.
    if (colon != std::string_view::npos && colon == name.size()) {
      bool same = true;
      for (size_t i = 0; i < colon; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
          break;
        }
      }
      if (same) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return std::string(v);
      }
    }
    pos = next;
  }
  return {};
}

std::string GetRequest(std::string_view target, std::string_view extra) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n" + std::string(extra) +
         "\r\n";
}

int CountFds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    // Skips the "." and ".." entries, which are not descriptors.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return pid == ::getpid() ? n - 1 : n;  // our own listing's descriptor
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The 6 steps over "VmRSS:"; strtol then skips the blanks and stops at the unit.
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The soft limit is never lowered. With soft 1024 and hard 4096, a want of 10000 gives a target of
// 4096, while a want of 512 changes nothing. If the limits cannot be read, all three fields stay
// 0.
FileLimit RaiseFileLimit(long want) {
  rlimit lim{};
  FileLimit out;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return out;
  out.soft = static_cast<long>(lim.rlim_cur);
  out.hard = static_cast<long>(lim.rlim_max);
  rlim_t target = std::min<rlim_t>(static_cast<rlim_t>(want), lim.rlim_max);
  // The limit is read back after the change, so `now` holds what the kernel really applies even if
  // setrlimit was refused.
  if (target > lim.rlim_cur) {
    lim.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  out.now = static_cast<long>(lim.rlim_cur);
  return out;
}

// At least one attempt is made, even with a zero timeout. Each probe is a real connection that
// closes at the end of its turn, so the server sees one extra client come and go.
bool WaitForListening(int port, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    RawConn c(port);
    if (c.ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::string OperationOf(std::string_view line) {
  // Matches only this exact spelling, with no blank around the colon.
  constexpr std::string_view key = R"("operation":")";
  auto at = line.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  auto end = line.find('"', at);
  return std::string(line.substr(at, end - at));
}

VeyraWithFakeDaemon::VeyraWithFakeDaemon() {
  WriteFile(dir.Join("ws/.vorlo/vorlo.db"), "");
  daemon = std::make_unique<FakeDaemon>(dir.Join("ws/.vorlo/vorlo.sock"));
  // List-like operations get an empty array and unknown ones get null, so a test needs to script
  // only the replies it cares about.
  daemon->SetFallback([](const std::string& line) {
    std::string op = OperationOf(line);
    if (op == "health") return FakeDaemon::Reply(FakeDaemon::HealthReply());
    if (op == "stats") {
      return FakeDaemon::Reply(R"({"success":true,"data":)" + std::string(kStats) + "}");
    }
    if (op == "list" || op == "ready" || op == "get_mutations") {
      return FakeDaemon::Reply(R"({"success":true,"data":[]})");
    }
    return FakeDaemon::Reply(R"({"success":true,"data":null})");
  });
}

VeyraWithFakeDaemon::~VeyraWithFakeDaemon() {
  // Stops the process while the fake daemon and the temporary directory still exist, as members
  // are destroyed only after this body. The pointer is null if Start was never called.
  if (veyra) veyra->Stop();
}

bool VeyraWithFakeDaemon::Start(std::vector<std::string> extraArgs) {
  port = FreePort();
  ProcessOptions o;
  o.argv = {
      VEYRA_BINARY, "-port",       std::to_string(port), "-db", dir.Join("ws/.vorlo/vorlo.db"),
      "-socket",    daemon->path()};
  // Extra arguments come after the standard ones.
  o.argv.insert(o.argv.end(), extraArgs.begin(), extraArgs.end());
  o.cwd = dir.Join("ws");
  veyra = Process::Spawn(o);
  bool up = veyra->WaitForStdout("Press Ctrl+C to stop");
  EXPECT_TRUE(up) << veyra->Stderr();
  // The banner comes just before the listener opens.
  if (up && !WaitForListening(port)) {
    ADD_FAILURE() << "veyra printed its banner but does not accept connections";
    return false;
  }
  return up;
}

}  // namespace vorlo::testsupport
