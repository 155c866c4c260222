// In-progress claims from the issue list and the history: who holds each,
// since when, whether it went stale (no change for longer than the
// threshold), and double claims within the threshold before now:
//   shared      two or more actors changed an issue in progress,
//   reassigned  its assignee changed from one person to another while it
//               was in progress (a first assignee is the claim itself),
//   reopened    it was closed and then reopened.
// Pure: the caller passes the moment (`nowMs`) and the threshold.

import { MINUTE_MS, actionOf, actorName, byTime, msOf, namesWords, spanWords } from './actions.js';
import { firstWhere } from './search.js';

export const DEFAULT_STALE_MS = 30 * MINUTE_MS;

// One issue's rows (positions in time order) as writes, oldest first: rows
// of one moment by one actor are one write. Each write: { ms, actor, rows,
// before, after } with the status before and after it, which `statusOf`
// sets (see there).
function writesOf(rows, ms, positions) {
    const list = [];
    for (const i of positions) {
        const row = rows[i];
        const last = list[list.length - 1];
        if (last && last.ms === ms[i] && last.actor === (row.actor || '')) last.rows.push(row);
        else list.push({ ms: ms[i], actor: row.actor || '', rows: [row] });
    }
    let firstMove = null;
    for (let k = 0; k < list.length && !firstMove; k++) firstMove = list[k].rows.find((row) => row.field === 'status') || null;
    list.moved = firstMove !== null;
    if (firstMove) settle(list, firstMove.old_value || 'open');
    return list;
}

function settle(list, first) {
    let status = first;
    for (const write of list) {
        write.before = status;
        for (const row of write.rows) if (row.field === 'status') status = row.new_value || 'open';
        write.after = status;
    }
    list.status = first;
}

// Before the first status row the issue had that row's old status;
// without one, it always had the status it has now.
function statusOf(list, statusNow) {
    if (!list.moved && list.status !== statusNow) settle(list, statusNow);
    return list;
}

// Per issue of `ids`, its writes (writesOf).
function writesByIssue(issues, rows, ids) {
    const statusNow = new Map(issues.map((issue) => [issue.id, issue.status || 'open']));
    const { order, ms } = byTime(rows);
    const positions = new Map();
    for (const i of order) {
        const id = rows[i].issue_id;
        if (!ids.has(id)) continue;
        const list = positions.get(id);
        if (list) list.push(i);
        else positions.set(id, [i]);
    }
    const writes = new Map();
    for (const [id, list] of positions) writes.set(id, statusOf(writesOf(rows, ms, list), statusNow.get(id) || 'open'));
    return writes;
}

// Per history array, each issue's writes, made when first asked for and
// kept per time order: the claims of one list after another (a past view's
// moments) read only the writes of the issues in progress.
const keptWrites = new WeakMap();
function writesHeld(rows) {
    const { order, ms } = byTime(rows);
    let kept = keptWrites.get(rows);
    if (!kept || kept.order !== order) {
        const positions = new Map();
        for (const i of order) {
            const id = rows[i].issue_id;
            const list = positions.get(id);
            if (list) list.push(i);
            else positions.set(id, [i]);
        }
        kept = { order, positions, writes: new Map() };
        keptWrites.set(rows, kept);
    }
    return (issue) => {
        let list = kept.writes.get(issue.id);
        if (!list) kept.writes.set(issue.id, (list = writesOf(rows, ms, kept.positions.get(issue.id) || [])));
        return statusOf(list, issue.status || 'open');
    };
}

// The last change of a claim: its last write at or before the moment asked
// about, or its updated_at, whichever is later (null when neither is known).
function lastChangeOf(issue, lastWriteMs) {
    const updated = msOf(issue.updated_at);
    const lastChangeMs = Math.max(lastWriteMs ?? -Infinity, Number.isNaN(updated) ? -Infinity : updated);
    return Number.isFinite(lastChangeMs) ? lastChangeMs : null;
}

const isStale = (lastChangeMs, nowMs, thresholdMs) => lastChangeMs !== null && nowMs - lastChangeMs > thresholdMs;

// [{ id, holder, sinceMs, lastChangeMs, lastActor, stale }] for each issue
// in progress. `sinceMs` is its last move into in progress (null when the
// history has none); the last change is its last row or its updated_at,
// whichever is later; stale when that is more than `thresholdMs` before now.
export function claims(issues, rows, { nowMs = Date.now(), thresholdMs = DEFAULT_STALE_MS } = {}) {
    const writesOfIssue = writesHeld(rows);
    return issues.filter((issue) => issue.status === 'in_progress').map((issue) => {
        // What happened after the moment asked about has not happened yet.
        const list = writesOfIssue(issue);
        let start = null;
        let last = null;
        for (const w of list) {
            if (w.ms > nowMs) break;
            if (w.after === 'in_progress' && w.before !== 'in_progress') start = w;
            last = w;
        }
        const lastChangeMs = lastChangeOf(issue, last?.ms);
        return {
            id: issue.id,
            holder: issue.assignee || (start ? start.actor : ''),
            sinceMs: start ? start.ms : null,
            lastChangeMs,
            lastActor: last ? last.actor : '',
            stale: isStale(lastChangeMs, nowMs, thresholdMs),
        };
    });
}

