#include "vx/daemon.hpp"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "json/time.hpp"
#include "storage/sqlite/store.hpp"
#include "utils/path.hpp"
#include "vorlo/socket_path.hpp"
#include "vx/operations.hpp"
#include "vx/pidfile.hpp"

namespace vorlo::vx {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using namespace std::chrono_literals;

namespace {

constexpr auto kPruneEvery = 1h;
constexpr auto kShutdownGrace = 5s;
// A refused client gets this long to read its refusal and hang up: closing
// at once could fail its request's write before it reads the answer.
constexpr auto kRefusalLinger = 1s;
constexpr size_t kMaxLingering = 64;
using SteadyClock = std::chrono::steady_clock;

std::string sidecarPath(const std::string& dbPath, std::string_view suffix) {
  // One workspace may hold several databases; each gets its own files,
  // the canonical one the short names.
  std::string base = utils::BaseName(dbPath);
  std::string name = base == "vorlo.db" ? fmt::format("daemon.{}", suffix)
                                        : fmt::format("{}.daemon.{}", base, suffix);
  return utils::JoinPath({utils::DirName(dbPath), name});
}

// Whether something accepts connections at `path` right now.
bool socketAnswers(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

Result<void> prepareSocketPath(const std::string& path) {
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Fail(fmt::format("socket path is too long for a Unix socket ({} bytes, at most {}): {}",
                            path.size(), sizeof(sockaddr_un{}.sun_path) - 1, path));
  }
  std::string dir = utils::DirName(path);
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno(fmt::format("cannot create socket directory {}", dir), errno));
    }
  } else if (!S_ISDIR(sb.st_mode)) {
    return Fail(fmt::format("socket directory {} is not a directory", dir));
  }
  if (::lstat(path.c_str(), &sb) == 0) {
    if (!S_ISSOCK(sb.st_mode)) {
      return Fail(fmt::format("{} exists and is not a socket; refusing to replace it", path));
    }
    if (socketAnswers(path)) {
      return Fail(fmt::format("another daemon is already listening on {}", path));
    }
    // Left behind by a daemon that died without cleaning up.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Fail(Error::FromErrno(fmt::format("cannot remove stale socket {}", path), errno));
    }
  }
  return {};
}

class Daemon {
 public:
  Daemon(storage::sqlite::Store& store, const DaemonOptions& opts)
      : store_(store),
        ops_(store, opts.dbPath),
        max_(opts.maxConnections),
        idleTimeout_(opts.idleTimeout),
        writeTimeout_(opts.writeTimeout),
        acceptor_(ctx_),
        signals_(ctx_, SIGTERM, SIGINT),
        pruneTimer_(ctx_),
        idleTimer_(ctx_),
        shutdownTimer_(ctx_) {}

