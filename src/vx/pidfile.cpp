#include "vx/pidfile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace vorlo::vx {

namespace {

std::optional<PidInfo> readInfo(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  PidInfo info;
  size_t nl = text.find('\n');
  info.pid = static_cast<pid_t>(std::atol(text.substr(0, nl).c_str()));
  if (nl != std::string::npos) {
    std::string rest = text.substr(nl + 1);
    if (!rest.empty() && rest.back() == '\n') rest.pop_back();
    info.socketPath = rest;
  }
  if (info.pid <= 0) return std::nullopt;
  return info;
}

}  // namespace

Error SidecarOpenError(std::string_view what, const std::string& path, int errnum) {
  if (errnum == ELOOP) {
    return Error(ErrorKind::InvalidArgument,
                 fmt::format("refusing to open {} {}: it is a symbolic link", what, path));
  }
  return Error::FromErrno(fmt::format("cannot open {} {}", what, path), errnum);
}

Result<PidFile> PidFile::Acquire(const std::string& path) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A link planted in the workspace would have its target overwritten.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Fail(SidecarOpenError("pid file", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      auto info = readInfo(fd);
      ::close(fd);
      if (err == EWOULDBLOCK) {
        // Someone merely looking (a status query holds a shared lock for
        // an instant) must not make us give up.
        if (!info && attempt < 4) {
          ::usleep(50 * 1000);
          continue;
        }
        if (info) return Fail(fmt::format("a daemon is already running (pid {})", info->pid));
        return Fail("a daemon is already running");
      }
      return Fail(Error::FromErrno(fmt::format("cannot lock pid file {}", path), err));
    }
    // A daemon that was exiting may have removed the file we opened: the
    // lock must be on the file that is at the path now.
    struct stat held {
    }, current{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 &&
        held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
      return PidFile(path, fd);
    }
    ::close(fd);
  }
  return Fail(fmt::format("cannot lock pid file {}: it keeps changing", path));
}

PidFile::~PidFile() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

Result<void> PidFile::Write(const PidInfo& info) {
  std::string text = fmt::format("{}\n{}\n", info.pid, info.socketPath);
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return Fail(Error::FromErrno(fmt::format("cannot write pid file {}", path_), errno));
  }
  return {};
}

std::optional<PidInfo> RunningDaemon(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<PidInfo> info;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    info = readInfo(fd);
    // Locked but not yet written: the daemon is still starting.
    if (!info) info = PidInfo{};
  }
  ::close(fd);
  return info;
}

}  // namespace vorlo::vx
