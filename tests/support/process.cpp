/*
 * Gives tests scratch directories, file helpers, free ports and child processes with captured
 * output. Spawn forks the child and starts two reader threads that append its stdout and stderr to
 * shared streams. The waiting calls sleep on those streams, while Wait polls for the exit, stores
 * the status and then lets the readers finish. Run strings these steps together for a program that
 * is expected to end by itself.
 */
#include "support/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace vorlo::testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/veyra-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  path_ = fs::canonical(buf.data()).string();
}

TempDir::~TempDir() {
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, std::string_view content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it took. The result is -1 if
  // either call fails.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

namespace {

// Inherited entries that are unset or overridden are skipped first, so with A=1 inherited and A
// set to 2 the child sees just A=2. A name in both lists ends up set.
std::vector<std::string> buildEnv(const ProcessOptions& o) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const auto& u : o.unsetEnv) drop = drop || key == u;
    for (const auto& [k, v] : o.env) drop = drop || key == k;
    if (!drop) env.emplace_back(kv);
  }
  for (const auto& [k, v] : o.env) env.push_back(k + "=" + v);
  return env;
}

// The pointers refer into v, which must stay alive and unchanged while they are used. The closing
// null is what execve expects.
std::vector<char*> cStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::unique_ptr<Process> Process::Spawn(const ProcessOptions& options) {
  std::unique_ptr<Process> p(new Process());
  int outPipe[2], errPipe[2], execPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
      ::pipe2(execPipe, O_CLOEXEC) != 0) {
    p->err_->data = std::string("pipe: ") + std::strerror(errno);
    return p;
  }
  // Prepared before the fork: other threads may hold the allocator's lock at that moment, so the
  // child should not allocate.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = buildEnv(options);
  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenv = cStrings(env);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // A fresh process group, so a stray grandchild never inherits our signals.
    ::setpgid(0, 0);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(execPipe[1], &e, sizeof e);
      ::_exit(127);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    int e = errno;
    (void)!::write(execPipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  ::close(execPipe[1]);
  int childErr = 0;
  // Tells whether the exec worked. Success closes the child's write end through O_CLOEXEC and read
  // returns 0; failure delivers the child's errno. The parent's own write end has to be closed
  // first, or read would never see the end.
  ssize_t n = ::read(execPipe[0], &childErr, sizeof childErr);
  ::close(execPipe[0]);
  if (pid < 0 || n > 0) {
    // The child has already exited here; this reaps it so that no zombie remains.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    p->err_->data =
        "cannot start " + options.argv.at(0) + ": " + std::strerror(pid < 0 ? errno : childErr);
    // With no reader threads to do it, the streams are marked closed here, so a wait for output
    // returns at once.
    p->err_->closed = p->out_->closed = true;
    return p;
  }
  p->pid_ = pid;
  p->outThread_ = std::thread(pump, outPipe[0], p->out_);
  p->errThread_ = std::thread(pump, errPipe[0], p->err_);
  return p;
}

void Process::pump(int fd, std::shared_ptr<Stream> s) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Locked only after read returns, so callers can look at the output while the pipe is quiet.
    std::lock_guard lock(s->mu);
    if (n <= 0) {
      s->closed = true;
      s->cv.notify_all();
      break;
    }
    s->data.append(buf, static_cast<size_t>(n));
    s->cv.notify_all();
  }
  ::close(fd);
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    Wait(10s);
  }
  // Still needed when Wait gave no exit status: destroying a joinable std::thread ends the
  // program.
  if (outThread_.joinable() || errThread_.joinable()) finishReaders();
}

void Process::finishReaders() {
  // One deadline covers both streams, so the total wait is about 2 seconds, not 2 for each.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  for (auto* pair : {&out_, &err_}) {
    std::unique_lock lock((*pair)->mu);
    (*pair)->cv.wait_until(lock, deadline, [&] { return (*pair)->closed; });
  }
  for (auto* t : {&outThread_, &errThread_}) {
    if (!t->joinable()) continue;
    auto& stream = t == &outThread_ ? out_ : err_;
    bool closed;
    {
      std::lock_guard lock(stream->mu);
      closed = stream->closed;
    }
    if (closed) {
      t->join();
    } else {
      // A detached reader stays valid because it holds its own reference to the stream.
      t->detach();
    }
  }
}

std::string Process::Stdout() const {
  std::lock_guard lock(out_->mu);
  return out_->data;
}

std::string Process::Stderr() const {
  std::lock_guard lock(err_->mu);
  return err_->data;
}

bool Process::waitFor(const Stream& s, std::string_view text,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(s.mu);
  // A closed stream also ends the wait, since no more text can come; the second search tells a
  // match from a mere end.
  return s.cv.wait_for(lock, timeout, [&] {
    return s.data.find(text) != std::string::npos || s.closed;
  }) && s.data.find(text) != std::string::npos;
}

bool Process::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitFor(*out_, text, timeout);
}

bool Process::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitFor(*err_, text, timeout);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // waitpid reports an ended child only once, so the status is kept for later calls.
  if (status_) return status_;
  if (pid_ <= 0) return status_ = -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      finishReaders();
      return status_;
    }
    if (r < 0 && errno != EINTR) return status_ = -1;
    // Tested after waitpid, so a time-out of zero still checks once; Running relies on this.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

bool Process::Running() { return pid_ > 0 && !Wait(0ms).has_value(); }

void Process::Signal(int sig) {
  // Once the child has been reaped, its PID may belong to another process, so nothing is sent.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

int Process::Stop(std::chrono::milliseconds grace) {
  Signal(SIGTERM);
  if (auto st = Wait(grace)) return *st;
  Signal(SIGKILL);
  return Wait(10s).value_or(-1);
}

RunResult Run(const ProcessOptions& options, std::chrono::milliseconds timeout) {
  auto p = Process::Spawn(options);
  RunResult r;
  auto st = p->Wait(timeout);
  // Stopping the program does not change the result: st stays empty and the status becomes -1, but
  // the output so far is still returned.
  if (!st) p->Stop(1s);
  r.status = st.value_or(-1);
  r.out = p->Stdout();
  r.err = p->Stderr();
  return r;
}

}  // namespace vorlo::testsupport
