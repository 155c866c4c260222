// The view a query describes ("?status=closed&q=x", the page's URL or a
// saved view's), read by one rule: what cannot be read gets its default and
// is named in `problems`. Pure.

import { isSortKey } from './sort.js';
import { parseAt } from './moment.js';

export const FLOW_SPANS = ['30', '90', 'all'];
export const FACETS = ['type', 'assignee', 'label'];
export const STATUSES = ['open', 'in_progress', 'blocked', 'closed'];
export const PRIORITIES = ['0', '1', '2', '3', '4'];

// { view: the fields of the view the query sets, issue: ID or null,
//   problems: ["status=bogus", ...], laterAt: the ms of an ?at= after
//   `nowMs` (now is shown in its place), else null }
// `lists`: the names of the page's views (views/registry.js), of which
// view= must be one; left out, the name is read as it stands (a predicate
// takes a name it does not know for all issues).
export function readParams(params, { lists = null, nowMs = Date.now() } = {}) {
    const problems = [];
    const unread = (key) => problems.push(key + '=' + params.get(key));
    const facets = {};
    for (const kind of FACETS) facets[kind] = [...new Set(params.getAll(kind).filter(Boolean))];

    let statuses = ['open'];
    const statusesChosen = params.has('status');
    if (statusesChosen) {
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
    if (lists !== null && !lists.includes(list)) {
        unread('view');
        list = 'all';
    }
    let at = null;
    let laterAt = null;
    if (params.has('at')) {
        at = parseAt(params.get('at'));
        if (at === null) unread('at');
        else if (at > nowMs) [laterAt, at] = [at, null];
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
            statusesChosen,
            priority,
            search: params.get('q') ?? '',
            sortKey,
            sortDir: dir === 'desc' ? 'desc' : 'asc',
            list,
            graphFocus: list === 'graph' ? params.get('focus') || null : null,
        },
        issue: params.get('issue') || null,
        problems,
        laterAt,
    };
}

// The view a query string describes (a saved view's; its name is checked
// when it is put in place).
export function stateFromQuery(query) {
    return readParams(new URLSearchParams(String(query ?? '').replace(/^[?#]/, ''))).view;
}
