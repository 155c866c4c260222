// The Now view's lanes: one per actor who holds an issue in progress or
// changed something in the hour before now, the most recent first, each
// with its held issues (claims.js) and its last action in words ("closed
// demo-12 · 4 min ago"), ordered by that action; and what waits on one
// person. Pure: the caller
// passes the moment and the rules' settings.

import { MINUTE_MS, actionOf, byTime, spanWords } from './actions.js';
import { claims } from './claims.js';

export const RECENT_MS = 60 * MINUTE_MS;
export const REVIEW_LABEL = 'needs-review';

const ACTION_WORDS = {
    created: 'created', imported: 'imported', started: 'started', closed: 'closed', reopened: 'reopened',
    status: 'moved', assigned: 'assigned', comment: 'commented on', change: 'changed',
};

// "closed demo-12 · 4 min ago"
export function actionWords(row, ms, nowMs) {
    return `${ACTION_WORDS[actionOf(row)]} ${row.issue_id} · ${spanWords(nowMs - ms)} ago`;
}

// Per actor, the position of their last row at or before `nowMs`, reading
// back from the newest row until every actor asked for (`wanted`) is found
// and the rows are older than `fromMs`; actors met after `fromMs` join.
function lastRows(rows, nowMs, fromMs, wanted) {
    const { order, ms } = byTime(rows);
    const last = new Map();
    let missing = wanted.size;
    for (let k = order.length - 1; k >= 0; k--) {
        const i = order[k];
        if (ms[i] > nowMs) continue;
        if (ms[i] < fromMs && missing === 0) break;
        const actor = rows[i].actor || '';
        if (last.has(actor)) continue;
        if (ms[i] < fromMs && !wanted.has(actor)) continue;
        last.set(actor, i);
        if (wanted.has(actor)) missing--;
    }
    return { last, ms };
}

// [{ actor, held: [claim + { title }], last: { text, ms } | null, latestMs }]
export function nowLanes(issues, rows, { nowMs, thresholdMs, recentMs = RECENT_MS }) {
    const titles = new Map(issues.map((issue) => [issue.id, String(issue.title ?? '')]));
    const held = new Map();
    for (const claim of claims(issues, rows, { nowMs, thresholdMs })) {
        let mine = held.get(claim.holder);
        if (!mine) held.set(claim.holder, (mine = []));
        mine.push({ ...claim, title: titles.get(claim.id) || '' });
    }
    const { last, ms } = lastRows(rows, nowMs, nowMs - recentMs, new Set(held.keys()));
    const actors = new Set([...held.keys(), ...last.keys()]);
    const lanes = [...actors].map((actor) => {
        const mine = (held.get(actor) || []).sort((a, b) => (a.sinceMs ?? 0) - (b.sinceMs ?? 0));
        const i = last.get(actor);
        const lastAction = i === undefined ? null : { text: actionWords(rows[i], ms[i], nowMs), ms: ms[i] };
        // By the actor's own last change; one without any, by their claims'.
        const latestMs = lastAction ? lastAction.ms : Math.max(-Infinity, ...mine.map((c) => c.lastChangeMs ?? -Infinity));
        return { actor, held: mine, last: lastAction, latestMs };
    });
    return lanes.sort((a, b) => b.latestMs - a.latestMs || a.actor.localeCompare(b.actor));
}

// What waits on `me`: issues assigned to me that are ready (open, blocked
// on nothing open), and issues someone else left blocked or labelled with
// the review label, not closed. [{ id, title, why }], ready work first.
export function waitingOn(me, issues, rows, relations, { reviewLabel = REVIEW_LABEL } = {}) {
    if (!me) return [];
    const blockedBy = new Map();
    const { order } = byTime(rows);
    for (const i of order) {
        const row = rows[i];
        if (row.field === 'status' && row.new_value === 'blocked') blockedBy.set(row.issue_id, row.actor || '');
    }
    const found = [];
    for (const issue of issues) {
        const status = issue.status || 'open';
        if (status === 'closed') continue;
        const title = String(issue.title ?? '');
        if (issue.assignee === me && relations.isReady(issue)) found.push({ id: issue.id, title, why: 'assigned to you, ready', order: 0 });
        else if (Array.isArray(issue.labels) && issue.labels.includes(reviewLabel)) found.push({ id: issue.id, title, why: `labelled ${reviewLabel}`, order: 1 });
        else if (status === 'blocked' && blockedBy.has(issue.id) && blockedBy.get(issue.id) !== me) {
            found.push({ id: issue.id, title, why: `left blocked by ${blockedBy.get(issue.id) || 'someone'}`, order: 2 });
        }
    }
    return found.sort((a, b) => a.order - b.order).map(({ order, ...item }) => item);
}
