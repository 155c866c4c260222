'use strict';

// vx monitor dashboard: statistics, the issue list (table and cards) with
// filters, search and sorting, the ready-work view, the detail dialog and live
// updates over the /ws WebSocket.
//
// Issue data only ever reaches the page as text (textContent), IDs travel to
// handlers as data attributes, and URLs carry IDs percent-encoded.
//
// Rows and cards are kept per issue ID and reused: a new list touches only the
// rows whose shown values changed and moves only rows that are out of place,
// so a live update keeps focus, selection and scroll position. A long list
// puts only the rows near the viewport into the page, between two spacers
// that keep its full height (laying out ten thousand table rows takes seconds).

let allIssues = [];
let ws = null;
let wsConnected = false;

const BASE_TITLE = 'vx monitor - Issue Tracker';
const RECONNECT_DELAY_MS = 5000;
const FALLBACK_RELOAD_MS = 30000;
const ERROR_DISPLAY_MS = 5000;
const HIGHLIGHT_MS = 3000;
const SEARCH_URL_DELAY_MS = 250;
// While the WebSocket is open nothing else would notice a daemon that went
// away (no more messages arrive), so a page whose API has been quiet this
// long checks it.
const PROBE_MS = 15000;
const PROBE_CHECK_MS = 5000;

// Responses of overlapping loads may arrive out of order; only a response to
// a request newer than the one last shown may replace it.
let statsRequested = 0;
let statsShown = 0;
let issuesRequested = 0;
let issuesShown = 0;
let readyRequested = 0;
let readyShown = 0;

// Message-triggered reloads run one set at a time; messages that arrive
// meanwhile are folded into a single further set.
let messageReloadRunning = false;
let messageReloadPending = false;
// IDs named by messages since the last issue-list request: a change that the
// list does not show (a new comment) still marks its row.
const mutationHints = new Set();

let detailRequest = 0;
let focusBeforeModal = null;
let openIssueId = null;

// What the list shows besides the two filter selects (which hold their own state).
const view = { list: 'all', search: '', sortKey: '', sortDir: 'asc' };
let issuesLoaded = false;
let readyIssues = [];
let readyLoaded = false;

// id -> { row, card, sig, gen, flashTimer }
const rendered = new Map();
let renderGeneration = 0;
let pendingHighlight = null;
let selectedId = null;
let statsSeen = false;

const WINDOW_THRESHOLD = 300;
const OVERSCAN_PX = 800;
let shownIssues = [];
let shownIndex = null;
let windowed = false;
let windowScheduled = false;
// Measured heights by issue ID, per view; unmeasured rows count as the first measured average.
const measured = { row: new Map(), card: new Map() };
const estimated = { row: 0, card: 0 };

let hiddenUpdates = 0;
let lastUpdateAt = null;
let lastApiOkAt = 0;
let apiFailing = false;

// Set while a history.go() made by closing the dialog has not arrived yet.
let historyBackPending = null;

const $ = (id) => document.getElementById(id);

function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

function connectWebSocket() {
    const protocol = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(protocol + '//' + window.location.host + '/ws');
    ws = socket;

    socket.addEventListener('open', () => {
        console.log('WebSocket connected');
        wsConnected = true;
        updateConnectionStatus(true);
    });

    socket.addEventListener('message', (event) => {
        console.log('WebSocket message:', event.data);
        let mutation;
        try {
            mutation = JSON.parse(event.data);
        } catch (error) {
            console.error('WebSocket message is not JSON:', error);
            return;
        }
        handleMutation(mutation);
    });

    socket.addEventListener('error', (event) => {
        console.error('WebSocket error:', event);
        wsConnected = false;
        updateConnectionStatus(false);
    });

    socket.addEventListener('close', () => {
        console.log('WebSocket disconnected');
        wsConnected = false;
        updateConnectionStatus(false);
        setTimeout(connectWebSocket, RECONNECT_DELAY_MS);
    });
}

function updateConnectionStatus(connected) {
    const state = connected ? 'connected' : 'disconnected';
    $('connection-status').className = 'connection-status ' + state;
    $('connection-dot').className = 'connection-dot ' + state;
    $('connection-text').textContent = connected ? 'Connected' : 'Disconnected';
    updateFreshness();
}

function setLoading(isLoading) {
    $('loading-overlay').classList.toggle('active', isLoading);
}

function showError(message) {
    const banner = $('error-message');
    banner.textContent = message;
    banner.classList.add('active');
    setTimeout(() => banner.classList.remove('active'), ERROR_DISPLAY_MS);
}

// Freshness: when data last arrived, and whether the API is answering.

function noteApi(ok, newData) {
    if (ok) {
        lastApiOkAt = Date.now();
        if (newData || !lastUpdateAt) lastUpdateAt = new Date();
        apiFailing = false;
    } else {
        apiFailing = true;
    }
    updateFreshness();
}

function updateFreshness() {
    const node = $('last-update');
    if (!node) return;
    const time = lastUpdateAt ? lastUpdateAt.toLocaleTimeString() : '';
    if (apiFailing && wsConnected) {
        node.className = 'last-update warning';
        node.textContent = '⚠ Daemon not answering' + (time ? ' · data from ' + time : '');
        node.title = 'The server is connected but cannot reach the tracker daemon; what is shown may be out of date.';
    } else if (apiFailing) {
        node.className = 'last-update stale';
        node.textContent = time ? 'Data from ' + time : 'No data';
        node.title = 'The server cannot be reached; what is shown may be out of date.';
    } else {
        node.className = 'last-update';
        node.textContent = time ? 'Updated ' + time : '';
        node.title = lastUpdateAt ? 'Last update received ' + lastUpdateAt.toLocaleString() : '';
    }
    node.hidden = node.textContent === '';
}