// Per issue ID, the times of its rows, oldest first: made once per rows
// (again when they grew), so that one issue's claim is judged without the
// whole list's.
const rowTimes = new WeakMap();
function timesByIssue(rows) {
    const kept = rowTimes.get(rows);
    if (kept && kept.length === rows.length) return kept.times;
    const { order, ms } = byTime(rows);
    const times = new Map();
    for (const i of order) {
        const id = rows[i].issue_id;
        let list = times.get(id);
        if (!list) times.set(id, (list = []));
        list.push(ms[i]);
    }
    rowTimes.set(rows, { length: rows.length, times });
    return times;
}

// Whether `issue` is a stale claim, as claims() says of it, read from its
// own rows only: a long list shows a few of its issues at a time.
export function isStaleClaim(issue, rows, { nowMs = Date.now(), thresholdMs = DEFAULT_STALE_MS } = {}) {
    if (issue.status !== 'in_progress') return false;
    const times = timesByIssue(rows).get(issue.id);
    const after = times ? firstWhere(times.length, (k) => times[k] > nowMs) : 0;
    return isStale(lastChangeOf(issue, after > 0 ? times[after - 1] : null), nowMs, thresholdMs);
}

function sharedClaim(issue, list, fromMs, nowMs) {
    if (issue.status !== 'in_progress') return null;
    const actors = new Map();
    for (const w of list) {
        if (w.ms < fromMs || w.ms > nowMs || !w.actor) continue;
        if (w.before !== 'in_progress' && w.after !== 'in_progress') continue;
        if (!actors.has(w.actor)) actors.set(w.actor, w.ms);
    }
    if (actors.size < 2) return null;
    const names = [...actors.keys()];
    const atMs = Math.min(...actors.values());
    const text = `${namesWords(names)} ${names.length === 2 ? 'both' : 'all'} changed ${issue.id} in the last ${spanWords(nowMs - atMs)}`;
    return { issueId: issue.id, kind: 'shared', actors: names, atMs, text };
}

function reassignments(issue, list, fromMs, nowMs) {
    const found = [];
    for (const w of list) {
        if (w.ms < fromMs || w.ms > nowMs || w.before !== 'in_progress') continue;
        for (const row of w.rows) {
            if (row.field !== 'assignee' || !row.old_value || !row.new_value || row.old_value === row.new_value) continue;
            found.push({
                issueId: issue.id, kind: 'reassigned', actors: [row.old_value, row.new_value], atMs: w.ms,
                text: `${issue.id} passed from ${row.old_value} to ${row.new_value} while in progress, ${spanWords(nowMs - w.ms)} ago`,
            });
        }
    }
    return found;
}

function closeReopens(issue, list, fromMs, nowMs, thresholdMs) {
    const found = [];
    let close = null;
    for (const w of list) {
        if (w.ms < fromMs || w.ms > nowMs) continue;
        const action = w.rows.map(actionOf).find((a) => a === 'closed' || a === 'reopened');
        if (action === 'closed') close = w;
        else if (action === 'reopened' && close && w.ms - close.ms <= thresholdMs) {
            const closer = actorName(close.actor);
            const reopener = close.actor === w.actor ? '' : `${actorName(w.actor)} `;
            found.push({
                issueId: issue.id, kind: 'reopened', actors: [...new Set([close.actor, w.actor])], atMs: w.ms,
                text: `${closer} closed ${issue.id} and ${reopener}reopened it ${spanWords(w.ms - close.ms)} later`,
            });
            close = null;
        }
    }
    return found;
}

// [{ issueId, kind, actors, atMs, text }], most recent first: the double
// claims whose changes all fall within `thresholdMs` before `nowMs`.
export function doubleClaims(issues, rows, { nowMs = Date.now(), thresholdMs = DEFAULT_STALE_MS } = {}) {
    const fromMs = nowMs - thresholdMs;
    const { order, ms } = byTime(rows);
    const touched = new Set();
    // Oldest first, so the recent rows are the last ones. Only they are
    // read: the status before the first of them is the old value of its
    // first status row, or, without one, the status now.
    const recent = [];
    for (let k = order.length - 1; k >= 0 && ms[order[k]] >= fromMs; k--) {
        if (ms[order[k]] > nowMs) continue;
        touched.add(rows[order[k]].issue_id);
        recent.push(rows[order[k]]);
    }
    const held = issues.filter((issue) => touched.has(issue.id));
    const writes = writesByIssue(held, recent.reverse(), touched);
    const flags = [];
    for (const issue of held) {
        const list = writes.get(issue.id);
        if (!list) continue;
        const shared = sharedClaim(issue, list, fromMs, nowMs);
        if (shared) flags.push(shared);
        flags.push(...reassignments(issue, list, fromMs, nowMs), ...closeReopens(issue, list, fromMs, nowMs, thresholdMs));
    }
    return flags.sort((a, b) => b.atMs - a.atMs);
}
