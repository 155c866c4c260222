// What changed between two moments, from the issue lists at each (see
// rollback.js): per issue whether it is new, was closed or was updated and
// in which fields, a one-line summary ("12 changes since yesterday, 2 Jan, 17:40:
// 3 closed, 2 new, 7 updated") and a line per issue for tooltips and the
// dialog. Pure; times are local, as the page shows them.

import { changeText } from './history-text.js';
import { dateTimeText } from './dates.js';
import { stateAt, timeOf } from './rollback.js';

// The fields compared, in the order a line names them.
const SHOWN = ['title', 'status', 'priority', 'issue_type', 'assignee', 'estimated_minutes', 'description', 'design', 'acceptance_criteria', 'notes'];

const valueOf = (issue, field) => (issue[field] === undefined || issue[field] === null ? '' : String(issue[field]));

function listDiff(before = [], after = []) {
    return { added: after.filter((v) => !before.includes(v)), removed: before.filter((v) => !after.includes(v)) };
}

const depKey = (d) => `${d.type} ${d.depends_on_id}`;

// One issue's change: { id, title, kind: 'new' | 'closed' | 'updated',
// fields: [{ field, from, to }], labels, dependencies, comments }.
// null when nothing differs. An issue new in the span counts as new even
// when it was also closed in it.
export function issueChange(before, after) {
    const fields = [];
    for (const field of SHOWN) {
        const from = before ? valueOf(before, field) : '';
        const to = valueOf(after, field);
        if (before && from !== to) fields.push({ field, from, to });
    }
    const labels = listDiff(before?.labels, after.labels);
    const dependencies = listDiff((before?.dependencies || []).map(depKey), (after.dependencies || []).map(depKey));
    const comments = Math.max(0, (after.comments?.length || 0) - (before?.comments?.length || 0));
    const kind = !before ? 'new'
        : after.status === 'closed' && before.status !== 'closed' ? 'closed'
            : fields.length > 0 || labels.added.length + labels.removed.length > 0
                || dependencies.added.length + dependencies.removed.length > 0 || comments > 0 ? 'updated' : null;
    if (kind === null) return null;
    return { id: after.id, title: String(after.title ?? ''), kind, fields, labels, dependencies, comments };
}

// The changes written by `rowsWritten` (history rows in commit order, as
// written after a visit), whatever moment each took effect at (an old
// export restored counts as new): the list before them against `issues`.
export function changesWritten(issues, rowsWritten) {
    if (rowsWritten.length === 0) return [];
    let firstMs = Infinity;
    const byWriting = rowsWritten.map((row) => {
        const retimed = { ...row, changed_at: row.recorded_at || row.changed_at };
        firstMs = Math.min(firstMs, timeOf(retimed.changed_at));
        return retimed;
    });
    if (!Number.isFinite(firstMs)) return [];
    return changesBetween(stateAt(issues, byWriting, firstMs - 1, { birthsOnly: true }), issues);
}

// The changes from one list to the other (issues of `after` only: the
// tracker deletes none), in the order of `after`.
export function changesBetween(before, after) {
    const then = new Map();
    for (const issue of before) then.set(issue.id, issue);
    const out = [];
    for (const issue of after) {
        const old = then.get(issue.id);
        // The same object: rollback.js hands back issues nothing changed.
        if (old === issue) continue;
        const change = issueChange(old, issue);
        if (change) out.push(change);
    }
    return out;
}

// The changes after `fromMs` up to `toMs` (default: the list as it is).
export function changesSince(issues, rows, fromMs, toMs = Infinity) {
    const after = toMs === Infinity ? issues : stateAt(issues, rows, toMs);
    return changesBetween(stateAt(issues, rows, fromMs), after);
}

export function countChanges(changes) {
    const counts = { closed: 0, new: 0, updated: 0 };
    for (const change of changes) counts[change.kind]++;
    return counts;
}

const dayNumber = (date) => Math.round(new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime() / 86400000);
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

// A past moment as a person says it, always with its date: "today, 3 Jan,
// 09:10", "yesterday, 2 Jan, 17:40", "Monday, 28 Dec, 08:05" within the
// week, "14 Dec, 17:40", "14 Dec 2025, 17:40".
export function momentWords(ms, nowMs = Date.now()) {
    const date = new Date(ms);
    const days = dayNumber(new Date(nowMs)) - dayNumber(date);
    const when = dateTimeText(ms, nowMs);
    if (days === 0) return `today, ${when}`;
    if (days === 1) return `yesterday, ${when}`;
    if (days > 1 && days < 7) return `${WEEKDAYS[date.getDay()]}, ${when}`;
    return when;
}

// "12 changes since yesterday 17:40: 3 closed, 2 new, 7 updated"; "No
// changes since ..." when there are none.
export function summary(changes, sinceMs, nowMs = Date.now()) {
    const since = momentWords(sinceMs, nowMs);
    if (changes.length === 0) return `No changes since ${since}`;
    const counts = countChanges(changes);
    const parts = ['closed', 'new', 'updated'].filter((k) => counts[k] > 0).map((k) => `${counts[k]} ${k}`);
    const noun = changes.length === 1 ? 'change' : 'changes';
    return `${changes.length} ${noun} since ${since}: ${parts.join(', ')}`;
}

// Added values first, then removed ones, each as its history row words it.
const listWords = (field, diff) => [...diff.added.map((v) => changeText(field, '', v)), ...diff.removed.map((v) => changeText(field, v, ''))];

// "demo-7 updated: status open → in progress, assigned to ann, label added:
// ui, label removed: perf, 2 comments"; "demo-5 new: Title"; "demo-3 closed".
export function changeLine(change) {
    if (change.kind === 'new') return `${change.id} new: ${change.title}`;
    const parts = change.fields.filter((f) => !(change.kind === 'closed' && f.field === 'status')).map((f) => changeText(f.field, f.from, f.to));
    parts.push(...listWords('labels', change.labels), ...listWords('dependencies', change.dependencies));
    if (change.comments > 0) parts.push(change.comments === 1 ? '1 comment' : `${change.comments} comments`);
    const head = `${change.id} ${change.kind}`;
    return parts.length > 0 ? `${head}: ${parts.join(', ')}` : head;
}
