// The daemon's pid file: "<pid>\n<socket path>\n", held under an exclusive
// flock for as long as the daemon lives, so "is a daemon running for this
// database" is answered by the lock, not by a possibly stale pid.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::vx {

struct PidInfo {
  pid_t pid = 0;
  std::string socketPath;
};

class PidFile {
 public:
  // Takes the lock; fails with the holder's pid when another process has it.
  static Result<PidFile> Acquire(const std::string& path);
  PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  PidFile& operator=(PidFile&&) = delete;
  // Removes the file and releases the lock.
  ~PidFile();

  Result<void> Write(const PidInfo& info);

 private:
  PidFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The error for a file kept beside the database (`what` names it) that
// could not be opened; a symbolic link planted at its path, which is never
// followed, is named as such.
Error SidecarOpenError(std::string_view what, const std::string& path, int errnum);

// The running daemon recorded in `path`, or nullopt when no live process
// holds its lock.
std::optional<PidInfo> RunningDaemon(const std::string& path);

}  // namespace vorlo::vx
