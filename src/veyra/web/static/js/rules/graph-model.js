// The dependency graph of a list of issues and what planning asks of it:
// blocking cycles, the critical path, what unblocks the most, and one
// issue's neighbourhood. Pure: no DOM and no store, so the view, the Ready
// work sort and the tests all hand it the issues they mean.
//
// Links are read as relations.js reads them: an issue's dependency
// {depends_on_id: B, type: 'blocks'} means the issue waits on B, and
// {depends_on_id: P, type: 'parent-child'} means P is its parent. Links to
// issues outside the list are left out, so a filtered list gives the graph
// of what is shown.

import { issueId, statusOf } from './issue.js';

const typeOfDep = (dep) => String(dep.type || 'blocks');
const targetOf = (dep) => String(dep.depends_on_id ?? '');
export const isClosed = (issue) => statusOf(issue) === 'closed';

// Minutes of work, or null when the issue carries no estimate.
export function estimateOf(issue) {
    const minutes = issue.estimated_minutes;
    return typeof minutes === 'number' && Number.isFinite(minutes) && minutes >= 0 ? minutes : null;
}

function pushTo(map, key, value) {
    const list = map.get(key);
    if (list) list.push(value);
    else map.set(key, [value]);
}

// { nodes: Map id -> issue (in list order), blocks: [{from, to}] with the
// blocker first, children: [{parent, child}], and the adjacency of both:
// waitsOn/waitedOnBy (id -> ids), parentsOf/childrenOf }.
export function buildGraph(issues) {
    const nodes = new Map();
    for (const issue of issues) {
        const id = issueId(issue);
        if (id && !nodes.has(id)) nodes.set(id, issue);
    }
    const graph = {
        nodes, blocks: [], children: [],
        waitsOn: new Map(), waitedOnBy: new Map(), parentsOf: new Map(), childrenOf: new Map(),
    };
    const seen = new Set();
    for (const [id, issue] of nodes) {
        if (!Array.isArray(issue.dependencies)) continue;
        for (const dep of issue.dependencies) {
            const other = targetOf(dep);
            const type = typeOfDep(dep);
            if (!nodes.has(other)) continue;
            const key = type + '\u0000' + id + '\u0000' + other;
            if (seen.has(key)) continue;
            seen.add(key);
            if (type === 'blocks') {
                // An issue that blocks itself is a cycle of one: kept, so it is reported.
                graph.blocks.push({ from: other, to: id });
                pushTo(graph.waitsOn, id, other);
                pushTo(graph.waitedOnBy, other, id);
            } else if (type === 'parent-child' && other !== id) {
                graph.children.push({ parent: other, child: id });
                pushTo(graph.parentsOf, id, other);
                pushTo(graph.childrenOf, other, id);
            }
        }
    }
    return graph;
}

// The graph of just these IDs (in the order of the original list).
export function subgraph(graph, ids) {
    const keep = ids instanceof Set ? ids : new Set(ids);
    return buildGraph([...graph.nodes].filter(([id]) => keep.has(id)).map(([, issue]) => issue));
}

// Strongly connected components of the nodes `ids` under `next` (id -> ids),
// in reverse topological order: a component comes after every component it
// leads to. Iterative Tarjan, so a chain of thousands does not overflow.
function components(ids, next) {
    const index = new Map();
    const low = new Map();
    const onStack = new Set();
    const stack = [];
    const out = [];
    let counter = 0;
    for (const root of ids) {
        if (index.has(root)) continue;
        const work = [[root, 0]];
        index.set(root, counter); low.set(root, counter); counter++;
        stack.push(root); onStack.add(root);
        while (work.length > 0) {
            const frame = work[work.length - 1];
            const [v, at] = frame;
            const succ = next.get(v) || [];
            if (at < succ.length) {
                frame[1]++;
                const w = succ[at];
                if (!ids.has(w)) continue;
                if (!index.has(w)) {
                    index.set(w, counter); low.set(w, counter); counter++;
                    stack.push(w); onStack.add(w);
                    work.push([w, 0]);
                } else if (onStack.has(w)) {
                    low.set(v, Math.min(low.get(v), index.get(w)));
                }
                continue;
            }
            work.pop();
            if (work.length > 0) {
                const parent = work[work.length - 1][0];
                low.set(parent, Math.min(low.get(parent), low.get(v)));
            }
            if (low.get(v) === index.get(v)) {
                const members = [];
                let w;
                do {
                    w = stack.pop();
                    onStack.delete(w);
                    members.push(w);
                } while (w !== v);
                out.push(members);
            }
        }
    }
    return out;
}

// The shortest way round from `start` back to itself inside `members`.
function loopThrough(start, members, next) {
    const from = new Map([[start, null]]);
    let queue = [start];
    while (queue.length > 0) {
        const following = [];
        for (const v of queue) {
            for (const w of next.get(v) || []) {
                if (w === start) {
                    const path = [start];
                    for (let at = v; at !== start; at = from.get(at)) path.push(at);
                    return [start, ...path.slice(1).reverse(), start];
                }
                if (!members.has(w) || from.has(w)) continue;
                from.set(w, v);
                following.push(w);
            }
        }
        queue = following;
    }
    return [start, start];
}