function handleMutation(mutation) {
    const m = mutation || {};
    console.log('Mutation:', m.Type, m.IssueID);
    if (m.IssueID !== undefined && m.IssueID !== null && m.IssueID !== '') mutationHints.add(String(m.IssueID));
    if (document.hidden) {
        hiddenUpdates++;
        document.title = '(' + hiddenUpdates + ') ' + BASE_TITLE;
    }
    if (messageReloadRunning) {
        messageReloadPending = true;
        return;
    }
    runMessageReloads();
}

async function runMessageReloads() {
    messageReloadRunning = true;
    try {
        do {
            messageReloadPending = false;
            await Promise.all(loadAll());
        } while (messageReloadPending);
    } finally {
        messageReloadRunning = false;
    }
}

// Statistics and the issue list, and the ready list while it is shown; the
// hints of pending messages go to both lists.
function loadAll() {
    const hints = takeHints();
    const loads = [loadStats(), loadIssues(hints)];
    if (view.list === 'ready') loads.push(loadReady(hints));
    return loads;
}

function takeHints() {
    const hints = new Set(mutationHints);
    mutationHints.clear();
    return hints;
}

const STAT_FIELDS = [
    ['stat-total', 'total_issues'],
    ['stat-in-progress', 'in_progress_issues'],
    ['stat-open', 'open_issues'],
    ['stat-closed', 'closed_issues'],
    ['stat-blocked', 'blocked_issues'],
    ['stat-ready', 'ready_issues'],
];

async function loadStats() {
    const request = ++statsRequested;
    try {
        const response = await fetch('/api/stats');
        if (!response.ok) throw new Error('Failed to load statistics');
        const stats = (await response.json()) || {};
        if (request < statsShown) return;
        statsShown = request;
        for (const [id, key] of STAT_FIELDS) {
            const node = $(id);
            const text = String(stats[key] || 0);
            if (node.textContent === text) continue;
            node.textContent = text;
            if (statsSeen) flash(node.closest('.stat-card'));
        }
        statsSeen = true;
        noteApi(true, false);
    } catch (error) {
        console.error('Error loading statistics:', error);
        showError('Failed to load statistics: ' + error.message);
        noteApi(false);
    }
}

async function loadIssues(hints = takeHints()) {
    const request = ++issuesRequested;
    try {
        const response = await fetch('/api/issues');
        if (!response.ok) throw new Error('Failed to load issues');
        const issues = await response.json();
        if (request < issuesShown) return;
        issuesShown = request;
        applyIssues(issues, hints);
    } catch (error) {
        console.error('Error loading issues:', error);
        showError('Failed to load issues: ' + error.message);
        noteApi(false);
        for (const id of hints) mutationHints.add(id);
        if (request < issuesShown) return;
        issuesShown = request;
        if (view.list === 'all') showIssuesError('Error loading issues');
    }
}

// A newly arrived issue list: marks what changed, shows it through the
// filters (which keep describing what is shown, whatever brought the list)
// and refreshes an open dialog whose issue changed.
function applyIssues(issues, hints) {
    const next = Array.isArray(issues) ? issues : [];
    const changed = issuesLoaded ? changedIds(allIssues, next, hints) : new Set();
    allIssues = next;
    issuesLoaded = true;
    noteApi(true, true);
    pruneRendered();
    if (view.list === 'all') {
        pendingHighlight = changed;
        filterIssues();
    }
    if (openIssueId !== null && changed.has(openIssueId)) refreshIssueDetail(openIssueId);
}

async function loadReady(hints = new Set()) {
    const request = ++readyRequested;
    try {
        const response = await fetch('/api/ready');
        if (!response.ok) throw new Error('Failed to load ready work');
        const issues = await response.json();
        if (request < readyShown) return;
        readyShown = request;
        const next = Array.isArray(issues) ? issues : [];
        const changed = readyLoaded ? changedIds(readyIssues, next, hints) : new Set();
        readyIssues = next;
        readyLoaded = true;
        noteApi(true, true);
        if (view.list === 'ready') {
            pendingHighlight = changed;
            filterIssues();
        }
    } catch (error) {
        console.error('Error loading ready work:', error);
        showError('Failed to load ready work: ' + error.message);
        noteApi(false);
        if (request < readyShown) return;
        readyShown = request;
        if (view.list === 'ready') showIssuesError('Error loading ready work');
    }
}

function sameValue(a, b) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
    if (Array.isArray(a)) {
        if (!Array.isArray(b) || a.length !== b.length) return false;
        for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (const key of keys) if (!sameValue(a[key], b[key])) return false;
    return true;
}

// IDs of issues that are new or whose data differs from the previous list,
// plus those named by messages.
function changedIds(previous, next, hints) {
    const before = new Map();
    for (const issue of previous) before.set(String(issue.id ?? ''), issue);
    const changed = new Set();
    for (const issue of next) {
        const id = String(issue.id ?? '');
        const old = before.get(id);
        if (!old || hints.has(id) || !sameValue(old, issue)) changed.add(id);
    }
    return changed;
}

// Rows of issues that left both lists are dropped for good.
function pruneRendered() {
    if (rendered.size <= allIssues.length) return;
    const keep = new Set();
    for (const issue of allIssues) keep.add(String(issue.id ?? ''));
    for (const issue of readyIssues) keep.add(String(issue.id ?? ''));
    for (const id of rendered.keys()) if (!keep.has(id)) rendered.delete(id);
}

function stateBlock(icon, lines) {
    const block = el('div', 'empty-state');
    block.append(el('div', 'empty-state-icon', icon), ...lines);
    return block;
}

