// The view in the URL: ?status=open,closed&priority=1&q=text&sort=title&dir=desc&view=ready&issue=ID
// &type=bug&assignee=alice&label=ui (each may repeat)&closed=all&activity=hide&at=2026-12-20T17:40:00Z&span=90
// (view is ready, blocked, board, graph, flow or now; focus=ID: the graph of one issue's neighbourhood; at: the moment shown, RFC 3339; span: the Flow view's; a hash with the same parameters is read too). The default view has an
// empty query. Each settled change of the view is an entry of its own, so
// Back and Forward walk them; a search becomes one once typing pauses.
// Opening the dialog adds entries too (their depth is in history.state).

import { formatAt } from '../rules/moment.js';
import { FACETS, readParams } from '../rules/view-state.js';
import { view } from './view.js';

export { stateFromQuery } from '../rules/view-state.js';

const SEARCH_SETTLE_MS = 700;
let searchTimer = null;

// { view: the fields of `view` the URL sets, issue: ID or null, problems:
// ["status=bogus", ...] for values the page cannot read (their defaults apply) }
// `lists`: the names of the page's views (views/registry.js).
export function readUrlState(lists) {
    const params = new URLSearchParams(window.location.search);
    const fromHash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
    for (const key of new Set(fromHash.keys())) {
        params.delete(key);
        for (const value of fromHash.getAll(key)) params.append(key, value);
    }
    return readParams(params, { lists });
}

// The URL of the current view with the dialog showing `issueId` (none for null).
export function urlFor(issueId) {
    const params = new URLSearchParams();
    const statuses = view.statuses;
    if (view.statusesChosen && !(statuses.length === 1 && statuses[0] === 'open' && !['graph', 'blocked'].includes(view.list))) {
        params.set('status', statuses.join(','));
    }
    if (view.priority !== '') params.set('priority', view.priority);
    if (view.search !== '') params.set('q', view.search);
    if (view.sortKey) {
        params.set('sort', view.sortKey);
        if (view.sortDir === 'desc') params.set('dir', 'desc');
    }
    if (view.list !== 'all') params.set('view', view.list);
    if (view.list === 'graph' && view.graphFocus) params.set('focus', view.graphFocus);
    for (const kind of FACETS) for (const value of view.facets[kind]) params.append(kind, value);
    if (view.closedAll) params.set('closed', 'all');
    if (view.activityHidden) params.set('activity', 'hide');
    if (view.at !== null) params.set('at', formatAt(view.at));
    if (view.list === 'flow' && view.flowRange !== '30') params.set('span', view.flowRange);
    if (issueId !== null && issueId !== undefined) params.set('issue', issueId);
    const query = params.toString();
    return window.location.pathname + (query ? '?' + query : '');
}

const currentUrl = () => window.location.pathname + window.location.search;

// The current entry takes the view (a change that is no step of its own).
export function syncUrl() {
    clearTimeout(searchTimer);
    searchTimer = null;
    const url = urlFor(view.openIssueId);
    if (url !== currentUrl() || window.location.hash) history.replaceState(history.state, '', url);
}

// A settled step: a new entry, unless the view is the one the entry shows.
export function pushUrl() {
    clearTimeout(searchTimer);
    searchTimer = null;
    const url = urlFor(view.openIssueId);
    if (url !== currentUrl()) history.pushState(null, '', url);
    else if (window.location.hash) history.replaceState(history.state, '', url);
}

// While typing: one step once the typing pauses.
export function pushUrlSoon() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(pushUrl, SEARCH_SETTLE_MS);
}

// A step still waiting for the typing to pause is taken now (before the
// dialog pushes its own entry above it).
export function settleUrl() {
    if (searchTimer !== null) pushUrl();
}

// How many dialog entries the current history entry is above the list's own.
export function dialogDepth() {
    return (history.state && history.state.veyraDialog) || 0;
}

// A subscriber of the store: a change of the view becomes a history entry
// as its `entry` says ('push' a step of its own, 'soon' one once typing
// pauses, 'replace' the current entry, 'none' the URL already says so).
export function followView(state, change) {
    if (!change.view) return;
    if (change.entry === 'push') pushUrl();
    else if (change.entry === 'soon') pushUrlSoon();
    else if (change.entry === 'replace') syncUrl();
}
