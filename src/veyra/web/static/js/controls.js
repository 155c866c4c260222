// The controls above the list: the filter selects, the search box, the
// all/ready/blocked/board switch, the sort headers and the sort choice, the
// type, assignee and label filters, and the statistic cards (each lists what
// it counts); what changing them does, and a URL state put into them.

import { $ } from './dom.js';
import { loadReady } from './api.js';
import { addFacet, clearFacets, removeFacet } from './facets.js';
import { filterIssues } from './filter.js';
import { syncUrl, syncUrlSoon } from './url.js';
import { LISTS, view } from './view.js';

export function onFilterChange() {
    syncUrl();
    filterIssues();
}

export function onSearchInput() {
    view.search = $('issue-search').value;
    filterIssues();
    syncUrlSoon();
}

function updateSortHeaders() {
    for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
        if (th.dataset.sort === view.sortKey) th.setAttribute('aria-sort', view.sortDir === 'desc' ? 'descending' : 'ascending');
        else th.removeAttribute('aria-sort');
    }
    const select = $('sort-select');
    const value = view.sortKey ? view.sortKey + ':' + view.sortDir : '';
    const listed = Array.from(select.options).some((o) => o.value === value);
    select.value = listed ? value : 'column';
}

// The sort choice beside the search (the only one on phones and the board).
export function onSortSelect() {
    const value = $('sort-select').value;
    if (value === 'column') return;
    const [key, dir] = value.split(':');
    view.sortKey = key || '';
    view.sortDir = dir === 'desc' ? 'desc' : 'asc';
    updateSortHeaders();
    syncUrl();
    filterIssues();
}

// A type, assignee or label clicked in a row or card, or its chip removed.
export function filterByFacet(kind, value) {
    if (!addFacet(kind, value)) return;
    syncUrl();
    filterIssues();
}

export function dropFacet(kind, value) {
    if (!removeFacet(kind, value)) return;
    syncUrl();
    filterIssues();
}

// A column header: ascending, descending, then the daemon's order.
export function sortBy(key) {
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
export function showList(list, fromUrl = false) {
    if (!LISTS.includes(list)) list = 'all';
    const changed = view.list !== list;
    view.list = list;
    for (const name of LISTS) $('view-' + name).setAttribute('aria-pressed', String(list === name));
    if (!changed) return;
    if (list === 'ready') loadReady();
    if (fromUrl) return;
    // The board's columns are the statuses: entering it with only the
    // default "Open" chosen shows them all.
    const statuses = Array.from($('filter-status').selectedOptions, (o) => o.value);
    if (list === 'board' && statuses.length === 1 && statuses[0] === 'open') {
        for (const option of $('filter-status').options) option.selected = false;
    }
    syncUrl();
    filterIssues();
}

// A state read from the URL, into the controls (the caller renders).
export function applyUrlState(state) {
    for (const option of $('filter-status').options) option.selected = state.statuses.includes(option.value);
    const priority = $('filter-priority');
    priority.value = Array.from(priority.options).some((o) => o.value === state.priority) ? state.priority : '';
    $('issue-search').value = state.search;
    view.search = state.search;
    view.sortKey = state.sortKey;
    view.sortDir = state.sortDir;
    view.facets = state.facets;
    view.closedAll = state.closedAll;
    view.activityHidden = state.activityHidden;
    updateSortHeaders();
    showList(state.list, true);
}

function setFilters(statuses) {
    for (const option of $('filter-status').options) option.selected = statuses.includes(option.value);
    $('filter-priority').value = '';
    clearFacets();
}

// "Show all": the status, priority, type, assignee and label filters off,
// the list and search kept.
export function showAll() {
    setFilters([]);
    onFilterChange();
}

// A statistic card: exactly the issues it counts, in the list that holds them.
export function showCounted(kind) {
    const search = $('issue-search');
    search.value = '';
    view.search = '';
    const list = kind === 'ready' || kind === 'blocked' ? kind : view.list === 'board' ? 'board' : 'all';
    setFilters(['open', 'in_progress', 'closed'].includes(kind) ? [kind] : []);
    if (view.list !== list) {
        showList(list);
    } else {
        syncUrl();
        filterIssues();
    }
}
