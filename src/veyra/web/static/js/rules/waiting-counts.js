// How many not-closed issues wait on each issue of a list, directly or
// through others: what graph-model.js's unblockCounts counts, worked out over
// positions in typed arrays, as the list's sort asks it of 100,000 issues at
// once (over the graph's Maps of IDs it takes some three times longer).
//
//   const { at, count } = waitingCounts(issues)
//       // the positions in `issues` of those some not-closed issue waits
//       // on, and how many wait on each (two Int32Arrays; the rest are 0)

import { issueId, statusOf } from './issue.js';

// CSR adjacency of `size` nodes from edge lists, in the order given.
function adjacency(size, from, to) {
    const start = new Int32Array(size + 1);
    for (const f of from) start[f + 1]++;
    for (let v = 0; v < size; v++) start[v + 1] += start[v];
    const fill = start.slice(0, size);
    const next = new Int32Array(from.length);
    from.forEach((f, k) => { next[fill[f]++] = to[k]; });
    return { start, next };
}

// Nodes as buildGraph makes them (the first issue of each ID), the open
// ones, and the blocking links between open issues, blocker -> waiter.
function openGraph(issues) {
    const index = new Map();
    const nodeOf = new Int32Array(issues.length).fill(-1);
    const firstAt = [];
    issues.forEach((issue, i) => {
        const id = issueId(issue);
        if (!id) return;
        let v = index.get(id);
        if (v === undefined) {
            v = firstAt.length;
            index.set(id, v);
            firstAt.push(i);
        }
        nodeOf[i] = v;
    });
    const size = firstAt.length;
    const open = new Uint8Array(size);
    firstAt.forEach((i, v) => { open[v] = statusOf(issues[i]) === 'closed' ? 0 : 1; });
    const from = [];
    const to = [];
    firstAt.forEach((i, v) => {
        const deps = issues[i].dependencies;
        if (!open[v] || !Array.isArray(deps)) return;
        for (const dep of deps) {
            if (String(dep.type || 'blocks') !== 'blocks') continue;
            const u = index.get(String(dep.depends_on_id ?? ''));
            // A link to itself adds no one who waits; one given twice is
            // counted once by the components' links.
            if (u === undefined || u === v || !open[u]) continue;
            from.push(u);
            to.push(v);
        }
    });
    return { nodeOf, size, open, ...adjacency(size, from, to) };
}

// Strongly connected components of the open nodes (iterative Tarjan):
// comp[v] numbered as they complete, so a component comes after every one
// it leads to.
function components({ size, open, start, next }) {
    const order = new Int32Array(size).fill(-1);
    const low = new Int32Array(size);
    const comp = new Int32Array(size).fill(-1);
    const stack = new Int32Array(size);
    const work = new Int32Array(size);
    const cursor = new Int32Array(size);
    let counter = 0;
    let top = 0;
    let comps = 0;
    for (let root = 0; root < size; root++) {
        if (!open[root] || order[root] >= 0) continue;
        let depth = 0;
        work[0] = root;
        order[root] = low[root] = counter++;
        cursor[root] = start[root];
        stack[top++] = root;
        while (depth >= 0) {
            const v = work[depth];
            if (cursor[v] < start[v + 1]) {
                const w = next[cursor[v]++];
                if (order[w] < 0) {
                    order[w] = low[w] = counter++;
                    cursor[w] = start[w];
                    stack[top++] = w;
                    work[++depth] = w;
                } else if (comp[w] < 0 && order[w] < low[v]) {
                    low[v] = order[w];
                }
                continue;
            }
            depth--;
            if (depth >= 0 && low[v] < low[work[depth]]) low[work[depth]] = low[v];
            if (low[v] === order[v]) {
                let w;
                do {
                    w = stack[--top];
                    comp[w] = comps;
                } while (w !== v);
                comps++;
            }
        }
    }
    return { comp, comps };
}

export function waitingCounts(issues) {
    const graph = openGraph(issues);
    const { size, open, start, next } = graph;
    const { comp, comps } = components(graph);
    const members = new Int32Array(comps);
    // The components' own links, blocker -> waiter, each once.
    const from = [];
    const to = [];
    const ins = new Int32Array(comps);
    const stamp = new Int32Array(comps).fill(-1);
    const compOfOpen = [];
    const openNodes = [];
    for (let v = 0; v < size; v++) {
        if (!open[v]) continue;
        members[comp[v]]++;
        compOfOpen.push(comp[v]);
        openNodes.push(v);
    }
    const byComp = adjacency(comps, compOfOpen, openNodes);
    for (let c = 0; c < comps; c++) {
        for (let k = byComp.start[c]; k < byComp.start[c + 1]; k++) {
            const u = byComp.next[k];
            for (let e = start[u]; e < start[u + 1]; e++) {
                const d = comp[next[e]];
                if (d === c || stamp[d] === c) continue;
                stamp[d] = c;
                from.push(c);
                to.push(d);
                ins[d]++;
            }
        }
    }
    const dag = adjacency(comps, from, to);
    // Where everything below a component is reached by one way only, the
    // counts add up from below; elsewhere a walk counts what it reaches.
    const below = new Float64Array(comps);
    const tree = new Uint8Array(comps);
    stamp.fill(-1);
    const queue = new Int32Array(comps);
    for (let c = 0; c < comps; c++) {
        let isTree = 1;
        let sum = 0;
        for (let k = dag.start[c]; k < dag.start[c + 1]; k++) {
            const d = dag.next[k];
            if (ins[d] !== 1 || !tree[d]) isTree = 0;
            sum += members[d] + below[d];
        }
        tree[c] = isTree;
        if (!isTree) {
            sum = 0;
            let end = 0;
            queue[end++] = c;
            stamp[c] = c;
            while (end > 0) {
                const x = queue[--end];
                for (let k = dag.start[x]; k < dag.start[x + 1]; k++) {
                    const d = dag.next[k];
                    if (stamp[d] === c) continue;
                    stamp[d] = c;
                    sum += members[d];
                    queue[end++] = d;
                }
            }
        }
        below[c] = sum;
    }
    const at = [];
    const count = [];
    graph.nodeOf.forEach((v, i) => {
        if (v < 0 || !open[v]) return;
        // In a cycle an issue waits on the others, not on itself.
        const n = below[comp[v]] + members[comp[v]] - 1;
        if (n > 0) { at.push(i); count.push(n); }
    });
    return { at: Int32Array.from(at), count: Int32Array.from(count) };
}