function showIssuesError(text) {
    const row = el('tr', 'state-row');
    const cell = el('td', 'error-cell', text);
    cell.colSpan = 6;
    row.append(cell);
    $('issues-tbody').replaceChildren(row);
    $('issues-card-view').replaceChildren(stateBlock('⚠️', [el('p', '', text)]));
    $('issues-count').textContent = '';
}

function showListSpinner() {
    const row = el('tr', 'state-row');
    const cell = el('td');
    cell.colSpan = 6;
    cell.append(el('div', 'spinner'));
    row.append(cell);
    $('issues-tbody').replaceChildren(row);
    $('issues-card-view').replaceChildren(el('div', 'spinner'));
}

function emptyState() {
    return stateBlock('📋', [el('h3', '', 'No issues found'), el('p', '', 'Create your first issue to get started!')]);
}

// Shown values of one issue, with the defaults of the list views.
function display(issue) {
    const status = String(issue.status || 'open');
    const priority = typeof issue.priority === 'number' ? issue.priority : 2;
    return {
        id: String(issue.id ?? ''),
        title: String(issue.title ?? ''),
        status,
        statusClass: 'status-' + status.toLowerCase().replace('_', '-'),
        priority,
        type: String(issue.issue_type || 'task'),
        assignee: issue.assignee ? String(issue.assignee) : '',
    };
}

const rowTemplate = (() => {
    const row = document.createElement('tr');
    row.tabIndex = 0;
    for (let i = 0; i < 6; i++) row.append(document.createElement('td'));
    return row;
})();

const cardTemplate = (() => {
    const card = el('div', 'issue-card');
    card.tabIndex = 0;
    card.setAttribute('role', 'button');
    const header = el('div', 'issue-card-header');
    header.append(el('span', 'issue-card-id'), el('span'));
    const meta = el('div', 'issue-card-meta');
    meta.append(el('span'), el('span'));
    card.append(header, el('h3', 'issue-card-title'), meta);
    return card;
})();

function fillRow(row, d) {
    const cells = row.cells;
    cells[0].textContent = d.id;
    cells[1].textContent = d.title;
    cells[2].textContent = d.status;
    cells[2].className = d.statusClass;
    cells[3].textContent = 'P' + d.priority;
    cells[3].className = 'priority-' + d.priority;
    cells[4].textContent = d.type;
    cells[5].textContent = d.assignee || '-';
}

function fillCard(card, d) {
    const [header, title, meta] = card.children;
    header.children[0].textContent = d.id;
    header.children[1].textContent = 'P' + d.priority;
    header.children[1].className = 'priority-' + d.priority;
    title.textContent = d.title;
    meta.children[0].textContent = '● ' + d.status;
    meta.children[0].className = d.statusClass;
    meta.children[1].textContent = 'Type: ' + d.type;
    let person = meta.children[2];
    if (d.assignee) {
        if (!person) meta.append(person = el('span'));
        person.textContent = '👤 ' + d.assignee;
    } else if (person) {
        person.remove();
    }
}

function flash(node) {
    if (!node) return;
    if (node.classList.contains('changed')) {
        // Start the fade again rather than letting the earlier one run out.
        for (const animation of node.getAnimations()) animation.currentTime = 0;
    } else {
        node.classList.add('changed');
    }
    clearTimeout(node.flashTimer);
    node.flashTimer = setTimeout(() => node.classList.remove('changed'), HIGHLIGHT_MS);
}

// Puts exactly `nodes` into `parent`, in order, moving only what is out of place.
function reconcile(parent, nodes, gen) {
    for (let child = parent.firstChild; child;) {
        const next = child.nextSibling;
        if (child.renderGen !== gen) parent.removeChild(child);
        child = next;
    }
    if (!parent.firstChild) {
        const fragment = document.createDocumentFragment();
        for (const node of nodes) fragment.appendChild(node);
        parent.appendChild(fragment);
        return;
    }
    let cursor = parent.firstChild;
    for (const node of nodes) {
        if (node === cursor) {
            cursor = cursor.nextSibling;
        } else if (cursor && cursor.nextSibling === node) {
            // The cursor node moved further down; it is placed when its turn comes.
            cursor = node.nextSibling;
        } else {
            parent.insertBefore(node, cursor);
        }
    }
}

function renderIssues(issues) {
    const tbody = $('issues-tbody');
    const cardView = $('issues-card-view');
    const highlight = pendingHighlight;
    pendingHighlight = null;

    // Moving a focused row blurs it; it gets the focus back afterwards.
    const focused = document.activeElement;
    const focusedId = focused && focused.dataset ? focused.dataset.issueId : undefined;

    shownIssues = issues || [];
    shownIndex = null;
    if (shownIssues.length === 0) {
        windowed = false;
        const row = el('tr', 'state-row');
        const cell = el('td');
        cell.colSpan = 6;
        cell.append(emptyState());
        row.append(cell);
        tbody.replaceChildren(row);
        cardView.replaceChildren(emptyState());
        return;
    }

    windowed = shownIssues.length > WINDOW_THRESHOLD;
    if (windowed) {
        renderWindow(highlight);
    } else {
        const gen = ++renderGeneration;
        const rows = new Array(shownIssues.length);
        const cards = new Array(shownIssues.length);
        for (let i = 0; i < shownIssues.length; i++) {
            const entry = entryFor(shownIssues[i], gen, highlight);
            rows[i] = entry.row;
            cards[i] = entry.card;
        }
        reconcile(tbody, rows, gen);
        reconcile(cardView, cards, gen);
    }

    if (focusedId !== undefined && focused.isConnected && document.activeElement !== focused) {
        focused.focus({ preventScroll: true });
    }
    markSelected();
}

