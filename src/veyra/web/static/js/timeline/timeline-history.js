// The timeline from the tracker's history: one entry a change ("demo-5 ·
// status open → closed · ann · 2 min ago"), a burst of one kind by one actor
// folded into one ("1,205 issues imported · 2 min ago", expandable), the
// choice of one actor, and the fetch of what is newer than the newest row
// held, one at a time (messages that arrive meanwhile make one more).
// The list is windowed (ui/window-list.js), so ten thousand entries cost no
// more to show than a screenful.

import { changeWords, metaTail } from '../dialog/activity.js';
import { $, el } from '../ui/dom.js';
import { pageHistory } from '../data/history.js';
import { burstText, describeRow, groupRows, recordedMs } from '../rules/history-text.js';
import { knownIssue } from '../state/in-view.js';
import { issueLink } from '../ui/issue-link.js';
import { KeptNodes } from '../ui/kept-nodes.js';
import { WindowList } from '../ui/window-list.js';

// Entries (bursts count once) shown; the oldest go first.
const KEEP_ENTRIES = 10000;
const KEEP_ROWS = 200000;

// The rows are the page's one copy (data/history.js): whether the daemon
// keeps history is its one flag.
const held = pageHistory.held;
const mode = () => (held.available === true ? 'history' : held.available === false ? 'events' : null);
let items = [];
let actor = '';
const expanded = new Set();
let win = null;
let nodes = null;
let onChange = () => {};

export const historyEntries = () => (mode() === 'history' ? items.length : 0);

function fillTitle(node) {
    const target = node.querySelector(':scope > .activity-title');
    if (!target) return;
    const issue = knownIssue(node.dataset.issueId);
    const title = issue ? String(issue.title ?? '') : '';
    if (target.textContent !== title) target.textContent = title;
}

function rowNode(row, member) {
    const item = el('li', member ? 'activity-item activity-member' : 'activity-item');
    const id = String(row.issue_id ?? '');
    item.dataset.issueId = id;
    const d = describeRow(row);
    const line = el('div', 'activity-line');
    line.append(issueLink(id), ' · ', ...changeWords(d.text, d.other));
    metaTail(line, String(row.actor ?? ''), recordedMs(row));
    item.append(line, el('div', 'activity-title'));
    fillTitle(item);
    return item;
}

function burstNode(entry) {
    const item = el('li', 'activity-item activity-burst');
    const line = el('div', 'activity-line');
    line.append(burstText(entry.group.rows[0], entry.group.issues.size));
    metaTail(line, entry.group.actor, entry.group.ms);
    const open = expanded.has(entry.groupKey);
    const toggle = el('button', 'link-button activity-expand', open ? 'Hide them' : 'Show them');
    toggle.type = 'button';
    toggle.setAttribute('aria-expanded', String(open));
    toggle.dataset.group = entry.groupKey;
    item.append(line, toggle);
    return item;
}

const nodeFor = (entry) => (entry.group ? burstNode(entry) : rowNode(entry.row, entry.member));

// Entries newest first; an expanded burst is followed by its changes.
function flatten() {
    const rows = held.rows.length > KEEP_ROWS ? held.rows.slice(held.rows.length - KEEP_ROWS) : held.rows;
    const chosen = actor === '' ? rows : rows.filter((r) => String(r.actor ?? '') === actor);
    const groups = groupRows(chosen);
    const list = [];
    for (let g = groups.length - 1; g >= 0 && list.length < KEEP_ENTRIES; g--) {
        const group = groups[g];
        const first = group.rows[0];
        if (group.issues === null || group.issues.size === 1) {
            for (let i = group.rows.length - 1; i >= 0; i--) list.push({ key: 'r' + group.rows[i].seq, row: group.rows[i] });
            continue;
        }
        const groupKey = 'g' + first.seq;
        // The count is part of the key: a burst still growing gets a new node.
        list.push({ key: groupKey + ':' + group.rows.length, groupKey, group });
        if (!expanded.has(groupKey)) continue;
        for (let i = group.rows.length - 1; i >= 0; i--) {
            list.push({ key: 'm' + group.rows[i].seq, row: group.rows[i], member: true });
        }
    }
    return list;
}

function actorsOf() {
    const names = new Set();
    for (const row of held.rows) names.add(String(row.actor ?? ''));
    names.delete('');
    return [...names].sort((a, b) => a.localeCompare(b));
}

function renderActors() {
    const select = $('activity-actor');
    const names = actorsOf();
    if (actor !== '' && !names.includes(actor)) names.push(actor);
    const want = ['', ...names];
    const have = Array.from(select.options, (o) => o.value);
    if (have.length !== want.length || have.some((v, i) => v !== want[i])) {
        select.replaceChildren(...want.map((name) => {
            const option = el('option', '', name === '' ? 'Everyone' : name);
            option.value = name;
            return option;
        }));
    }
    select.value = actor;
    select.closest('.activity-actor').hidden = false;
}

function render() {
    items = flatten();
    // The key of a node says what it shows, except its title and its open burst.
    nodes.forEach((node) => {
        const toggle = node.querySelector(':scope > .activity-expand');
        if (toggle) {
            const open = expanded.has(toggle.dataset.group);
            toggle.textContent = open ? 'Hide them' : 'Show them';
            toggle.setAttribute('aria-expanded', String(open));
        }
    });
    nodes.keepOnly(items);
    win.setItems(items);
    win.render();
    renderActors();
    onChange();
}

// What the history holds beyond the newest row shown: true when it was
// read, false when that failed, null when the daemon keeps no history (the
// timeline then shows events). One request at a time; asked meanwhile, it
// runs once more after it.
export async function loadHistory() {
    if (mode() === 'events') return null;
    try {
        await pageHistory.newer();
    } catch (error) {
        console.error('Error loading activity:', error);
        return false;
    }
    return mode() === 'history' ? true : null;
}

// A WebSocket message: true when the history answers for it (a fetch is
// on its way); false when the timeline shows the message itself.
export function noteHistoryMessage() {
    if (mode() === 'events') return false;
    // Still unknown: the first load, still running, is followed by this one.
    loadHistory();
    return mode() === 'history';
}

export function historyTitles() {
    if (mode() !== 'history') return;
    nodes.forEach(fillTitle);
}

export function setUpHistory(changed) {
    onChange = changed;
    pageHistory.onRows(() => render());
    const list = $('activity-list');
    nodes = new KeptNodes((e) => e.key, nodeFor);
    win = new WindowList(list, { spacer: () => el('li', 'scroll-spacer'), keyOf: (e) => e.key, nodeOf: (e) => nodes.node(e), guessPx: 52 });
    const label = el('label', 'activity-actor', 'Actor ');
    label.hidden = true;
    const select = el('select');
    select.id = 'activity-actor';
    select.addEventListener('change', () => {
        actor = select.value;
        render();
    });
    label.append(select);
    $('activity-note').before(label);
    list.addEventListener('click', (event) => {
        const toggle = event.target instanceof Element ? event.target.closest('.activity-expand') : null;
        if (!toggle) return;
        const key = toggle.dataset.group;
        if (expanded.has(key)) expanded.delete(key);
        else expanded.add(key);
        render();
        // The node is kept, so the focus stays on its button.
    });
}
