#include "rpc/wire.hpp"

namespace vorlo::rpc {
namespace {

void stringIfSet(json::Writer& w, std::string_view key, const std::string& v) {
  if (!v.empty()) w.Key(key).String(v);
}

void listIfSet(json::Writer& w, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) return;
  w.Key(key).BeginArray();
  for (const auto& s : v) w.String(s);
  w.EndArray();
}

void optIntIfSet(json::Writer& w, std::string_view key, const std::optional<int64_t>& v) {
  if (v) w.Key(key).Int(*v);
}

}  // namespace

void Encode(json::Writer& w, const Request& r) {
  w.BeginObject();
  w.Key("operation").String(r.operation);
  w.Key("args").Raw(r.args.empty() ? std::string_view("null") : std::string_view(r.args));
  stringIfSet(w, "actor", r.actor);
  stringIfSet(w, "request_id", r.requestId);
  stringIfSet(w, "cwd", r.cwd);
  stringIfSet(w, "client_version", r.clientVersion);
  stringIfSet(w, "expected_db", r.expectedDb);
  w.EndObject();
}

void Encode(json::Writer& w, const Response& r) {
  w.BeginObject();
  w.Key("success").Bool(r.success);
  if (r.data) w.Key("data").Raw(json::Minify(*r.data));
  stringIfSet(w, "error", r.error);
  w.EndObject();
}

void Encode(json::Writer& w, const HealthResponse& h) {
  w.BeginObject();
  w.Key("status").String(h.status);
  w.Key("version").String(h.version);
  stringIfSet(w, "client_version", h.clientVersion);
  w.Key("compatible").Bool(h.compatible);
  w.Key("uptime_seconds").Double(h.uptimeSeconds);
  w.Key("db_response_ms").Double(h.dbResponseMs);
  w.Key("active_connections").Int(h.activeConnections);
  w.Key("max_connections").Int(h.maxConnections);
  w.Key("memory_alloc_mb").Uint(h.memoryAllocMb);
  stringIfSet(w, "error", h.error);
  w.EndObject();
}

void Encode(json::Writer& w, const ListArgs& a) {
  w.BeginObject();
  stringIfSet(w, "query", a.query);
  stringIfSet(w, "status", a.status);
  optIntIfSet(w, "priority", a.priority);
  stringIfSet(w, "issue_type", a.issueType);
  stringIfSet(w, "assignee", a.assignee);
  stringIfSet(w, "label", a.label);
  listIfSet(w, "labels", a.labels);
  listIfSet(w, "labels_any", a.labelsAny);
  listIfSet(w, "ids", a.ids);
  if (a.limit != 0) w.Key("limit").Int(a.limit);
  stringIfSet(w, "title_contains", a.titleContains);
  stringIfSet(w, "description_contains", a.descriptionContains);
  stringIfSet(w, "notes_contains", a.notesContains);
  stringIfSet(w, "created_after", a.createdAfter);
  stringIfSet(w, "created_before", a.createdBefore);
  stringIfSet(w, "updated_after", a.updatedAfter);
  stringIfSet(w, "updated_before", a.updatedBefore);
  stringIfSet(w, "closed_after", a.closedAfter);
  stringIfSet(w, "closed_before", a.closedBefore);
  if (a.emptyDescription) w.Key("empty_description").Bool(true);
  if (a.noAssignee) w.Key("no_assignee").Bool(true);
  if (a.noLabels) w.Key("no_labels").Bool(true);
  optIntIfSet(w, "priority_min", a.priorityMin);
  optIntIfSet(w, "priority_max", a.priorityMax);
  w.EndObject();
}

void Encode(json::Writer& w, const ReadyArgs& a) {
  w.BeginObject();
  stringIfSet(w, "assignee", a.assignee);
  optIntIfSet(w, "priority", a.priority);
  if (a.limit != 0) w.Key("limit").Int(a.limit);
  stringIfSet(w, "sort_policy", a.sortPolicy);
  listIfSet(w, "labels", a.labels);
  listIfSet(w, "labels_any", a.labelsAny);
  w.EndObject();
}