  Result<void> Listen(const std::string& path) {
    boost::system::error_code ec;
    acceptor_.open(stream_protocol(), ec);
    if (!ec) {
      // Created 0600 from the start: no moment where others could connect.
      mode_t old = ::umask(0177);
      acceptor_.bind(stream_protocol::endpoint(path), ec);
      ::umask(old);
    }
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Fail(fmt::format("cannot listen on {}: {}", path, ec.message()), ec);
    ::chmod(path.c_str(), 0600);
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0) socketIno_ = sb.st_ino;
    path_ = path;
    return {};
  }

  void Run() {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (!ec) stop();
    });
    asio::co_spawn(ctx_, acceptLoop(), asio::detached);
    asio::co_spawn(ctx_, pruneLoop(), asio::detached);
    asio::co_spawn(ctx_, idleLoop(), asio::detached);
    ctx_.run();
  }

  // Removes the socket file if it is still the one we created.
  void RemoveSocket() {
    struct stat sb {};
    if (!path_.empty() && ::stat(path_.c_str(), &sb) == 0 && sb.st_ino == socketIno_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  struct Session {
    stream_protocol::socket socket;
    bool busy = false;     // between a complete request line and its reply being written
    bool closing = false;  // closed here, its coroutine not yet ended
    // A request line read or reply bytes taken by the client.
    SteadyClock::time_point lastProgress = SteadyClock::now();
  };

  void close(Session& s) {
    boost::system::error_code ignored;
    s.closing = true;
    s.socket.close(ignored);
  }

  // A reply that makes no progress counts as idle from its last progress,
  // for the write time-out (or the idle one, if that is shorter).
  bool overdue(const Session& s, SteadyClock::time_point now) const {
    return now - s.lastProgress >= (s.busy ? std::min(writeTimeout_, idleTimeout_) : idleTimeout_);
  }

  int openSessions() const {
    return static_cast<int>(std::ranges::count(sessions_, false, &Session::closing));
  }

  // With every place taken, the reply stalled longest (at least
  // kStalledEvictable) is closed to make room; an idle connection that has
  // answered everything keeps its place until its time-out.
  bool evictStalled() {
    auto now = SteadyClock::now();
    Session* victim = nullptr;
    for (auto& s : sessions_) {
      if (!s.busy || s.closing || now - s.lastProgress < kStalledEvictable) continue;
      if (victim == nullptr || s.lastProgress < victim->lastProgress) victim = &s;
    }
    if (victim == nullptr) return false;
    close(*victim);
    return true;
  }

  void stop() {
    if (stopping_) return;
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    pruneTimer_.cancel();
    idleTimer_.cancel();
    // Idle connections go now; busy ones finish their exchange first.
    for (auto& s : sessions_) {
      if (!s.busy) s.socket.close(ignored);
    }
    for (auto* socket : lingering_) socket->cancel(ignored);
    if (sessions_.empty()) return;
    // A client that never reads its reply must not keep us alive.
    shutdownTimer_.expires_after(kShutdownGrace);
    shutdownTimer_.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;
      boost::system::error_code ignored;
      for (auto& s : sessions_) s.socket.close(ignored);
    });
  }

  asio::awaitable<void> acceptLoop() {
    asio::steady_timer backoff(ctx_);
    auto delay = std::chrono::milliseconds(0);
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (stopping_) co_return;
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        // Typically out of descriptors: the pending connection stays ready,
        // so retrying at once would spin. Wait for connections to end.
        delay =
            std::clamp(delay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
        std::fprintf(stderr, "accept failed: %s; retrying in %lldms\n", ec.message().c_str(),
                     static_cast<long long>(delay.count()));
        std::fflush(stderr);
        backoff.expires_after(delay);
        co_await backoff.async_wait(asio::as_tuple(asio::use_awaitable));
        if (stopping_) co_return;
        continue;
      }
      delay = std::chrono::milliseconds(0);
      if (openSessions() >= max_ && !evictStalled()) {
        asio::co_spawn(ctx_, refuse(std::move(socket)), asio::detached);
        continue;
      }
      sessions_.push_back(Session{std::move(socket)});
      asio::co_spawn(ctx_, serve(std::prev(sessions_.end())), asio::detached);
    }
  }

  // Turns a client away beyond the connection limit. The refusal answers
  // the client's first request, so that it reads as that request's reply
  // (a client drops bytes that arrive before it asked); a client that sends
  // nothing gets it when the linger ends. Past the linger's own limit it is
  // said at once.
  asio::awaitable<void> refuse(stream_protocol::socket socket) {
    std::string reply =
        Operations::ErrorReply(fmt::format("too many connections (at most {})", max_));
    boost::system::error_code ignored;
    if (lingering_.size() >= kMaxLingering || stopping_) {
      co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
      socket.close(ignored);
      co_return;
    }
    lingering_.insert(&socket);
    asio::steady_timer linger(ctx_, kRefusalLinger);
    // The timer may have fired, its handler queued behind the read that
    // ends this coroutine: cancelling then is too late, and the handler
    // must not reach the socket of a finished frame.
    auto target = std::make_shared<stream_protocol::socket*>(&socket);
    linger.async_wait([target](const boost::system::error_code& ec) {
      boost::system::error_code ignored;
      if (!ec && *target) (*target)->cancel(ignored);
    });
    bool answered = false;
    char sink[4096];
    for (;;) {
      auto [ec, n] =
          co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
      if (!answered && (ec || std::memchr(sink, '\n', n) != nullptr)) {
        answered = true;
        co_await asio::async_write(socket, asio::buffer(reply),
                                   asio::as_tuple(asio::use_awaitable));
        socket.shutdown(asio::socket_base::shutdown_send, ignored);
      }
      if (ec) break;
    }
    *target = nullptr;
    linger.cancel();
    lingering_.erase(&socket);
    socket.close(ignored);
  }

  // Closes connections that have had no exchange for the idle time-out and
  // those whose reply has made no progress for the write time-out.
  asio::awaitable<void> idleLoop() {
    auto period = std::max<std::chrono::milliseconds>(std::min(idleTimeout_, writeTimeout_) / 4,
                                                      std::chrono::milliseconds(50));
    for (;;) {
      idleTimer_.expires_after(period);
      auto [ec] = co_await idleTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || stopping_) co_return;
      auto now = SteadyClock::now();
      int stalled = 0;
      for (auto& s : sessions_) {
        if (s.closing || !overdue(s, now)) continue;
        stalled += s.busy ? 1 : 0;
        close(s);
      }
      if (stalled > 0) {
        std::fprintf(stderr, "closed %d connection(s) whose reply made no progress for %lldms\n",
                     stalled,
                     static_cast<long long>(std::min(writeTimeout_, idleTimeout_).count()));
        std::fflush(stderr);
      }
    }
  }

  asio::awaitable<void> serve(std::list<Session>::iterator it) {
    Session& s = *it;
    std::string buf;
    Operations::Reply reply;
    for (;;) {
      auto [ec, n] =
          co_await asio::async_read_until(s.socket, asio::dynamic_buffer(buf, kMaxRequestLine + 1),
                                          '\n', asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::not_found) {
        reply.text = Operations::ErrorReply(fmt::format(
            "request line too long (more than {} bytes); closing connection", kMaxRequestLine));
        s.busy = true;
        co_await writeAll(s, {asio::buffer(reply.text), asio::const_buffer()});
        break;
      }
      if (ec) break;
      s.busy = true;
      s.lastProgress = SteadyClock::now();
      std::string_view line(buf.data(), n - 1);
      ConnectionCounts counts{static_cast<int32_t>(sessions_.size()), max_};
      ops_.Handle(line, counts, reply);
      buf.erase(0, n);
      auto wec = co_await writeReply(s, reply);
      s.busy = false;
      s.lastProgress = SteadyClock::now();
      if (wec || stopping_) break;
    }
    boost::system::error_code ignored;
    s.socket.shutdown(asio::socket_base::shutdown_both, ignored);
    s.socket.close(ignored);
    sessions_.erase(it);
    if (stopping_ && sessions_.empty()) shutdownTimer_.cancel();
  }

  // Writes both buffers, noting each time the client takes some of them, so
  // that the sweep can tell a slow reader from one that stopped.
  static asio::awaitable<boost::system::error_code> writeAll(
      Session& s, std::array<asio::const_buffer, 2> bufs) {
    for (;;) {
      size_t n = 0;
      boost::system::error_code ec;
      if (bufs[0].size() > 0) {
        std::tie(ec, n) =
            co_await s.socket.async_write_some(bufs, asio::as_tuple(asio::use_awaitable));
      } else if (bufs[1].size() > 0) {
        std::tie(ec, n) =
            co_await s.socket.async_write_some(bufs[1], asio::as_tuple(asio::use_awaitable));
      } else {
        co_return ec;
      }
      for (auto& b : bufs) {
        const size_t k = std::min(n, b.size());
        b += k;
        n -= k;
      }
      if (ec) co_return ec;
      s.lastProgress = SteadyClock::now();
    }
  }

  // Writes one reply. A listing's text is taken piece by piece while the
  // earlier pieces go out, so the client has the first of a long list
  // before the last is written; other connections are served meanwhile.
  static asio::awaitable<boost::system::error_code> writeReply(Session& s,
                                                               Operations::Reply& reply) {
    std::string_view head = reply.text;
    if (!reply.listing) co_return co_await writeAll(s, {asio::buffer(head), asio::const_buffer()});
    for (;;) {
      std::string_view piece = reply.listing->Next();
      const bool last = piece.empty();
      if (last) piece = Operations::kListingEnd;
      auto ec = co_await writeAll(s, {asio::buffer(head), asio::buffer(piece)});
      if (ec || last) {
        reply.listing.reset();
        co_return ec;
      }
      head = {};
    }
  }

  asio::awaitable<void> pruneLoop() {
    for (;;) {
      if (auto r = store_.PruneEvents(json::Time::Now().UnixMillis()); !r) {
        std::fprintf(stderr, "pruning events failed: %s\n", r.error().message().c_str());
        std::fflush(stderr);
      }
      pruneTimer_.expires_after(kPruneEvery);
      auto [ec] = co_await pruneTimer_.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ec || stopping_) co_return;
    }
  }

  storage::sqlite::Store& store_;
  Operations ops_;
  int max_;
  std::chrono::milliseconds idleTimeout_;
  std::chrono::milliseconds writeTimeout_;
  std::set<stream_protocol::socket*> lingering_;  // refused, reading until the client hangs up
  asio::io_context ctx_{1};
  stream_protocol::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer pruneTimer_;
  asio::steady_timer idleTimer_;
  asio::steady_timer shutdownTimer_;
  std::list<Session> sessions_;
  bool stopping_ = false;
  std::string path_;
  ino_t socketIno_ = 0;
};

}  // namespace

