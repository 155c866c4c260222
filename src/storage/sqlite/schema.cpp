#include "storage/sqlite/schema.hpp"

namespace vorlo::storage::sqlite {

namespace {

// Each event takes the later of now and the previous event plus 1 ms; the
// single clock row is updated inside the writer's transaction, so event
// times are strictly increasing across every process that writes.
#define VX_NEXT_EVENT(type, issue)                                        \
  "UPDATE event_clock SET last_ms = MAX(last_ms + 1, "                    \
  "CAST(ROUND((julianday('now') - 2440587.5) * 86400000) AS INTEGER));"   \
  "INSERT INTO events(type, issue_id, time_ms) SELECT '" type "', " issue \
  ", last_ms FROM "                                                       \
  "event_clock;"

// Status is NOT NULL, so an UPDATE of an issue row meets exactly one of the close, reopen and
// update conditions: open to closed logs "close", closed to open "reopen", open to in-between
// states "update". Deleting an issue also fires the delete triggers of the rows that cascade with
// it, so one with two labels and a comment logs four events. The events table has no foreign key,
// which lets the "delete" event outlive its issue. The event_clock row inserted here must exist:
// without it the triggers' UPDATE and INSERT ... SELECT would match nothing and log nothing,
// without an error.
constexpr std::string_view kV1 =
    "CREATE TABLE settings ("
    "  key TEXT PRIMARY KEY,"
    "  value TEXT NOT NULL"
    ") WITHOUT ROWID;"

    "CREATE TABLE issues ("
    "  id TEXT PRIMARY KEY,"
    "  content_hash TEXT NOT NULL DEFAULT '',"
    "  title TEXT NOT NULL,"
    "  description TEXT NOT NULL DEFAULT '',"
    "  design TEXT NOT NULL DEFAULT '',"
    "  acceptance_criteria TEXT NOT NULL DEFAULT '',"
    "  notes TEXT NOT NULL DEFAULT '',"
    "  status TEXT NOT NULL DEFAULT 'open',"
    "  priority INTEGER NOT NULL DEFAULT 2,"
    "  issue_type TEXT NOT NULL DEFAULT 'task',"
    "  assignee TEXT NOT NULL DEFAULT '',"
    "  estimated_minutes INTEGER,"
    "  created_at TEXT NOT NULL,"
    "  updated_at TEXT NOT NULL,"
    "  closed_at TEXT,"
    "  external_ref TEXT,"
    "  compaction_level INTEGER NOT NULL DEFAULT 0,"
    "  compacted_at TEXT,"
    "  compacted_at_commit TEXT,"
    "  original_size INTEGER NOT NULL DEFAULT 0,"
    "  source_repo TEXT NOT NULL DEFAULT '',"
    // Times are kept as the RFC 3339 text they arrived with (offset and
    // fraction survive an export) and as milliseconds for ordering and sums.
    "  created_ms INTEGER NOT NULL,"
    "  updated_ms INTEGER NOT NULL,"
    "  closed_ms INTEGER"
    ");"
    "CREATE INDEX issues_order ON issues(priority, created_ms);"
    "CREATE INDEX issues_created ON issues(created_ms);"
    "CREATE INDEX issues_status ON issues(status);"

    "CREATE TABLE labels ("
    "  issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,"
    "  label TEXT NOT NULL,"
    "  PRIMARY KEY (issue_id, label)"
    ") WITHOUT ROWID;"
    "CREATE INDEX labels_by_label ON labels(label, issue_id);"

    "CREATE TABLE dependencies ("
    "  issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,"
    "  depends_on_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,"
    "  type TEXT NOT NULL,"
    "  created_at TEXT NOT NULL,"
    "  created_by TEXT NOT NULL DEFAULT '',"
    "  UNIQUE (issue_id, depends_on_id)"
    ");"
    "CREATE INDEX dependencies_target ON dependencies(depends_on_id, type);"

    "CREATE TABLE comments ("
    "  id INTEGER PRIMARY KEY,"
    "  issue_id TEXT NOT NULL REFERENCES issues(id) ON DELETE CASCADE,"
    "  author TEXT NOT NULL DEFAULT '',"
    "  text TEXT NOT NULL,"
    "  created_at TEXT NOT NULL"
    ");"
    "CREATE INDEX comments_issue ON comments(issue_id, id);"