// The row and card of one issue, created or brought up to date, stamped as
// part of render `gen`.
function entryFor(issue, gen, highlight) {
    const d = display(issue);
    const sig = d.title + '\u0000' + d.status + '\u0000' + d.priority + '\u0000' + d.type + '\u0000' + d.assignee;
    let entry = rendered.get(d.id);
    if (!entry || entry.gen === gen) {
        // A second issue with the same ID gets rows of its own.
        const row = rowTemplate.cloneNode(true);
        const card = cardTemplate.cloneNode(true);
        row.dataset.issueId = d.id;
        card.dataset.issueId = d.id;
        fillRow(row, d);
        fillCard(card, d);
        const fresh = { row, card, sig, gen: 0 };
        if (!entry) rendered.set(d.id, fresh);
        entry = fresh;
    } else if (entry.sig !== sig) {
        fillRow(entry.row, d);
        fillCard(entry.card, d);
        entry.sig = sig;
    }
    entry.gen = gen;
    entry.row.renderGen = gen;
    entry.card.renderGen = gen;
    if (highlight && highlight.has(d.id)) {
        flash(entry.row);
        flash(entry.card);
    }
    return entry;
}

const spacers = {
    row: ['top', 'bottom'].map(() => {
        const row = el('tr', 'spacer-row');
        row.setAttribute('aria-hidden', 'true');
        const cell = el('td');
        cell.colSpan = 6;
        row.append(cell);
        return row;
    }),
    card: ['top', 'bottom'].map(() => {
        const block = el('div', 'spacer-block');
        block.setAttribute('aria-hidden', 'true');
        return block;
    }),
};

function setSpacer(node, px) {
    (node.firstChild || node).style.height = px + 'px';
}

// The slice of a long list that is near the viewport, in the visible view.
function renderWindow(highlight = null) {
    const container = visibleContainer();
    const kind = container.id === 'issues-tbody' ? 'row' : 'card';
    const other = kind === 'row' ? $('issues-card-view') : $('issues-tbody');
    if (other.firstChild) other.replaceChildren();

    const heights = measured[kind];
    const guess = estimated[kind] || (kind === 'row' ? 46 : 120);
    const n = shownIssues.length;
    const tops = new Float64Array(n + 1);
    for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + (heights.get(String(shownIssues[i].id ?? '')) ?? guess);

    const listTop = container.getBoundingClientRect().top + window.scrollY;
    const from = window.scrollY - listTop - OVERSCAN_PX;
    const to = window.scrollY + window.innerHeight - listTop + OVERSCAN_PX;
    let start = firstAbove(tops, from) - 1;
    start = Math.min(Math.max(start, 0), n - 1);
    let end = Math.max(firstAbove(tops, to) - 1, start + 1);
    end = Math.min(end, n);

    const gen = ++renderGeneration;
    const [top, bottom] = spacers[kind];
    const nodes = [top];
    for (let i = start; i < end; i++) nodes.push(kind === 'row' ? entryFor(shownIssues[i], gen, highlight).row : entryFor(shownIssues[i], gen, highlight).card);
    nodes.push(bottom);
    top.renderGen = gen;
    bottom.renderGen = gen;
    setSpacer(top, tops[start]);
    setSpacer(bottom, tops[n] - tops[end]);
    reconcile(container, nodes, gen);

    // Real heights for the rows now shown; the first ones also set the guess for the rest.
    const gap = kind === 'card' ? parseFloat(getComputedStyle(nodes[1]).marginBottom) || 0 : 0;
    let sum = 0;
    for (let i = 1; i < nodes.length - 1; i++) {
        const h = nodes[i].getBoundingClientRect().height + gap;
        heights.set(nodes[i].dataset.issueId, h);
        sum += h;
    }
    if (!estimated[kind] && nodes.length > 2) {
        // The first real measure: the spacers were sized by a blind guess.
        estimated[kind] = sum / (nodes.length - 2);
        const sizeOf = (i) => heights.get(String(shownIssues[i].id ?? '')) ?? estimated[kind];
        let above = 0;
        for (let i = 0; i < start; i++) above += sizeOf(i);
        let below = 0;
        for (let i = end; i < n; i++) below += sizeOf(i);
        setSpacer(top, above);
        setSpacer(bottom, below);
    }
}

