'use strict';

// vx monitor dashboard: statistics, the issue list (table and cards), filters,
// the detail dialog and live updates over the /ws WebSocket.
//
// Issue data only ever reaches the page as text (textContent), IDs travel to
// handlers in closures, and the detail URL encodes the ID as a path segment.

let allIssues = [];
let ws = null;
let wsConnected = false;

const RECONNECT_DELAY_MS = 5000;
const FALLBACK_RELOAD_MS = 30000;
const ERROR_DISPLAY_MS = 5000;

// Responses of overlapping loads may arrive out of order; only a response to
// a request newer than the one last shown may replace it.
let statsRequested = 0;
let statsShown = 0;
let issuesRequested = 0;
let issuesShown = 0;

// Message-triggered reloads run one pair at a time; messages that arrive
// meanwhile are folded into a single further pair.
let messageReloadRunning = false;
let messageReloadPending = false;

let detailRequest = 0;
let focusBeforeModal = null;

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
    document.getElementById('connection-status').className = 'connection-status ' + state;
    document.getElementById('connection-dot').className = 'connection-dot ' + state;
    document.getElementById('connection-text').textContent = connected ? 'Connected' : 'Disconnected';
}

function setLoading(isLoading) {
    document.getElementById('loading-overlay').classList.toggle('active', isLoading);
}

function showError(message) {
    const banner = document.getElementById('error-message');
    banner.textContent = message;
    banner.classList.add('active');
    setTimeout(() => banner.classList.remove('active'), ERROR_DISPLAY_MS);
}

function handleMutation(mutation) {
    const m = mutation || {};
    console.log('Mutation:', m.Type, m.IssueID);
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
            await Promise.all([loadStats(), loadIssues()]);
        } while (messageReloadPending);
    } finally {
        messageReloadRunning = false;
    }
}

async function loadStats() {
    const request = ++statsRequested;
    try {
        const response = await fetch('/api/stats');
        if (!response.ok) throw new Error('Failed to load statistics');
        const stats = (await response.json()) || {};
        if (request < statsShown) return;
        statsShown = request;
        document.getElementById('stat-total').textContent = stats.total_issues || 0;
        document.getElementById('stat-in-progress').textContent = stats.in_progress_issues || 0;
        document.getElementById('stat-open').textContent = stats.open_issues || 0;
        document.getElementById('stat-closed').textContent = stats.closed_issues || 0;
    } catch (error) {
        console.error('Error loading statistics:', error);
        showError('Failed to load statistics: ' + error.message);
    }
}

async function loadIssues() {
    const request = ++issuesRequested;
    try {
        const response = await fetch('/api/issues');
        if (!response.ok) throw new Error('Failed to load issues');
        const issues = await response.json();
        if (request < issuesShown) return;
        issuesShown = request;
        allIssues = Array.isArray(issues) ? issues : [];
        // The filter controls keep describing what is shown, whatever brought the list.
        filterIssues();
    } catch (error) {
        console.error('Error loading issues:', error);
        showError('Failed to load issues: ' + error.message);
        if (request < issuesShown) return;
        issuesShown = request;
        showIssuesError();
    }
}

function showIssuesError() {
    const row = el('tr', 'state-row');
    const cell = el('td', 'error-cell', 'Error loading issues');
    cell.colSpan = 6;
    row.append(cell);
    document.getElementById('issues-tbody').replaceChildren(row);

    const empty = el('div', 'empty-state');
    empty.append(el('div', 'empty-state-icon', '⚠️'), el('p', '', 'Error loading issues'));
    document.getElementById('issues-card-view').replaceChildren(empty);
}

function emptyState() {
    const block = el('div', 'empty-state');
    block.append(
        el('div', 'empty-state-icon', '📋'),
        el('h3', '', 'No issues found'),
        el('p', '', 'Create your first issue to get started!'),
    );
    return block;
}

function openOnKey(node, issueId) {
    node.tabIndex = 0;
    node.addEventListener('click', () => showIssueDetail(issueId));
    node.addEventListener('keydown', (event) => {
        if (event.target !== node) return;
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            showIssueDetail(issueId);
        }
    });
}