    "CREATE TABLE events ("
    "  id INTEGER PRIMARY KEY,"
    "  type TEXT NOT NULL,"
    "  issue_id TEXT NOT NULL,"
    "  time_ms INTEGER NOT NULL"
    ");"
    "CREATE INDEX events_time ON events(time_ms);"
    "CREATE TABLE event_clock ("
    "  id INTEGER PRIMARY KEY CHECK (id = 1),"
    "  last_ms INTEGER NOT NULL"
    ");"
    "INSERT INTO event_clock(id, last_ms) VALUES (1, 0);"

    "CREATE TRIGGER issues_create AFTER INSERT ON issues BEGIN " VX_NEXT_EVENT(
        "create", "NEW.id") " END;"
    "CREATE TRIGGER issues_close AFTER UPDATE ON issues"
    "  WHEN NEW.status = 'closed' AND OLD.status <> 'closed' BEGIN " VX_NEXT_EVENT(
        "close", "NEW.id") " END;"
    "CREATE TRIGGER issues_reopen AFTER UPDATE ON issues"
    "  WHEN OLD.status = 'closed' AND NEW.status <> 'closed' BEGIN " VX_NEXT_EVENT(
        "reopen", "NEW.id") " END;"
    "CREATE TRIGGER issues_update AFTER UPDATE ON issues"
    "  WHEN (NEW.status = 'closed') = (OLD.status = 'closed') BEGIN " VX_NEXT_EVENT(
        "update", "NEW.id") " END;"
    "CREATE TRIGGER issues_delete AFTER DELETE ON issues BEGIN " VX_NEXT_EVENT(
        "delete", "OLD.id") " END;"
    "CREATE TRIGGER labels_insert AFTER INSERT ON labels BEGIN " VX_NEXT_EVENT(
        "label", "NEW.issue_id") " END;"
    "CREATE TRIGGER labels_delete AFTER DELETE ON labels BEGIN " VX_NEXT_EVENT(
        "label", "OLD.issue_id") " END;"
    "CREATE TRIGGER dependencies_insert AFTER INSERT ON dependencies BEGIN " VX_NEXT_EVENT(
        "dependency", "NEW.issue_id") " END;"
    "CREATE TRIGGER dependencies_update AFTER UPDATE ON dependencies BEGIN " VX_NEXT_EVENT(
        "dependency", "NEW.issue_id") " END;"
    "CREATE TRIGGER dependencies_delete AFTER DELETE ON dependencies BEGIN " VX_NEXT_EVENT(
        "dependency", "OLD.issue_id") " END;"
    "CREATE TRIGGER comments_insert AFTER INSERT ON comments BEGIN " VX_NEXT_EVENT(
        "comment", "NEW.issue_id") " END;"
    "CREATE TRIGGER comments_update AFTER UPDATE ON comments BEGIN " VX_NEXT_EVENT(
        "comment", "NEW.issue_id") " END;"
    "CREATE TRIGGER comments_delete AFTER DELETE ON comments BEGIN " VX_NEXT_EVENT(
        "comment", "OLD.issue_id") " END;";

// History: one row per changed field, kept for good. No foreign key, so
// the rows outlive what they describe. The "update" event fires only for
// statements that set a field: a write to a label, a dependency or a
// comment also moves the issue's updated_at, and must still log one event.
constexpr std::string_view kHistory =
    "CREATE TABLE history ("
    "  id INTEGER PRIMARY KEY,"
    "  issue_id TEXT NOT NULL,"
    "  field TEXT NOT NULL,"
    "  old_value TEXT NOT NULL DEFAULT '',"
    "  new_value TEXT NOT NULL DEFAULT '',"
    "  actor TEXT NOT NULL DEFAULT '',"
    "  changed_at TEXT NOT NULL,"
    "  changed_ms INTEGER NOT NULL"
    ");"
    "CREATE INDEX history_issue ON history(issue_id, changed_ms);"
    "CREATE INDEX history_time ON history(changed_ms);"

