// The activity timeline: what changed, newest first ("demo-5 · status open
// → closed · ann · 2 min ago", the issue's title, a link that opens it).
// It reads the tracker's history (/api/history) on load, after every
// reconnect and, folded while a request runs, after each WebSocket message,
// asking only for what is newer than what it holds; bursts of one kind by
// one actor are one entry (timeline-history.js), and it can be narrowed to
// one actor. A daemon without history (a 501) leaves it as it was before:
// /api/mutations on load and reconnect, one entry per WebSocket message
// ("demo-3 closed · 2 min ago").
// Beside the filters on wide screens, where it can be collapsed; a drawer
// opened from the header on narrower ones.

import { setTime, timeMs } from '../ui/clock.js';
import { requestData } from '../data/source.js';
import { $, el } from '../ui/dom.js';
import { closeModal, isOpen, openModal } from '../ui/modal.js';
import { knownIssue } from '../state/in-view.js';
import { historyEntries, historyTitles, loadHistory, noteHistoryMessage, setUpHistory } from './timeline-history.js';
import { syncUrl } from '../state/url.js';
import { issueLink } from '../ui/issue-link.js';
import { view } from '../state/view.js';

const KEEP = 200;
const WIDE = window.matchMedia('(min-width: 1200px)');
const VERBS = {
    create: 'created', update: 'updated', close: 'closed', reopen: 'reopened', delete: 'deleted',
    comment: 'comments changed', label: 'labels changed', dependency: 'dependencies changed',
};

// Newest first: { key, type, id, ms, node }
let entries = [];
let loaded = false;
let loadFailed = false;
let focusBeforeDrawer = null;

const keyOf = (m) => m.Type + '\u0000' + m.IssueID + '\u0000' + m.Timestamp;

function itemFor(entry) {
    const item = el('li', 'activity-item');
    const line = el('div', 'activity-line');
    const link = issueLink(entry.id);
    const time = el('time', 'rel-time');
    setTime(time, entry.ms);
    line.append(link, ' ' + (VERBS[entry.type] || entry.type) + ' · ', time);
    item.append(line, el('div', 'activity-title'));
    return item;
}

function fillTitle(entry) {
    const issue = knownIssue(entry.id);
    const title = issue ? String(issue.title ?? '') : entry.type === 'delete' ? '(deleted)' : '';
    const node = entry.node.lastChild;
    if (node.textContent !== title) node.textContent = title;
}

function renderNote() {
    const note = $('activity-note');
    note.textContent = entries.length + historyEntries() > 0 ? '' : !loaded ? 'Loading recent changes…'
        : loadFailed ? 'Recent changes could not be loaded; new ones appear here as they happen.' : 'No changes yet.';
    note.hidden = note.textContent === '';
}

// Messages of the WebSocket's shape; unknown ones and repeats are skipped.
export function addMutations(messages) {
    if (noteHistoryMessage()) return;
    const seen = new Set(entries.map((e) => e.key));
    let added = false;
    for (const m of messages) {
        if (!m || m.IssueID === undefined || m.IssueID === null || m.IssueID === '') continue;
        const key = keyOf(m);
        if (seen.has(key)) continue;
        seen.add(key);
        const entry = { key, type: String(m.Type ?? ''), id: String(m.IssueID), ms: timeMs(m.Timestamp) };
        entry.node = itemFor(entry);
        fillTitle(entry);
        entries.push(entry);
        added = true;
    }
    if (!added) return;
    // Stable: equal times keep the order they came in, newest last, so reversed.
    entries = entries.map((e, i) => [e, i]).sort((a, b) => (b[0].ms - a[0].ms) || (b[1] - a[1])).map(([e]) => e);
    entries.length = Math.min(entries.length, KEEP);
    $('activity-list').replaceChildren(...entries.map((e) => e.node));
    renderNote();
}

// The newest event time shown, for asking what came after it.
const newestMs = () => (entries.length > 0 && !Number.isNaN(entries[0].ms) ? entries[0].ms : null);

