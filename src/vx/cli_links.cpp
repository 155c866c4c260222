// vx dep, label and comment: what ties an issue to others, to labels and
// to remarks.
#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include "vx/cli_context.hpp"

namespace vorlo::vx {

namespace {

// Registers and runs the commands that edit an issue's dependencies, labels and comments. Parsing
// fills a shared argument struct, then the chosen subcommand's callback passes it to a run
// function, which makes one change in the store and prints the outcome. The add and remove
// variants of a command share one struct.
struct DepArgs {
  // The initial type holds when --type is left out; a given value goes to the store as typed.
  std::string id, dependsOn, type = "blocks";
};

// Direction matters: `dep add A B` makes A the dependent issue and prints "A -> B (blocks)".
int runDepAdd(Store& store, const DepArgs& a) {
  return report(store.AddDependency(a.id, a.dependsOn, a.type, store.Actor()),
                fmt::format("Added dependency {} -> {} ({})", a.id, a.dependsOn, a.type));
}

// Identifies the dependency by its two issues alone; a.type plays no part here.
int runDepRemove(Store& store, const DepArgs& a) {
  return report(store.RemoveDependency(a.id, a.dependsOn),
                fmt::format("Removed dependency {} -> {}", a.id, a.dependsOn));
}

struct LabelArgs {
  std::string id, label;
};

int runLabelAdd(Store& store, const LabelArgs& a) {
  return report(store.AddLabel(a.id, a.label), fmt::format("Added label {} to {}", a.label, a.id));
}

int runLabelRemove(Store& store, const LabelArgs& a) {
  return report(store.RemoveLabel(a.id, a.label),
                fmt::format("Removed label {} from {}", a.label, a.id));
}

struct CommentArgs {
  std::string id, text, author;
};

int runComment(Store& store, const CommentArgs& a) {
  // An empty --author counts as left out and also falls back to the actor.
  std::string author = a.author.empty() ? store.Actor() : a.author;
  auto id = store.AddComment(a.id, author, a.text);
  if (!id) return fail(id.error());
  // The message needs the new comment's ID, known only after success, so this cannot go through
  // report, which is given its text up front.
  out(fmt::format("Added comment {} to {}\n", *id, a.id));
  return 0;
}

void addDep(CLI::App& app, CliContext& cli) {
  auto* dep = app.add_subcommand("dep", "Manage dependencies");
  // A bare `vx dep` is a usage error, as is naming both add and remove.
  dep->require_subcommand(1);
  // Sharing one struct works because only one of the two subcommands can be used per run.
  auto a = std::make_shared<DepArgs>();
  auto* add = dep->add_subcommand("add", "ID depends on DEPENDS_ON");
  add->add_option("id", a->id, "Issue ID")->required();
  add->add_option("depends_on", a->dependsOn, "The issue it depends on (blocker or parent)")
      ->required();
  add->add_option("--type", a->type, "blocks (default), parent-child or related");
  cli.OnWrite(add, [a](Store& store) { return runDepAdd(store, *a); });
  auto* remove = dep->add_subcommand("remove", "Remove the dependency of ID on DEPENDS_ON");
  remove->add_option("id", a->id, "Issue ID")->required();
  remove->add_option("depends_on", a->dependsOn, "The issue it depends on")->required();
  cli.OnWrite(remove, [a](Store& store) { return runDepRemove(store, *a); });
}

void addLabel(CLI::App& app, CliContext& cli) {
  auto* label = app.add_subcommand("label", "Manage labels");
  label->require_subcommand(1);
  auto a = std::make_shared<LabelArgs>();
  auto* add = label->add_subcommand("add", "Add a label");
  auto* remove = label->add_subcommand("remove", "Remove a label");
  // Positionals fill in the order they are added, so both variants read the issue ID first, then
  // the label.
  for (auto* sub : {add, remove}) {
    sub->add_option("id", a->id, "Issue ID")->required();
    sub->add_option("label", a->label, "Label")->required();
  }
  cli.OnWrite(add, [a](Store& store) { return runLabelAdd(store, *a); });
  cli.OnWrite(remove, [a](Store& store) { return runLabelRemove(store, *a); });
}

void addComment(CLI::App& app, CliContext& cli) {
  auto a = std::make_shared<CommentArgs>();
  auto* sub = app.add_subcommand("comment", "Add a comment to an issue");
  sub->add_option("id", a->id, "Issue ID")->required();
  sub->add_option("text", a->text, "Comment text")->required();
  sub->add_option("--author", a->author, "Author (default: the actor)");
  cli.OnWrite(sub, [a](Store& store) { return runComment(store, *a); });
}

}  // namespace

void AddLinkCommands(CLI::App& app, CliContext& cli) {
  addDep(app, cli);
  addLabel(app, cli);
  addComment(app, cli);
}

}  // namespace vorlo::vx
