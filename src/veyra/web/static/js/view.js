// What the page shows, all of which the URL carries: which list (all issues,
// ready work, the held-up ones, or the board), the status and priority
// chosen in the sidebar, the search, the sort order, the issue open in the
// dialog, the filters by type, assignee and label, the board's closed column
// in full and the activity panel collapsed. The controls show this state;
// they never hold it.

export const LISTS = ['all', 'ready', 'blocked', 'board'];
export const FACETS = ['type', 'assignee', 'label'];
export const STATUSES = ['open', 'in_progress', 'blocked', 'closed'];
export const PRIORITIES = ['0', '1', '2', '3', '4'];

export const view = {
    list: 'all', search: '', sortKey: '', sortDir: 'asc', openIssueId: null,
    // Empty: every status.
    statuses: ['open'],
    // Empty: every priority.
    priority: '',
    facets: { type: [], assignee: [], label: [] },
    closedAll: false,
    activityHidden: false,
};

export const anyFacet = () => FACETS.some((kind) => view.facets[kind].length > 0);
