// `veyra snapshot [-o FILE] [-at TIME] [-redact FIELDS] [-db PATH]
// [-socket PATH]`: finds the workspace and passes the daemon's health gate
// as veyra does, then writes one self-contained HTML file of the dashboard
// with the workspace's data and serves nothing. The file is written beside
// its place and renamed into it, so a failure leaves no partial file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vorlo::veyra::snapshot {

struct CommandOptions {
  std::string output;  // empty: DefaultFileName in the current directory
  std::string at;      // RFC 3339; empty: now
  std::string redact;  // comma-separated
  std::string db;
  std::string socket;
};

struct ParsedCommand {
  enum class Outcome { Run, Help, Invalid };
  Outcome outcome = Outcome::Run;
  CommandOptions options;
  std::string message;  // for Help and Invalid: what goes to standard error
  int exitStatus = 0;
};

// The options after "snapshot", by veyra's own option rules (one or two
// dashes, "=value" or the next argument, stop at a non-option or "--").
ParsedCommand ParseCommand(std::string_view program, std::span<const std::string> args);

std::string CommandUsage(std::string_view program);

// Writes `bytes` to `path` through a file beside it that is renamed into
// place; on failure nothing is left behind and `path` is untouched.
Result<void> WriteBeside(const std::string& path, std::string_view bytes);

// The whole command; returns the exit status (0, 1, or 2 for bad options).
int RunSnapshotCommand(std::string_view program, std::span<const std::string> args);

}  // namespace vorlo::veyra::snapshot
