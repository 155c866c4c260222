// How issues relate within a list: every issue carries its own dependencies
// (this issue -> the one it depends on), so the reverse of each kind (what an
// issue blocks, its children) is found by indexing them all. Pure.

import { issueId, statusOf } from './issue.js';

// Kinds in the order the dialog shows them: [type, own heading, reverse heading].
const KINDS = [
    ['blocks', 'Blocked by', 'Blocks'],
    ['parent-child', 'Parent', 'Children'],
    ['related', 'Related', 'Related'],
    ['discovered-from', 'Discovered from', 'Discovered here'],
];

const typeOfDep = (dep) => String(dep.type || 'blocks');
const targetOf = (dep) => String(dep.depends_on_id ?? '');

const indexes = new WeakMap();

function indexOf(list) {
    let index = indexes.get(list);
    if (index) return index;
    const byId = new Map();
    const reverse = new Map();
    for (const issue of list) byId.set(issueId(issue), issue);
    for (const issue of list) {
        if (!Array.isArray(issue.dependencies)) continue;
        const from = issueId(issue);
        for (const dep of issue.dependencies) {
            const to = targetOf(dep);
            if (!reverse.has(to)) reverse.set(to, []);
            reverse.get(to).push({ id: from, type: typeOfDep(dep) });
        }
    }
    index = { byId, reverse };
    indexes.set(list, index);
    return index;
}

// The relations within one list: what "blocked" and "ready" mean there and
// what links to what. Made once per list (a list as received is never
// changed in place), so any number of callers may ask for it; the list is
// indexed when first asked something.
export function relationsIn(list) {
    let relations = made.get(list);
    if (!relations) {
        relations = relate(() => indexOf(list));
        made.set(list, relations);
    }
    return relations;
}

const made = new WeakMap();

function relate(index) {
    const knownIssue = (id) => index().byId.get(id);
    // Marked blocked, or still to do while a blocker that is not closed holds
    // it up: what the Blocked statistic counts.
    const isBlocked = (issue) => {
        const status = statusOf(issue);
        if (status === 'blocked') return true;
        if (status !== 'open' && status !== 'in_progress') return false;
        if (!Array.isArray(issue.dependencies)) return false;
        return issue.dependencies.some((dep) => {
            if (typeOfDep(dep) !== 'blocks') return false;
            const blocker = index().byId.get(targetOf(dep));
            return blocker !== undefined && statusOf(blocker) !== 'closed';
        });
    };
    // Open and held up by no blocker that is still open: ready work.
    const isReady = (issue) => statusOf(issue) === 'open' && !isBlocked(issue);
    // What holds a held-up issue, in words: "waits on a-1, a-7", "marked
    // blocked", both, or '' when nothing does.
    const holdsWords = (issue) => {
        const parts = [];
        if (statusOf(issue) === 'blocked') parts.push('marked blocked');
        else if (!isBlocked(issue)) return '';
        const waits = (Array.isArray(issue.dependencies) ? issue.dependencies : [])
            .filter((dep) => typeOfDep(dep) === 'blocks' && knownIssue(targetOf(dep)) && statusOf(knownIssue(targetOf(dep))) !== 'closed')
            .map(targetOf);
        if (waits.length > 0) parts.push('waits on ' + [...new Set(waits)].join(', '));
        return parts.join(', ');
    };
    return {
        knownIssue, isBlocked, isReady, holdsWords,
        relationsOf: (issue) => sectionsOf(issue, index().reverse),
        childProgress: (ids) => progressOf(ids, knownIssue),
    };
}

// Sections of related issue IDs, [{ heading, type, ids }], one per kind that
// has entries. `issue` brings its own dependencies (it may be fresher than
// the list); the reverse ones come from the list.
function sectionsOf(issue, reverse) {
    const id = issueId(issue);
    const own = Array.isArray(issue.dependencies) ? issue.dependencies : [];
    const incoming = (reverse.get(id) || []).filter((r) => r.id !== id);
    const sections = [];
    const add = (heading, type, ids) => {
        const unique = [...new Set(ids)];
        if (unique.length > 0) sections.push({ heading, type, ids: unique });
    };
    const known = new Set(KINDS.map(([type]) => type));
    for (const [type, ownHeading, reverseHeading] of KINDS) {
        const out = own.filter((d) => typeOfDep(d) === type).map(targetOf);
        const back = incoming.filter((r) => r.type === type).map((r) => r.id);
        if (type === 'related') {
            add(ownHeading, type, [...out, ...back]);
        } else {
            add(ownHeading, type, out);
            add(reverseHeading, type + ':reverse', back);
        }
    }
    // Kinds the page has no words for keep the daemon's name.
    for (const type of new Set(own.map(typeOfDep))) {
        if (!known.has(type)) add(type, type, own.filter((d) => typeOfDep(d) === type).map(targetOf));
    }
    for (const type of new Set(incoming.map((r) => r.type))) {
        if (!known.has(type)) add(type + ' (reverse)', type + ':reverse', incoming.filter((r) => r.type === type).map((r) => r.id));
    }
    return sections;
}

// How many of the children are closed.
function progressOf(ids, knownIssue) {
    let closed = 0;
    for (const id of ids) {
        const child = knownIssue(id);
        if (child && statusOf(child) === 'closed') closed++;
    }
    return { closed, total: ids.length };
}

// What only the whole list tells, in one pass: the positions of its ready
// issues and the figures /api/stats gives ({ total_issues, ... }), counted
// within it. Kept per list; a list counted elsewhere (the past view's
// worker, which rolled it back) brings its counts with it (keepCounts).
const counted = new WeakMap();

export function countIn(list) {
    const { isBlocked } = relationsIn(list);
    const stats = { total_issues: list.length, in_progress_issues: 0, open_issues: 0, closed_issues: 0, blocked_issues: 0, ready_issues: 0 };
    const ready = [];
    for (let i = 0; i < list.length; i++) {
        const status = statusOf(list[i]);
        if (status === 'in_progress') stats.in_progress_issues++;
        else if (status === 'open') stats.open_issues++;
        else if (status === 'closed') stats.closed_issues++;
        const blocked = isBlocked(list[i]);
        if (blocked) stats.blocked_issues++;
        else if (status === 'open') ready.push(i);
    }
    stats.ready_issues = ready.length;
    return { ready: Int32Array.from(ready), stats };
}

export function keepCounts(list, counts) {
    counted.set(list, { ...counts, readyList: null });
}

function countsOf(list) {
    let counts = counted.get(list);
    if (!counts) {
        keepCounts(list, countIn(list));
        counts = counted.get(list);
    }
    return counts;
}

// The list's ready issues, in its order.
export function readyIn(list) {
    const counts = countsOf(list);
    counts.readyList ??= Array.from(counts.ready, (i) => list[i]);
    return counts.readyList;
}

export const statsIn = (list) => countsOf(list).stats;
