/*
 * Runs the daemon's life from a short-lived process: start it, ask after its health, stop it.
 * Starting forks and execs the same program with its output appended to the log file, then
 * alternates between looking for a dead child and probing the socket until a verdict or the
 * deadline. Stopping finds the pid through RunningDaemon, signals it and polls until the lock is
 * free. The processes share no memory, so what passes between them is the pid file, the socket,
 * the log and the child's exit.
 */
#include "vx/daemon_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "rpc/wire.hpp"
#include "vx/daemon.hpp"
#include "vx/pidfile.hpp"

namespace vorlo::vx {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counted from just after the fork. A probe begun shortly before the deadline still runs to its
// own limit.
constexpr auto kStartTimeout = 10s;
// Covers both waits in StopDaemon together: for a pid to appear and for the process to go.
constexpr auto kStopTimeout = 10s;

// Returns an empty string when the file cannot be opened, so the caller can leave the log out of
// its message.
std::string readFrom(const std::string& path, off_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  ::lseek(fd, offset, SEEK_SET);
  // The size is tested before the append, so the text can pass 65536 by almost one buffer, but no
  // further.
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// readlink adds no terminator and returns the length, so the buffer is cut to that length.
std::string selfExe() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

// The timeout bounds the wait for the reply and starts once the connection stands.
Result<rpc::HealthResponse> ProbeHealth(const std::string& socketPath,
                                        std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  // A path that exactly fills sun_path is refused too, because the terminator needs a byte: with
  // 108 bytes, 107 characters fit.
  if (socketPath.size() >= sizeof addr.sun_path) return Fail("socket path too long");
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error::FromErrno("socket", errno));
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    ::close(fd);
    return Fail(Error::FromErrno("connect", err));
  }
  std::string request = "{\"operation\":\"health\",\"args\":null}\n";
  auto deadline = Clock::now() + timeout;
  std::string reply;
  // MSG_NOSIGNAL turns a peer that has hung up into a failed send instead of a SIGPIPE that would
  // kill the CLI. A failed or short send skips the loop and ends as "no health reply".
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
  // A stream may deliver the line in pieces, so reading goes on until a newline, end of stream, an
  // error or the deadline.
  while (sent && reply.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t nl = reply.find('\n');
  if (nl == std::string::npos) return Fail("no health reply");
  auto resp = rpc::ParseResponse(std::string_view(reply).substr(0, nl));
  if (!resp) return Fail(resp.error());
  // Success without data is refused as well, since the data is dereferenced below.
  if (!resp->success || !resp->data) return Fail(fmt::format("health failed: {}", resp->error));
  rpc::HealthResponse h;
  if (auto r = rpc::Decode(*resp->data, h); !r) return Fail(r.error());
  return h;
}

Result<std::string> StartDaemonInBackground(const std::string& dbPath, const std::string& socket) {
  if (auto running = RunningDaemon(PidFilePath(dbPath))) {
    return Fail(fmt::format("a daemon is already running for {} (pid {}, socket {})", dbPath,
                            running->pid, running->socketPath));
  }
  std::string socketPath = ResolveSocketPath(dbPath, socket);
  std::string logPath = LogFilePath(dbPath);
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (logFd < 0) return Fail(SidecarOpenError("log file", logPath, errno));
  struct stat sb {};
  // The log is appended to across runs. If it holds 5000 bytes now, a failure message quotes from
  // byte 5000 on and leaves out earlier runs.
  off_t logStart = ::fstat(logFd, &sb) == 0 ? sb.st_size : 0;
  std::string exe = selfExe();
  if (exe.empty()) {
    ::close(logFd);
    return Fail("cannot find the vx executable (/proc/self/exe)");
  }
  // The socket is passed on only if the caller gave one; otherwise the child derives it from the
  // same database path as ResolveSocketPath above.
  std::vector<std::string> args = {"vx", "daemon", "--foreground", "--db", dbPath};
  if (!socket.empty()) {
    args.push_back("--socket");
    args.push_back(socket);
  }
  // These pointers reach into the strings of args, which must not change or go away before execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Flushed before the fork so that the child gets no copy of pending output in its buffers.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(logFd);
    return Fail(Error::FromErrno("cannot fork", err));
  }
  if (child == 0) {
    ::setsid();
    // Reads from standard input see end of file, not the caller's terminal.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::execv(exe.c_str(), argv.data());
    // Reached only if execv failed. Standard error is the log by now, so the parent finds this
    // text through readFrom.
    std::fprintf(stderr, "cannot run %s: %s\n", exe.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(logFd);

  auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status = 0;
    // Looking for a dead child first reports a failed start at once, with its log, instead of
    // waiting out the deadline.
    if (::waitpid(child, &status, WNOHANG) == child) {
      std::string log = readFrom(logPath, logStart);
      return Fail(fmt::format("daemon failed to start{}{}", log.empty() ? "" : ":\n", log));
    }
    // A failed probe is normal while the socket is not up yet, so it only leads to another round.
    if (auto health = ProbeHealth(socketPath, 1s)) {
      if (health->status == "healthy") return socketPath;
      if (health->status == "unhealthy") {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        return Fail(fmt::format("the daemon is not healthy: {}", health->error));
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(child, SIGTERM);
  return Fail(fmt::format("daemon did not become healthy within {} s; see {}",
                          std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count(),
                          logPath));
}

Result<int> StopDaemon(const std::string& dbPath) {
  std::string pidPath = PidFilePath(dbPath);
  auto running = RunningDaemon(pidPath);
  if (!running) return Fail(fmt::format("no daemon is running for {}", dbPath));
  auto deadline = Clock::now() + kStopTimeout;
  // A daemon that holds the lock but has not written its pid is starting.
  while (running && running->pid == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    running = RunningDaemon(pidPath);
  }
  // Looked at again because the daemon may have given up while it was starting.
  if (!running) return Fail(fmt::format("no daemon is running for {}", dbPath));
  pid_t pid = running->pid;
  if (::kill(pid, SIGTERM) != 0) {
    return Fail(Error::FromErrno(fmt::format("cannot signal daemon (pid {})", pid), errno));
  }
  // The lock is released when the process is gone (or has finished cleaning up).
  while (Clock::now() < deadline) {
    if (!RunningDaemon(pidPath)) return static_cast<int>(pid);
    std::this_thread::sleep_for(20ms);
  }
  return Fail(fmt::format("daemon (pid {}) did not stop within {} s", pid,
                          std::chrono::duration_cast<std::chrono::seconds>(kStopTimeout).count()));
}

}  // namespace vorlo::vx
