// vx list, ready, show and stats: the read-only views, as tables or JSON.
#include <CLI/CLI.hpp>
#include <cstdio>

#include <fmt/format.h>

#include "storage/sqlite/validators.hpp"
#include "types/codec.hpp"
#include "vx/cli_context.hpp"
#include "vx/format.hpp"
#include "vx/operations.hpp"

namespace vorlo::vx {

namespace {

// Prints the read-only views of the store as text or JSON. The list and ready commands each build
// a filter and share this function, which also reports a filter that could not be built; show and
// stats fetch one value and format it themselves. Options reach the run functions through shared
// pointers that the callbacks hold.
int printIssues(Store& store, const Result<storage::sqlite::IssueFilter>& filter, bool json) {
  if (!filter) return fail(filter.error());
  if (json) {
    // Straight to stdout, piece by piece as it is written: a large
    // listing is neither assembled nor copied once more.
    static char buffer[1 << 20];
    // The buffer is static because stdout still uses it after this function returns, up to the
    // flush at exit. setvbuf has to precede other output on the stream.
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    auto listing = store.ListIssuesJson(*filter);
    if (!listing) return fail(listing.error());
    // An empty piece marks the end. Each piece is written out before the next is requested.
    for (std::string_view piece; !(piece = (*listing)->Next()).empty();) {
      std::fwrite(piece.data(), 1, piece.size(), stdout);
    }
    out("\n");
    return 0;
  }
  auto issues = store.ListIssues(*filter);
  if (!issues) return fail(issues.error());
  out(FormatIssueTable(*issues));
  return 0;
}

// The flags of `vx list` are the daemon's list arguments, so that both
// reach the store through the same filter.
struct ListOptions {
  rpc::ListArgs args;
  // Text, so that empty can mean no filter while "0" still selects priority 0.
  std::string priority;
  bool json = false;
};

int runList(Store& store, const ListOptions& o) {
  // An empty status means no filter and must skip the check.
  if (!o.args.status.empty()) {
    if (auto r = storage::sqlite::ValidateField("status", o.args.status); !r) {
      return fail(r.error());
    }
  }
  // The options are const, so the parsed priority goes into a copy.
  rpc::ListArgs args = o.args;
  if (!o.priority.empty()) {
    auto p = parseInt(o.priority, "priority");
    if (!p) return fail(p.error());
    args.priority = *p;
  }
  // The filter's Result is passed on unchecked, as printIssues reports its error.
  return printIssues(store, ListFilter(args), o.json);
}

int runReady(Store& store, bool json) { return printIssues(store, ReadyFilter({}), json); }

int runShow(Store& store, const std::string& id, bool json) {
  auto issue = store.GetIssue(id);
  if (!issue) return fail(issue.error());
  // Two layers: the outer result tells whether the lookup worked, the inner one whether the issue
  // exists. Only past both checks may **issue be read.
  if (!*issue) return fail(Error(fmt::format("issue not found: {}", id)));
  // The + binds tighter than ?:, so the newline is added to the JSON only.
  out(json ? types::EncodeToString(**issue) + "\n" : FormatIssueDetail(**issue));
  return 0;
}

int runStats(Store& store, bool json) {
  auto stats = store.Stats();
  if (!stats) return fail(stats.error());
  out(json ? types::EncodeToString(*stats) + "\n" : FormatStatistics(*stats));
  return 0;
}

void addList(CLI::App& app, CliContext& cli) {
  auto o = std::make_shared<ListOptions>();
  auto& a = o->args;
  auto* sub = app.add_subcommand("list", "List issues by priority");
  sub->add_option("--status", a.status, "Only this status");
  sub->add_option("--priority", o->priority, "Only this priority");
  sub->add_option("--type", a.issueType, "Only this type");
  sub->add_option("--assignee", a.assignee, "Only this assignee");
  sub->add_option("--label", a.label, "Only issues with this label");
  sub->add_option("--limit", a.limit, "At most this many");
  sub->add_flag("--json", o->json, "Print JSON");
  cli.OnStore(sub, [o](Store& store) { return runList(store, *o); });
}

void addReady(CLI::App& app, CliContext& cli) {
  // On the heap because CLI11 writes the flag during parsing, after this function has returned.
  auto json = std::make_shared<bool>(false);
  auto* sub = app.add_subcommand("ready", "List open issues that nothing open blocks");
  sub->add_flag("--json", *json, "Print JSON");
  cli.OnStore(sub, [json](Store& store) { return runReady(store, *json); });
}

void addShow(CLI::App& app, CliContext& cli) {
  struct Args {
    std::string id;
    bool json = false;
  };
  // The callback's copy of this pointer keeps both fields alive until the command runs.
  auto a = std::make_shared<Args>();
  auto* sub = app.add_subcommand("show", "Show one issue with its comments");
  sub->add_option("id", a->id, "Issue ID")->required();
  sub->add_flag("--json", a->json, "Print JSON");
  cli.OnStore(sub, [a](Store& store) { return runShow(store, a->id, a->json); });
}

void addStats(CLI::App& app, CliContext& cli) {
  auto json = std::make_shared<bool>(false);
  auto* sub = app.add_subcommand("stats", "Show counts and lead time");
  sub->add_flag("--json", *json, "Print JSON");
  cli.OnStore(sub, [json](Store& store) { return runStats(store, *json); });
}

}  // namespace

// Must run before parsing, like the registration of any CLI11 subcommand.
void AddViewCommands(CLI::App& app, CliContext& cli) {
  addList(app, cli);
  addReady(app, cli);
  addShow(app, cli);
  addStats(app, cli);
}

}  // namespace vorlo::vx
