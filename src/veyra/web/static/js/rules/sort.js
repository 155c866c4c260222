// Sorting the shown list by a column (a view's sortKey, sortDir), or by how
// many open issues wait on each ("Unblocks the most"). Ties keep the daemon's order, and issues without an assignee stay last in both
// directions.

import { assigneeOf, issueId, priorityOf, statusOf, titleOf, typeOf } from './issue.js';
import { timeMs } from '../ui/clock.js';
import { waitingOn } from './graph-model.js';
import { firstWhere } from './search.js';

// Unknown times sort as the oldest.
const timeKey = (value) => {
    const ms = timeMs(value);
    return Number.isNaN(ms) ? -Infinity : ms;
};

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const STATUS_RANK = { open: 0, in_progress: 1, blocked: 2, closed: 3 };
const SORT_KEYS = {
    id: issueId,
    title: titleOf,
    status: (issue) => STATUS_RANK[statusOf(issue)] ?? 4,
    priority: priorityOf,
    type: typeOf,
    assignee: assigneeOf,
    updated: (issue) => timeKey(issue.updated_at),
    created: (issue) => timeKey(issue.created_at),
    // What waits on an issue is in the whole list, whichever list is shown.
    unblocks: (issue, unblocksOf) => unblocksOf(issueId(issue)),
};

// Own keys only: ?sort=__proto__ names no column.
export const isSortKey = (key) => Object.hasOwn(SORT_KEYS, key);

// The last sorted order, so that a list differing in a few issues is sorted
// by placing just those (a full sort of thousands of titles takes a while).
let sortMemo = null;
const SORT_REUSE_LIMIT = 64;

// A sorted copy (the list itself when unsorted) by `{ sortKey, sortDir }`;
// `all`: the whole list, which says what waits on what; `unblocksOf(id)`:
// how many open issues wait on an issue, when the caller has counted it.
export function sortIssues(issues, { sortKey, sortDir }, all = issues, unblocksOf = (id) => waitingOn(all, id)) {
    const keyOf = SORT_KEYS[sortKey];
    if (!keyOf) {
        sortMemo = null;
        return issues;
    }
    const sign = sortDir === 'desc' ? -1 : 1;
    const byAssignee = sortKey === 'assignee';
    const items = issues.map((issue, index) => ({ issue, key: keyOf(issue, unblocksOf), index, id: issueId(issue) }));
    const numeric = typeof items[0]?.key === 'number';
    const compare = (a, b) => {
        if (byAssignee && (a.key === '') !== (b.key === '')) return a.key === '' ? 1 : -1;
        return sign * (numeric ? a.key - b.key : collator.compare(a.key, b.key)) || a.index - b.index;
    };

    let sorted = null;
    if (sortMemo && sortMemo.sortKey === sortKey && sortMemo.sortDir === sortDir) sorted = resort(items, compare);
    if (!sorted) sorted = items.sort(compare);
    sortMemo = { sortKey, sortDir, order: sorted };
    return sorted.map((item) => item.issue);
}

// The previous order with unchanged issues kept and the others inserted, or
// null when that is not worth it or the result (checked) is out of order.
function resort(items, compare) {
    const byId = new Map();
    for (const item of items) byId.set(item.id, item);
    if (byId.size !== items.length) return null;
    const kept = [];
    const placed = new Set();
    for (const old of sortMemo.order) {
        const item = byId.get(old.id);
        if (item && item.key === old.key) {
            kept.push(item);
            placed.add(item.id);
        }
    }
    if (items.length - kept.length > SORT_REUSE_LIMIT) return null;
    for (const item of items) {
        if (placed.has(item.id)) continue;
        kept.splice(firstWhere(kept.length, (i) => compare(kept[i], item) > 0), 0, item);
    }
    // Keys stay in order (the old order was sorted, the new issues were placed
    // by comparison); ties follow the daemon's current order, which may have moved.
    for (let i = 1; i < kept.length; i++) {
        if (kept[i - 1].key === kept[i].key && kept[i - 1].index > kept[i].index) return null;
    }
    return kept;
}
