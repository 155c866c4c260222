// What changed since the last visit to this workspace, or between a past
// moment and now: a notice with the summary ("12 changes since yesterday
// 17:40: 3 closed, 2 new, 7 updated") and "Mark all seen"; the changed rows
// and cards marked, each with its change as its tooltip, until opened or
// marked seen. The dialog names an issue's change (changeNoticeFor).

import { changeLine, summary } from '../rules/changes.js';
import { readLastRow, readLastVisit, writeLastRow, writeLastVisit } from './lastvisit.js';
import { el } from '../ui/dom.js';

const LISTS = '#issues-tbody, #issues-card-view, #board';
let pending = new Map();
// The change last opened: a dialog filled again (a list that arrives while
// it is open) names it still.
let opened = null;
let notice = null;


// Rows and cards the page renders are marked as they appear.
function markItems() {
    if (pending.size === 0 && !document.querySelector('.changed-since')) return;
    for (const item of document.querySelectorAll('#issues-tbody [data-issue-id], #issues-card-view [data-issue-id], #board [data-issue-id]')) {
        if (!item.matches('tr, .issue-card')) continue;
        const change = pending.get(item.dataset.issueId);
        if (change) {
            const line = changeLine(change);
            item.classList.add('changed-since');
            if (item.title !== line) item.title = line;
        } else if (item.classList.contains('changed-since')) {
            item.classList.remove('changed-since');
            item.removeAttribute('title');
        }
    }
}

function render(text) {
    if (!notice) return;
    notice.text.textContent = text;
    notice.node.hidden = text === '';
    notice.seen.hidden = pending.size === 0;
}

// `changes` of changes.js, described as since `sinceMs` ('' hides it).
export function showChanges(changes, sinceMs, nowMs = Date.now()) {
    pending = new Map(changes.map((c) => [String(c.id), c]));
    opened = null;
    render(sinceMs === null ? '' : summary(changes, sinceMs, nowMs));
    markItems();
}

export function markAllSeen() {
    pending = new Map();
    opened = null;
    render('');
    markItems();
}

// A <p> for the dialog naming what changed of `id`, which counts as seen
// from then on (the issue last opened keeps it); null when nothing is
// pending for it.
export function changeNoticeFor(id) {
    const change = pending.get(String(id)) ?? (opened?.id === String(id) ? opened.change : null);
    if (!change) return null;
    opened = { id: String(id), change };
    pending.delete(String(id));
    markItems();
    if (notice) notice.seen.hidden = pending.size === 0;
    const node = el('p', 'detail-changed', changeLine(change));
    node.setAttribute('role', 'note');
    return node;
}

// On arriving: the changes since this browser last looked at `workspace`,
// from `changesSince(lastMs, lastRow)` (lastRow: the newest history row
// seen then, or null; it resolves to changesBetween's list, empty without
// history); nothing is said when there are none. The visit is recorded now
// and again when the page is left, since what arrives while it is open is
// seen as it arrives, each time with `newestRow()`, the newest row seen.
export async function noteReturn(workspace, { changesSince, newestRow }, nowMs = Date.now()) {
    const lastMs = readLastVisit(workspace);
    const lastRow = readLastRow(workspace);
    const keepRow = () => {
        const id = newestRow();
        if (id !== null && !(lastRow > id)) writeLastRow(workspace, id);
    };
    writeLastVisit(workspace, nowMs);
    window.addEventListener('pagehide', () => {
        writeLastVisit(workspace);
        keepRow();
    });
    if (lastMs === null || lastMs >= nowMs) return;
    const changes = await changesSince(lastMs, lastRow);
    keepRow();
    if (changes.length > 0) showChanges(changes, lastMs, nowMs);
}

// The notice, placed in `slot`; marks follow the lists as they render.
export function setUpWhatChanged(slot) {
    const node = el('div', 'changes-notice');
    node.setAttribute('role', 'status');
    node.hidden = true;
    const text = el('p', 'changes-text');
    const seen = el('button', 'button button-outline changes-seen', 'Mark all seen');
    seen.type = 'button';
    seen.addEventListener('click', markAllSeen);
    node.append(text, seen);
    slot.prepend(node);
    notice = { node, text, seen };
    const observer = new MutationObserver(markItems);
    for (const list of document.querySelectorAll(LISTS)) observer.observe(list, { childList: true, subtree: true });
}