export async function loadMutations() {
    const history = await loadHistory();
    if (history !== null) {
        loaded = true;
        loadFailed = history === false && historyEntries() === 0;
        if (history === true) entries = [];
        renderNote();
        return;
    }
    const since = newestMs();
    try {
        const response = await requestData('/api/mutations' + (since === null ? '' : '?since=' + since));
        if (!response.ok) throw new Error('Failed to load activity: ' + (await response.text().catch(() => response.status)));
        const list = await response.json();
        loaded = true;
        loadFailed = false;
        addMutations(Array.isArray(list) ? list : []);
    } catch (error) {
        console.error('Error loading activity:', error);
        loaded = true;
        loadFailed = entries.length === 0;
    }
    renderNote();
}

// The store's subscriber: titles from a newly arrived issue list.
export function followLists(state, change) {
    if (change.arrived === 'all') relistTimeline();
}

// Titles from the list in view.
export function relistTimeline() {
    for (const entry of entries) fillTitle(entry);
    historyTitles();
}

// Wide screens: under the filters, expanded unless collapsed, but after the
// list in the page, so that Tab reaches the issues first (the grid places
// it); narrower ones: a drawer at the side of the page, closed until asked for.
function place() {
    const panel = $('activity');
    if (WIDE.matches) {
        if (isOpen(panel)) closeDrawer(false);
        if (panel.parentNode !== $('main')) $('main').append(panel);
    } else if (panel.parentNode !== document.body) {
        document.body.insertBefore(panel, $('issue-modal'));
    }
    render();
}

function render() {
    const panel = $('activity');
    const wide = WIDE.matches;
    const expanded = wide ? !view.activityHidden : isOpen(panel);
    panel.classList.toggle('collapsed', wide && view.activityHidden);
    $('activity-list').hidden = wide && view.activityHidden;
    $('activity-collapse').hidden = !wide;
    $('activity-collapse').textContent = view.activityHidden ? 'Show' : 'Hide';
    $('activity-collapse').setAttribute('aria-expanded', String(!view.activityHidden));
    panel.querySelector('.activity-close').hidden = wide;
    $('activity-button').setAttribute('aria-expanded', String(expanded));
    renderNote();
    if (wide && view.activityHidden) $('activity-note').hidden = true;
}

function openDrawer() {
    const panel = $('activity');
    focusBeforeDrawer = document.activeElement;
    openModal(panel);
    panel.classList.add('open');
    render();
    panel.querySelector('.activity-close').focus();
}

export function closeDrawer(restore = true) {
    const panel = $('activity');
    if (!isOpen(panel)) return;
    panel.classList.remove('open');
    closeModal(panel);
    render();
    const target = focusBeforeDrawer;
    focusBeforeDrawer = null;
    if (restore && target && target.isConnected) target.focus();
}

export const drawerOpen = () => isOpen($('activity'));

function toggleCollapsed() {
    view.activityHidden = !view.activityHidden;
    syncUrl();
    render();
}

export function onActivityButton() {
    if (WIDE.matches) toggleCollapsed();
    else if (drawerOpen()) closeDrawer();
    else openDrawer();
}

// `open`: shows an issue (app.js passes showIssueDetail).
export function setUpTimeline(open) {
    $('activity-collapse').addEventListener('click', toggleCollapsed);
    $('activity-button').addEventListener('click', onActivityButton);
    $('activity').querySelector('.activity-close').addEventListener('click', () => closeDrawer());
    $('activity-list').addEventListener('click', (event) => {
        const link = event.target instanceof Element ? event.target.closest('a.issue-link') : null;
        if (!link || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
        event.preventDefault();
        closeDrawer(false);
        open(link.dataset.issueId);
    });
    setUpHistory(renderNote);
    WIDE.addEventListener('change', place);
    place();
}

// After a URL state (Back/Forward) changed the collapse.
export const renderTimeline = render;
