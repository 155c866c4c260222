// The controls above the list: the filter selects, the search box, the
// all/ready switch and the sort headers; what changing them does, and a URL
// state put into them.

import { $ } from './dom.js';
import { loadReady } from './api.js';
import { filterIssues } from './filter.js';
import { syncUrl, syncUrlSoon } from './url.js';
import { view } from './view.js';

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
