#include "vx/cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include "configfile/configfile.hpp"
#include "json/writer.hpp"
#include "storage/sqlite/store.hpp"
#include "storage/sqlite/validators.hpp"
#include "types/codec.hpp"
#include "utils/path.hpp"
#include "vorlo/discovery.hpp"
#include "vx/daemon_control.hpp"
#include "vx/format.hpp"
#include "vx/pidfile.hpp"
#include "vx/server.hpp"
#include "vx/version.hpp"

namespace vorlo::vx {

namespace {

using storage::sqlite::Store;

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int fail(const Error& err) {
  std::string msg = err.message();
  std::fprintf(stderr, "Error: %s\n", msg.c_str());
  std::fflush(stderr);
  return 1;
}

int report(const Result<void>& r, std::string_view done) {
  if (!r) return fail(r.error());
  out(std::string(done) + "\n");
  return 0;
}

Result<int64_t> parseInt(const std::string& text, std::string_view field) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    return Fail(fmt::format("{} must be an integer (got {})", field, text));
  }
  return v;
}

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

Result<void> checkPrefix(const std::string& p) {
  bool ok = !p.empty() && p.size() <= 32 && std::isalnum(static_cast<unsigned char>(p[0]));
  for (char c : p) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
  if (!ok) {
    return Fail(fmt::format(
        "invalid prefix: {} (1-32 letters, digits, '_' or '-', starting with a letter or digit)",
        p));
  }
  return {};
}

bool exists(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0;
}

struct Context {
  std::string dbOption;
  // The database in use, absolute.
  Result<std::string> DbPath() const {
    std::string path = dbOption;
    if (path.empty()) path = vorlo::FindDatabasePath();
    if (path.empty()) {
      return Fail("no vorlo database found (run 'vx init' to create one here, or pass --db PATH)");
    }
    auto abs = utils::AbsPath(path);
    if (!abs) return Fail(abs.error());
    return *abs;
  }
  Result<std::unique_ptr<Store>> OpenStore() const {
    auto path = DbPath();
    if (!path) return Fail(path.error());
    return Store::Open(*path);
  }
};

int cmdInit(const std::string& prefixOpt) {
  auto cwd = utils::CurrentDir();
  if (!cwd) return fail(cwd.error());
  std::string prefix = prefixOpt.empty() ? prefixFromDirectory(*cwd) : prefixOpt;
  if (auto r = checkPrefix(prefix); !r) return fail(r.error());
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

int cmdImport(Store& store, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Error::FromErrno(fmt::format("cannot open {}", file), errno));
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();

  std::vector<types::Issue> issues;
  std::vector<size_t> lines;
  size_t lineNo = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto issue = types::DecodeIssue(line);
    if (!issue) {
      return fail(Error(
          fmt::format("{}: line {}: {}; nothing imported", file, lineNo, issue.error().message())));
    }
    issues.push_back(std::move(*issue));
    lines.push_back(lineNo);
  }
  bool tty = ::isatty(STDERR_FILENO) == 1;
  auto progress = [&](size_t done) {
    if (!tty) return;
    std::fprintf(stderr, "\rImporting %zu/%zu", done, issues.size());
    std::fflush(stderr);
  };
  auto failure = store.Import(issues, progress);
  if (tty) std::fprintf(stderr, "\n");
  if (failure) {
    if (failure->index < lines.size()) {
      return fail(Error(fmt::format("{}: line {}: {}; nothing imported", file,
                                    lines[failure->index], failure->error.message())));
    }
    return fail(failure->error.wrap("import failed; nothing imported"));
  }
  out(fmt::format("Imported {} issue{} from {}\n", issues.size(), issues.size() == 1 ? "" : "s",
                  file));
  return 0;
}

int cmdExport(Store& store, const std::string& file) {
  auto issues = store.ExportAll();
  if (!issues) return fail(issues.error());
  std::string text;
  for (const auto& is : *issues) {
    json::Writer w(text);
    types::Encode(w, is);
    text.push_back('\n');
  }
  if (file.empty()) {
    out(text);
    return 0;
  }
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  if (!f || !f.write(text.data(), static_cast<std::streamsize>(text.size())) || !f.flush()) {
    return fail(Error::FromErrno(fmt::format("cannot write {}", file), errno));
  }
  out(fmt::format("Exported {} issue{} to {}\n", issues->size(), issues->size() == 1 ? "" : "s",
                  file));
  return 0;
}