// Index of the first entry of the ascending `tops` that is greater than `y`.
function firstAbove(tops, y) {
    let lo = 0;
    let hi = tops.length;
    while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (tops[mid] > y) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

function scheduleWindow() {
    if (!windowed || windowScheduled) return;
    windowScheduled = true;
    requestAnimationFrame(() => {
        windowScheduled = false;
        if (windowed) renderWindow();
        markSelected();
    });
}

function indexOfShown(id) {
    if (!shownIndex) {
        shownIndex = new Map();
        shownIssues.forEach((issue, i) => { if (!shownIndex.has(String(issue.id ?? ''))) shownIndex.set(String(issue.id ?? ''), i); });
    }
    return shownIndex.get(id) ?? -1;
}

// Search text of an issue, computed once per received issue object.
const haystacks = new WeakMap();
function haystack(issue) {
    let text = haystacks.get(issue);
    if (text === undefined) {
        const labels = Array.isArray(issue.labels) ? issue.labels.join('\n') : '';
        text = [issue.id, issue.title, issue.description, issue.assignee, labels]
            .map((v) => (v === undefined || v === null ? '' : String(v))).join('\n').toLowerCase();
        haystacks.set(issue, text);
    }
    return text;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const STATUS_RANK = { open: 0, in_progress: 1, blocked: 2, closed: 3 };
const SORT_KEYS = {
    id: (issue) => String(issue.id ?? ''),
    title: (issue) => String(issue.title ?? ''),
    status: (issue) => STATUS_RANK[issue.status || 'open'] ?? 4,
    priority: (issue) => (typeof issue.priority === 'number' ? issue.priority : 2),
    type: (issue) => String(issue.issue_type || 'task'),
    assignee: (issue) => (issue.assignee ? String(issue.assignee) : ''),
};

// The last sorted order, so that a list differing in a few issues is sorted
// by placing just those (a full sort of thousands of titles takes a while).
let sortMemo = null;
const SORT_REUSE_LIMIT = 64;

// Sorted copy; ties keep the daemon's order, and issues without an assignee
// stay last in both directions.
function sortIssues(issues) {
    const keyOf = SORT_KEYS[view.sortKey];
    if (!keyOf) {
        sortMemo = null;
        return issues;
    }
    const sign = view.sortDir === 'desc' ? -1 : 1;
    const byAssignee = view.sortKey === 'assignee';
    const items = issues.map((issue, index) => ({ issue, key: keyOf(issue), index, id: String(issue.id ?? '') }));
    const numeric = typeof items[0]?.key === 'number';
    const compare = (a, b) => {
        if (byAssignee && (a.key === '') !== (b.key === '')) return a.key === '' ? 1 : -1;
        return sign * (numeric ? a.key - b.key : collator.compare(a.key, b.key)) || a.index - b.index;
    };

    let sorted = null;
    if (sortMemo && sortMemo.sortKey === view.sortKey && sortMemo.sortDir === view.sortDir) sorted = resort(items, compare);
    if (!sorted) sorted = items.sort(compare);
    sortMemo = { sortKey: view.sortKey, sortDir: view.sortDir, order: sorted };
    return sorted.map((item) => item.issue);
}

// The previous order with unchanged issues kept and the others inserted, or
// null when that is not worth it or the result (checked) is out of order.
function resort(items, compare) {
    const byId = new Map();
    for (const item of items) byId.set(item.id, item);
    if (byId.size !== items.length) return null;
    const kept = [];
    const placed = new Set();
    for (const old of sortMemo.order) {
        const item = byId.get(old.id);
        if (item && item.key === old.key) {
            kept.push(item);
            placed.add(item.id);
        }
    }
    if (items.length - kept.length > SORT_REUSE_LIMIT) return null;
    for (const item of items) {
        if (placed.has(item.id)) continue;
        let lo = 0;
        let hi = kept.length;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (compare(kept[mid], item) <= 0) lo = mid + 1;
            else hi = mid;
        }
        kept.splice(lo, 0, item);
    }
    // Keys stay in order (the old order was sorted, the new issues were placed
    // by comparison); ties follow the daemon's current order, which may have moved.
    for (let i = 1; i < kept.length; i++) {
        if (kept[i - 1].key === kept[i].key && kept[i - 1].index > kept[i].index) return null;
    }
    return kept;
}

function selectedStatuses() {
    return Array.from($('filter-status').selectedOptions, (o) => o.value);
}

function filterIssues() {
    const statuses = selectedStatuses();
    const priorityFilter = $('filter-priority').value;
    const priority = parseInt(priorityFilter, 10);
    const query = view.search.trim().toLowerCase();
    const source = view.list === 'ready' ? readyIssues : allIssues;
    if (view.list === 'ready' && !readyLoaded) {
        showListSpinner();
        return;
    }
    const shown = source.filter((issue) =>
        (statuses.length === 0 || statuses.includes(issue.status)) &&
        (priorityFilter === '' || issue.priority === priority) &&
        (query === '' || haystack(issue).includes(query)));
    const noun = view.list === 'ready' ? ' ready' : '';
    const total = source.length;
    $('issues-count').textContent = shown.length === total
        ? total + noun + (total === 1 ? ' issue' : ' issues')
        : shown.length + ' of ' + total + noun + ' issues';
    renderIssues(sortIssues(shown));
}

async function reloadData() {
    setLoading(true);
    try {
        await Promise.all(loadAll());
        setLoading(false);
    } catch (error) {
        console.error('Error reloading data:', error);
        setLoading(false);
        showError('Failed to reload data: ' + error.message);
    }
}

// Selection (j/k) follows the focus and survives re-renders.

function visibleContainer() {
    const cards = $('issues-card-view');
    return getComputedStyle(cards).display !== 'none' ? cards : $('issues-tbody');
}

function markSelected() {
    for (const node of document.querySelectorAll('#issues-tbody .selected, #issues-card-view .selected')) {
        if (node.dataset.issueId !== selectedId) {
            node.classList.remove('selected');
            node.removeAttribute('aria-current');
        }
    }
    const entry = selectedId === null ? null : rendered.get(selectedId);
    if (!entry) return;
    for (const node of [entry.row, entry.card]) {
        node.classList.add('selected');
        node.setAttribute('aria-current', 'true');
    }
}

function select(id) {
    selectedId = id;
    markSelected();
}

function moveSelection(step) {
    const n = shownIssues.length;
    if (n === 0 || !$('issues-tbody').querySelector('[data-issue-id]') && !$('issues-card-view').querySelector('[data-issue-id]')) return;
    const at = selectedId === null ? -1 : indexOfShown(selectedId);
    const next = at < 0 ? (step > 0 ? 0 : n - 1) : Math.min(Math.max(at + step, 0), n - 1);
    const id = String(shownIssues[next].id ?? '');
    select(id);
    const container = visibleContainer();
    let entry = rendered.get(id);
    let node = entry && (container.id === 'issues-tbody' ? entry.row : entry.card);
    if (windowed && (!node || node.parentNode !== container)) {
        // Off the rendered slice: scroll to where the row lives, then render that slice.
        const guess = estimated[container.id === 'issues-tbody' ? 'row' : 'card'] || 46;
        const listTop = container.getBoundingClientRect().top + window.scrollY;
        window.scrollTo(0, Math.max(0, listTop + next * guess - window.innerHeight / 2));
        renderWindow();
        markSelected();
        entry = rendered.get(id);
        node = entry && (container.id === 'issues-tbody' ? entry.row : entry.card);
    }
    if (!node || node.parentNode !== container) return;
    node.focus({ preventScroll: true });
    node.scrollIntoView({ block: 'nearest' });
}

// Sorting by the column headers: ascending, descending, then the daemon's order.

function updateSortHeaders() {
    for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
        if (th.dataset.sort === view.sortKey) th.setAttribute('aria-sort', view.sortDir === 'desc' ? 'descending' : 'ascending');
        else th.removeAttribute('aria-sort');
    }
}

