#include "vx/cli.hpp"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "configfile/configfile.hpp"
#include "storage/sqlite/validators.hpp"
#include "utils/path.hpp"
#include "vx/cli_context.hpp"
#include "vx/version.hpp"

namespace vorlo::vx {

namespace {

// The project directory's name as an ID prefix: letters, digits, '_' and
// '-' only.
std::string prefixFromDirectory(const std::string& dir) {
  std::string out;
  for (char c : utils::BaseName(dir)) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    out.push_back(ok ? c : '-');
  }
  while (!out.empty() && out.front() == '-') out.erase(out.begin());
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "vx" : out;
}

bool exists(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0;
}

// An empty `prefixOption` takes the directory's name.
int runInit(const std::string& prefixOption) {
  auto cwd = utils::CurrentDir();
  if (!cwd) return fail(cwd.error());
  std::string prefix = prefixOption.empty() ? prefixFromDirectory(*cwd) : prefixOption;
  if (auto r = storage::sqlite::ValidatePrefix(prefix); !r) return fail(r.error());
  std::string dir = utils::JoinPath({*cwd, ".vorlo"});
  std::string db = utils::JoinPath({dir, "vorlo.db"});
  if (exists(db) || exists(configfile::ConfigPath(dir))) {
    return fail(Error(fmt::format("a workspace already exists in {}; not overwriting it", dir)));
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(Error::FromErrno(fmt::format("cannot create {}", dir), errno));
  }
  auto store = Store::Create(db, prefix);
  if (!store) return fail(store.error());
  configfile::Config cfg{"vorlo.db", std::string(kVersion), ""};
  if (auto r = configfile::Save(cfg, dir); !r) return fail(r.error());
  out(fmt::format("Initialized vorlo workspace in {} (issue prefix {})\n", dir, prefix));
  return 0;
}

// `vx --version` and `vx version`; the daemon's health reply carries the
// same kVersion.
std::string versionLine() { return fmt::format("vx {}", kVersion); }

void addInit(CLI::App& app, CliContext& cli) {
  auto prefix = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("init", "Create a workspace (.vorlo) in the current directory");
  sub->add_option("--prefix", *prefix, "Issue ID prefix (default: the directory's name)");
  cli.OnRun(sub, [prefix] { return runInit(*prefix); });
}

void addVersion(CLI::App& app, CliContext& cli) {
  auto* sub = app.add_subcommand("version", "Print the version");
  cli.OnRun(sub, [] {
    out(versionLine() + "\n");
    return 0;
  });
}

// The command line's own complaints read like every other error and exit
// 1 (the parser's codes say which rule broke, which scripts need not know),
// with where to find the command's usage.
int usageError(const CLI::App& app, const CLI::ParseError& e) {
  std::string command = "vx";
  for (const CLI::App* sub = &app;;) {
    auto chosen = sub->get_subcommands();
    if (chosen.empty()) break;
    sub = chosen.front();
    command += " " + sub->get_name();
  }
  fail(Error(e.what()));
  std::fprintf(stderr, "Run '%s --help' for more information.\n", command.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App app{"vx: a small issue tracker (SQLite store, command line, daemon)"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", versionLine());
  CliContext cli;
  app.add_option("--db", cli.dbOption, "Path to the database (default: discovered from .vorlo)");

  addInit(app, cli);
  AddIssueCommands(app, cli);
  AddLinkCommands(app, cli);
  AddViewCommands(app, cli);
  AddTransferCommands(app, cli);
  AddHistoryCommand(app, cli);
  AddDaemonCommand(app, cli);
  addVersion(app, cli);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version come this way too, with status 0.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    return usageError(app, e);
  }
  return cli.Run();
}

}  // namespace vorlo::vx
