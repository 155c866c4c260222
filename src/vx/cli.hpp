// The `vx` command line: parses the arguments and runs one command.
#pragma once

namespace vorlo::vx {

// Returns the process exit status.
int RunCli(int argc, char** argv);

}  // namespace vorlo::vx
