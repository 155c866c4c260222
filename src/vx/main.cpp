/*
 * Hands the command line to RunCli and returns its result as the exit status.
 */
#include "vx/cli.hpp"

int main(int argc, char** argv) { return vorlo::vx::RunCli(argc, argv); }
