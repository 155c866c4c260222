// filterIssues: the list in view (all issues, ready work, the held-up ones
// or the board) through the status and priority filters, the type,
// assignee and label filters and the search with its qualifiers, counted,
// sorted and rendered, with a line saying which filters are on and what
// they hide. A status: or priority: qualifier in the search takes the place
// of that filter; the board's columns are the statuses, so it shows every
// status whatever the list's status filter holds.

import { renderBoard, showBoard } from './board.js';
import { $, showAllButton } from './dom.js';
import { facetsPass, renderFacetChips } from './facets.js';
import { statusWords } from './issue.js';
import { renderIssues, showListSpinner } from './list.js';
import { parseQuery } from './query.js';
import { isBlocked } from './relations.js';
import { markInTitles } from './rows.js';
import { sortIssues } from './sort.js';
import { store } from './store.js';
import { STATUSES, view } from './view.js';

const LIST_NOUNS = { all: '', ready: ' ready', blocked: ' held-up', board: '' };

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

// The blocked list is derived from the whole one; kept while that list is.
let blockedOf = null;
let blockedList = [];
function sourceList() {
    if (view.list === 'ready') return store.readyIssues;
    if (view.list === 'all' || view.list === 'board') return store.allIssues;
    if (blockedOf !== store.allIssues) {
        blockedOf = store.allIssues;
        blockedList = store.allIssues.filter(isBlocked);
    }
    return blockedList;
}

const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');

// "Showing open or in progress P1 issues · 12 hidden by filters · Show all"
function describeFilters(statuses, priorityText, hidden) {
    const line = $('filter-summary');
    const everyStatus = statuses.length === 0 || STATUSES.every((s) => statuses.includes(s));
    const what = [];
    if (!everyStatus) what.push(statuses.map((s) => statusWords(s).toLowerCase()).join(' or '));
    if (priorityText !== '') what.push('P' + priorityText);
    const noun = LIST_NOUNS[view.list] || '';
    const parts = [what.length === 0 ? 'Showing all' + noun + ' issues' : 'Showing ' + what.join(' ') + noun + ' issues'];
    if (hidden > 0) parts.push(plural(hidden, 'issue') + ' hidden by filters');
    line.replaceChildren(parts.join(' · '));
    if (hidden > 0) {
        line.append(' · ', showAllButton());
    }
}

// The status and priority filters that apply: the sidebar's, unless the
// search or the board decides.
export function sidebarFilters(query) {
    const statusesDecided = query.statuses !== null || view.list === 'board';
    return {
        statuses: statusesDecided ? [] : view.statuses,
        priority: query.priority !== null ? '' : view.priority,
    };
}

export function filterIssues() {
    const query = parseQuery(view.search);
    const { statuses, priority: priorityText } = sidebarFilters(query);
    const priority = parseInt(priorityText, 10);
    renderFacetChips();
    showBoard(view.list === 'board');
    if (view.list === 'ready' && !store.readyLoaded) {
        showListSpinner();
        return;
    }
    const source = sourceList();
    const shown = [];
    let hidden = 0;
    const tests = query.tests;
    for (const issue of source) {
        if (query.text !== '' && !haystack(issue).includes(query.text)) continue;
        if (tests.length > 0 && !tests.every((test) => test(issue))) continue;
        if ((statuses.length === 0 || statuses.includes(issue.status)) &&
            (priorityText === '' || issue.priority === priority) && facetsPass(issue)) shown.push(issue);
        else hidden++;
    }
    const noun = LIST_NOUNS[view.list] || '';
    const total = source.length;
    $('issues-count').textContent = shown.length === total
        ? total + noun + (total === 1 ? ' issue' : ' issues')
        : shown.length + ' of ' + total + noun + ' issues';
    describeFilters(query.statuses ?? statuses, query.priority ?? priorityText, hidden);
    markInTitles(query.shownText);
    if (view.list === 'board') renderBoard(sortIssues(shown));
    else renderIssues(sortIssues(shown), { total, hidden, query: view.search.trim() });
}

// The issue whose ID is exactly `text` (any case), if the list has one.
export function issueNamed(text) {
    const wanted = text.trim().toLowerCase();
    if (wanted === '') return null;
    return store.allIssues.find((issue) => String(issue.id ?? '').toLowerCase() === wanted) || null;
}
