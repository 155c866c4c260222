// The dialog's "Activity": the issue's history in one stream, newest first
// ("status open → in progress · ann · 2 h ago"), the first ten shown and
// the rest behind "Show all". Comments are shown once, under Comments; the
// stream names each with a link to it. Long texts that changed are named
// ("description changed") with the old and new text on demand. An import
// says when the issue was created and when it was imported; an epic's
// stream lists the children added and removed (their rows are the
// children's). The section is left out when the daemon keeps no history.

import { setTime, timeMs } from '../ui/clock.js';
import { $, el } from '../ui/dom.js';
import { pageHistory } from '../data/history.js';
import { describeRow } from '../rules/history-text.js';
import { dayText } from '../rules/dates.js';
import { parseDependency } from '../rules/dependency.js';
import { issueLink } from '../ui/issue-link.js';
import { KeptNodes } from '../ui/kept-nodes.js';
import { WindowList } from '../ui/window-list.js';
import { typeOf } from '../rules/issue.js';

const FIRST = 10;

let section = null;
let win = null;
let nodes = null;
let entries = [];
let shownId = null;
let expanded = false;
let request = 0;

// The words of a change, with the issue it names as a link.
export function changeWords(text, other) {
    const at = other ? text.indexOf(other) : -1;
    if (at < 0) return [text];
    return [text.slice(0, at), issueLink(other), text.slice(at + other.length)];
}

// The old and the new text of a long change, behind a disclosure.
export function textsDisclosure(long) {
    const details = el('details', 'change-texts');
    details.append(el('summary', '', long.old === '' ? 'Show the text' : 'Show the old and new text'));
    if (long.old !== '') details.append(el('div', 'change-texts-caption', 'Before'), el('pre', 'change-text', long.old));
    if (long.new !== '' || long.old === '') {
        if (long.old !== '') details.append(el('div', 'change-texts-caption', 'After'));
        details.append(el('pre', 'change-text', long.new === '' ? '(empty)' : long.new));
    }
    return details;
}

// "<text> · <actor> · <time>"
export function metaTail(line, actor, ms) {
    if (actor) line.append(' · ', el('span', 'change-actor', actor));
    const time = el('time', 'rel-time');
    setTime(time, ms);
    line.append(' · ', time);
}

function nodeFor(entry) {
    const item = el('li', 'change-item');
    const line = el('div', 'change-line');
    line.append(...changeWords(entry.text, entry.other));
    if (entry.comment !== undefined) {
        const link = el('button', 'link-button change-comment-link', `comment ${entry.comment + 1}`);
        link.type = 'button';
        link.setAttribute('aria-label', `Show comment ${entry.comment + 1} under Comments`);
        link.addEventListener('click', () => {
            const target = document.getElementById(`comment-${entry.comment + 1}`);
            target?.scrollIntoView({ block: 'center' });
            target?.focus({ preventScroll: true });
        });
        line.append(' (', link, ')');
    }
    metaTail(line, entry.actor, entry.ms);
    item.append(line);
    if (entry.long) item.append(textsDisclosure(entry.long));
    return item;
}

// A row of another issue that makes it a child of `id` or no longer one:
// { added, child } or null.
function childRow(row, id) {
    if (row.field !== 'dependencies' || String(row.issue_id) === id) return null;
    const was = parseDependency(row.old_value);
    const now = parseDependency(row.new_value);
    const isChild = (d) => d !== null && d.type === 'parent-child' && d.other === id;
    if (isChild(now) && !isChild(was)) return { added: true, child: String(row.issue_id) };
    if (isChild(was) && !isChild(now)) return { added: false, child: String(row.issue_id) };
    return null;
}