function renderIssues(issues) {
    const tbody = document.getElementById('issues-tbody');
    const cardView = document.getElementById('issues-card-view');

    // A re-render must not throw away the keyboard position.
    const focused = document.activeElement;
    const focusedId = focused && focused.dataset ? focused.dataset.issueId : undefined;
    const focusedInCards = focusedId !== undefined && cardView.contains(focused);

    if (!issues || issues.length === 0) {
        const row = el('tr', 'state-row');
        const cell = el('td');
        cell.colSpan = 6;
        cell.append(emptyState());
        row.append(cell);
        tbody.replaceChildren(row);
        cardView.replaceChildren(emptyState());
        return;
    }

    const rows = [];
    const cards = [];
    for (const issue of issues) {
        const id = String(issue.id ?? '');
        const statusText = String(issue.status || 'open');
        const statusClass = 'status-' + statusText.toLowerCase().replace('_', '-');
        const priority = typeof issue.priority === 'number' ? issue.priority : 2;
        const priorityText = 'P' + priority;
        const priorityClass = 'priority-' + priority;
        const type = String(issue.issue_type || 'task');
        const title = String(issue.title ?? '');

        const row = el('tr');
        row.dataset.issueId = id;
        openOnKey(row, id);
        row.append(
            el('td', '', id),
            el('td', '', title),
            el('td', statusClass, statusText),
            el('td', priorityClass, priorityText),
            el('td', '', type),
            el('td', '', issue.assignee ? String(issue.assignee) : '-'),
        );
        rows.push(row);

        const card = el('div', 'issue-card');
        card.dataset.issueId = id;
        card.setAttribute('role', 'button');
        openOnKey(card, id);
        const header = el('div', 'issue-card-header');
        header.append(el('span', 'issue-card-id', id), el('span', priorityClass, priorityText));
        const meta = el('div', 'issue-card-meta');
        meta.append(el('span', statusClass, '● ' + statusText), el('span', '', 'Type: ' + type));
        if (issue.assignee) meta.append(el('span', '', '👤 ' + issue.assignee));
        card.append(header, el('h3', 'issue-card-title', title), meta);
        cards.push(card);
    }
    tbody.replaceChildren(...rows);
    cardView.replaceChildren(...cards);

    if (focusedId !== undefined && !focused.isConnected) {
        const again = (focusedInCards ? cards : rows).find((node) => node.dataset.issueId === focusedId);
        if (again) again.focus();
    }
}

function filterIssues() {
    const statuses = Array.from(document.getElementById('filter-status').selectedOptions, (o) => o.value);
    const priorityFilter = document.getElementById('filter-priority').value;
    const priority = parseInt(priorityFilter, 10);
    const shown = allIssues.filter((issue) =>
        (statuses.length === 0 || statuses.includes(issue.status)) &&
        (priorityFilter === '' || issue.priority === priority));
    renderIssues(shown);
}

async function reloadData() {
    setLoading(true);
    try {
        await Promise.all([loadStats(), loadIssues()]);
        setLoading(false);
    } catch (error) {
        console.error('Error reloading data:', error);
        setLoading(false);
        showError('Failed to reload data: ' + error.message);
    }
}

function field(caption, value, valueClass) {
    const p = el('p');
    p.append(el('strong', '', caption), ' ', el('span', valueClass || '', value));
    return p;
}

function localTime(value) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString();
}

async function showIssueDetail(issueId) {
    const modal = document.getElementById('issue-modal');
    const title = document.getElementById('modal-title');
    const body = document.getElementById('modal-body');
    const request = ++detailRequest;

    if (modal.style.display !== 'block') {
        focusBeforeModal = document.activeElement;
        modal.style.display = 'block';
    }
    title.textContent = 'Loading...';
    body.replaceChildren(el('div', 'spinner'));
    modal.querySelector('.close').focus();

    try {
        const response = await fetch('/api/issues/' + encodeURIComponent(issueId));
        if (!response.ok) throw new Error('Issue not found');
        const issue = await response.json();
        if (!issue) throw new Error('Issue not found');
        if (request !== detailRequest) return;

        title.textContent = issue.id + ': ' + issue.title;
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
        for (const [key, heading] of [['description', 'Description'], ['design', 'Design'], ['notes', 'Notes']]) {
            if (issue[key]) parts.push(el('h3', '', heading), el('pre', '', String(issue[key])));
        }
        if (Array.isArray(issue.labels) && issue.labels.length > 0) {
            parts.push(field('Labels:', issue.labels.join(', ')));
        }
        body.replaceChildren(...parts);
    } catch (error) {
        if (request !== detailRequest) return;
        console.error('Error loading issue details:', error);
        showError('Failed to load issue details: ' + error.message);
        const empty = el('div', 'empty-state');
        empty.append(el('div', 'empty-state-icon', '⚠️'), el('p', '', 'Error loading issue details'));
        body.replaceChildren(empty);
    }
}

function hideIssueDetail() {
    const modal = document.getElementById('issue-modal');
    if (modal.style.display !== 'block') return;
    modal.style.display = 'none';
    detailRequest++;

    // The opener may have been replaced by a live update; its successor takes the focus.
    let target = focusBeforeModal;
    focusBeforeModal = null;
    if (target && !target.isConnected && target.dataset && target.dataset.issueId !== undefined) {
        const id = target.dataset.issueId;
        const inCards = target.classList.contains('issue-card');
        const view = document.getElementById(inCards ? 'issues-card-view' : 'issues-tbody');
        target = Array.from(view.children).find((node) => node.dataset.issueId === id) || null;
    }
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
}

function trapFocus(event) {
    const modal = document.getElementById('issue-modal');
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

document.getElementById('filter-status').addEventListener('change', filterIssues);
document.getElementById('filter-priority').addEventListener('change', filterIssues);
document.getElementById('reload-button').addEventListener('click', reloadData);
document.querySelector('#issue-modal .close').addEventListener('click', hideIssueDetail);
document.getElementById('issue-modal').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) hideIssueDetail();
});
document.addEventListener('keydown', (event) => {
    if (document.getElementById('issue-modal').style.display !== 'block') return;
    if (event.key === 'Escape') {
        event.preventDefault();
        hideIssueDetail();
    } else if (event.key === 'Tab') {
        trapFocus(event);
    }
});

connectWebSocket();
loadStats();
loadIssues();
setInterval(() => {
    if (!wsConnected) {
        loadStats();
        loadIssues();
    }
}, FALLBACK_RELOAD_MS);
