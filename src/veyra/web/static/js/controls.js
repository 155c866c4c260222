// The controls above the list: the filter selects, the search box, the
// all/ready/blocked switch, the sort headers and the statistic cards (each
// lists what it counts); what changing them does, and a URL state put into
// them.

import { $ } from './dom.js';
import { loadReady } from './api.js';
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
    updateSortHeaders();
    showList(state.list, true);
}

function setFilters(statuses) {
    for (const option of $('filter-status').options) option.selected = statuses.includes(option.value);
    $('filter-priority').value = '';
}

// "Show all": the status and priority filters off, the list and search kept.
export function showAll() {
    setFilters([]);
    onFilterChange();
}

// A statistic card: exactly the issues it counts, in the list that holds them.
export function showCounted(kind) {
    const search = $('issue-search');
    search.value = '';
    view.search = '';
    const list = kind === 'ready' || kind === 'blocked' ? kind : 'all';
    setFilters(['open', 'in_progress', 'closed'].includes(kind) ? [kind] : []);
    if (view.list !== list) {
        showList(list);
    } else {
        syncUrl();
        filterIssues();
    }
}
