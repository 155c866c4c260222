// Sessions: one actor's changes with gaps under ten minutes between them.
// Each says when it started and ended, the issues it touched and how many
// it created, closed and reopened and how many comments it wrote. Rows of
// nobody (no actor) make sessions of the empty actor. Pure.

import { MINUTE_MS, actionOf, byTime } from './actions.js';

export const SESSION_GAP_MS = 10 * MINUTE_MS;

function newSession(actor, ms) {
    return { actor, startMs: ms, endMs: ms, rows: [], issues: [], created: 0, imported: 0, closed: 0, reopened: 0, comments: 0 };
}

const COUNTED = { created: 'created', imported: 'imported', closed: 'closed', reopened: 'reopened', comment: 'comments' };

// [session], by start, oldest first. `rows` are the positions of the
// session's rows in the given array, in time order; `issues` the IDs in
// the order first touched.
export function sessions(rows, { gapMs = SESSION_GAP_MS } = {}) {
    const { order, ms } = byTime(rows);
    const open = new Map();
    // Per actor, the session that last touched each issue.
    const touchedBy = new Map();
    const all = [];
    for (const i of order) {
        const row = rows[i];
        const actor = row.actor || '';
        let session = open.get(actor);
        if (!session || ms[i] - session.endMs >= gapMs) {
            session = newSession(actor, ms[i]);
            open.set(actor, session);
            all.push(session);
        }
        session.endMs = ms[i];
        session.rows.push(i);
        let touched = touchedBy.get(actor);
        if (!touched) touchedBy.set(actor, (touched = new Map()));
        if (touched.get(row.issue_id) !== session) {
            touched.set(row.issue_id, session);
            session.issues.push(row.issue_id);
        }
        const counter = COUNTED[actionOf(row)];
        if (counter) session[counter]++;
    }
    return all;
}

// The sessions of each actor, newest first, the actors by their latest
// change, most recent first: [{ actor, sessions }].
export function sessionsByActor(list) {
    const byActor = new Map();
    for (const session of list) {
        let mine = byActor.get(session.actor);
        if (!mine) byActor.set(session.actor, (mine = []));
        mine.push(session);
    }
    return [...byActor]
        .map(([actor, mine]) => ({ actor, sessions: mine.reverse() }))
        .sort((a, b) => b.sessions[0].endMs - a.sessions[0].endMs);
}