std::string PidFilePath(const std::string& dbPath) { return sidecarPath(dbPath, "pid"); }
std::string LogFilePath(const std::string& dbPath) { return sidecarPath(dbPath, "log"); }

std::string ResolveSocketPath(const std::string& dbPath, const std::string& socket) {
  return socket.empty() ? vorlo::GetSocketPath(dbPath) : socket;
}

Result<void> RunDaemon(const DaemonOptions& opts) {
  // Listings of large databases allocate tens of megabytes per request;
  // keeping freed memory in the heap spares the page faults of mapping it
  // afresh every time.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  auto store = storage::sqlite::Store::Open(opts.dbPath);
  if (!store) return Fail(store.error());
  auto pid = PidFile::Acquire(PidFilePath(opts.dbPath));
  if (!pid) return Fail(pid.error().wrap(fmt::format("cannot start daemon for {}", opts.dbPath)));
  std::string socketPath = ResolveSocketPath(opts.dbPath, opts.socketPath);
  if (auto r = prepareSocketPath(socketPath); !r) return r;

  // From here on SIGTERM and SIGINT are caught (and queued until the loop runs).
  Daemon daemon(**store, opts);
  if (auto r = daemon.Listen(socketPath); !r) return r;
  if (auto r = pid->Write(PidInfo{::getpid(), socketPath}); !r) {
    daemon.RemoveSocket();
    return r;
  }
  std::printf("vx daemon listening on %s (database %s, pid %d)\n", socketPath.c_str(),
              opts.dbPath.c_str(), static_cast<int>(::getpid()));
  std::fflush(stdout);
  daemon.Run();
  daemon.RemoveSocket();
  std::printf("vx daemon stopped\n");
  std::fflush(stdout);
  return {};
}

}  // namespace vorlo::vx
