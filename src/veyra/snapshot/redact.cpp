/*
 * Blanks chosen fields in issues and history rows, driven by one table that pairs each accepted
 * name with the history field to blank and a function that clears the issue's own copy.
 * ParseRedact checks a typed list against the table, and Redact looks each name up again and
 * applies it. A new table entry therefore reaches the parser, its error text and the blanking
 * together.
 */
#include "veyra/snapshot/redact.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vorlo::veyra::snapshot {
namespace {

using types::Issue;

struct Redactable {
  std::string_view name;
  std::string_view historyField;  // the rows whose values carry it; "" for none
  void (*clear)(Issue&);
};

constexpr Redactable kFields[] = {
    {"description", "description", [](Issue& i) { i.description.clear(); }},
    {"design", "design", [](Issue& i) { i.design.clear(); }},
    {"acceptance_criteria", "acceptance_criteria", [](Issue& i) { i.acceptanceCriteria.clear(); }},
    {"notes", "notes", [](Issue& i) { i.notes.clear(); }},
    {"comments", "comment", [](Issue& i) { i.comments.clear(); }},
    {"labels", "labels", [](Issue& i) { i.labels.clear(); }},
    {"assignee", "assignee", [](Issue& i) { i.assignee.clear(); }},
    {"actor", "",
     [](Issue& i) {
       // Comments and dependencies each carry an actor of their own; the one on history rows is
       // cleared in Redact, which tests for this name.
       for (auto& c : i.comments) c.author.clear();
       for (auto& d : i.dependencies) d.createdBy.clear();
     }},
    {"external_ref", "", [](Issue& i) { i.externalRef.reset(); }},
};

const Redactable* find(std::string_view name) {
  auto it = std::ranges::find(kFields, name, &Redactable::name);
  return it == std::end(kFields) ? nullptr : &*it;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string RedactableFields() {
  std::string out;
  for (const auto& f : kFields) {
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

Result<std::vector<std::string>> ParseRedact(std::string_view list) {
  std::vector<std::string> fields;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view name = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    // Empty pieces are skipped, so "notes,, design," gives notes and design.
    if (name.empty()) continue;
    if (find(name) == nullptr) {
      return Fail(ErrorKind::InvalidArgument,
                  fmt::format("cannot redact {}: the fields are {}", name, RedactableFields()));
    }
    if (std::ranges::find(fields, name) == fields.end()) fields.emplace_back(name);
  }
  return fields;
}

void Redact(std::span<const std::string> fields, std::vector<Issue>& issues,
            std::vector<rpc::HistoryEntry>& rows) {
  for (const auto& name : fields) {
    const Redactable* f = find(name);
    if (f == nullptr) continue;
    for (auto& issue : issues) f->clear(issue);
    for (auto& row : rows) {
      if (name == "actor") row.actor.clear();
      // Only the two values go: the row stays with its time and field name, so it still shows that
      // a change took place.
      if (!f->historyField.empty() && row.field == f->historyField) {
        row.oldValue.clear();
        row.newValue.clear();
      }
    }
  }
}

}  // namespace vorlo::veyra::snapshot