function sortBy(key) {
    if (view.sortKey !== key) {
        view.sortKey = key;
        view.sortDir = 'asc';
    } else if (view.sortDir === 'asc') {
        view.sortDir = 'desc';
    } else {
        view.sortKey = '';
        view.sortDir = 'asc';
    }
    updateSortHeaders();
    syncUrl();
    filterIssues();
}

// `fromUrl`: the URL already says so (start, Back/Forward) and the caller renders.
function showList(list, fromUrl = false) {
    if (list !== 'ready') list = 'all';
    const changed = view.list !== list;
    view.list = list;
    $('view-all').setAttribute('aria-pressed', String(list === 'all'));
    $('view-ready').setAttribute('aria-pressed', String(list === 'ready'));
    if (!changed) return;
    if (list === 'ready') loadReady();
    if (fromUrl) return;
    syncUrl();
    filterIssues();
}

// The view in the URL: ?status=open,closed&priority=1&q=text&sort=title&dir=desc&view=ready&issue=ID
// (a hash with the same parameters is read too). The default view has an empty query.

function readUrlState() {
    const params = new URLSearchParams(window.location.search);
    for (const [key, value] of new URLSearchParams(window.location.hash.replace(/^#/, ''))) params.set(key, value);
    return {
        statuses: params.has('status') ? params.get('status').split(',').filter(Boolean) : ['open'],
        priority: params.get('priority') ?? '',
        search: params.get('q') ?? '',
        sortKey: SORT_KEYS[params.get('sort')] ? params.get('sort') : '',
        sortDir: params.get('dir') === 'desc' ? 'desc' : 'asc',
        list: params.get('view') === 'ready' ? 'ready' : 'all',
        issue: params.get('issue') || null,
    };
}

function applyUrlState(state) {
    for (const option of $('filter-status').options) option.selected = state.statuses.includes(option.value);
    const priority = $('filter-priority');
    priority.value = Array.from(priority.options).some((o) => o.value === state.priority) ? state.priority : '';
    $('issue-search').value = state.search;
    view.search = state.search;
    view.sortKey = state.sortKey;
    view.sortDir = state.sortDir;
    updateSortHeaders();
    showList(state.list, true);
}

function urlFor(issueId) {
    const params = new URLSearchParams();
    const statuses = selectedStatuses();
    if (!(statuses.length === 1 && statuses[0] === 'open')) params.set('status', statuses.join(','));
    if ($('filter-priority').value !== '') params.set('priority', $('filter-priority').value);
    if (view.search !== '') params.set('q', view.search);
    if (view.sortKey) {
        params.set('sort', view.sortKey);
        if (view.sortDir === 'desc') params.set('dir', 'desc');
    }
    if (view.list === 'ready') params.set('view', 'ready');
    if (issueId !== null && issueId !== undefined) params.set('issue', issueId);
    const query = params.toString();
    return window.location.pathname + (query ? '?' + query : '');
}

let searchUrlTimer = null;
function syncUrl() {
    clearTimeout(searchUrlTimer);
    searchUrlTimer = null;
    const url = urlFor(openIssueId);
    if (url !== window.location.pathname + window.location.search || window.location.hash) {
        history.replaceState(history.state, '', url);
    }
}

function dialogDepth() {
    return (history.state && history.state.veyraDialog) || 0;
}

// Detail dialog.

function field(caption, value, valueClass) {
    const p = el('p');
    p.append(el('strong', '', caption), ' ', el('span', valueClass || '', value));
    return p;
}

function localTime(value) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString();
}

function timeElement(value, className) {
    const node = el('time', className, localTime(value));
    if (value) node.dateTime = String(value);
    return node;
}

function issueLink(id) {
    const link = el('a', 'issue-link', id);
    link.href = urlFor(id);
    link.dataset.issueId = id;
    return link;
}

function detailParts(issue) {
    const status = String(issue.status || 'open');
    const priority = typeof issue.priority === 'number' ? issue.priority : 2;
    const parts = [
        field('Status:', status, 'status-' + status.toLowerCase().replace('_', '-')),
        field('Priority:', 'P' + priority, 'priority-' + priority),
        field('Type:', String(issue.issue_type || 'task')),
        field('Assignee:', issue.assignee ? String(issue.assignee) : 'Unassigned'),
        field('Created:', localTime(issue.created_at)),
        field('Updated:', localTime(issue.updated_at)),
    ];
    const sections = [
        ['description', 'Description'], ['design', 'Design'],
        ['acceptance_criteria', 'Acceptance Criteria'], ['notes', 'Notes'],
    ];
    for (const [key, heading] of sections) {
        if (issue[key]) parts.push(el('h3', '', heading), el('pre', '', String(issue[key])));
    }
    if (Array.isArray(issue.labels) && issue.labels.length > 0) {
        parts.push(field('Labels:', issue.labels.join(', ')));
    }
    if (Array.isArray(issue.dependencies) && issue.dependencies.length > 0) {
        const known = new Map(allIssues.map((i) => [String(i.id ?? ''), i]));
        const list = el('ul', 'dependency-list');
        for (const dep of issue.dependencies) {
            const target = String(dep.depends_on_id ?? '');
            const item = el('li');
            item.append(el('span', 'dependency-type', String(dep.type || 'blocks')), issueLink(target));
            const other = known.get(target);
            if (other) {
                const d = display(other);
                item.append(el('span', 'dependency-title', d.title), el('span', d.statusClass + ' dependency-status', d.status));
            }
            list.append(item);
        }
        parts.push(el('h3', '', 'Dependencies'), list);
    }
    if (Array.isArray(issue.comments) && issue.comments.length > 0) {
        const list = el('ol', 'comment-list');
        for (const comment of issue.comments) {
            const item = el('li', 'comment');
            const meta = el('div', 'comment-meta');
            meta.append(el('span', 'comment-author', String(comment.author || 'unknown')), timeElement(comment.created_at, 'comment-time'));
            item.append(meta, el('div', 'comment-text', String(comment.text ?? '')));
            list.append(item);
        }
        parts.push(el('h3', '', 'Comments'), list);
    }
    return parts;
}

async function fetchIssue(issueId) {
    const response = await fetch('/api/issues/' + encodeURIComponent(issueId));
    if (!response.ok) throw new Error('Issue not found');
    const issue = await response.json();
    if (!issue) throw new Error('Issue not found');
    return issue;
}

// `how`: 'push' adds a history entry (so Back closes the dialog), 'none'
// leaves history alone (the URL already names the issue).
async function showIssueDetail(issueId, how = 'push') {
    const modal = $('issue-modal');
    const title = $('modal-title');
    const body = $('modal-body');
    const request = ++detailRequest;
    issueId = String(issueId);

    const wasOpen = modal.style.display === 'block';
    if (!wasOpen) {
        focusBeforeModal = document.activeElement;
        modal.style.display = 'block';
        closeShortcuts();
    }
    openIssueId = issueId;
    if (how === 'push') pushDialogEntry(issueId, wasOpen ? dialogDepth() + 1 : 1);
    title.textContent = 'Loading...';
    body.replaceChildren(el('div', 'spinner'));
    modal.querySelector('.close').focus();

    try {
        const issue = await fetchIssue(issueId);
        if (request !== detailRequest) return;
        title.textContent = issue.id + ': ' + issue.title;
        body.replaceChildren(...detailParts(issue));
    } catch (error) {
        if (request !== detailRequest) return;
        console.error('Error loading issue details:', error);
        showError('Failed to load issue details: ' + error.message);
        body.replaceChildren(stateBlock('⚠️', [el('p', '', 'Error loading issue details')]));
    }
}

async function pushDialogEntry(issueId, depth) {
    // A Back started by closing the dialog must land before the next entry is pushed.
    if (historyBackPending) await historyBackPending.promise;
    if (openIssueId !== issueId) return;
    history.pushState({ veyraDialog: depth }, '', urlFor(issueId));
}

// New content for the open dialog after its issue changed; what is shown
// stays in place (and scrolled where it was) until the new data is in.
async function refreshIssueDetail(issueId) {
    // A dialog still loading gets the new data from its own request.
    if ($('modal-body').querySelector(':scope > .spinner')) return;
    const request = ++detailRequest;
    try {
        const issue = await fetchIssue(issueId);
        if (request !== detailRequest || openIssueId !== issueId) return;
        const modal = $('issue-modal');
        const scroll = modal.scrollTop;
        $('modal-title').textContent = issue.id + ': ' + issue.title;
        $('modal-body').replaceChildren(...detailParts(issue));
        modal.scrollTop = scroll;
        flash($('issue-modal').querySelector('.modal-content'));
    } catch (error) {
        console.error('Error refreshing issue details:', error);
    }
}

function restoreFocus(target) {
    // The opener may have been replaced; its successor takes the focus.
    if (target && !target.isConnected && target.dataset && target.dataset.issueId !== undefined) {
        const entry = rendered.get(target.dataset.issueId);
        target = entry ? (target.classList.contains('issue-card') ? entry.card : entry.row) : null;
    }
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
}

function hideIssueDetail(fromHistory = false) {
    const modal = $('issue-modal');
    if (modal.style.display !== 'block') return;
    modal.style.display = 'none';
    detailRequest++;
    openIssueId = null;

    if (!fromHistory) {
        const depth = dialogDepth();
        if (depth > 0) {
            let resolve;
            const promise = new Promise((r) => { resolve = r; });
            const pending = { promise, resolve };
            historyBackPending = pending;
            // A Back that never arrives (history cleared) must not hold later dialogs.
            setTimeout(() => settleHistoryBack(pending), 1000);
            history.go(-depth);
        } else {
            syncUrl();
        }
    }

    const target = focusBeforeModal;
    focusBeforeModal = null;
    restoreFocus(target);
}

function settleHistoryBack(pending) {
    if (historyBackPending !== pending) return;
    historyBackPending = null;
    pending.resolve();
}

// Shortcut help.

let focusBeforeShortcuts = null;
function showShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display === 'block') return;
    focusBeforeShortcuts = document.activeElement;
    modal.style.display = 'block';
    modal.querySelector('.close').focus();
}

function closeShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display !== 'block') return;
    modal.style.display = 'none';
    const target = focusBeforeShortcuts;
    focusBeforeShortcuts = null;
    restoreFocus(target);
}

function openModal() {
    for (const id of ['issue-modal', 'shortcuts-modal']) {
        const modal = $(id);
        if (modal.style.display === 'block') return modal;
    }
    return null;
}

function trapFocus(event, modal) {
    const focusable = Array.from(modal.querySelectorAll('button, [href], select, input, textarea, [tabindex]:not([tabindex="-1"])'))
        .filter((node) => node.offsetParent !== null);
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!modal.contains(document.activeElement)) {
        event.preventDefault();
        first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
    }
}

function onKeyDown(event) {
    const modal = openModal();
    if (modal) {
        if (event.key === 'Escape') {
            event.preventDefault();
            if (modal.id === 'issue-modal') hideIssueDetail();
            else closeShortcuts();
        } else if (event.key === 'Tab') {
            trapFocus(event, modal);
        }
        return;
    }
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    const search = $('issue-search');
    if (target === search) {
        if (event.key === 'Escape') {
            event.preventDefault();
            if (search.value !== '') {
                search.value = '';
                onSearchInput();
            } else {
                search.blur();
            }
        } else if (event.key === 'Enter' || event.key === 'ArrowDown') {
            event.preventDefault();
            moveSelection(1);
        }
        return;
    }
    if (target instanceof Element && target.closest('input, textarea, select, [contenteditable="true"]')) return;
    switch (event.key) {
    case '/':
        event.preventDefault();
        search.focus();
        search.select();
        break;
    case 'j':
        event.preventDefault();
        moveSelection(1);
        break;
    case 'k':
        event.preventDefault();
        moveSelection(-1);
        break;
    case 'Enter':
        if (target instanceof Element && target.closest('button, a')) return;
        if (selectedId !== null && rendered.has(selectedId)) {
            event.preventDefault();
            showIssueDetail(selectedId);
        }
        break;
    case 'r':
        event.preventDefault();
        reloadData();
        break;
    case '?':
        event.preventDefault();
        showShortcuts();
        break;
    default:
    }
}