// Blocking cycles, whatever the statuses: [{ ids (the issues that wait on
// each other, in list order), path: [a, b, ..., a] (one way round, blocker
// first), text }]. vx refuses them, but a database written by another tool
// may hold one.
export function findCycles(graph) {
    const order = [...graph.nodes.keys()];
    const position = new Map(order.map((id, i) => [id, i]));
    const cycles = [];
    for (const members of components(new Set(order), graph.waitedOnBy)) {
        const selfLoop = members.length === 1 && (graph.waitsOn.get(members[0]) || []).includes(members[0]);
        if (members.length < 2 && !selfLoop) continue;
        members.sort((a, b) => position.get(a) - position.get(b));
        const path = loopThrough(members[0], new Set(members), graph.waitedOnBy);
        cycles.push({ ids: members, path, text: cycleText(members, path) });
    }
    cycles.sort((a, b) => position.get(a.ids[0]) - position.get(b.ids[0]));
    return cycles;
}

export const ARROW = ' \u2192 ';
// A chain of thousands is named by its ends, so the summary stays a few lines.
const NAMED_ENDS = 6;
function chainText(ids) {
    if (ids.length <= 2 * NAMED_ENDS + 1) return ids.join(ARROW);
    const left = ids.length - 2 * NAMED_ENDS;
    return [...ids.slice(0, NAMED_ENDS), `\u2026 ${left} more \u2026`, ...ids.slice(-NAMED_ENDS)].join(ARROW);
}

function cycleText(members, path) {
    const loop = chainText(path);
    if (members.length === path.length - 1) return `Blocking cycle: ${loop}`;
    return `Blocking cycle of ${members.length} issues, among them ${loop}`;
}

// 840 -> "14 h", 90 -> "1.5 h", 45 -> "45 min".
export function formatMinutes(minutes) {
    if (minutes < 60) return `${Math.round(minutes)} min`;
    const hours = Math.round(minutes / 6) / 10;
    return `${Number.isInteger(hours) ? hours : hours.toFixed(1)} h`;
}

const issues = (n) => (n === 1 ? '1 issue' : `${n} issues`);

// The longest chain of not-closed work through blocking links, blocker
// first. Weighed by estimates when any issue it could pass carries one (an
// issue without an estimate then adds nothing but still counts as an
// issue), else by the number of issues. Issues in a blocking cycle are left
// out: a cycle has no longest chain. Ties go to the longer chain, then to
// the issue earlier in the list.
// { ids, count, minutes (null when counted), unestimated, byEstimate, text }
export function criticalPath(graph, cycles = findCycles(graph)) {
    const inCycle = new Set(cycles.flatMap((c) => c.ids));
    const open = new Set();
    for (const [id, issue] of graph.nodes) if (!isClosed(issue) && !inCycle.has(id)) open.add(id);
    const byEstimate = [...open].some((id) => estimateOf(graph.nodes.get(id)) !== null);
    const weight = (id) => (byEstimate ? estimateOf(graph.nodes.get(id)) ?? 0 : 1);
    const position = new Map([...graph.nodes.keys()].map((id, i) => [id, i]));

    // Without cycles every component is one issue; reversed, the list starts
    // with blockers that wait on nothing open.
    const order = components(open, graph.waitedOnBy).map((c) => c[0]).reverse();
    const best = new Map();  // id -> { total, count, prev }
    const better = (a, b) => a.total !== b.total ? a.total > b.total
        : a.count !== b.count ? a.count > b.count
        : position.get(a.start) < position.get(b.start);
    for (const id of order) {
        let chosen = null;
        for (const blocker of graph.waitsOn.get(id) || []) {
            const via = best.get(blocker);
            if (via && (!chosen || better(via, chosen))) chosen = via;
        }
        best.set(id, chosen
            ? { total: chosen.total + weight(id), count: chosen.count + 1, prev: chosen, id, start: chosen.start }
            : { total: weight(id), count: 1, prev: null, id, start: id });
    }
    let end = null;
    for (const id of order) {
        const entry = best.get(id);
        if (!end || better(entry, end)) end = entry;
    }
    const ids = [];
    for (let at = end; at; at = at.prev) ids.push(at.id);
    ids.reverse();
    const unestimated = byEstimate ? ids.filter((id) => estimateOf(graph.nodes.get(id)) === null).length : ids.length;
    const minutes = byEstimate ? end.total : null;
    return { ids, count: ids.length, minutes, unestimated, byEstimate, text: criticalPathText(ids, minutes, unestimated) };
}

