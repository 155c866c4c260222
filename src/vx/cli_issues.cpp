// vx create, update, close, reopen.
#include <CLI/CLI.hpp>

#include "vx/cli_context.hpp"

namespace vorlo::vx {

namespace {

// What the parser fills for create. The numbers arrive as text so that parseInt words the error,
// and priority starts as "2" so that an omitted option takes the same path as a given one.
struct CreateArgs {
  storage::sqlite::NewIssue issue;
  std::string priority = "2", estimate;
};

// Both numbers are converted before CreateIssue is called, so a malformed one ends the command
// with nothing written. Only the form is checked here: "7" parses as a priority and is passed on
// to the store.
int runCreate(Store& store, CreateArgs& a) {
  auto priority = parseInt(a.priority, "priority");
  if (!priority) return fail(priority.error());
  a.issue.priority = *priority;
  // Empty text counts as no estimate and leaves the field as NewIssue set it.
  if (!a.estimate.empty()) {
    auto estimate = parseInt(a.estimate, "estimated_minutes");
    if (!estimate) return fail(estimate.error());
    a.issue.estimatedMinutes = *estimate;
  }
  auto id = store.CreateIssue(a.issue);
  if (!id) return fail(id.error());
  out(*id + "\n");
  return 0;
}

// Options left off the command line stay unset, which lets one update carry just the fields that
// were named.
struct UpdateArgs {
  std::string id;
  storage::sqlite::IssueUpdate fields;
  std::optional<std::string> priority, estimate;
};

// The arguments are optionals, so these calls pick the parseInt overload that lets an absent value
// through. The estimate is checked first; if both numbers are malformed, only its error is
// printed.
int runUpdate(Store& store, UpdateArgs& a) {
  auto estimate = parseInt(a.estimate, "estimated_minutes");
  if (!estimate) return fail(estimate.error());
  auto priority = parseInt(a.priority, "priority");
  if (!priority) return fail(priority.error());
  // One dereference takes the optional out of the Result, so an option that was not given stays
  // absent in the update.
  a.fields.estimatedMinutes = *estimate;
  a.fields.priority = *priority;
  return report(store.UpdateIssue(a.id, a.fields), "Updated " + a.id);
}

struct CloseArgs {
  std::string id, reason;
};

// The "Closed" line is printed only when the store reports success. Without --reason, the reason
// passed on is empty.
int runClose(Store& store, const CloseArgs& a) {
  return report(store.CloseIssue(a.id, a.reason), "Closed " + a.id);
}

int runReopen(Store& store, const std::string& id) {
  return report(store.ReopenIssue(id), "Reopened " + id);
}

void addCreate(CLI::App& app, CliContext& cli) {
  // The options write into this object during the parse, long after addCreate has returned. The
  // command's lambda shares ownership, which keeps those targets valid.
  auto a = std::make_shared<CreateArgs>();
  auto& is = a->issue;
  auto* sub = app.add_subcommand("create", "Create an issue and print its ID");
  sub->add_option("title", is.title, "Title")->required();
  sub->add_option("-d,--description", is.description, "Description");
  sub->add_option("-p,--priority", a->priority, "Priority 0 (highest) to 4 (default 2)");
  sub->add_option("-t,--type", is.issueType, "bug, feature, task (default), epic or chore");
  sub->add_option("-a,--assignee", is.assignee, "Assignee");
  // One value per flag keeps a label from swallowing the title: in `-l ui "Fix menu"` only "ui" is
  // a label. TakeAll then keeps every repeat, so `-l ui -l bug` gives both.
  sub->add_option("-l,--label", is.labels, "Label (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_option("--design", is.design, "Design notes");
  sub->add_option("--acceptance", is.acceptanceCriteria, "Acceptance criteria");
  sub->add_option("--notes", is.notes, "Notes");
  sub->add_option("--estimate", a->estimate, "Estimated minutes");
  cli.OnWrite(sub, [a](Store& store) { return runCreate(store, *a); });
}

void addUpdate(CLI::App& app, CliContext& cli) {
  auto a = std::make_shared<UpdateArgs>();
  auto& u = a->fields;
  auto* sub = app.add_subcommand("update", "Change fields of an issue");
  sub->add_option("id", a->id, "Issue ID")->required();
  // Each option's help is the name of the field it sets.
  const struct {
    const char* flag;
    const char* field;
    // Points into the shared UpdateArgs, not into this local table, so the targets outlive the
    // function. Priority and estimate point at the text copies because runUpdate must parse them
    // first.
    std::optional<std::string>* target;
  } options[] = {
      {"--title", "title", &u.title},
      {"--status", "status", &u.status},
      {"--priority", "priority", &a->priority},
      {"--type", "issue_type", &u.issueType},
      {"--assignee", "assignee", &u.assignee},
      {"--description", "description", &u.description},
      {"--design", "design", &u.design},
      {"--acceptance", "acceptance_criteria", &u.acceptanceCriteria},
      {"--notes", "notes", &u.notes},
      {"--estimate", "estimated_minutes", &a->estimate},
  };
  for (const auto& o : options) sub->add_option(o.flag, *o.target, o.field);
  cli.OnWrite(sub, [a](Store& store) { return runUpdate(store, *a); });
}

void addClose(CLI::App& app, CliContext& cli) {
  auto a = std::make_shared<CloseArgs>();
  auto* sub = app.add_subcommand("close", "Close an issue");
  sub->add_option("id", a->id, "Issue ID")->required();
  sub->add_option("--reason", a->reason,
                  "Why, kept as a comment of the close (a commit, a link, a test run)");
  cli.OnWrite(sub, [a](Store& store) { return runClose(store, *a); });
}

// Registers a write command whose sole argument of its own is an issue ID. `command` is a plain
// function pointer, so a function passed here needs exactly this signature, as runReopen has.
void addIdCommand(CLI::App& app, CliContext& cli, const char* name, const char* help,
                  int (*command)(Store&, const std::string&)) {
  auto id = std::make_shared<std::string>();
  auto* sub = app.add_subcommand(name, help);
  sub->add_option("id", *id, "Issue ID")->required();
  cli.OnWrite(sub, [id, command](Store& store) { return command(store, *id); });
}

}  // namespace

void AddIssueCommands(CLI::App& app, CliContext& cli) {
  addCreate(app, cli);
  addUpdate(app, cli);
  addClose(app, cli);
  // Close has its own function because it also takes --reason; reopen needs just the ID.
  addIdCommand(app, cli, "reopen", "Reopen a closed issue", runReopen);
}

}  // namespace vorlo::vx