function onSearchInput() {
    view.search = $('issue-search').value;
    filterIssues();
    clearTimeout(searchUrlTimer);
    searchUrlTimer = setTimeout(syncUrl, SEARCH_URL_DELAY_MS);
}

// One listener per list for every row and card.
function listenToList(container) {
    const itemOf = (event) => {
        const item = event.target instanceof Element ? event.target.closest('[data-issue-id]') : null;
        return item && item.parentNode === container ? item : null;
    };
    container.addEventListener('click', (event) => {
        const item = itemOf(event);
        if (!item) return;
        select(item.dataset.issueId);
        showIssueDetail(item.dataset.issueId);
    });
    container.addEventListener('keydown', (event) => {
        const item = itemOf(event);
        if (!item || event.target !== item) return;
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            showIssueDetail(item.dataset.issueId);
        }
    });
    container.addEventListener('focusin', (event) => {
        const item = itemOf(event);
        if (item && event.target === item) select(item.dataset.issueId);
    });
}

$('filter-status').addEventListener('change', () => { syncUrl(); filterIssues(); });
$('filter-priority').addEventListener('change', () => { syncUrl(); filterIssues(); });
$('reload-button').addEventListener('click', reloadData);
$('issue-search').addEventListener('input', onSearchInput);
$('view-all').addEventListener('click', () => showList('all'));
$('view-ready').addEventListener('click', () => showList('ready'));
$('shortcuts-button').addEventListener('click', showShortcuts);
for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
    th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.sort));
}
listenToList($('issues-tbody'));
listenToList($('issues-card-view'));

document.querySelector('#issue-modal .close').addEventListener('click', () => hideIssueDetail());
$('issue-modal').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) {
        hideIssueDetail();
        return;
    }
    const link = event.target instanceof Element ? event.target.closest('a.issue-link') : null;
    if (link && !event.ctrlKey && !event.metaKey && !event.shiftKey && event.button === 0) {
        event.preventDefault();
        showIssueDetail(link.dataset.issueId);
    }
});
document.querySelector('#shortcuts-modal .close').addEventListener('click', closeShortcuts);
$('shortcuts-modal').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeShortcuts();
});
document.addEventListener('keydown', onKeyDown);
window.addEventListener('scroll', scheduleWindow, { passive: true });
let lastWidth = window.innerWidth;
window.addEventListener('resize', () => {
    if (window.innerWidth !== lastWidth) {
        // Wrapping changes with the width, and so do the heights.
        lastWidth = window.innerWidth;
        measured.row.clear();
        measured.card.clear();
        estimated.row = 0;
        estimated.card = 0;
    }
    scheduleWindow();
});

window.addEventListener('popstate', () => {
    if (historyBackPending) {
        // Back on the list's own entry: it takes what the controls show now.
        history.replaceState(history.state, '', urlFor(null));
        settleHistoryBack(historyBackPending);
        return;
    }
    const state = readUrlState();
    applyUrlState(state);
    filterIssues();
    if (state.issue !== null) {
        if (state.issue !== openIssueId) showIssueDetail(state.issue, 'none');
    } else {
        hideIssueDetail(true);
    }
});

document.addEventListener('visibilitychange', () => {
    if (!document.hidden) {
        hiddenUpdates = 0;
        document.title = BASE_TITLE;
    }
});

{
    const state = readUrlState();
    applyUrlState(state);
    if (state.issue !== null) showIssueDetail(state.issue, 'none');
}

connectWebSocket();
loadStats();
loadIssues();
setInterval(() => {
    if (!wsConnected) {
        loadStats();
        loadIssues();
        if (view.list === 'ready') loadReady();
    }
}, FALLBACK_RELOAD_MS);
setInterval(() => {
    if (!wsConnected || document.hidden || messageReloadRunning) return;
    if (Date.now() - lastApiOkAt < PROBE_MS) return;
    if (apiFailing) Promise.all(loadAll());
    else loadStats();
}, PROBE_CHECK_MS);
