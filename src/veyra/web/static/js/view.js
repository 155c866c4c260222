// What the page shows, all of which the URL carries: which list (all issues,
// ready work, or the blocked ones), the search, the sort order and the issue
// open in the dialog, and the two filter selects (which hold their own state).

import { $ } from './dom.js';

export const LISTS = ['all', 'ready', 'blocked'];

export const view = { list: 'all', search: '', sortKey: '', sortDir: 'asc', openIssueId: null };

export function selectedStatuses() {
    return Array.from($('filter-status').selectedOptions, (o) => o.value);
}

export const priorityFilter = () => $('filter-priority').value;
