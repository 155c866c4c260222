// The tracker as it stood at an earlier moment, from the issue list of now
// (as /api/issues gives it) and the history rows of /api/history, oldest
// first. Pure: nothing here touches the page or the network.
//
// What history records decides what can be rolled back: the fields of
// FIELDS, labels, dependencies ("<type> <other issue>", type changes
// included) and comments (their text). Issues created after the moment are
// left out. Times are compared in whole milliseconds, as the store cuts
// them. Two things history cannot tell are approximated: `updated_at` is
// the time of the issue's last recorded change at or before the moment (a
// write that changed nothing leaves no row), and a dependency put back has
// the time and actor of the row that added it, or none when it predates
// history.

import { parseDependency } from './dependency.js';
import { firstWhere } from './search.js';

// Issue columns history follows; `text` ones are left out of the API's
// object when empty, as the daemon leaves them out (description it keeps).
const FIELDS = {
    title: 'keep', description: 'keep', design: 'text', acceptance_criteria: 'text', notes: 'text',
    status: 'keep', issue_type: 'keep', assignee: 'text', priority: 'number', estimated_minutes: 'number',
};
const BIRTH = new Set(['created', 'imported']);

// Milliseconds since 1970 of an RFC 3339 time, NaN when there is none. The
// fraction's digits past the millisecond are dropped, not rounded.
export function timeOf(text) {
    return text ? Date.parse(text) : NaN;
}

// Rows with their times, in time order, and per issue the positions of its
// rows in time order; built once per history array and extended when rows
// are appended to it. Rows are held in commit order, which is not time
// order where a change took effect before it was written (an import of old
// records): `order` lists the positions by time, ties in commit order.
const indexes = new WeakMap();

export function historyIndex(rows) {
    let index = indexes.get(rows);
    if (!index) {
        index = { ms: new Float64Array(16), order: new Int32Array(16), length: 0, byIssue: new Map() };
        indexes.set(rows, index);
    }
    if (index.length > rows.length) {
        indexes.delete(rows);
        return historyIndex(rows);
    }
    if (index.length < rows.length) extendIndex(index, rows);
    return index;
}

function grown(array, length) {
    if (array.length >= length) return array;
    const bigger = new array.constructor(length * 2);
    bigger.set(array);
    return bigger;
}

function extendIndex(index, rows) {
    const from = index.length;
    const to = rows.length;
    index.ms = grown(index.ms, to);
    const { ms } = index;
    const fresh = new Int32Array(to - from);
    for (let i = from; i < to; i++) {
        ms[i] = timeOf(rows[i].changed_at);
        fresh[i - from] = i;
    }
    const key = (i) => (Number.isNaN(ms[i]) ? -Infinity : ms[i]);
    if (!isSorted(fresh, key)) fresh.sort((a, b) => key(a) - key(b) || a - b);
    if (from === 0 || !(key(index.order[from - 1]) > key(fresh[0]))) {
        index.order = grown(index.order, to);
        index.order.set(fresh, from);
    } else {
        index.order = merged(index.order, from, fresh, key, to);
    }
    for (const i of fresh) {
        const id = rows[i].issue_id;
        const list = index.byIssue.get(id);
        if (!list) index.byIssue.set(id, [i]);
        else if (!(key(list[list.length - 1]) > key(i))) list.push(i);
        else list.splice(firstWhere(list.length, (k) => key(list[k]) > key(i)), 0, i);
    }
    index.length = to;
}

// `key`: a position's time, a row without a readable time first (it is
// never after a moment).
function isSorted(positions, key) {
    for (let k = 1; k < positions.length; k++) if (key(positions[k - 1]) > key(positions[k])) return false;
    return true;
}

// The positions of `held[0..length)` and `fresh`, both in time order, merged.
function merged(held, length, fresh, key, total) {
    const out = new Int32Array(Math.max(total * 2, 16));
    let a = 0;
    let b = 0;
    for (let k = 0; k < total; k++) {
        if (b >= fresh.length || (a < length && !(key(held[a]) > key(fresh[b])))) out[k] = held[a++];
        else out[k] = fresh[b++];
    }
    return out;
}

// The first place in the index's time order whose row is after `atMs`.
export function firstAfterIn(index, atMs) {
    return firstWhere(index.length, (k) => index.ms[index.order[k]] > atMs);
}

// The first position in `ms[0..length)` whose time is after `atMs`, for
// times in ascending order.
export function firstAfter(ms, length, atMs) {
    return firstWhere(length, (i) => ms[i] > atMs);
}