void Encode(json::Writer& w, const ShowArgs& a) {
  w.BeginObject().Key("id").String(a.id).EndObject();
}

void Encode(json::Writer& w, const GetMutationsArgs& a) {
  w.BeginObject().Key("since").Int(a.since).EndObject();
}

void Encode(json::Writer& w, const MutationEvent& e) {
  w.BeginObject();
  w.Key("Type").String(e.type);
  w.Key("IssueID").String(e.issueId);
  w.Key("Timestamp").Time(e.timestamp);
  w.EndObject();
}

Result<void> Decode(json::Value v, Request& out) {
  static constexpr std::string_view kFields[] = {
      "operation", "args", "actor", "request_id", "cwd", "client_version", "expected_db"};
  return json::ForEachField(v, kFields, "Request", [&](size_t i, json::Value f) -> Result<void> {
    switch (i) {
      case 0:
        return json::Read(f, out.operation, "operation");
      case 1:
        out.args = json::Minify(f);
        return {};
      case 2:
        return json::Read(f, out.actor, "actor");
      case 3:
        return json::Read(f, out.requestId, "request_id");
      case 4:
        return json::Read(f, out.cwd, "cwd");
      case 5:
        return json::Read(f, out.clientVersion, "client_version");
      default:
        return json::Read(f, out.expectedDb, "expected_db");
    }
  });
}

Result<void> Decode(json::Value v, HealthResponse& out) {
  static constexpr std::string_view kFields[] = {
      "status",          "version",        "client_version",     "compatible",
      "uptime_seconds",  "db_response_ms", "active_connections", "max_connections",
      "memory_alloc_mb", "error"};
  return json::ForEachField(v, kFields, "HealthResponse",
                            [&](size_t i, json::Value f) -> Result<void> {
                              switch (i) {
                                case 0:
                                  return json::Read(f, out.status, "status");
                                case 1:
                                  return json::Read(f, out.version, "version");
                                case 2:
                                  return json::Read(f, out.clientVersion, "client_version");
                                case 3:
                                  return json::Read(f, out.compatible, "compatible");
                                case 4:
                                  return json::Read(f, out.uptimeSeconds, "uptime_seconds");
                                case 5:
                                  return json::Read(f, out.dbResponseMs, "db_response_ms");
                                case 6:
                                  return json::Read(f, out.activeConnections, "active_connections");
                                case 7:
                                  return json::Read(f, out.maxConnections, "max_connections");
                                case 8:
                                  return json::Read(f, out.memoryAllocMb, "memory_alloc_mb");
                                default:
                                  return json::Read(f, out.error, "error");
                              }
                            });
}

Result<void> Decode(json::Value v, ListArgs& out) {
  static constexpr std::string_view kFields[] = {"query",
                                                 "status",
                                                 "priority",
                                                 "issue_type",
                                                 "assignee",
                                                 "label",
                                                 "labels",
                                                 "labels_any",
                                                 "ids",
                                                 "limit",
                                                 "title_contains",
                                                 "description_contains",
                                                 "notes_contains",
                                                 "created_after",
                                                 "created_before",
                                                 "updated_after",
                                                 "updated_before",
                                                 "closed_after",
                                                 "closed_before",
                                                 "empty_description",
                                                 "no_assignee",
                                                 "no_labels",
                                                 "priority_min",
                                                 "priority_max"};
  return json::ForEachField(v, kFields, "ListArgs", [&](size_t i, json::Value f) -> Result<void> {
    const std::string_view name = kFields[i];
    switch (i) {
      case 0:
        return json::Read(f, out.query, name);
      case 1:
        return json::Read(f, out.status, name);
      case 2:
        return json::Read(f, out.priority, name);
      case 3:
        return json::Read(f, out.issueType, name);
      case 4:
        return json::Read(f, out.assignee, name);
      case 5:
        return json::Read(f, out.label, name);
      case 6:
        return json::Read(f, out.labels, name);
      case 7:
        return json::Read(f, out.labelsAny, name);
      case 8:
        return json::Read(f, out.ids, name);
      case 9:
        return json::Read(f, out.limit, name);
      case 10:
        return json::Read(f, out.titleContains, name);
      case 11:
        return json::Read(f, out.descriptionContains, name);
      case 12:
        return json::Read(f, out.notesContains, name);
      case 13:
        return json::Read(f, out.createdAfter, name);
      case 14:
        return json::Read(f, out.createdBefore, name);
      case 15:
        return json::Read(f, out.updatedAfter, name);
      case 16:
        return json::Read(f, out.updatedBefore, name);
      case 17:
        return json::Read(f, out.closedAfter, name);
      case 18:
        return json::Read(f, out.closedBefore, name);
      case 19:
        return json::Read(f, out.emptyDescription, name);
      case 20:
        return json::Read(f, out.noAssignee, name);
      case 21:
        return json::Read(f, out.noLabels, name);
      case 22:
        return json::Read(f, out.priorityMin, name);
      default:
        return json::Read(f, out.priorityMax, name);
    }
  });
}

