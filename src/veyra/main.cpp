// veyra: the live web dashboard of the vorlo tracker.
#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "veyra/dashboard.hpp"
#include "veyra/options.hpp"
#include "veyra/projects/project_set.hpp"
#include "veyra/snapshot_command.hpp"
#include "veyra/startup.hpp"

namespace {

// Every browser holds a connection, so the soft descriptor limit (often
// 1024) would cap the audience long before anything else does.
void raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vorlo::veyra;

  // A supervisor or a test reading our output through a pipe must see each
  // line as it is written.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  // A peer that went away must fail one write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  // Large blocks (reply lines, parsed trees, response bodies of big lists)
  // get mappings of their own, returned when freed. Left to itself the
  // allocator raises this threshold after the first big free and then keeps
  // every later big list's memory in its heap, so one 100,000-issue request
  // would leave the process holding a hundred megabytes.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);

  const std::string program = argc > 0 ? argv[0] : "veyra";
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "snapshot") {
    int status = snapshot::RunSnapshotCommand(program, std::span(args).subspan(1));
    std::fflush(stdout);
    std::_Exit(status);
  }
  ParsedOptions parsed = ParseOptions(program, args);
  if (parsed.outcome != ParsedOptions::Outcome::Run) {
    std::fputs(parsed.message.c_str(), stderr);
    return parsed.exitStatus;
  }

  boost::asio::io_context io(1);
  // One workspace, or several (-projects); either lives until the process ends.
  std::unique_ptr<Dashboard> dashboard;
  std::unique_ptr<ProjectSet> projects;
  boost::asio::awaitable<int> start = [&] {
    if (parsed.options.projects.empty()) {
      dashboard = std::make_unique<Dashboard>(io.get_executor());
      return Start(io, *dashboard, program, parsed.options);
    }
    projects = std::make_unique<ProjectSet>(io.get_executor(), parsed.options.projects);
    return StartSeveral(io, *projects, parsed.options);
  }();
  int status = 0;
  boost::asio::co_spawn(io, std::move(start), [&](std::exception_ptr e, int result) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "Error: %s\n", ex.what());
      }
      status = 1;
      io.stop();
    } else if (result != 0) {
      status = result;
      io.stop();
    }
  });
  io.run();
  // No orderly shutdown: destroying the loop under the live client and
  // sessions would only risk faults on the way out.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