// The issue's last row at or before `atMs` (a position in rows), or -1.
function lastRowBy(index, id, atMs) {
    const list = index.byIssue.get(id);
    if (!list) return -1;
    const after = firstWhere(list.length, (i) => index.ms[list[i]] > atMs);
    return after > 0 ? list[after - 1] : -1;
}

function setField(issue, field, value) {
    const kind = FIELDS[field];
    if (kind === 'number') {
        if (value === '') delete issue[field];
        else issue[field] = Number(value);
    } else if (kind === 'text' && value === '') {
        delete issue[field];
    } else {
        issue[field] = value;
    }
}

function removeLabel(issue, label) {
    const at = issue.labels.indexOf(label);
    if (at >= 0) issue.labels.splice(at, 1);
}

function addLabel(issue, label) {
    if (!issue.labels.includes(label)) issue.labels.push(label);
}

function dependencyOn(issue, other) {
    return issue.dependencies.findIndex((d) => d.depends_on_id === other);
}

function addDependency(issue, dep, row) {
    const entry = { issue_id: issue.id, depends_on_id: dep.other, type: dep.type };
    if (row) {
        entry.created_at = row.changed_at;
        entry.created_by = row.actor;
    }
    issue.dependencies.push(entry);
}

// A working copy whose arrays may be changed.
function copyOf(issue) {
    const copy = { ...issue };
    copy.labels = Array.isArray(issue.labels) ? [...issue.labels] : [];
    copy.dependencies = Array.isArray(issue.dependencies) ? issue.dependencies.map((d) => ({ ...d })) : [];
    if (Array.isArray(issue.comments)) copy.comments = [...issue.comments];
    return copy;
}

// Labels sorted, dependencies by the other issue, empty lists left out.
function settle(issue) {
    if (issue.labels.length === 0) delete issue.labels;
    else issue.labels.sort();
    if (issue.dependencies.length === 0) delete issue.dependencies;
    else issue.dependencies.sort((a, b) => (a.depends_on_id < b.depends_on_id ? -1 : a.depends_on_id > b.depends_on_id ? 1 : 0));
    return issue;
}

// The row of `position` added the dependency that `removal` took away: the
// issue's latest adding row before it.
function addingRow(rows, index, position, other) {
    const list = index.byIssue.get(rows[position].issue_id);
    for (let k = list.indexOf(position) - 1; k >= 0; k--) {
        const row = rows[list[k]];
        if (row.field !== 'dependencies') continue;
        const added = parseDependency(row.new_value);
        if (added && added.other === other && !row.old_value) return row;
    }
    return null;
}

function removeComment(issue, row, ms) {
    if (!issue.comments) return;
    let at = -1;
    for (let k = issue.comments.length - 1; k >= 0; k--) {
        const comment = issue.comments[k];
        if (comment.text !== row.new_value) continue;
        if (timeOf(comment.created_at) === ms) { at = k; break; }
        if (at < 0) at = k;
    }
    if (at >= 0) issue.comments.splice(at, 1);
}

// Takes one row back out of `issue`.
function undo(issue, row, rows, index, position) {
    const { field } = row;
    if (field in FIELDS) {
        setField(issue, field, row.old_value);
    } else if (field === 'labels') {
        if (row.new_value) removeLabel(issue, row.new_value);
        if (row.old_value) addLabel(issue, row.old_value);
    } else if (field === 'dependencies') {
        const was = parseDependency(row.old_value);
        const now = parseDependency(row.new_value);
        const other = (now || was)?.other;
        const at = other === undefined ? -1 : dependencyOn(issue, other);
        if (was && now) {
            if (at >= 0) issue.dependencies[at].type = was.type;
        } else if (now) {
            if (at >= 0) issue.dependencies.splice(at, 1);
        } else if (was && at < 0) {
            addDependency(issue, was, addingRow(rows, index, position, was.other));
        }
    } else if (field === 'comment') {
        removeComment(issue, row, index.ms[position]);
    }
}

// The issue's closing time at `atMs`: its last move into "closed" then.
function closedAtBy(rows, index, id, atMs) {
    const list = index.byIssue.get(id) || [];
    for (let k = list.length - 1; k >= 0; k--) {
        if (index.ms[list[k]] > atMs) continue;
        const row = rows[list[k]];
        if (row.field === 'status' && row.new_value === 'closed' && row.old_value !== 'closed') return row.changed_at;
    }
    return undefined;
}