Result<void> Decode(json::Value v, ReadyArgs& out) {
  static constexpr std::string_view kFields[] = {"assignee",    "priority", "limit",
                                                 "sort_policy", "labels",   "labels_any"};
  return json::ForEachField(v, kFields, "ReadyArgs", [&](size_t i, json::Value f) -> Result<void> {
    const std::string_view name = kFields[i];
    switch (i) {
      case 0:
        return json::Read(f, out.assignee, name);
      case 1:
        return json::Read(f, out.priority, name);
      case 2:
        return json::Read(f, out.limit, name);
      case 3:
        return json::Read(f, out.sortPolicy, name);
      case 4:
        return json::Read(f, out.labels, name);
      default:
        return json::Read(f, out.labelsAny, name);
    }
  });
}

Result<void> Decode(json::Value v, ShowArgs& out) {
  static constexpr std::string_view kFields[] = {"id"};
  return json::ForEachField(v, kFields, "ShowArgs",
                            [&](size_t, json::Value f) { return json::Read(f, out.id, "id"); });
}

Result<void> Decode(json::Value v, GetMutationsArgs& out) {
  static constexpr std::string_view kFields[] = {"since"};
  return json::ForEachField(v, kFields, "GetMutationsArgs", [&](size_t, json::Value f) {
    return json::Read(f, out.since, "since");
  });
}

Result<void> Decode(json::Value v, MutationEvent& out) {
  static constexpr std::string_view kFields[] = {"Type", "IssueID", "Timestamp"};
  return json::ForEachField(v, kFields, "MutationEvent",
                            [&](size_t i, json::Value f) -> Result<void> {
                              switch (i) {
                                case 0:
                                  return json::Read(f, out.type, "Type");
                                case 1:
                                  return json::Read(f, out.issueId, "IssueID");
                                default:
                                  return json::Read(f, out.timestamp, "Timestamp");
                              }
                            });
}

Result<void> Decode(json::Value v, std::vector<MutationEvent>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  std::vector<MutationEvent> events;
  auto ok = json::ForEachElement(v, "events", [&](json::Value e) -> Result<void> {
    MutationEvent ev;
    if (auto r = Decode(e, ev); !r) return r;
    events.push_back(std::move(ev));
    return {};
  });
  if (!ok) return ok;
  out = std::move(events);
  return {};
}

Result<Response> ParseResponse(std::string_view line) { return ParseResponse(line, line.size()); }

Result<Response> ParseResponse(std::string_view line, size_t readable) {
  auto doc = json::Document::Parse(line, readable);
  if (!doc) return Fail(doc.error());
  Response resp;
  static constexpr std::string_view kFields[] = {"success", "data", "error"};
  auto ok = json::ForEachField((*doc)->Root(), kFields, "Response",
                               [&](size_t i, json::Value f) -> Result<void> {
                                 switch (i) {
                                   case 0:
                                     return json::Read(f, resp.success, "success");
                                   case 1:
                                     // Kept even when null: the reply did carry data.
                                     resp.data = f;
                                     return {};
                                   default:
                                     return json::Read(f, resp.error, "error");
                                 }
                               });
  if (!ok) return Fail(ok.error());
  resp.doc = std::move(*doc);
  return resp;
}

}  // namespace vorlo::rpc