    "DROP TRIGGER issues_update;"
    "CREATE TRIGGER issues_update AFTER UPDATE OF id, content_hash, title, description, design,"
    "  acceptance_criteria, notes, status, priority, issue_type, assignee, estimated_minutes,"
    "  created_at, closed_at, external_ref, compaction_level, compacted_at, compacted_at_commit,"
    "  original_size, source_repo, created_ms, closed_ms ON issues"
    "  WHEN (NEW.status = 'closed') = (OLD.status = 'closed') BEGIN " VX_NEXT_EVENT(
        "update", "NEW.id") " END;";

#undef VX_NEXT_EVENT

// The time a history row was written, beside when its change took effect
// (an import's rows take effect at the record's own dates). Rows from
// before this keep their change's time, or the time of this step if that
// lies ahead. A vx from before this leaves the columns at their defaults:
// the database stamps those rows itself, never earlier than the row
// before, as the store does.
#define VX_NOW_MS "CAST(ROUND((julianday('now') - 2440587.5) * 86400000) AS INTEGER)"
#define VX_MS_TEXT(ms)                               \
  "strftime('%Y-%m-%dT%H:%M:%S', (" ms               \
  ") / 1000, 'unixepoch') || '.' || printf('%03d', " \
  "(" ms ") % 1000) || 'Z'"
constexpr std::string_view kRecorded =
    "ALTER TABLE history ADD COLUMN recorded_at TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE history ADD COLUMN recorded_ms INTEGER NOT NULL DEFAULT 0;"
    "UPDATE history SET recorded_ms = MIN(changed_ms, " VX_NOW_MS ");"
    "UPDATE history SET recorded_at = CASE WHEN recorded_ms = changed_ms THEN changed_at"
    "  ELSE " VX_MS_TEXT("recorded_ms") " END;"
    "CREATE TRIGGER history_recorded AFTER INSERT ON history WHEN NEW.recorded_ms = 0 BEGIN"
    "  UPDATE history SET recorded_ms = MAX(" VX_NOW_MS ", COALESCE((SELECT recorded_ms"
    "    FROM history WHERE id < NEW.id ORDER BY id DESC LIMIT 1), 0)) WHERE id = NEW.id;"
    "  UPDATE history SET recorded_at = " VX_MS_TEXT("recorded_ms") " WHERE id = NEW.id;"
    "END;"
    // One issue's rows in id order, for paging them by id.
    "CREATE INDEX history_issue_order ON history(issue_id, id);";
#undef VX_MS_TEXT
#undef VX_NOW_MS

// Only writers that record history may change what it follows. Each write
// of this vx holds the one row of history_writer from its BEGIN to its
// COMMIT (the connection's write mark, kWriteMarkBegin/kWriteMarkCommit), so
// no other connection ever sees it; a writer without it, such as a vx from
// before history, which would change issues without a row, is refused
// before it changes anything. Its reads are untouched.
#define VX_RECORDED_ONLY_ON(table, op)                                          \
  "CREATE TRIGGER " table "_" op "_recorded BEFORE " op " ON " table            \
  " WHEN NOT EXISTS (SELECT 1 FROM history_writer) BEGIN SELECT RAISE(ABORT, '" \
  "this database keeps a history of changes, which this vx does not record: "   \
  "change it with a newer vx (reading it works)'); END;"
#define VX_RECORDED_ONLY(table)        \
  VX_RECORDED_ONLY_ON(table, "INSERT") \
  VX_RECORDED_ONLY_ON(table, "UPDATE") VX_RECORDED_ONLY_ON(table, "DELETE")

constexpr std::string_view kRecordedWriters =
    "CREATE TABLE history_writer (id INTEGER PRIMARY KEY CHECK (id = 1));" VX_RECORDED_ONLY(
        "issues") VX_RECORDED_ONLY("labels") VX_RECORDED_ONLY("dependencies")
        VX_RECORDED_ONLY("comments");

#undef VX_RECORDED_ONLY_ON
#undef VX_RECORDED_ONLY

constexpr std::string_view kMigrations[] = {kV1};
constexpr std::string_view kAdditions[] = {kHistory, kRecorded, kRecordedWriters};

}  // namespace

// The span points at a constant array of string literals, so it stays valid for the life of the
// program.
std::span<const std::string_view> Migrations() { return kMigrations; }
// Run only after every migration has been applied, as these scripts build on the tables and
// triggers made there.
std::span<const std::string_view> Additions() { return kAdditions; }

}  // namespace vorlo::storage::sqlite
