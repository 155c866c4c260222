// Load driver for a running veyra and its daemon, over loopback and the
// daemon's Unix socket only. Each mode prints one line of "key=value" pairs
// for scripts/run-bench to tabulate; every loop is bounded in count or time.
//
//   api_driver relay PORT SOCKET ROUNDS       GET /api/issues vs "list" on the socket
//   api_driver stats PORT SOCKET CONNS SECS   /api/stats on CONNS keep-alive connections
//                                             vs "stats" on one daemon connection
//   api_driver history PORT SOCKET ROUNDS     GET /api/history?limit=10000 vs "history"
//   api_driver history-load PORT CLIENTS SECS /api/stats times alone, then while CLIENTS
//                                             connections read full history pages
//   api_driver stats-direct SOCKET SECS       "stats" on one daemon connection alone
//   api_driver stall PORT ROUNDS              WebSocket ping round trips while a
//                                             /api/issues reply is being served
//   api_driver peak PORT PID                  VmHWM of PID over one /api/issues
//   api_driver ws-idle PORT PID CLIENTS       VmRSS of PID with CLIENTS idle WebSockets
//   api_driver startup ROUNDS VEYRA ARGS...   exec to banner of VEYRA ARGS (killed after)
//   api_driver dashboards PORT DIR VX PAGES CHANGES MS
//                                             PAGES simulated pages; CHANGES `VX update`s
//                                             in DIR, one every MS: change → page reloaded
//   api_driver reach PORT VX PAGES CHANGES MS TARGET DIR [TARGET DIR...]
//                                             PAGES pages with one WebSocket per TARGET;
//                                             CHANGES `VX update`s in the DIRs in turn:
//                                             change → message on the project's socket
//   api_driver busy PORT PID DIR VX LISTS CLIENTS
//                                             threads of PID while LISTS /api/issues run at
//                                             once beside CLIENTS WebSockets and one change
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "api_driver: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int connectTcp(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect tcp");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int connectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect unix");
  return fd;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) die("send");
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Bytes read past one message are kept for the next.
struct Conn {
  int fd = -1;
  std::string buf;

  void fill() {
    char tmp[1 << 16];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) die("recv");
    buf.append(tmp, static_cast<size_t>(n));
  }

  // One HTTP response with a Content-Length body; returns the body size.
  size_t readHttp(int* status = nullptr, std::string* body = nullptr) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) fill();
    std::string_view head(buf.data(), end);
    if (status) *status = std::atoi(buf.c_str() + 9);
    size_t at = head.find("Content-Length: ");
    if (at == std::string_view::npos) at = head.find("content-length: ");
    if (at == std::string_view::npos) {
      std::fprintf(stderr, "api_driver: response without Content-Length\n");
      std::exit(1);
    }
    const size_t length = std::strtoull(head.data() + at + 16, nullptr, 10);
    const size_t total = end + 4 + length;
    if (buf.capacity() < total) buf.reserve(total);
    while (buf.size() < total) fill();
    if (body) body->assign(buf, end + 4, length);
    buf.erase(0, total);
    return length;
  }

  // One reply line; returns its length.
  size_t readLine() {
    size_t scanned = 0, nl;
    while ((nl = buf.find('\n', scanned)) == std::string::npos) {
      scanned = buf.size();
      fill();
    }
    buf.erase(0, nl + 1);
    return nl;
  }
};

std::string httpGet(std::string_view path, int port) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n\r\n";
}

