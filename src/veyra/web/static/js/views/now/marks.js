// What the rules of claims and evidence say of the issues shown, for the
// list's marks, the dialog and the search's is:stale, is:evidenced and
// is:unevidenced: made from the page's history and its list, once per
// list, history, minute and threshold.

import { claims, doubleClaims } from '../../rules/claims.js';
import { closes, lastCloses } from '../../rules/evidence.js';
import { MINUTE_MS } from '../../rules/actions.js';
import { pageHistory } from '../../data/history.js';
import { staleMs } from './settings.js';
import { listInView, listsInView } from '../../state/in-view.js';
import { pageState } from '../../state/store.js';

const EMPTY = { stale: new Set(), claims: new Map(), doubles: new Map(), closes: new Map(), closeList: [], known: false };
// Per list, the marks last made of it and what they were made for.
const kept = new WeakMap();

// Every close of the rows held, the same for every list (a past view's
// too): made once per rows held.
let closesHeld = { rows: null, length: -1, list: [] };
function closesOf(rows) {
    if (closesHeld.rows !== rows || closesHeld.length !== rows.length) closesHeld = { rows, length: rows.length, list: closes(rows) };
    return closesHeld.list;
}

// { known: the history is held, stale: Set of IDs, claims: Map id -> claim,
//   doubles: Map id -> [flag], closes: Map id -> last close, closeList }
export function marksOf(issues, nowMs = Date.now()) {
    const held = pageHistory.held;
    if (held.available !== true) return EMPTY;
    const rows = held.rows;
    const thresholdMs = staleMs();
    const minute = Math.floor(nowMs / MINUTE_MS);
    const key = [minute, thresholdMs, rows.length];
    const before = kept.get(issues);
    if (before && before.key.every((v, i) => v === key[i])) return before.marks;
    const claimList = claims(issues, rows, { nowMs, thresholdMs });
    const doubles = new Map();
    for (const flag of doubleClaims(issues, rows, { nowMs, thresholdMs })) {
        if (!doubles.has(flag.issueId)) doubles.set(flag.issueId, []);
        doubles.get(flag.issueId).push(flag);
    }
    const closeList = closesOf(rows);
    const marks = {
        known: true,
        stale: new Set(claimList.filter((c) => c.stale).map((c) => c.id)),
        claims: new Map(claimList.map((c) => [c.id, c])),
        doubles,
        closes: lastCloses(issues, closeList),
        closeList,
    };
    kept.set(issues, { key, marks });
    return marks;
}

// Asked for marks the history is not yet held for: it is asked for, and
// `onHeld` told once it is.
let asking = null;
let onHeld = () => {};
export const whenMarksHeld = (listener) => { onHeld = listener; };

function askHistory() {
    if (asking || pageHistory.held.available !== null) return;
    asking = pageHistory.newer().then(() => onHeld(), (error) => console.error('Error loading history for the marks:', error))
        .finally(() => { asking = null; });
}

// `relations` of a list (rules/relations.js) with its `marks`, made only
// when a test reads them.
export function withMarks(relations, issues, nowMs = Date.now()) {
    let made = null;
    return Object.create(relations, {
        marks: {
            get() {
                if (!made) {
                    askHistory();
                    made = marksOf(issues, nowMs);
                }
                return made;
            },
        },
    });
}

const EVIDENCE_WORDS = { commit: 'commit', url: 'link', test: 'test run' };

function fillEvidence(node, close) {
    if (!close) {
        node.hidden = true;
        return;
    }
    node.hidden = false;
    const mark = document.createElement('span');
    mark.className = close.evidence ? 'now-mark now-mark-evidenced' : 'now-mark now-mark-unevidenced';
    mark.textContent = close.evidence
        ? `Closed with evidence: ${EVIDENCE_WORDS[close.evidence.kind]} ${close.evidence.match}`
        : 'Closed without evidence';
    node.replaceChildren(mark);
}

// The dialog's mark of a closed issue's last close: with its evidence or
// without; filled once the history is held, from the list then in view
// (`issues()`). Null for an issue not closed.
export function evidenceMark(issue, issues) {
    if ((issue.status || 'open') !== 'closed') return null;
    const node = document.createElement('div');
    node.className = 'detail-evidence';
    node.hidden = true;
    const fill = () => fillEvidence(node, marksOf(issues()).closes.get(issue.id));
    if (pageHistory.held.available === true) fill();
    else pageHistory.newer().then(fill, () => {});
    return node;
}

// The IDs of the stale claims in the list in view (none until the history is held).
export function staleInView() {
    if (pageHistory.held.available !== true) return EMPTY.stale;
    return marksOf(listInView(), listsInView().atMs ?? pageState().view.at ?? Date.now()).stale;
}