// Comments come from the issue (older ones predate history); history's own
// comment rows would repeat them. `rows` may hold other issues' rows: those
// that add or remove a child of this one count, the rest are left out.
export function activityEntries(issue, rows, nowMs = Date.now()) {
    const id = String(issue.id);
    const list = [];
    rows.forEach((row, i) => {
        if (row.field === 'comment') return;
        const actor = String(row.actor ?? '');
        if (String(row.issue_id ?? id) !== id) {
            const child = childRow(row, id);
            if (child) list.push({ key: 'h' + i, ms: timeMs(row.changed_at), actor, text: `child ${child.child} ${child.added ? 'added' : 'removed'}`, other: child.child });
            return;
        }
        const d = describeRow(row);
        const recorded = timeMs(row.recorded_at);
        if (row.field === 'imported' && Number.isFinite(recorded)) {
            // Dated when it happened; its text says when the issue was made.
            const made = timeMs(row.changed_at);
            list.push({ key: 'h' + i, ms: recorded, actor, text: `created ${dayText(made, nowMs, true)} · imported ${dayText(recorded, nowMs, true)}` });
            return;
        }
        list.push({ key: 'h' + i, ms: timeMs(row.changed_at), actor, ...d });
    });
    (Array.isArray(issue.comments) ? issue.comments : []).forEach((c, i) => {
        list.push({ key: 'c' + i, ms: timeMs(c.created_at), actor: String(c.author || 'unknown'), text: 'commented', comment: i });
    });
    // Newest first; at one time, the later row first.
    return list.map((e, i) => [e, i]).sort((a, b) => (b[0].ms - a[0].ms) || (b[1] - a[1])).map(([e]) => e);
}

function build() {
    section = el('section', 'issue-activity');
    section.setAttribute('aria-labelledby', 'issue-activity-heading');
    const heading = el('h3', '', 'Activity');
    heading.id = 'issue-activity-heading';
    const list = el('ol', 'issue-activity-list');
    const more = el('button', 'link-button issue-activity-more', 'Show all');
    more.type = 'button';
    more.addEventListener('click', () => {
        expanded = true;
        render();
        list.focus({ preventScroll: true });
    });
    section.append(heading, el('p', 'issue-activity-note'), list, more);
    section.hidden = true;
    $('modal-body').after(section);
    nodes = new KeptNodes((e) => e.key, nodeFor);
    win = new WindowList(list, { spacer: () => el('li', 'scroll-spacer'), keyOf: (e) => e.key, nodeOf: (e) => nodes.node(e) });
}

function render() {
    const list = win.container;
    const more = section.querySelector('.issue-activity-more');
    const note = section.querySelector('.issue-activity-note');
    note.textContent = entries.length === 0 ? 'No activity recorded yet.' : '';
    note.hidden = entries.length > 0;
    more.hidden = expanded || entries.length <= FIRST;
    more.setAttribute('aria-label', 'Show all ' + entries.length.toLocaleString('en-US') + ' changes');
    list.classList.toggle('expanded', expanded && entries.length > FIRST);
    // The expanded list scrolls by itself and can take the focus for it.
    if (expanded && entries.length > FIRST) list.tabIndex = 0;
    else list.removeAttribute('tabindex');
    show(expanded ? entries : entries.slice(0, FIRST));
}

function show(items) {
    nodes.keepOnly(items);
    win.setItems(items);
    win.render();
}

// The activity of the issue the dialog now shows (after every fetch of it).
export async function showActivity(issue) {
    if (!section) build();
    const id = String(issue.id);
    if (id !== shownId) {
        shownId = id;
        expanded = false;
        entries = [];
        section.hidden = true;
    }
    const mine = ++request;
    let rows;
    try {
        rows = await pageHistory.rowsOfIssue(id);
        // The rows that add or remove an epic's children are the children's.
        if (rows !== null && typeOf(issue) === 'epic') {
            await pageHistory.ensureFrom(-1);
            rows = pageHistory.held.rows.filter((row) => String(row.issue_id) === id || childRow(row, id));
        }
    } catch (error) {
        console.error('Error loading the issue history:', error);
        return;
    }
    if (mine !== request || shownId !== id) return;
    if (rows === null) {
        section.hidden = true;
        return;
    }
    entries = activityEntries(issue, rows);
    section.hidden = false;
    render();
}

export function clearActivity() {
    request++;
    shownId = null;
    entries = [];
    if (section) {
        section.hidden = true;
        show([]);
        // The keys of one issue's changes are those of the next one's.
        win.forgetHeights();
    }
}
