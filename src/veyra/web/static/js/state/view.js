// What the page shows, all of which the URL carries: which list (all issues,
// ready work, the held-up ones, the board, or the graph and the issue it
// may focus on), the status and priority
// chosen in the sidebar, the search, the sort order, the issue open in the
// dialog, the filters by type, assignee and label, the board's closed column
// in full and the activity panel collapsed. The controls show this state;
// they never hold it.

export { FACETS, FLOW_SPANS, PRIORITIES, STATUSES } from '../rules/view-state.js';
import { FACETS } from '../rules/view-state.js';

export const view = {
    list: 'all', search: '', sortKey: '', sortDir: 'asc', openIssueId: null,
    // The graph's "Show in graph" issue (graph-page.js), or null: the whole graph.
    graphFocus: null,
    // Empty: every status. Not chosen: the list's default ("open", or
    // every status but closed where that would hide work: view-predicate.js).
    statuses: ['open'],
    statusesChosen: false,
    // Empty: every priority.
    priority: '',
    facets: { type: [], assignee: [], label: [] },
    closedAll: false,
    activityHidden: false,
    // The moment shown (ms), null for now; the Flow view's span.
    at: null,
    flowRange: '30',
};

export const anyFacet = () => FACETS.some((kind) => view.facets[kind].length > 0);