std::string daemonRequest(std::string_view op) {
  return R"({"operation":")" + std::string(op) + R"(","args":{},"client_version":"0.0.0"})" + "\n";
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

long procStatusKiB(int pid, std::string_view key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

void raiseFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// Times of ROUNDS exchanges each way, interleaved so drift hits both alike.
int relay(int port, const std::string& socketPath, int rounds) {
  Conn http{connectTcp(port), {}};
  Conn unix{connectUnix(socketPath), {}};
  const std::string get = httpGet("/api/issues", port);
  const std::string list = daemonRequest("list");
  std::vector<double> viaVeyra, direct;
  size_t httpBytes = 0, lineBytes = 0;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms both up
    auto t0 = Clock::now();
    sendAll(http.fd, get);
    int status = 0;
    httpBytes = http.readHttp(&status);
    if (status != 200) {
      std::fprintf(stderr, "api_driver: /api/issues answered %d\n", status);
      return 1;
    }
    if (r >= 0) viaVeyra.push_back(msSince(t0));
    t0 = Clock::now();
    sendAll(unix.fd, list);
    lineBytes = unix.readLine();
    if (r >= 0) direct.push_back(msSince(t0));
  }
  std::printf(
      "veyra_median_ms=%.3f veyra_p99_ms=%.3f direct_median_ms=%.3f direct_p99_ms=%.3f "
      "reply_bytes=%zu daemon_bytes=%zu\n",
      percentile(viaVeyra, 0.5), percentile(viaVeyra, 0.99), percentile(direct, 0.5),
      percentile(direct, 0.99), httpBytes, lineBytes);
  return 0;
}

// GET /api/history?limit=10000 against the same "history" exchange on the
// socket, interleaved; every reply must hold 10,000 rows.
int history(int port, const std::string& socketPath, int rounds) {
  Conn http{connectTcp(port), {}};
  Conn unix{connectUnix(socketPath), {}};
  const std::string get = httpGet("/api/history?limit=10000", port);
  const std::string ask =
      R"({"operation":"history","args":{"limit":10000},"client_version":"0.0.0"})"
      "\n";
  std::vector<double> viaVeyra, direct;
  std::string body;
  for (int r = -1; r < rounds; ++r) {
    auto t0 = Clock::now();
    sendAll(http.fd, get);
    int status = 0;
    http.readHttp(&status, &body);
    if (r >= 0) viaVeyra.push_back(msSince(t0));
    size_t rows = 0;
    // One "issue_id" a row, wherever the row's keys put it.
    for (size_t at = 0; (at = body.find("\"issue_id\":", at)) != std::string::npos; ++at) ++rows;
    if (status != 200 || rows != 10000) {
      std::fprintf(stderr, "api_driver: /api/history answered %d with %zu rows\n", status, rows);
      return 1;
    }
    t0 = Clock::now();
    sendAll(unix.fd, ask);
    unix.readLine();
    if (r >= 0) direct.push_back(msSince(t0));
  }
  std::printf(
      "veyra_median_ms=%.3f veyra_max_ms=%.3f direct_median_ms=%.3f reply_bytes=%zu rows=10000\n",
      percentile(viaVeyra, 0.5), percentile(viaVeyra, 1.0), percentile(direct, 0.5), body.size());
  return 0;
}

// /api/stats answered one after another on one connection for `secs`;
// the times in ms.
std::vector<double> statsTimes(int port, double secs) {
  Conn http{connectTcp(port), {}};
  const std::string get = httpGet("/api/stats", port);
  std::vector<double> times;
  const auto t0 = Clock::now();
  while (msSince(t0) < secs * 1000) {
    const auto t = Clock::now();
    sendAll(http.fd, get);
    http.readHttp();
    times.push_back(msSince(t));
  }
  ::close(http.fd);
  return times;
}

// /api/stats alone, then beside CLIENTS connections each reading full pages
// of 10,000 history rows back to back, every request for a different
// moment so that none can share another's exchange.
int historyLoad(int port, int clients, double secs) {
  const auto alone = statsTimes(port, secs / 2);
  std::atomic<bool> stop{false};
  std::atomic<long> pages{0};
  std::vector<std::thread> readers;
  for (int k = 0; k < clients; ++k) {
    readers.emplace_back([&, k] {
      Conn http{connectTcp(port), {}};
      for (long since = k; !stop; since += clients) {
        sendAll(http.fd, httpGet("/api/history?limit=10000&since=" + std::to_string(since), port));
        int status = 0;
        http.readHttp(&status);
        if (status != 200) {
          std::fprintf(stderr, "api_driver: /api/history answered %d\n", status);
          std::exit(1);
        }
        ++pages;
      }
      ::close(http.fd);
    });
  }
  // Until every reader has had a page, so that all of them are in line.
  while (pages < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long before = pages;
  const auto t0 = Clock::now();
  const auto loaded = statsTimes(port, secs);
  const double pageRate = static_cast<double>(pages - before) / (msSince(t0) / 1000);
  stop = true;
  for (auto& t : readers) t.join();
  std::printf(
      "clients=%d alone_median_ms=%.1f loaded_median_ms=%.1f loaded_max_ms=%.1f "
      "loaded_count=%zu pages_per_s=%.1f\n",
      clients, percentile(alone, 0.5), percentile(loaded, 0.5), percentile(loaded, 1.0),
      loaded.size(), pageRate);
  return 0;
}

// The ceiling: back-to-back "stats" exchanges on one daemon connection.
double directStatsRate(const std::string& socketPath, double secs) {
  long count = 0;
  Conn unix{connectUnix(socketPath), {}};
  const std::string req = daemonRequest("stats");
  const auto t0 = Clock::now();
  while (msSince(t0) < secs * 1000) {
    sendAll(unix.fd, req);
    unix.readLine();
    ++count;
  }
  ::close(unix.fd);
  return double(count) / (msSince(t0) / 1000);
}

// /api/stats on `conns` keep-alive connections for `secs`; requests per second.
double veyraStatsRate(int port, int conns, double secs) {
  std::atomic<long> total{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const std::string get = httpGet("/api/stats", port);
  const auto t0 = Clock::now();
  for (int c = 0; c < conns; ++c) {
    threads.emplace_back([&] {
      Conn http{connectTcp(port), {}};
      long n = 0;
      while (!stop) {
        sendAll(http.fd, get);
        int status = 0;
        http.readHttp(&status);
        if (status != 200) {
          std::fprintf(stderr, "api_driver: /api/stats answered %d\n", status);
          std::exit(1);
        }
        ++n;
      }
      ::close(http.fd);
      total += n;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(secs));
  stop = true;
  // Requests still queued in veyra finish first; they count, and so does
  // the time they take.
  for (auto& t : threads) t.join();
  return double(total) / (msSince(t0) / 1000);
}

// Rounds of the ceiling and the veyra rate in turn, so that drift in the
// machine's load hits both alike; medians of the rounds.
int stats(int port, const std::string& socketPath, int conns, double secs) {
  std::vector<double> direct, veyra, ratio;
  for (int r = 0; r < 3; ++r) {
    direct.push_back(directStatsRate(socketPath, secs / 3));
    veyra.push_back(veyraStatsRate(port, conns, secs / 3));
    ratio.push_back(veyra.back() / direct.back());
  }
  std::printf("veyra_rps=%.1f direct_rps=%.1f ratio=%.3f conns=%d\n", percentile(veyra, 0.5),
              percentile(direct, 0.5), percentile(ratio, 0.5), conns);
  return 0;
}

// A client WebSocket: the handshake by hand, masked frames out. Started and
// finished apart, so many handshakes can be in flight at once.
int startWebSocket(int port, const std::string& target = "/ws") {
  int fd = connectTcp(port);
  sendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  "Origin: http://127.0.0.1:" +
                  std::to_string(port) + "\r\n\r\n");
  return fd;
}

void finishWebSocket(int fd) {
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n")) {
    if (::recv(fd, &c, 1, 0) != 1) die("websocket handshake");
    head.push_back(c);
  }
  if (!head.starts_with("HTTP/1.1 101")) {
    std::fprintf(stderr, "api_driver: websocket refused: %s\n", head.c_str());
    std::exit(1);
  }
}

int openWebSocket(int port, const std::string& target = "/ws") {
  int fd = startWebSocket(port, target);
  finishWebSocket(fd);
  return fd;
}

void sendPing(int fd, uint64_t stamp) {
  unsigned char frame[2 + 4 + 8];
  frame[0] = 0x89;               // FIN, ping
  frame[1] = 0x80 | 8;           // masked, 8 bytes
  std::memset(frame + 2, 0, 4);  // a zero mask leaves the payload as it is
  std::memcpy(frame + 6, &stamp, 8);
  sendAll(fd, {reinterpret_cast<char*>(frame), sizeof frame});
}

// Ping round trips (ms) while another thread fetches /api/issues, against
// the same with no request running.
int stall(int port, int rounds) {
  int ws = openWebSocket(port);
  auto pingFor = [&](const std::atomic<bool>& stop) {
    std::vector<double> rtts;
    while (!stop) {
      const auto t0 = Clock::now();
      sendPing(ws, 0);
      unsigned char hdr[2];
      size_t got = 0;
      while (got < 2) {
        ssize_t n = ::recv(ws, hdr + got, 2 - got, 0);
        if (n <= 0) die("recv pong");
        got += static_cast<size_t>(n);
      }
      size_t len = hdr[1] & 0x7F;
      std::vector<unsigned char> payload(len);
      got = 0;
      while (got < len) {
        ssize_t n = ::recv(ws, payload.data() + got, len - got, 0);
        if (n <= 0) die("recv pong");
        got += static_cast<size_t>(n);
      }
      if ((hdr[0] & 0x0F) == 0x0A) rtts.push_back(msSince(t0));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return rtts;
  };
  std::vector<double> idle, busy, request;
  for (int r = 0; r < rounds; ++r) {
    std::atomic<bool> stop{false};
    std::thread quiet([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop = true;
    });
    auto q = pingFor(stop);
    quiet.join();
    idle.push_back(*std::max_element(q.begin(), q.end()));

    std::atomic<bool> done{false};
    std::thread fetch([&] {
      Conn http{connectTcp(port), {}};
      const auto t0 = Clock::now();
      sendAll(http.fd, httpGet("/api/issues", port));
      http.readHttp();
      request.push_back(msSince(t0));
      ::close(http.fd);
      done = true;
    });
    auto b = pingFor(done);
    fetch.join();
    busy.push_back(b.empty() ? 0 : *std::max_element(b.begin(), b.end()));
  }
  std::printf(
      "idle_max_rtt_ms=%.2f busy_max_rtt_ms=%.2f busy_median_max_rtt_ms=%.2f request_ms=%.1f\n",
      *std::max_element(idle.begin(), idle.end()), *std::max_element(busy.begin(), busy.end()),
      percentile(busy, 0.5), percentile(request, 0.5));
  ::close(ws);
  return 0;
}

int peak(int port, int pid) {
  const long before = procStatusKiB(pid, "VmRSS:");
  {
    // Peak from here on only.
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5\n";
  }
  const long hwmBefore = procStatusKiB(pid, "VmHWM:");
  Conn http{connectTcp(port), {}};
  sendAll(http.fd, httpGet("/api/issues", port));
  const size_t bytes = http.readHttp();
  ::close(http.fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf(
      "rss_before_kib=%ld hwm_reset_kib=%ld hwm_kib=%ld rss_after_kib=%ld reply_bytes=%zu\n",
      before, hwmBefore, procStatusKiB(pid, "VmHWM:"), procStatusKiB(pid, "VmRSS:"), bytes);
  return 0;
}

int wsIdle(int port, int pid, int clients) {
  raiseFileLimit();
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  const long before = procStatusKiB(pid, "VmRSS:");
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(clients));
  const auto t0 = Clock::now();
  for (int i = 0; i < clients; i += 500) {
    const size_t first = fds.size();
    for (int k = i; k < std::min(clients, i + 500); ++k) fds.push_back(startWebSocket(port));
    for (size_t k = first; k < fds.size(); ++k) finishWebSocket(fds[k]);
  }
  const double connectMs = msSince(t0);
  // Let the server finish registering every session before reading its memory.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long with = procStatusKiB(pid, "VmRSS:");
  for (int fd : fds) ::close(fd);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf(
      "rss_before_kib=%ld rss_with_kib=%ld per_client_kib=%.2f clients=%d connect_ms=%.0f "
      "rss_after_close_kib=%ld nofile=%llu\n",
      before, with, double(with - before) / clients, clients, connectMs,
      procStatusKiB(pid, "VmRSS:"), static_cast<unsigned long long>(lim.rlim_cur));
  return 0;
}

// Fork, exec, read stdout until the banner line; the child is stopped by
// its PID. Beside it, the same for /bin/true to its exit: the floor.
int startup(int rounds, char** argv) {
  auto once = [&](char** args, const char* marker) {
    int out[2];
    if (::pipe(out) != 0) die("pipe");
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      ::close(out[0]);
      ::execv(args[0], args);
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    double ms = -1;
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (marker && text.find(marker) != std::string::npos) {
        ms = msSince(t0);
        break;
      }
    }
    if (!marker) ms = msSince(t0);
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    return ms;
  };
  std::vector<double> veyra, floor;
  char truePath[] = "/bin/true";
  char* trueArgs[] = {truePath, nullptr};
  for (int r = 0; r < rounds; ++r) {
    const double ms = once(argv, "starting on");
    if (ms < 0) {
      std::fprintf(stderr, "api_driver: no banner from %s\n", argv[0]);
      return 1;
    }
    veyra.push_back(ms);
    floor.push_back(once(trueArgs, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the port is free again
  }
  std::printf("banner_median_ms=%.2f banner_max_ms=%.2f true_median_ms=%.2f\n",
              percentile(veyra, 0.5), percentile(veyra, 1.0), percentile(floor, 0.5));
  return 0;
}

}  // namespace

// One server frame (unmasked), its payload in `payload` when given; false
// when the connection ended or nothing came within `timeoutMs`.
bool readFrame(Conn& c, int timeoutMs, std::string* payload = nullptr) {
  auto need = [&](size_t n) {
    while (c.buf.size() < n) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      char tmp[1 << 16];
      ssize_t got = ::recv(c.fd, tmp, sizeof tmp, 0);
      if (got <= 0) return false;
      c.buf.append(tmp, static_cast<size_t>(got));
    }
    return true;
  };
  if (!need(2)) return false;
  size_t len = static_cast<unsigned char>(c.buf[1]) & 0x7f, head = 2;
  if (len == 126) {
    if (!need(4)) return false;
    len = (static_cast<unsigned char>(c.buf[2]) << 8) | static_cast<unsigned char>(c.buf[3]);
    head = 4;
  } else if (len == 127) {
    if (!need(10)) return false;
    len = 0;
    for (int i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(c.buf[i]);
    head = 10;
  }
  if (!need(head + len)) return false;
  if (payload != nullptr) payload->assign(c.buf, head, len);
  c.buf.erase(0, head + len);
  return true;
}

// Pages as the dashboard behaves: each WebSocket message makes the page
// load the statistics and the list (on two connections, as a browser
// does); messages that come during a load make one more load after it.
// Every change's lag is the time from `vx update` returning to each page
// having finished the first load begun after that change.
int dashboards(int port, const std::string& dir, const std::string& vx, int pages, int changes,
               int intervalMs) {
  raiseFileLimit();
  struct Page {
    Conn ws, stats, list;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> loads;  // begun, done
  };
  std::vector<Page> all(static_cast<size_t>(pages));
  for (auto& p : all) {
    p.ws.fd = openWebSocket(port);
    p.stats.fd = connectTcp(port);
    p.list.fd = connectTcp(port);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto& p : all) {
    threads.emplace_back([&p, &stop, port] {
      while (!stop) {
        if (!readFrame(p.ws, 100)) continue;
        while (readFrame(p.ws, 0)) {
        }
        const auto begun = Clock::now();
        sendAll(p.stats.fd, httpGet("/api/stats", port));
        sendAll(p.list.fd, httpGet("/api/issues", port));
        p.stats.readHttp();
        p.list.readHttp();
        p.loads.emplace_back(begun, Clock::now());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the first poll's burst
  std::vector<Clock::time_point> made;
  for (int i = 0; i < changes; ++i) {
    const auto due = Clock::now() + std::chrono::milliseconds(intervalMs);
    const std::string id = "bench-" + std::to_string(i + 1);
    const std::string title = "changed " + std::to_string(i);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(vx.c_str(), vx.c_str(), "update", id.c_str(), "--title", title.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "api_driver: vx update %s failed\n", id.c_str());
      return 1;
    }
    made.push_back(Clock::now());
    std::this_thread::sleep_until(due);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<double> lags;
  size_t missed = 0;
  for (const auto& change : made) {
    for (const auto& p : all) {
      auto load = std::find_if(p.loads.begin(), p.loads.end(),
                               [&](const auto& l) { return l.first >= change; });
      if (load == p.loads.end()) {
        ++missed;
      } else {
        lags.push_back(std::chrono::duration<double, std::milli>(load->second - change).count());
      }
    }
  }
  if (lags.empty()) {
    std::fprintf(stderr, "api_driver: no page reloaded\n");
    return 1;
  }
  std::printf(
      "pages=%d changes=%d interval_ms=%d lag_median_ms=%.1f lag_p95_ms=%.1f "
      "lag_max_ms=%.1f missed=%zu\n",
      pages, changes, intervalMs, percentile(lags, 0.5), percentile(lags, 0.95),
      percentile(lags, 1.0), missed);
  return 0;
}

// Pages of several projects at once, as the "All projects" page holds
// them: each page has one WebSocket per project (`targets`, e.g.
// "/p/a/ws"; "/ws" for a veyra of one workspace). CHANGES `vx update`s,
// one every MS, go to the projects in turn (`dirs`, one per target). A
// change's lag at a page is the time from `vx update` returning to the
// message on that page's socket of the changed project that carries the
// change (its update of that issue).
int reach(int port, const std::string& vx, int pages, int changes, int intervalMs,
          const std::vector<std::string>& targets, const std::vector<std::string>& dirs) {
  raiseFileLimit();
  const size_t projects = targets.size();
  struct Socket {
    Conn ws;
    std::vector<std::pair<Clock::time_point, std::string>> updates;  // arrival, issue
  };
  std::vector<std::vector<Socket>> all(static_cast<size_t>(pages));
  for (auto& page : all) {
    page.resize(projects);
    for (size_t k = 0; k < projects; ++k) page[k].ws.fd = openWebSocket(port, targets[k]);
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> lastFrame{Clock::now().time_since_epoch().count()};
  std::vector<std::thread> threads;
  for (auto& page : all) {
    threads.emplace_back([&page, &stop, &lastFrame] {
      std::vector<pollfd> fds;
      for (auto& s : page) fds.push_back({s.ws.fd, POLLIN, 0});
      std::string text;
      constexpr std::string_view kUpdate = R"("Type":"update","IssueID":")";
      while (!stop) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (size_t k = 0; k < page.size(); ++k) {
          if ((fds[k].revents & POLLIN) == 0) continue;
          while (readFrame(page[k].ws, 0, &text)) {
            const auto now = Clock::now();
            lastFrame = now.time_since_epoch().count();
            auto at = text.find(kUpdate);
            if (at == std::string::npos) continue;
            at += kUpdate.size();
            page[k].updates.emplace_back(now, text.substr(at, text.find('"', at) - at));
          }
        }
      }
    });
  }
  // The first polls send every retained event (the imports); changes are
  // made once that burst has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  for (int waited = 0; waited < 120; ++waited) {
    auto quiet = Clock::now() - Clock::time_point(Clock::duration(lastFrame.load()));
    if (quiet > std::chrono::seconds(1)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  struct Change {
    size_t project;
    std::string id;
    Clock::time_point at;
  };
  std::vector<Change> made;
  for (int i = 0; i < changes; ++i) {
    const auto due = Clock::now() + std::chrono::milliseconds(intervalMs);
    const size_t k = static_cast<size_t>(i) % projects;
    const std::string id = "bench-" + std::to_string(i / static_cast<int>(projects) + 1);
    const std::string title = "changed " + std::to_string(i);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dirs[k].c_str()) != 0) _exit(126);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(vx.c_str(), vx.c_str(), "update", id.c_str(), "--title", title.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "api_driver: vx update %s in %s failed\n", id.c_str(), dirs[k].c_str());
      return 1;
    }
    made.push_back(Change{k, id, Clock::now()});
    std::this_thread::sleep_until(due);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  stop = true;
  for (auto& t : threads) t.join();
  std::vector<double> lags;
  size_t missed = 0;
  for (const auto& change : made) {
    for (const auto& page : all) {
      const auto& got = page[change.project].updates;
      auto first = std::find_if(got.begin(), got.end(), [&](const auto& u) {
        return u.first >= change.at && u.second == change.id;
      });
      if (first == got.end()) {
        ++missed;
      } else {
        lags.push_back(std::chrono::duration<double, std::milli>(first->first - change.at).count());
      }
    }
  }
  if (lags.empty()) {
    std::fprintf(stderr, "api_driver: no change reached a page\n");
    return 1;
  }
  std::printf(
      "projects=%zu pages=%d changes=%d lag_median_ms=%.1f lag_p95_ms=%.1f lag_max_ms=%.1f "
      "missed=%zu\n",
      projects, pages, changes, percentile(lags, 0.5), percentile(lags, 0.95),
      percentile(lags, 1.0), missed);
  return 0;
}

// The threads veyra runs under a busy load: `clients` WebSocket clients,
// `lists` /api/issues requests at once, and one broadcast (a change made
// with `vx update` in `dir`, seen by the poller). Reports the most threads
// seen while it lasts and the count once it is over.
int busy(int port, int pid, const std::string& dir, const std::string& vx, int lists, int clients) {
  raiseFileLimit();
  std::vector<int> ws;
  for (int i = 0; i < clients; ++i) ws.push_back(startWebSocket(port));
  for (int fd : ws) finishWebSocket(fd);
  std::atomic<bool> loaded{false};
  std::atomic<long> most{0};
  std::thread sampler([&] {
    while (!loaded) {
      most = std::max(most.load(), procStatusKiB(pid, "Threads:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> fetches;
  for (int i = 0; i < lists; ++i) {
    fetches.emplace_back([port] {
      Conn c;
      c.fd = connectTcp(port);
      sendAll(c.fd, httpGet("/api/issues", port));
      int status = 0;
      c.readHttp(&status);
      if (status != 200) die("busy: /api/issues");
      ::close(c.fd);
    });
  }
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) _exit(126);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(vx.c_str(), vx.c_str(), "update", "bench-1", "--title", "busy", nullptr);
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("busy: vx update");
  // Every client has the broadcast (the poller asks every 2 s).
  std::vector<pollfd> waiting;
  for (int fd : ws) waiting.push_back({fd, POLLIN, 0});
  const auto until = Clock::now() + std::chrono::seconds(10);
  size_t got = 0;
  while (got < waiting.size() && Clock::now() < until) {
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (auto& p : waiting) {
      if (p.fd >= 0 && (p.revents & POLLIN) != 0) {
        p.fd = -p.fd - 1;  // poll skips negative descriptors
        ++got;
      }
    }
  }
  for (auto& t : fetches) t.join();
  loaded = true;
  sampler.join();
  std::printf("lists=%d clients=%d received=%zu threads_most=%ld threads_after=%ld\n", lists,
              clients, got, most.load(), procStatusKiB(pid, "Threads:"));
  for (int fd : ws) ::close(fd);
  return 0;
}

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "relay" && argc == 5) return relay(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  if (mode == "stats" && argc == 6) {
    return stats(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atof(argv[5]));
  }
  if (mode == "stats-direct" && argc == 4) {
    std::printf("direct_rps=%.1f\n", directStatsRate(argv[2], std::atof(argv[3])));
    return 0;
  }
  if (mode == "history" && argc == 5) {
    return history(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  }
  if (mode == "history-load" && argc == 5) {
    raiseFileLimit();
    return historyLoad(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  }
  if (mode == "stall" && argc == 4) return stall(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "peak" && argc == 4) return peak(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "ws-idle" && argc == 5) {
    return wsIdle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (mode == "startup" && argc >= 4) return startup(std::atoi(argv[2]), argv + 3);
  if (mode == "busy" && argc == 8) {
    return busy(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5], std::atoi(argv[6]),
                std::atoi(argv[7]));
  }
  if (mode == "reach" && argc >= 9 && (argc - 7) % 2 == 0) {
    std::vector<std::string> targets, dirs;
    for (int i = 7; i + 1 < argc; i += 2) {
      targets.emplace_back(argv[i]);
      dirs.emplace_back(argv[i + 1]);
    }
    return reach(std::atoi(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                 std::atoi(argv[6]), targets, dirs);
  }
  if (mode == "dashboards" && argc == 8) {
    return dashboards(std::atoi(argv[2]), argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]),
                      std::atoi(argv[7]));
  }
  std::fprintf(stderr, "usage: see the comment at the top of bench/api_driver.cpp\n");
  return 2;
}
