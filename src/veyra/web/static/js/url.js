// The view in the URL: ?status=open,closed&priority=1&q=text&sort=title&dir=desc&view=ready&issue=ID
// &type=bug&assignee=alice&label=ui (each may repeat)&closed=all&activity=hide&at=2026-12-20T17:40:00Z&span=90
// (view is ready, blocked, board, graph or flow; focus=ID: the graph of one issue's neighbourhood; at: the moment shown, RFC 3339; span: the Flow view's; a hash with the same parameters is read too). The default view has an
// empty query. Each settled change of the view is an entry of its own, so
// Back and Forward walk them; a search becomes one once typing pauses.
// Opening the dialog adds entries too (their depth is in history.state).

import { isSortKey } from './sort.js';
import { formatAt, parseAt } from './moment.js';
import { FACETS, FLOW_SPANS, LISTS, PRIORITIES, STATUSES, view } from './view.js';

const SEARCH_SETTLE_MS = 700;
let searchTimer = null;

// { view: the fields of `view` the URL sets, issue: ID or null, problems:
// ["status=bogus", ...] for values the page cannot read (their defaults apply) }
export function readUrlState() {
    const params = new URLSearchParams(window.location.search);
    const fromHash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
    for (const key of new Set(fromHash.keys())) {
        params.delete(key);
        for (const value of fromHash.getAll(key)) params.append(key, value);
    }
    return readParams(params);
}

// The fields of `view` a query ("?status=closed&q=x", a saved view's) sets;
// what it cannot read gets its default.
export function stateFromQuery(query) {
    return readParams(new URLSearchParams(String(query ?? '').replace(/^[?#]/, ''))).view;
}

function readParams(params) {
    const problems = [];
    const unread = (key) => problems.push(key + '=' + params.get(key));
    const facets = {};
    for (const kind of FACETS) facets[kind] = [...new Set(params.getAll(kind).filter(Boolean))];

    let statuses = ['open'];
    if (params.has('status')) {
        const named = params.get('status').split(',').filter(Boolean);
        const known = named.filter((s) => STATUSES.includes(s));
        if (known.length < named.length) unread('status');
        // Only unreadable names: the default, not every status.
        if (known.length > 0 || named.length === 0) statuses = known;
    }
    let priority = params.get('priority') ?? '';
    if (priority !== '' && !PRIORITIES.includes(priority)) {
        unread('priority');
        priority = '';
    }
    let sortKey = params.get('sort') ?? '';
    if (sortKey !== '' && !isSortKey(sortKey)) {
        unread('sort');
        sortKey = '';
    }
    const dir = params.get('dir');
    if (dir !== null && dir !== 'asc' && dir !== 'desc') unread('dir');
    let list = params.get('view') ?? 'all';
    if (!LISTS.includes(list)) {
        unread('view');
        list = 'all';
    }
    let at = null;
    if (params.has('at')) {
        at = parseAt(params.get('at'));
        if (at === null) unread('at');
    }
    let flowRange = params.get('span') ?? '30';
    if (!FLOW_SPANS.includes(flowRange)) {
        unread('span');
        flowRange = '30';
    }
    return {
        view: {
            at,
            flowRange,
            facets,
            closedAll: params.get('closed') === 'all',
            activityHidden: params.get('activity') === 'hide',
            statuses,
            priority,
            search: params.get('q') ?? '',
            sortKey,
            sortDir: dir === 'desc' ? 'desc' : 'asc',
            list,
            graphFocus: list === 'graph' ? params.get('focus') || null : null,
        },
        issue: params.get('issue') || null,
        problems,
    };
}

// The URL of the current view with the dialog showing `issueId` (none for null).
export function urlFor(issueId) {
    const params = new URLSearchParams();
    const statuses = view.statuses;
    if (!(statuses.length === 1 && statuses[0] === 'open')) params.set('status', statuses.join(','));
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
