// The shown list in the table and the cards: renderIssues, the list as last
// rendered, and what the two views show in its place (empty, error, loading).
// An empty list says why: nothing there yet, filters hiding what is there,
// or a search that matches nothing.

import { fitIdColumn } from './columns.js';
import { $, el, showAllButton, stateBlock } from '../../ui/dom.js';
import { issueId } from '../../rules/issue.js';
import { entryFor, markSelected, nextGeneration, reconcile } from './rows.js';
import { store } from '../../state/store.js';
import { windowList } from './viewport.js';

export let shownIssues = [];
let shownIndex = null;
// IDs to mark as changed in the next render.
let pendingHighlight = null;

export function highlightNext(ids) {
    pendingHighlight = ids;
}

export function takeHighlight() {
    const ids = pendingHighlight;
    pendingHighlight = null;
    return ids;
}

// The list in view when something other than renderIssues shows it (the board).
export function setShown(issues) {
    shownIssues = issues;
    shownIndex = null;
}

// Where the first issue `id` is in the list in view (-1: not in it): a
// search, kept for the next question, as a render asks it once.
export function indexOfShown(id) {
    if (shownIndex && shownIndex.id === id) return shownIndex.at;
    shownIndex = { id, at: shownIssues.findIndex((issue) => issueId(issue) === id) };
    return shownIndex.at;
}

// `why`: { total, hidden, query } from the filters, when they made the list.
function emptyState(why) {
    const lines = [el('h3', '', 'No issues found')];
    if (!why || why.total === 0) {
        lines.push(el('p', '', 'Create your first issue to get started!'));
    } else if (why.hidden > 0) {
        const p = el('p', '', (why.hidden === 1 ? '1 issue is' : why.hidden + ' issues are') + ' hidden by filters. ');
        p.append(showAllButton());
        lines.push(p);
    } else {
        lines.push(el('p', '', 'Nothing matches “' + why.query + '”.'));
    }
    return stateBlock('📋', lines);
}

function fullWidthRow(...content) {
    const row = el('tr', 'state-row');
    const cell = el('td');
    cell.colSpan = 7;
    cell.append(...content);
    row.append(cell);
    return row;
}

export function renderIssues(issues, why) {
    const tbody = $('issues-tbody');
    const cardView = $('issues-card-view');
    const highlight = pendingHighlight;
    pendingHighlight = null;

    // Moving a focused row blurs it; it gets the focus back afterwards.
    const focused = document.activeElement;
    const focusedId = focused && focused.dataset ? focused.dataset.issueId : undefined;

    shownIssues = issues || [];
    shownIndex = null;
    fitIdColumn(store.allIssues.length ? store.allIssues : shownIssues);
    if (shownIssues.length === 0) {
        windowList(shownIssues, null);
        tbody.replaceChildren(fullWidthRow(emptyState(why)));
        cardView.replaceChildren(emptyState(why));
        return;
    }

    if (!windowList(shownIssues, highlight)) {
        const gen = nextGeneration();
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

export function showIssuesError(text) {
    const row = el('tr', 'state-row');
    const cell = el('td', 'error-cell', text);
    cell.colSpan = 7;
    row.append(cell);
    $('issues-tbody').replaceChildren(row);
    $('issues-card-view').replaceChildren(stateBlock('⚠️', [el('p', '', text)]));
    $('issues-count').textContent = '';
}

export function showListSpinner() {
    $('issues-tbody').replaceChildren(fullWidthRow(el('div', 'spinner')));
    $('issues-card-view').replaceChildren(el('div', 'spinner'));
}
