// The view in the URL: ?status=open,closed&priority=1&q=text&sort=title&dir=desc&view=ready&issue=ID
// &type=bug&assignee=alice&label=ui (each may repeat)&closed=all&activity=hide
// (view is ready, blocked or board; a hash with the same parameters is read too). The default view has an
// empty query. The URL follows the controls by replacing the current entry;
// only opening the dialog adds entries (their depth is in history.state).

import { isSortKey } from './sort.js';
import { FACETS, LISTS, priorityFilter, selectedStatuses, view } from './view.js';

const SEARCH_URL_DELAY_MS = 250;
let searchUrlTimer = null;

export function readUrlState() {
    const params = new URLSearchParams(window.location.search);
    const fromHash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
    for (const key of new Set(fromHash.keys())) {
        params.delete(key);
        for (const value of fromHash.getAll(key)) params.append(key, value);
    }
    const facets = {};
    for (const kind of FACETS) facets[kind] = [...new Set(params.getAll(kind).filter(Boolean))];
    return {
        facets,
        closedAll: params.get('closed') === 'all',
        activityHidden: params.get('activity') === 'hide',
        statuses: params.has('status') ? params.get('status').split(',').filter(Boolean) : ['open'],
        priority: params.get('priority') ?? '',
        search: params.get('q') ?? '',
        sortKey: isSortKey(params.get('sort')) ? params.get('sort') : '',
        sortDir: params.get('dir') === 'desc' ? 'desc' : 'asc',
        list: LISTS.includes(params.get('view')) ? params.get('view') : 'all',
        issue: params.get('issue') || null,
    };
}

// The URL of the current view with the dialog showing `issueId` (none for null).
export function urlFor(issueId) {
    const params = new URLSearchParams();
    const statuses = selectedStatuses();
    if (!(statuses.length === 1 && statuses[0] === 'open')) params.set('status', statuses.join(','));
    if (priorityFilter() !== '') params.set('priority', priorityFilter());
    if (view.search !== '') params.set('q', view.search);
    if (view.sortKey) {
        params.set('sort', view.sortKey);
        if (view.sortDir === 'desc') params.set('dir', 'desc');
    }
    if (view.list !== 'all') params.set('view', view.list);
    for (const kind of FACETS) for (const value of view.facets[kind]) params.append(kind, value);
    if (view.closedAll) params.set('closed', 'all');
    if (view.activityHidden) params.set('activity', 'hide');
    if (issueId !== null && issueId !== undefined) params.set('issue', issueId);
    const query = params.toString();
    return window.location.pathname + (query ? '?' + query : '');
}

export function syncUrl() {
    clearTimeout(searchUrlTimer);
    searchUrlTimer = null;
    const url = urlFor(view.openIssueId);
    if (url !== window.location.pathname + window.location.search || window.location.hash) {
        history.replaceState(history.state, '', url);
    }
}

// While typing, the URL catches up once the typing pauses.
export function syncUrlSoon() {
    clearTimeout(searchUrlTimer);
    searchUrlTimer = setTimeout(syncUrl, SEARCH_URL_DELAY_MS);
}

// How many dialog entries the current history entry is above the list's own.
export function dialogDepth() {
    return (history.state && history.state.veyraDialog) || 0;
}