// The issue list at `atMs` (milliseconds since 1970), in the order of
// `issues`. Issues nothing changed after the moment are the objects of
// `issues` themselves; the others are new objects. `birthsOnly`: an issue
// is left out only by its creation row after the moment, not by its
// created_at (rows timed otherwise than the data, as by when written).
export function stateAt(issues, rows, atMs, { birthsOnly = false } = {}) {
    const index = historyIndex(rows);
    const start = firstAfterIn(index, atMs);
    const copies = new Map();
    const unborn = new Set();
    const statusMoved = new Set();
    if (start < index.length) {
        const byId = new Map();
        for (const issue of issues) byId.set(issue.id, issue);
        for (let k = index.length - 1; k >= start; k--) {
            const i = index.order[k];
            const row = rows[i];
            const id = row.issue_id;
            if (unborn.has(id)) continue;
            if (BIRTH.has(row.field)) {
                unborn.add(id);
                continue;
            }
            let copy = copies.get(id);
            if (!copy) {
                const issue = byId.get(id);
                if (!issue) continue;
                copy = copyOf(issue);
                copies.set(id, copy);
            }
            if (row.field === 'status') statusMoved.add(id);
            undo(copy, row, rows, index, i);
        }
    }
    const out = [];
    for (const issue of issues) {
        const id = issue.id;
        if (unborn.has(id) || (!birthsOnly && timeOf(issue.created_at) > atMs)) continue;
        let copy = copies.get(id);
        if (!copy && !(timeOf(issue.updated_at) > atMs)) {
            out.push(issue);
            continue;
        }
        if (!copy) copy = copyOf(issue);
        const last = lastRowBy(index, id, atMs);
        copy.updated_at = last >= 0 ? rows[last].changed_at : issue.created_at;
        if (copy.status !== 'closed') delete copy.closed_at;
        else if (statusMoved.has(id)) {
            const closed = closedAtBy(rows, index, id, atMs);
            if (closed === undefined) delete copy.closed_at;
            else copy.closed_at = closed;
        }
        out.push(settle(copy));
    }
    return out;
}

// The issue list at `atMs` built from nothing, applying the rows forward:
// the other way round from stateAt, for checking it. `seeds` maps an issue
// ID to what it had when created that history does not record (priority,
// type, labels, comments: [] to follow its comments, ...). In creation order.
export function buildForward(rows, atMs, seeds = new Map()) {
    const issues = new Map();
    const index = historyIndex(rows);
    for (let k = 0; k < index.length; k++) {
        const row = rows[index.order[k]];
        const ms = index.ms[index.order[k]];
        if (ms > atMs) break;
        const id = row.issue_id;
        if (BIRTH.has(row.field)) {
            const seed = seeds.get(id) || {};
            const issue = copyOf({ status: 'open', priority: 2, issue_type: 'task', created_at: row.changed_at, ...seed, id, title: row.new_value });
            issue.updated_at = row.changed_at;
            issues.set(id, issue);
            continue;
        }
        const issue = issues.get(id);
        if (!issue) continue;
        issue.updated_at = row.changed_at;
        apply(issue, row);
    }
    return [...issues.values()].map(settle);
}

function apply(issue, row) {
    const { field } = row;
    if (field in FIELDS) {
        if (field === 'status') {
            if (row.new_value !== 'closed') delete issue.closed_at;
            else if (row.old_value !== 'closed') issue.closed_at = row.changed_at;
        }
        setField(issue, field, row.new_value);
    } else if (field === 'labels') {
        if (row.old_value) removeLabel(issue, row.old_value);
        if (row.new_value) addLabel(issue, row.new_value);
    } else if (field === 'dependencies') {
        const was = parseDependency(row.old_value);
        const now = parseDependency(row.new_value);
        const at = dependencyOn(issue, (now || was)?.other);
        if (was && now) {
            if (at >= 0) issue.dependencies[at].type = now.type;
        } else if (was) {
            if (at >= 0) issue.dependencies.splice(at, 1);
        } else if (now && at < 0) {
            addDependency(issue, now, row);
        }
    } else if (field === 'comment') {
        if (issue.comments) issue.comments.push({ author: row.actor, text: row.new_value, created_at: row.changed_at });
    }
}

// The span history covers: the first and the last row's time, or null.
export function historyRange(rows) {
    const index = historyIndex(rows);
    if (index.length === 0) return null;
    return { fromMs: index.ms[index.order[0]], toMs: index.ms[index.order[index.length - 1]] };
}
