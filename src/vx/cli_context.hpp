// What the command files of the CLI share: the global options, the command
// the parse chose, and how commands print results and errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "storage/sqlite/store.hpp"

namespace CLI {
class App;
}

namespace vorlo::vx {

using storage::sqlite::Store;

class CliContext {
 public:
  std::string dbOption;  // --db

  // The database in use, absolute: --db, else discovered from the
  // current directory.
  Result<std::string> DbPath() const;

  // Makes `fn` the command to run when the parse chose `sub`. Commands run
  // after the whole command line is parsed, so options given after the
  // subcommand (--db) are in effect.
  void OnRun(CLI::App* sub, std::function<int()> fn);
  // The same for a command on the open store; failing to open it is
  // reported before the command looks at its arguments.
  void OnStore(CLI::App* sub, std::function<int(Store&)> fn);
  // The same for a command that writes: gives `sub` the option --actor and
  // makes ResolveActor's answer the store's actor.
  void OnWrite(CLI::App* sub, std::function<int(Store&)> fn);

  // The exit status of the chosen command.
  int Run() const;

 private:
  std::function<int()> run_;
};

// Each adds its subcommands to `app`; RunCli calls them in the order of
// `vx --help`.
void AddIssueCommands(CLI::App& app, CliContext& cli);     // create, update, close, reopen
void AddLinkCommands(CLI::App& app, CliContext& cli);      // dep, label, comment
void AddViewCommands(CLI::App& app, CliContext& cli);      // list, ready, show, stats
void AddTransferCommands(CLI::App& app, CliContext& cli);  // export, import
void AddHistoryCommand(CLI::App& app, CliContext& cli);    // history
void AddDaemonCommand(CLI::App& app, CliContext& cli);     // daemon

// The start of `vx history --since TEXT`: RFC 3339, a local date or date
// and time, or a span ago ("2h") from `nowMs`.
Result<int64_t> ParseSince(const std::string& text, int64_t nowMs);

// Writes `text` to stdout and flushes it.
void out(std::string_view text);
// Prints "Error: <message>" on stderr; returns the exit status 1.
int fail(const Error& err);
// `done` on stdout when `r` succeeded, else fail(r).
int report(const Result<void>& r, std::string_view done);
// `text` as a decimal integer, else "<field> must be an integer (got <text>)".
Result<int64_t> parseInt(const std::string& text, std::string_view field);
// The same for an option that may be absent.
Result<std::optional<int64_t>> parseInt(const std::optional<std::string>& text,
                                        std::string_view field);
// Who a write is recorded as: `option` (--actor), else $VORLO_ACTOR, else
// the login name of the user running vx; empty when none is known.
std::string ResolveActor(const std::string& option);

}  // namespace vorlo::vx
