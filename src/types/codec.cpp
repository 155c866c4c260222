#include "types/codec.hpp"

namespace vorlo::types {
namespace {

using json::Value;

Result<void> decodeList(Value v, std::vector<Dependency>& out, std::string_view field) {
  simdjson::dom::array arr;
  if (v.get_array().get(arr) == simdjson::SUCCESS) {
    out.clear();
    out.reserve(arr.size());
  }
  return json::ForEachElement(v, field, [&](Value e) { return Decode(e, out.emplace_back()); });
}

Result<void> decodeList(Value v, std::vector<Comment>& out, std::string_view field) {
  simdjson::dom::array arr;
  if (v.get_array().get(arr) == simdjson::SUCCESS) {
    out.clear();
    out.reserve(arr.size());
  }
  return json::ForEachElement(v, field, [&](Value e) { return Decode(e, out.emplace_back()); });
}

// Close to the encoded size, so a large list is written without regrowing.
size_t estimateSize(const Issue& is) {
  size_t n = 320 + is.id.size() + is.contentHash.size() + is.title.size() + is.description.size() +
             is.design.size() + is.acceptanceCriteria.size() + is.notes.size() +
             is.assignee.size() + is.sourceRepo.size();
  for (const auto& l : is.labels) n += l.size() + 3;
  n += is.dependencies.size() * 160;
  for (const auto& c : is.comments) n += 120 + c.text.size();
  return n;
}

template <class T>
Result<T> decodeText(std::string_view text) {
  auto doc = json::Document::Parse(text);
  if (!doc) return Fail(doc.error());
  T out{};
  if (auto r = Decode((*doc)->Root(), out); !r) return Fail(r.error());
  return out;
}

}  // namespace

Result<void> Decode(Value v, Issue& out) {
  static constexpr std::string_view kFields[] = {
      "id",
      "content_hash",
      "title",
      "description",
      "design",
      "acceptance_criteria",
      "notes",
      "status",
      "priority",
      "issue_type",
      "assignee",
      "estimated_minutes",
      "created_at",
      "updated_at",
      "closed_at",
      "external_ref",
      "compaction_level",
      "compacted_at",
      "compacted_at_commit",
      "original_size",
      "source_repo",
      "labels",
      "dependencies",
      "comments",
  };
  return json::ForEachField(v, kFields, "Issue", [&](size_t i, Value f) -> Result<void> {
    switch (i) {
      case 0:
        return json::Read(f, out.id, kFields[i]);
      case 1:
        return json::Read(f, out.contentHash, kFields[i]);
      case 2:
        return json::Read(f, out.title, kFields[i]);
      case 3:
        return json::Read(f, out.description, kFields[i]);
      case 4:
        return json::Read(f, out.design, kFields[i]);
      case 5:
        return json::Read(f, out.acceptanceCriteria, kFields[i]);
      case 6:
        return json::Read(f, out.notes, kFields[i]);
      case 7:
        return json::Read(f, out.status.value, kFields[i]);
      case 8:
        return json::Read(f, out.priority, kFields[i]);
      case 9:
        return json::Read(f, out.issueType.value, kFields[i]);
      case 10:
        return json::Read(f, out.assignee, kFields[i]);
      case 11:
        return json::Read(f, out.estimatedMinutes, kFields[i]);
      case 12:
        return json::Read(f, out.createdAt, kFields[i]);
      case 13:
        return json::Read(f, out.updatedAt, kFields[i]);
      case 14:
        return json::Read(f, out.closedAt, kFields[i]);
      case 15:
        return json::Read(f, out.externalRef, kFields[i]);
      case 16:
        return json::Read(f, out.compactionLevel, kFields[i]);
      case 17:
        return json::Read(f, out.compactedAt, kFields[i]);
      case 18:
        return json::Read(f, out.compactedAtCommit, kFields[i]);
      case 19:
        return json::Read(f, out.originalSize, kFields[i]);
      case 20:
        return json::Read(f, out.sourceRepo, kFields[i]);
      case 21:
        return json::Read(f, out.labels, kFields[i]);
      case 22:
        return decodeList(f, out.dependencies, kFields[i]);
      default:
        return decodeList(f, out.comments, kFields[i]);
    }
  });
}

Result<void> Decode(Value v, Dependency& out) {
  static constexpr std::string_view kFields[] = {"issue_id", "depends_on_id", "type", "created_at",
                                                 "created_by"};
  return json::ForEachField(v, kFields, "Dependency", [&](size_t i, Value f) -> Result<void> {
    switch (i) {
      case 0:
        return json::Read(f, out.issueId, kFields[i]);
      case 1:
        return json::Read(f, out.dependsOnId, kFields[i]);
      case 2:
        return json::Read(f, out.type, kFields[i]);
      case 3:
        return json::Read(f, out.createdAt, kFields[i]);
      default:
        return json::Read(f, out.createdBy, kFields[i]);
    }
  });
}

Result<void> Decode(Value v, Comment& out) {
  static constexpr std::string_view kFields[] = {"id", "issue_id", "author", "text", "created_at"};
  return json::ForEachField(v, kFields, "Comment", [&](size_t i, Value f) -> Result<void> {
    switch (i) {
      case 0:
        return json::Read(f, out.id, kFields[i]);
      case 1:
        return json::Read(f, out.issueId, kFields[i]);
      case 2:
        return json::Read(f, out.author, kFields[i]);
      case 3:
        return json::Read(f, out.text, kFields[i]);
      default:
        return json::Read(f, out.createdAt, kFields[i]);
    }
  });
}

Result<void> Decode(Value v, Statistics& out) {
  static constexpr std::string_view kFields[] = {
      "total_issues",   "open_issues",  "in_progress_issues",         "closed_issues",
      "blocked_issues", "ready_issues", "epics_eligible_for_closure", "average_lead_time_hours",
  };
  return json::ForEachField(v, kFields, "Statistics", [&](size_t i, Value f) -> Result<void> {
    switch (i) {
      case 0:
        return json::Read(f, out.totalIssues, kFields[i]);
      case 1:
        return json::Read(f, out.openIssues, kFields[i]);
      case 2:
        return json::Read(f, out.inProgressIssues, kFields[i]);
      case 3:
        return json::Read(f, out.closedIssues, kFields[i]);
      case 4:
        return json::Read(f, out.blockedIssues, kFields[i]);
      case 5:
        return json::Read(f, out.readyIssues, kFields[i]);
      case 6:
        return json::Read(f, out.epicsEligibleForClosure, kFields[i]);
      default:
        return json::Read(f, out.averageLeadTimeHours, kFields[i]);
    }
  });
}

// A `null` element decodes as a default Issue, so the list keeps its length.
Result<void> Decode(Value v, IssueList& out) {
  if (v.is_null()) return {};
  simdjson::dom::array arr;
  if (v.get_array().get(arr) != simdjson::SUCCESS) {
    const char* kind = v.is_object()   ? "object"
                       : v.is_string() ? "string"
                       : v.is_bool()   ? "boolean"
                                       : "number";
    return Fail("cannot decode " + std::string(kind) + " into list of Issue");
  }
  auto& list = out.emplace();
  list.reserve(arr.size());
  for (Value e : arr) {
    if (auto r = Decode(e, list.emplace_back()); !r) return r;
  }
  return {};
}

void Encode(json::Writer& w, const Dependency& dep) {
  w.BeginObject()
      .Key("issue_id")
      .String(dep.issueId)
      .Key("depends_on_id")
      .String(dep.dependsOnId)
      .Key("type")
      .String(dep.type)
      .Key("created_at")
      .Time(dep.createdAt)
      .Key("created_by")
      .String(dep.createdBy)
      .EndObject();
}

void Encode(json::Writer& w, const Comment& c) {
  w.BeginObject()
      .Key("id")
      .Int(c.id)
      .Key("issue_id")
      .String(c.issueId)
      .Key("author")
      .String(c.author)
      .Key("text")
      .String(c.text)
      .Key("created_at")
      .Time(c.createdAt)
      .EndObject();
}

void Encode(json::Writer& w, const Issue& is) {
  w.BeginObject().Key("id").String(is.id);
  if (!is.contentHash.empty()) w.Key("content_hash").String(is.contentHash);
  w.Key("title").String(is.title).Key("description").String(is.description);
  if (!is.design.empty()) w.Key("design").String(is.design);
  if (!is.acceptanceCriteria.empty()) w.Key("acceptance_criteria").String(is.acceptanceCriteria);
  if (!is.notes.empty()) w.Key("notes").String(is.notes);
  w.Key("status")
      .String(is.status.value)
      .Key("priority")
      .Int(is.priority)
      .Key("issue_type")
      .String(is.issueType.value);
  if (!is.assignee.empty()) w.Key("assignee").String(is.assignee);
  if (is.estimatedMinutes) w.Key("estimated_minutes").Int(*is.estimatedMinutes);
  w.Key("created_at").Time(is.createdAt).Key("updated_at").Time(is.updatedAt);
  if (is.closedAt) w.Key("closed_at").Time(*is.closedAt);
  if (is.externalRef) w.Key("external_ref").String(*is.externalRef);
  if (is.compactionLevel != 0) w.Key("compaction_level").Int(is.compactionLevel);
  if (is.compactedAt) w.Key("compacted_at").Time(*is.compactedAt);
  if (is.compactedAtCommit) w.Key("compacted_at_commit").String(*is.compactedAtCommit);
  if (is.originalSize != 0) w.Key("original_size").Int(is.originalSize);
  if (!is.sourceRepo.empty()) w.Key("source_repo").String(is.sourceRepo);
  if (!is.labels.empty()) {
    w.Key("labels").BeginArray();
    for (const auto& l : is.labels) w.String(l);
    w.EndArray();
  }
  if (!is.dependencies.empty()) {
    w.Key("dependencies").BeginArray();
    for (const auto& d : is.dependencies) Encode(w, d);
    w.EndArray();
  }
  if (!is.comments.empty()) {
    w.Key("comments").BeginArray();
    for (const auto& c : is.comments) Encode(w, c);
    w.EndArray();
  }
  w.EndObject();
}

void Encode(json::Writer& w, const Statistics& s) {
  w.BeginObject()
      .Key("total_issues")
      .Int(s.totalIssues)
      .Key("open_issues")
      .Int(s.openIssues)
      .Key("in_progress_issues")
      .Int(s.inProgressIssues)
      .Key("closed_issues")
      .Int(s.closedIssues)
      .Key("blocked_issues")
      .Int(s.blockedIssues)
      .Key("ready_issues")
      .Int(s.readyIssues)
      .Key("epics_eligible_for_closure")
      .Int(s.epicsEligibleForClosure)
      .Key("average_lead_time_hours")
      .Double(s.averageLeadTimeHours)
      .EndObject();
}

void Encode(json::Writer& w, const IssueList& issues) {
  if (!issues) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& is : *issues) Encode(w, is);
  w.EndArray();
}

Result<Issue> DecodeIssue(std::string_view text) { return decodeText<Issue>(text); }
Result<IssueList> DecodeIssueList(std::string_view text) { return decodeText<IssueList>(text); }
Result<Statistics> DecodeStatistics(std::string_view text) { return decodeText<Statistics>(text); }

std::string EncodeToString(const Issue& issue) {
  std::string out;
  out.reserve(estimateSize(issue));
  json::Writer w(out);
  Encode(w, issue);
  return out;
}

std::string EncodeToString(const IssueList& issues) {
  std::string out;
  size_t size = 4;
  if (issues) {
    for (const auto& is : *issues) size += estimateSize(is);
  }
  out.reserve(size + size / 16);
  json::Writer w(out);
  Encode(w, issues);
  return out;
}

std::string EncodeToString(const Statistics& stats) {
  std::string out;
  out.reserve(256);
  json::Writer w(out);
  Encode(w, stats);
  return out;
}

}  // namespace vorlo::types
