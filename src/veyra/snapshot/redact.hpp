// Fields a snapshot can leave out (-redact description,notes,...): each is
// emptied in every issue and in every history row that carries its text, so
// that neither the list, the dialog nor looking back shows it. The file
// names what was left out.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "rpc/wire.hpp"
#include "types/issue.hpp"

namespace vorlo::veyra::snapshot {

// "description, design, acceptance_criteria, notes, comments, labels,
// assignee, actor, external_ref".
std::string RedactableFields();

// A comma-separated list of those names ("" for none), each once, in the
// order given. An unknown name fails, naming the ones there are.
Result<std::vector<std::string>> ParseRedact(std::string_view list);

void Redact(std::span<const std::string> fields, std::vector<types::Issue>& issues,
            std::vector<rpc::HistoryEntry>& rows);

}  // namespace vorlo::veyra::snapshot