struct DaemonFlags {
  bool foreground = false, stop = false, status = false;
  std::string socket;
};

int cmdDaemon(const Context& ctx, const DaemonFlags& f) {
  auto db = ctx.DbPath();
  if (!db) return fail(db.error());
  if (f.foreground) {
    DaemonOptions opts;
    opts.dbPath = *db;
    opts.socketPath = f.socket;
    auto r = RunDaemon(opts);
    return r ? 0 : fail(r.error());
  }
  if (f.stop) {
    auto pid = StopDaemon(*db);
    if (!pid) return fail(pid.error());
    out(fmt::format("Daemon stopped (pid {})\n", *pid));
    return 0;
  }
  if (f.status) {
    auto info = RunningDaemon(PidFilePath(*db));
    if (!info) {
      out(fmt::format("Daemon not running for {}\n", *db));
      return 1;
    }
    out(fmt::format("Daemon running (pid {})\nSocket: {}\nDatabase: {}\n", info->pid,
                    info->socketPath, *db));
    return 0;
  }
  auto socket = StartDaemonInBackground(*db, f.socket);
  if (!socket) return fail(socket.error());
  out(*socket + "\n");
  return 0;
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App app{"vx: a small issue tracker (SQLite store, command line, daemon)"};
  app.require_subcommand(1);
  app.fallthrough();
  app.set_version_flag("--version", std::string(kVersion));
  Context ctx;
  app.add_option("--db", ctx.dbOption, "Path to the database (default: discovered from .vorlo)");

  std::function<int()> run;
  auto withStore = [&](std::function<int(Store&)> fn) {
    run = [&ctx, fn] {
      auto store = ctx.OpenStore();
      if (!store) return fail(store.error());
      return fn(**store);
    };
  };

  // init
  std::string prefix;
  auto* init = app.add_subcommand("init", "Create a workspace (.vorlo) in the current directory");
  init->add_option("--prefix", prefix, "Issue ID prefix (default: the directory's name)");
  init->callback([&] { run = [&] { return cmdInit(prefix); }; });

  // create
  storage::sqlite::NewIssue ni;
  std::string priorityText = "2", estimateText;
  auto* create = app.add_subcommand("create", "Create an issue and print its ID");
  create->add_option("title", ni.title, "Title")->required();
  create->add_option("-d,--description", ni.description, "Description");
  create->add_option("-p,--priority", priorityText, "Priority 0 (highest) to 4 (default 2)");
  create->add_option("-t,--type", ni.issueType, "bug, feature, task (default), epic or chore");
  create->add_option("-a,--assignee", ni.assignee, "Assignee");
  create->add_option("-l,--label", ni.labels, "Label (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  create->add_option("--design", ni.design, "Design notes");
  create->add_option("--acceptance", ni.acceptanceCriteria, "Acceptance criteria");
  create->add_option("--notes", ni.notes, "Notes");
  create->add_option("--estimate", estimateText, "Estimated minutes");
  create->callback([&] {
    withStore([&](Store& store) {
      auto p = parseInt(priorityText, "priority");
      if (!p) return fail(p.error());
      ni.priority = *p;
      if (!estimateText.empty()) {
        auto e = parseInt(estimateText, "estimated_minutes");
        if (!e) return fail(e.error());
        ni.estimatedMinutes = *e;
      }
      auto id = store.CreateIssue(ni);
      if (!id) return fail(id.error());
      out(*id + "\n");
      return 0;
    });
  });

  // update
  std::string updId;
  std::map<std::string, std::string> upd;
  auto* update = app.add_subcommand("update", "Change fields of an issue");
  update->add_option("id", updId, "Issue ID")->required();
  const std::pair<const char*, const char*> updFields[] = {
      {"--title", "title"},       {"--status", "status"},
      {"--priority", "priority"}, {"--type", "issue_type"},
      {"--assignee", "assignee"}, {"--description", "description"},
      {"--design", "design"},     {"--acceptance", "acceptance_criteria"},
      {"--notes", "notes"},       {"--estimate", "estimated_minutes"},
  };
  for (const auto& [flag, field] : updFields) {
    update->add_option_function<std::string>(
        flag, [&upd, field = std::string(field)](const std::string& v) { upd[field] = v; }, field);
  }
  update->callback([&] {
    withStore([&](Store& store) {
      storage::sqlite::IssueUpdate u;
      for (const auto& [field, value] : upd) {
        if (field == "priority" || field == "estimated_minutes") {
          auto n = parseInt(value, field);
          if (!n) return fail(n.error());
          (field == "priority" ? u.priority : u.estimatedMinutes) = *n;
        } else if (field == "title") {
          u.title = value;
        } else if (field == "status") {
          u.status = value;
        } else if (field == "issue_type") {
          u.issueType = value;
        } else if (field == "assignee") {
          u.assignee = value;
        } else if (field == "description") {
          u.description = value;
        } else if (field == "design") {
          u.design = value;
        } else if (field == "acceptance_criteria") {
          u.acceptanceCriteria = value;
        } else if (field == "notes") {
          u.notes = value;
        }
      }
      return report(store.UpdateIssue(updId, u), "Updated " + updId);
    });
  });

  // close / reopen
  std::string closeId, reopenId;
  auto* close = app.add_subcommand("close", "Close an issue");
  close->add_option("id", closeId, "Issue ID")->required();
  close->callback([&] {
    withStore([&](Store& s) { return report(s.CloseIssue(closeId), "Closed " + closeId); });
  });
  auto* reopen = app.add_subcommand("reopen", "Reopen a closed issue");
  reopen->add_option("id", reopenId, "Issue ID")->required();
  reopen->callback([&] {
    withStore([&](Store& s) { return report(s.ReopenIssue(reopenId), "Reopened " + reopenId); });
  });

  // dep add / remove
  std::string depId, depOn, depType = "blocks";
  auto* dep = app.add_subcommand("dep", "Manage dependencies");
  dep->require_subcommand(1);
  auto* depAdd = dep->add_subcommand("add", "ID depends on DEPENDS_ON");
  depAdd->add_option("id", depId, "Issue ID")->required();
  depAdd->add_option("depends_on", depOn, "The issue it depends on (blocker or parent)")
      ->required();
  depAdd->add_option("--type", depType, "blocks (default), parent-child or related");
  depAdd->callback([&] {
    withStore([&](Store& s) {
      const char* user = std::getenv("USER");
      return report(s.AddDependency(depId, depOn, depType, user ? user : ""),
                    fmt::format("Added dependency {} -> {} ({})", depId, depOn, depType));
    });
  });
  auto* depRemove = dep->add_subcommand("remove", "Remove the dependency of ID on DEPENDS_ON");
  depRemove->add_option("id", depId, "Issue ID")->required();
  depRemove->add_option("depends_on", depOn, "The issue it depends on")->required();
  depRemove->callback([&] {
    withStore([&](Store& s) {
      return report(s.RemoveDependency(depId, depOn),
                    fmt::format("Removed dependency {} -> {}", depId, depOn));
    });
  });

  // label add / remove
  std::string labelId, labelName;
  auto* label = app.add_subcommand("label", "Manage labels");
  label->require_subcommand(1);
  auto* labelAdd = label->add_subcommand("add", "Add a label");
  auto* labelRemove = label->add_subcommand("remove", "Remove a label");
  for (auto* sub : {labelAdd, labelRemove}) {
    sub->add_option("id", labelId, "Issue ID")->required();
    sub->add_option("label", labelName, "Label")->required();
  }
  labelAdd->callback([&] {
    withStore([&](Store& s) {
      return report(s.AddLabel(labelId, labelName),
                    fmt::format("Added label {} to {}", labelName, labelId));
    });
  });
  labelRemove->callback([&] {
    withStore([&](Store& s) {
      return report(s.RemoveLabel(labelId, labelName),
                    fmt::format("Removed label {} from {}", labelName, labelId));
    });
  });

  // comment
  std::string commentId, commentText, author;
  auto* comment = app.add_subcommand("comment", "Add a comment to an issue");
  comment->add_option("id", commentId, "Issue ID")->required();
  comment->add_option("text", commentText, "Comment text")->required();
  comment->add_option("--author", author, "Author (default: $USER)");
  comment->callback([&] {
    withStore([&](Store& s) {
      if (author.empty()) {
        const char* user = std::getenv("USER");
        author = user ? user : "";
      }
      auto id = s.AddComment(commentId, author, commentText);
      if (!id) return fail(id.error());
      out(fmt::format("Added comment {} to {}\n", *id, commentId));
      return 0;
    });
  });

  // list / ready
  storage::sqlite::IssueFilter filter;
  std::string listPriority;
  bool asJson = false;
  auto* list = app.add_subcommand("list", "List issues by priority");
  list->add_option("--status", filter.status, "Only this status");
  list->add_option("--priority", listPriority, "Only this priority");
  list->add_option("--type", filter.issueType, "Only this type");
  list->add_option("--assignee", filter.assignee, "Only this assignee");
  list->add_option("--label", filter.label, "Only issues with this label");
  list->add_option("--limit", filter.limit, "At most this many");
  list->add_flag("--json", asJson, "Print JSON");
  auto* ready = app.add_subcommand("ready", "List open issues that nothing open blocks");
  ready->add_flag("--json", asJson, "Print JSON");
  auto listing = [&](bool readyOnly) {
    withStore([&, readyOnly](Store& s) {
      filter.readyOnly = readyOnly;
      if (!filter.status.empty()) {
        if (auto r = storage::sqlite::ValidateField("status", filter.status); !r) {
          return fail(r.error());
        }
      }
      if (!listPriority.empty()) {
        auto p = parseInt(listPriority, "priority");
        if (!p) return fail(p.error());
        filter.priority = *p;
      }
      if (asJson) {
        std::string text;
        if (auto r = s.WriteIssuesJson(filter, text); !r) return fail(r.error());
        out(text + "\n");
        return 0;
      }
      auto issues = s.ListIssues(filter);
      if (!issues) return fail(issues.error());
      out(FormatIssueTable(*issues));
      return 0;
    });
  };
  list->callback([&] { listing(false); });
  ready->callback([&] { listing(true); });

  // show
  std::string showId;
  auto* show = app.add_subcommand("show", "Show one issue with its comments");
  show->add_option("id", showId, "Issue ID")->required();
  show->add_flag("--json", asJson, "Print JSON");
  show->callback([&] {
    withStore([&](Store& s) {
      auto issue = s.GetIssue(showId);
      if (!issue) return fail(issue.error());
      if (!*issue) return fail(Error(fmt::format("issue not found: {}", showId)));
      out(asJson ? types::EncodeToString(**issue) + "\n" : FormatIssueDetail(**issue));
      return 0;
    });
  });

  // stats
  auto* stats = app.add_subcommand("stats", "Show counts and lead time");
  stats->add_flag("--json", asJson, "Print JSON");
  stats->callback([&] {
    withStore([&](Store& s) {
      auto st = s.Stats();
      if (!st) return fail(st.error());
      out(asJson ? types::EncodeToString(*st) + "\n" : FormatStatistics(*st));
      return 0;
    });
  });

  // export / import
  std::string exportFile, importFile;
  auto* exp = app.add_subcommand("export", "Write all issues as JSON Lines (to FILE or stdout)");
  exp->add_option("file", exportFile, "Output file");
  exp->callback([&] { withStore([&](Store& s) { return cmdExport(s, exportFile); }); });
  auto* imp = app.add_subcommand("import", "Read issues from a JSON Lines file (all or nothing)");
  imp->add_option("file", importFile, "Input file")->required();
  imp->callback([&] { withStore([&](Store& s) { return cmdImport(s, importFile); }); });

  // daemon
  DaemonFlags df;
  auto* daemon = app.add_subcommand("daemon", "Start the daemon in the background");
  auto* fg = daemon->add_flag("--foreground", df.foreground, "Run in the foreground");
  auto* stop = daemon->add_flag("--stop", df.stop, "Stop the running daemon");
  auto* status = daemon->add_flag("--status", df.status, "Say whether the daemon runs");
  fg->excludes(stop)->excludes(status);
  stop->excludes(status);
  daemon->add_option("--socket", df.socket, "Socket path (default: derived from the database)");
  daemon->callback([&] { run = [&] { return cmdDaemon(ctx, df); }; });

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!run) return 0;
  return run();
}

}  // namespace vorlo::vx
