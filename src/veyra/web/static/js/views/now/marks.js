// What the rules of claims and evidence say of the issues shown, for the
// list's marks, the dialog and the search's is:stale, is:evidenced and
// is:unevidenced: made from the page's history and its list, once per
// list, history, minute and threshold.

import { claims, doubleClaims, isStaleClaim } from '../../rules/claims.js';
import { closes, lastCloses } from '../../rules/evidence.js';
import { MINUTE_MS } from '../../rules/actions.js';
import { pageHistory } from '../../data/history.js';
import { staleMs } from './settings.js';
import { listInView, listsInView } from '../../state/in-view.js';
import { pageState, selector } from '../../state/store.js';

const EMPTY = { stale: new Set(), claims: new Map(), doubles: new Map(), closes: new Map(), closeList: [], known: false, isStale: () => false };
// Per list, the marks last made of it and what they were made for.
const kept = new WeakMap();

// { known: the history is held, stale: Set of IDs, claims: Map id -> claim,
//   doubles: Map id -> [flag], closes: Map id -> last close, closeList,
//   isStale(issue): whether it is in `stale` }
// Each part is made when first read: the list's rows read only isStale, of
// the few issues they show.
export function marksOf(issues, nowMs = Date.now()) {
    const held = pageHistory.held;
    if (held.available !== true) return EMPTY;
    const rows = held.rows;
    const thresholdMs = staleMs();
    const minute = Math.floor(nowMs / MINUTE_MS);
    const before = kept.get(issues);
    if (before && before.minute === minute && before.thresholdMs === thresholdMs && before.length === rows.length) return before.marks;
    const marks = madeWhenRead(issues, rows, { nowMs, thresholdMs });
    kept.set(issues, { minute, thresholdMs, length: rows.length, marks });
    return marks;
}

function madeWhenRead(issues, rows, moment) {
    const marks = { known: true };
    const part = (name, make) => {
        let value;
        let done = false;
        Object.defineProperty(marks, name, {
            enumerable: true,
            get() {
                if (!done) [value, done] = [make(), true];
                return value;
            },
        });
        return () => done;
    };
    let claimList = null;
    const claimsMade = () => (claimList ??= claims(issues, rows, moment));
    const staleMade = part('stale', () => new Set(claimsMade().filter((c) => c.stale).map((c) => c.id)));
    part('claims', () => new Map(claimsMade().map((c) => [c.id, c])));
    part('doubles', () => {
        const doubles = new Map();
        for (const flag of doubleClaims(issues, rows, moment)) {
            if (!doubles.has(flag.issueId)) doubles.set(flag.issueId, []);
            doubles.get(flag.issueId).push(flag);
        }
        return doubles;
    });
    part('closeList', () => closesOf(rows));
    part('closes', () => lastCloses(issues, marks.closeList));
    marks.isStale = (issue) => (staleMade() ? marks.stale.has(issue.id) : isStaleClaim(issue, rows, moment));
    return marks;
}

// Every close of the history, made once per rows (again when they grew):
// they do not depend on the list.
const closesKept = new WeakMap();
function closesOf(rows) {
    const before = closesKept.get(rows);
    if (before && before.length === rows.length) return before.list;
    const list = closes(rows);
    closesKept.set(rows, { length: rows.length, list });
    return list;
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

// Whether `issue` of the list in view is a stale claim: for each row shown,
// so the marks (and the settings they read) are looked up once per change.
// A past list's are of the moment it is of.
const marksInView = selector(({ view }) => marksOf(listInView(), listsInView().atMs ?? view.at ?? Date.now()));
export const isStaleInView = (issue) => pageHistory.held.available === true && marksInView().isStale(issue);
