/*
 * Turns the snapshot command's arguments into one HTML file of the workspace's data.
 * RunSnapshotCommand parses first, prints help or a complaint without starting an event loop, and
 * otherwise drives the coroutine run to its end on a loop of its own. There the options are
 * checked, the daemon is connected through connectToDaemon, and the data is collected and
 * rendered; WriteBeside comes last, so an earlier failure touches no output file. Exit status 2
 * marks bad options, 1 a later failure, and 0 success or help.
 */
#include "veyra/snapshot_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "utils/path.hpp"
#include "veyra/routes/api_handlers.hpp"
#include "veyra/routes/static_files.hpp"
#include "veyra/routes/web_files.hpp"
#include "veyra/snapshot/document.hpp"
#include "veyra/snapshot/redact.hpp"
#include "veyra/startup.hpp"
#include "vorlo/discovery.hpp"

namespace vorlo::veyra::snapshot {
namespace {

// The length is passed because a string_view need not end in a NUL. Flushing each time shows
// progress lines at once, even when the stream is a pipe.
void say(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Everything after the options, on `io`; the exit status.
boost::asio::awaitable<int> run(boost::asio::io_context& io, std::string program,
                                CommandOptions options) {
  // Both option values are checked before the database search and the connection, so a bad one is
  // reported with status 2 even when no daemon is running.
  auto redact = ParseRedact(options.redact);
  if (!redact) {
    say(stderr, fmt::format("Error: {}\n", redact.error().message()));
    co_return 2;
  }
  bool atGiven = false;
  auto atMs = ParseMoment(options.at, json::Time::Now().UnixMillis(), atGiven);
  if (!atMs) {
    say(stderr, fmt::format("Error: {}\n", atMs.error().message()));
    co_return 2;
  }
  std::string dbPath = options.db.empty() ? vorlo::FindDatabasePath() : options.db;
  if (dbPath.empty()) {
    say(stderr,
        "Error: no vorlo database found\n"
        "Hint: run 'vx init' to create a database in the current directory\n"
        "Or specify database path with -db flag\n");
    co_return 1;
  }
  std::string socketPath = options.socket.empty() ? getSocketPath(dbPath) : options.socket;
  // Named: GCC 12 mishandles temporaries that live across a co_await.
  auto connecting = connectToDaemon(io.get_executor(), socketPath, dbPath, program);
  auto client = co_await std::move(connecting);
  if (!client) {
    say(stderr, fmt::format("Error: {}\n", client.error().message()));
    co_return 1;
  }
  auto absolute = utils::AbsPath(dbPath);
  WorkspaceInfo workspace = WorkspaceOf(absolute ? *absolute : dbPath);

  CollectOptions collect{.workspace = workspace.name,
                         .atMs = *atMs,
                         .atGiven = atGiven,
                         .redact = *redact,
                         .progress = [](std::string_view line) {
                           say(stdout, fmt::format("{}\n", line));
                         }};
  auto collecting = Collect(**client, std::move(collect));
  auto data = co_await std::move(collecting);
  (*client)->Close();
  // The connection is closed by now on either outcome; the steps below work on the collected data
  // alone.
  if (!data) {
    say(stderr, fmt::format("Error: {}\n", data.error().message()));
    co_return 1;
  }
  // Each step runs only if the one before it succeeded and otherwise passes its error along, so
  // the single check of bytes reports whichever of the three failed first.
  auto tree = WebTree::Sub(webFiles(), "web");
  auto page = tree ? InlinePage(*tree) : Result<InlinedPage>(Fail(tree.error()));
  auto bytes = page ? RenderDocument(*page, *data) : Result<std::string>(Fail(page.error()));
  if (!bytes) {
    say(stderr, fmt::format("Error: failed to build the snapshot: {}\n", bytes.error().message()));
    co_return 1;
  }
  std::string output = options.output.empty() ? DefaultFileName(workspace.name) : options.output;
  if (auto ok = WriteBeside(output, *bytes); !ok) {
    say(stderr, fmt::format("Error: {}\n", ok.error().message()));
    co_return 1;
  }
  say(stdout, fmt::format("Wrote {} ({} bytes): {} issues, {} history rows, as of {}\n", output,
                          bytes->size(), data->issues.size(), data->history.size(),
                          json::FormatTime(data->at)));
  co_return 0;
}

}  // namespace

std::string CommandUsage(std::string_view program) {
  return fmt::format(
      "Usage of {} snapshot:\n"
      "  -at string\n"
      "    \tThe moment to show, RFC 3339 (default now)\n"
      "  -db string\n"
      "    \tPath to vorlo database (optional, will auto-detect)\n"
      "  -o string\n"
      "    \tFile to write (default \"<workspace>-snapshot.html\")\n"
      "  -redact string\n"
      "    \tFields to leave out, comma-separated: {}\n"
      "  -socket string\n"
      "    \tPath to daemon socket (optional, will auto-detect)\n",
      program, RedactableFields());
}

ParsedCommand ParseCommand(std::string_view program, std::span<const std::string> args) {
  ParsedCommand result;
  // Returns a copy of result, including the options stored so far; callers are expected to look at
  // outcome before they use them.
  auto invalid = [&](std::string complaint) {
    result.outcome = ParsedCommand::Outcome::Invalid;
    result.message = complaint + "\n" + CommandUsage(program);
    result.exitStatus = 2;
    return result;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    // Must come before the name is examined: "--" leaves an empty name, which would be rejected as
    // bad syntax instead of ending the options.
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return invalid(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      // An empty value still counts as given: "-o=" sets output to "" without taking the next
      // argument, and run then falls back to the default name. Only the first "=" splits, so
      // "--db=a=b" gives the name "db" and the value "a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    std::string* text = name == "o"        ? &result.options.output
                        : name == "at"     ? &result.options.at
                        : name == "redact" ? &result.options.redact
                        : name == "db"     ? &result.options.db
                        : name == "socket" ? &result.options.socket
                                           : nullptr;
    // Help has no entry in the table above, so it has to be tested before the null check or it
    // would be reported as undefined. exitStatus stays 0.
    if (name == "h" || name == "help") {
      result.outcome = ParsedCommand::Outcome::Help;
      result.message = CommandUsage(program);
      return result;
    }
    if (text == nullptr) return invalid(fmt::format("flag provided but not defined: -{}", name));
    if (!value) {
      if (i + 1 >= args.size()) return invalid(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken whatever it looks like: "-o -db" names a file "-db". Advancing
      // i keeps the loop from reading it again as an option. A repeated option overwrites its
      // earlier value.
      value = args[++i];
    }
    *text = std::string(*value);
  }
  return result;
}

Result<void> WriteBeside(const std::string& path, std::string_view bytes) {
  std::string dir = utils::DirName(path);
  // The same directory keeps both names on one file system, which rename requires. For directory
  // "out" and name "a.html" the pattern is "out/.a.html.XXXXXX"; mkstemp replaces the X's in
  // place, so temp then holds the real name for the later unlink and rename.
  std::string temp = fmt::format("{}/.{}.XXXXXX", dir, utils::BaseName(path));
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail(Error::FromErrno(fmt::format("failed to create a file in {}", dir), errno));
  // For failures while fd is still open: the error is built before close and unlink, since either
  // may change errno.
  auto fail = [&](std::string_view what) {
    Error err = Error::FromErrno(fmt::format("failed to {} {}", what, path), errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(err);
  };
  // A write may take fewer bytes than asked. If 4096 of 10000 go out, the next call starts at
  // offset 4096 with 5904 left. A call interrupted by a signal is repeated from the same offset.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; a snapshot is for sending, like any
  // file this user creates.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The mask can be read only by setting it, hence the two umask calls above; a mask of 022 gives
  // mode 0644. fsync comes before the rename so that the final name does not appear ahead of the
  // contents on disk.
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail("write");
  // close can report a write error that was held back. The fail helper is not used from here on,
  // because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    fd = -1;
    Error err = Error::FromErrno(fmt::format("failed to write {}", path), errno);
    ::unlink(temp.c_str());
    return Fail(err);
  }
  // Replaces an existing file at path in one step, so a reader sees either the old contents or the
  // new, not a mixture.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error err = Error::FromErrno(fmt::format("failed to write {}", path), errno);
    ::unlink(temp.c_str());
    return Fail(err);
  }
  return {};
}

int RunSnapshotCommand(std::string_view program, std::span<const std::string> args) {
  ParsedCommand parsed = ParseCommand(program, args);
  if (parsed.outcome != ParsedCommand::Outcome::Run) {
    say(stderr, parsed.message);
    return parsed.exitStatus;
  }
  boost::asio::io_context io(1);
  // Starts as a failure, so an exception escaping run, which yields no usable result, still ends
  // in status 1.
  int status = 1;
  boost::asio::co_spawn(io, run(io, std::string(program), std::move(parsed.options)),
                        [&](std::exception_ptr e, int result) {
                          if (e) {
                            say(stderr, "Error: the snapshot failed unexpectedly\n");
                          } else {
                            status = result;
                          }
                        });
  // Runs the coroutine on this thread and returns when the loop has no work left. The completion
  // handler writes status by reference, so status must outlive this call.
  io.run();
  return status;
}

}  // namespace vorlo::veyra::snapshot
