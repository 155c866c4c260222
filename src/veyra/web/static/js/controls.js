// The controls above the list: the filter selects, the search box, the
// all/ready/held-up/board switch, the sort headers and the sort choice, the
// type, assignee and label filters, and the statistic cards (each lists what
// it counts). Each turns what it was set to into a change of the view, which
// changeView dispatches; the controls then show the view (a status: or
// priority: qualifier, or the board, decide a filter and say so beside it).

import { $ } from './ui/dom.js';
import { withFacet, withoutFacet } from './views/facets.js';
import { parseQuery } from './rules/query.js';
import { statusesOf } from './rules/view-predicate.js';
import { dispatch } from './state/store.js';
import { FACETS, STATUSES, view } from './state/view.js';
import { VIEW_NAMES } from './views/registry.js';

// A change of the view goes to the store, whose subscribers put it in the
// URL (`entry`: 'push', 'soon', 'replace' or 'none', state/url.js), load
// what it needs, show the controls and the view.
let viewChanged = () => {};
// Told after each change of the view is applied.
export function onViewChange(listener) {
    viewChanged = listener;
}

export function changeView(change, entry = 'push') {
    const next = { ...change };
    if (next.list !== undefined && !VIEW_NAMES.includes(next.list)) next.list = 'all';
    if (next.statuses !== undefined && next.statusesChosen === undefined) next.statusesChosen = true;
    dispatch({ view: next, entry, before: { list: view.list, at: view.at } });
}

// The store's subscriber for the controls: they show every change of the view.
export function showChangedView(state, change) {
    if (!change.view) return;
    showView();
    viewChanged();
}

// An empty note takes no room (styles.css).
function setNote(id, text) {
    const note = $(id);
    if (note.textContent !== text) note.textContent = text;
}

// The selects show the filters that apply: disabled, with a note saying
// why, where the search or the board decides.
function showFilters(query) {
    const status = $('filter-status');
    const onBoard = view.list === 'board';
    const shown = query.statuses ?? (onBoard ? STATUSES : statusesOf(view));
    for (const option of status.options) option.selected = shown.includes(option.value);
    status.disabled = query.statuses !== null || onBoard;
    setNote('filter-status-note', query.statuses !== null ? 'Set by ' + query.statusWord + ' in the search'
        : onBoard ? 'The board shows every status, a column each'
            : shown !== view.statuses ? 'Every issue not closed, until you choose statuses' : '');

    const priority = $('filter-priority');
    const named = query.priority !== null && Array.from(priority.options).some((o) => o.value === query.priority);
    priority.value = named ? query.priority : view.priority;
    priority.disabled = query.priority !== null;
    setNote('filter-priority-note', query.priority !== null ? 'Set by ' + query.priorityWord + ' in the search' : '');
}

function showSort() {
    for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
        if (th.dataset.sort === view.sortKey) th.setAttribute('aria-sort', view.sortDir === 'desc' ? 'descending' : 'ascending');
        else th.removeAttribute('aria-sort');
    }
    const select = $('sort-select');
    const value = view.sortKey ? view.sortKey + ':' + view.sortDir : '';
    const listed = Array.from(select.options).some((o) => o.value === value);
    select.value = listed ? value : 'column';
}

// Every control as the view has it.
function showView() {
    const query = parseQuery(view.search);
    const search = $('issue-search');
    // The box being typed in already says it (and keeps its caret).
    if (search.value !== view.search) search.value = view.search;
    setNote('search-note', query.problems.join(' '));
    showFilters(query);
    showSort();
    for (const name of VIEW_NAMES) $('view-' + name).setAttribute('aria-pressed', String(view.list === name));
}

export function onStatusChange() {
    changeView({ statuses: Array.from($('filter-status').selectedOptions, (o) => o.value) });
}

export function onPriorityChange() {
    changeView({ priority: $('filter-priority').value });
}

export function onSearchInput() {
    changeView({ search: $('issue-search').value }, 'soon');
}

// The sort choice beside the search (the only one on phones and the board).
export function onSortSelect() {
    const value = $('sort-select').value;
    if (value === 'column') return;
    const [key, dir] = value.split(':');
    changeView({ sortKey: key || '', sortDir: dir === 'desc' ? 'desc' : 'asc' });
}

// A type, assignee or label clicked in a row or card, or its chip removed.
export function filterByFacet(kind, value) {
    const facets = withFacet(kind, value);
    if (facets) changeView({ facets });
}

export function dropFacet(kind, value) {
    const facets = withoutFacet(kind, value);
    if (facets) changeView({ facets });
}

// A column header: ascending, descending, then the daemon's order.
export function sortBy(key) {
    if (view.sortKey !== key) changeView({ sortKey: key, sortDir: 'asc' });
    else if (view.sortDir === 'asc') changeView({ sortDir: 'desc' });
    else changeView({ sortKey: '', sortDir: 'asc' });
}

// A view's button shows the whole of it: the graph of one issue becomes
// the whole graph.
export function showList(list) {
    if (list !== view.list || view.graphFocus !== null) changeView({ list, graphFocus: null });
}

// A state read from the URL (the URL already says so).
export function applyUrlState(state) {
    changeView(state, 'none');
}

const noFacets = () => Object.fromEntries(FACETS.map((kind) => [kind, []]));

// "Show all": the status, priority, type, assignee and label filters off,
// the list and search kept.
export function showAll() {
    changeView({ statuses: [], priority: '', facets: noFacets() });
}

// A statistic card: exactly the issues it counts, in the list that holds
// them (the board holds every issue, not one status alone).
export function showCounted(kind) {
    const list = kind === 'ready' || kind === 'blocked' ? kind : kind === 'total' && view.list === 'board' ? 'board' : 'all';
    changeView({
        search: '', statuses: ['open', 'in_progress', 'closed'].includes(kind) ? [kind] : [],
        priority: '', facets: noFacets(), list,
    });
}

// The board's closed column in full.
export function showAllClosed() {
    changeView({ closedAll: true });
}
