// veyra's command-line options. The rules and the usage listing are
// fixed (one or two dashes, "=value" or the next argument, integers in
// decimal or with 0x/0o/0b prefixes, stop at the first non-option or "--"),
// so the parser is our own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veyra/access_options.hpp"

namespace vorlo::veyra {

struct Options {
  int64_t port = 8080;
  std::string host = "localhost";
  std::string db;
  std::string socket;
  // Several workspaces in one dashboard (-projects, repeatable): each a
  // workspace's folder or a folder searched for them.
  std::vector<std::string> projects;
  // Whether a lost daemon is reconnected to (-reconnect).
  bool reconnect = false;
  AccessOptions access;
};

struct ParsedOptions {
  enum class Outcome { Run, Help, Invalid };
  Outcome outcome = Outcome::Run;
  Options options;
  // For Help and Invalid: what goes to standard error (the complaint, if
  // any, then the usage listing) and the exit status (0 or 2).
  std::string message;
  int exitStatus = 0;
};

// `program` is the invocation name shown in the usage header; `args` are the
// arguments after it. Arguments after the options are ignored.
ParsedOptions ParseOptions(std::string_view program, std::span<const std::string> args);

std::string Usage(std::string_view program);

}  // namespace vorlo::veyra