function criticalPathText(ids, minutes, unestimated) {
    if (ids.length === 0) return 'Critical path: no open work';
    const chain = chainText(ids);
    if (minutes === null) return `Critical path: ${issues(ids.length)}, no estimates: ${chain}`;
    const missing = unestimated > 0 ? ` (${unestimated} without an estimate)` : '';
    return `Critical path: ${issues(ids.length)}, ${formatMinutes(minutes)}${missing}: ${chain}`;
}

// For every not-closed issue, how many not-closed issues wait on it directly
// or through others (closed issues hold nothing up, so chains stop there).
// Map id -> { count, direct }. Worked out over the cycle-free condensation:
// where everything below a set is reached by one way only (chains and
// trees, most of a tracker) the counts add up from below; elsewhere a walk
// counts what it reaches. Memory grows with issues plus links.
export function unblockCounts(graph) {
    const open = new Set();
    for (const [id, issue] of graph.nodes) if (!isClosed(issue)) open.add(id);
    // Sinks come first, so what a component leads to is known before it.
    const comps = components(open, graph.waitedOnBy);
    const compOf = new Map();
    comps.forEach((members, c) => { for (const id of members) compOf.set(id, c); });
    const next = comps.map(() => []);
    const ins = new Int32Array(comps.length);
    const stamp = new Int32Array(comps.length).fill(-1);
    comps.forEach((members, c) => {
        for (const id of members) {
            for (const waiter of graph.waitedOnBy.get(id) || []) {
                const d = compOf.get(waiter);
                if (d === undefined || d === c || stamp[d] === c) continue;
                stamp[d] = c;
                next[c].push(d);
                ins[d]++;
            }
        }
    });
    const below = new Float64Array(comps.length);
    const tree = new Uint8Array(comps.length);
    stamp.fill(-1);
    const counts = new Map();
    comps.forEach((members, c) => {
        tree[c] = next[c].every((d) => ins[d] === 1 && tree[d]) ? 1 : 0;
        below[c] = tree[c] ? next[c].reduce((sum, d) => sum + comps[d].length + below[d], 0) : reached(c, next, comps, stamp);
        // In a cycle an issue waits on the others, not on itself.
        const count = below[c] + members.length - 1;
        for (const id of members) {
            const direct = new Set((graph.waitedOnBy.get(id) || []).filter((w) => open.has(w) && w !== id)).size;
            counts.set(id, { count, direct });
        }
    });
    return counts;
}

// The issues in the components reached from `c` (itself left out), marking
// each with `c` in `stamp` on the way.
function reached(c, next, comps, stamp) {
    let total = 0;
    const queue = [c];
    stamp[c] = c;
    while (queue.length > 0) {
        for (const d of next[queue.pop()]) {
            if (stamp[d] === c) continue;
            stamp[d] = c;
            total += comps[d].length;
            queue.push(d);
        }
    }
    return total;
}

// How many not-closed issues wait on `id`, directly or through others, in the
// graph of `issues`; worked out once per list, as a sort asks issue by issue.
const countsOfList = new WeakMap();
export function waitingOn(issues, id) {
    let counts = countsOfList.get(issues);
    if (!counts) {
        counts = unblockCounts(buildGraph(issues));
        countsOfList.set(issues, counts);
    }
    return counts.get(id)?.count ?? 0;
}

// Not-closed issues that hold something up, most first:
// [{ id, count, direct }], ties by direct waiters, then list order.
export function unblocksMost(graph, limit = Infinity) {
    const counts = unblockCounts(graph);
    const ranked = [];
    let i = 0;
    for (const id of graph.nodes.keys()) {
        const entry = counts.get(id);
        if (entry && entry.count > 0) ranked.push({ id, ...entry, at: i });
        i++;
    }
    ranked.sort((a, b) => b.count - a.count || b.direct - a.direct || a.at - b.at);
    return ranked.slice(0, limit).map(({ id, count, direct }) => ({ id, count, direct }));
}

function walk(start, next) {
    const seen = new Set([start]);
    const queue = [start];
    while (queue.length > 0) {
        for (const w of next.get(queue.pop()) || []) {
            if (!seen.has(w)) { seen.add(w); queue.push(w); }
        }
    }
    return seen;
}

// One issue's neighbourhood: what it waits on and what waits on it, through
// blocking links of any status, with its own parent and children. The set
// of IDs (empty when the issue is not in the graph).
export function focusIds(graph, id) {
    if (!graph.nodes.has(id)) return new Set();
    const ids = new Set([...walk(id, graph.waitsOn), ...walk(id, graph.waitedOnBy)]);
    for (const other of graph.parentsOf.get(id) || []) ids.add(other);
    for (const other of graph.childrenOf.get(id) || []) ids.add(other);
    return ids;
}

// Everything the view shows about a graph, in one pass.
export function analyse(graph) {
    const cycles = findCycles(graph);
    return { graph, cycles, critical: criticalPath(graph, cycles), unblocks: unblocksMost(graph, 10) };
}
