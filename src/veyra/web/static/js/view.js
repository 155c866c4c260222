// What the page shows, all of which the URL carries: which list (all issues,
// ready work, the blocked ones, or the board), the search, the sort order,
// the issue open in the dialog, the filters by type, assignee and label, the
// board's closed column in full, the activity panel collapsed, and the two
// filter selects (which hold their own state).

import { $ } from './dom.js';

export const LISTS = ['all', 'ready', 'blocked', 'board'];
export const FACETS = ['type', 'assignee', 'label'];

export const view = {
    list: 'all', search: '', sortKey: '', sortDir: 'asc', openIssueId: null,
    facets: { type: [], assignee: [], label: [] },
    closedAll: false,
    activityHidden: false,
};

export function selectedStatuses() {
    return Array.from($('filter-status').selectedOptions, (o) => o.value);
}

export const priorityFilter = () => $('filter-priority').value;

export const anyFacet = () => FACETS.some((kind) => view.facets[kind].length > 0);
