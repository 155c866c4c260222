// Positions for the dependency graph, through the vendored layered layout
// (dagre): every blocker before what waits on it.
//
// An epic and everything under it (its children, theirs, ...) form a group
// laid out on its own, the epic first; the groups and the issues outside any
// group are then laid out as boxes by the blocking links between them.
// Beside grouping an epic's children visibly, this keeps each layered
// layout small: its cost grows much faster than the number of issues.
// Each set of groups and issues linked together is laid out on its own (a
// chain of them in a line, without the layered layout), and the sets are
// packed in rows, the largest first, then the groups and issues with no
// blocking links between them. A cache keyed by each group's and each set's
// issues and links lets a live change lay out again only what it touched.

import dagre from '../../vendor/dagre/dagre.esm.js';

export const NODE_WIDTH = 208;
export const NODE_HEIGHT = 64;
// Room inside a group's box around its issues; the top holds its heading.
export const GROUP_PAD = 12;
export const GROUP_HEAD = 8;
const GAP = 40;
const RANK_GAP = 48;
const GRID_GAP = 16;
// Above this many issues in one layout the crossing reduction's sweeps cost
// seconds; its first ordering is kept instead.
const SWEEP_LIMIT = 300;

// The top of each issue's parent chain (the first parent where there are
// several; a parent cycle stops where it comes round).
function rootsOf(graph) {
    const root = new Map();
    for (const id of graph.nodes.keys()) {
        const seen = new Set([id]);
        let at = id;
        for (;;) {
            const up = (graph.parentsOf.get(at) || [])[0];
            if (up === undefined || seen.has(up)) break;
            if (root.has(up)) { at = root.get(up); break; }
            seen.add(up);
            at = up;
        }
        root.set(id, at);
    }
    return root;
}

// The groups of `graph`: epic -> { ids, blocks: [], children: [] } (ids in
// list order), and each issue's unit: its group's epic, or itself.
function groupsOf(graph) {
    const root = rootsOf(graph);
    const groupOf = new Map();
    for (const [id, top] of root) {
        if (top === id && !graph.childrenOf.has(id)) continue;
        if (!groupOf.has(top)) groupOf.set(top, { ids: [], blocks: [], children: [] });
        groupOf.get(top).ids.push(id);
    }
    const unitOf = (id) => (groupOf.has(root.get(id)) ? root.get(id) : id);
    return { groupOf, unitOf };
}

// Past this many issues in one layered layout the layout library runs out
// of stack (a chain of 2,000 does) and takes most of a second; past the
// total, the layouts of a drawing together take seconds.
export const LAYOUT_LIMIT = 800;
export const LAYOUT_TOTAL = 3000;

// What a drawing of `graph` can hold, in list order: each group (an epic
// and everything under it) and each issue outside one is kept or left out
// whole. Left out: a group of more than `limit`; of the units linked by
// blocking links, those past the first `limit`; and any unit that would
// take the issues laid out past `total`. Issues with no links are always
// kept: they are packed in rows, which costs little.
// { ids: Set of the issues kept, leftOut: how many are not }
export function drawablePart(graph, { limit = LAYOUT_LIMIT, total = LAYOUT_TOTAL } = {}) {
    const { groupOf, unitOf } = groupsOf(graph);
    const linked = new Set();
    for (const link of graph.blocks) {
        const a = unitOf(link.from), b = unitOf(link.to);
        if (a !== b) { linked.add(a); linked.add(b); }
    }
    const seen = new Set();
    const keep = new Set();
    let linkedKept = 0;
    let laidOut = 0;
    for (const id of graph.nodes.keys()) {
        const unit = unitOf(id);
        if (seen.has(unit)) continue;
        seen.add(unit);
        const size = groupOf.has(unit) ? groupOf.get(unit).ids.length : 1;
        const layered = groupOf.has(unit) || linked.has(unit) ? size : 0;
        if (size > limit || (linked.has(unit) && linkedKept >= limit) || laidOut + layered > total) continue;
        if (linked.has(unit)) linkedKept++;
        laidOut += layered;
        keep.add(unit);
    }
    const ids = new Set();
    for (const id of graph.nodes.keys()) if (keep.has(unitOf(id))) ids.add(id);
    return { ids, leftOut: graph.nodes.size - ids.size };
}

function runDagre(ids, sizeOf, edges, direction) {
    const g = new dagre.graphlib.Graph({ multigraph: true });
    g.setGraph({ rankdir: direction, nodesep: 16, ranksep: RANK_GAP, edgesep: 8, ranker: 'tight-tree' });
    g.setDefaultEdgeLabel(() => ({}));
    for (const id of ids) g.setNode(id, { ...sizeOf(id) });
    edges.forEach((e, i) => g.setEdge(e.from, e.to, { weight: e.weight || 1 }, 'e' + i));
    dagre.layout(g, { disableOptimalOrderHeuristic: ids.length > SWEEP_LIMIT });
    const at = new Map();
    for (const id of ids) {
        const n = g.node(id);
        at.set(id, { x: n.x - n.width / 2, y: n.y - n.height / 2 });
    }
    const points = edges.map((e, i) => g.edge(e.from, e.to, 'e' + i).points);
    const { width, height } = g.graph();
    return { at, points, width, height };
}

const nodeSize = () => ({ width: NODE_WIDTH, height: NODE_HEIGHT });

// The units joined by `pairs` ({from, to}), as sets in the order of their
// first unit in `units`: [{ units, pairs }], and `unitPart` (unit -> set).
function linkedParts(units, pairs) {
    const up = new Map();
    const find = (u) => {
        let r = u;
        while (up.get(r) !== r) r = up.get(r);
        for (let at = u; at !== r;) { const next = up.get(at); up.set(at, r); at = next; }
        return r;
    };
    for (const { from, to } of pairs) {
        if (!up.has(from)) up.set(from, from);
        if (!up.has(to)) up.set(to, to);
        const a = find(from), b = find(to);
        if (a !== b) up.set(b, a);
    }
    const byRoot = new Map();
    const parts = [];
    const unitPart = new Map();
    for (const u of units) {
        if (!up.has(u)) continue;
        const r = find(u);
        let part = byRoot.get(r);
        if (!part) { part = { units: [], pairs: [] }; byRoot.set(r, part); parts.push(part); }
        part.units.push(u);
        unitPart.set(u, part);
    }
    for (const pair of pairs) unitPart.get(pair.from).pairs.push(pair);
    parts.unitPart = unitPart;
    return parts;
}

// A set whose links run one after another through all of its units.
function isChain(part) {
    if (part.pairs.length !== part.units.length - 1) return false;
    const ins = new Map(), outs = new Map();
    for (const { from, to } of part.pairs) {
        if (outs.has(from) || ins.has(to)) return false;
        outs.set(from, to);
        ins.set(to, from);
    }
    return true;
}

// A chain in a line, each unit centred on it, without the layered layout.
function layoutChain(part, sizeOf, direction) {
    const ins = new Set(part.pairs.map((p) => p.to));
    const next = new Map(part.pairs.map((p) => [p.from, p.to]));
    const order = [];
    for (let u = part.units.find((v) => !ins.has(v)); u !== undefined; u = next.get(u)) order.push(u);
    const lr = direction === 'LR';
    const across = Math.max(...order.map((u) => (lr ? sizeOf(u).height : sizeOf(u).width)));
    const at = new Map();
    let along = 0;
    for (const u of order) {
        const s = sizeOf(u);
        at.set(u, lr ? { x: along, y: (across - s.height) / 2 } : { x: (across - s.width) / 2, y: along });
        along += (lr ? s.width : s.height) + RANK_GAP;
    }
    const mid = (u, out) => {
        const p = at.get(u), s = sizeOf(u);
        return lr ? { x: p.x + (out ? s.width : 0), y: p.y + s.height / 2 } : { x: p.x + s.width / 2, y: p.y + (out ? s.height : 0) };
    };
    const points = part.pairs.map(({ from, to }) => [mid(from, true), mid(to, false)]);
    const length = along - RANK_GAP;
    return { at, points, width: lr ? length : across, height: lr ? across : length };
}

// One epic's group: positions relative to the box's top left.
function layoutGroup(group, direction) {
    const inner = new Set(group.ids);
    const blocked = new Set(group.blocks.map((l) => l.to));
    // A child that waits on another issue of the group is placed by that
    // wait; only the others hang off their parent, which keeps links short.
    const edges = [
        ...group.blocks.map((l) => ({ from: l.from, to: l.to, kind: 'blocks', weight: 1 })),
        ...group.children.filter((l) => !blocked.has(l.child) && inner.has(l.parent))
            .map((l) => ({ from: l.parent, to: l.child, kind: 'child', weight: 2 })),
    ];
    const laid = runDagre(group.ids, nodeSize, edges, direction);
    const nodes = new Map();
    for (const [id, p] of laid.at) nodes.set(id, { x: p.x + GROUP_PAD, y: p.y + GROUP_PAD + GROUP_HEAD });
    const routes = new Map();
    edges.forEach((e, i) => routes.set(e.kind + '\u0000' + e.from + '\u0000' + e.to,
        laid.points[i].map((p) => ({ x: p.x + GROUP_PAD, y: p.y + GROUP_PAD + GROUP_HEAD }))));
    return {
        nodes, routes,
        width: laid.width + 2 * GROUP_PAD,
        height: laid.height + 2 * GROUP_PAD + GROUP_HEAD,
    };
}

const keyOf = (group, direction) => direction + '\n' + group.ids.join('\n') + '\n\n' +
    group.blocks.map((l) => l.from + '>' + l.to).join('\n') + '\n\n' +
    group.children.map((l) => l.parent + '>' + l.child).join('\n');

// Boxes with no links between them, in rows of about `rowWidth`.
function shelves(boxes, rowWidth, gap) {
    const at = new Map();
    let x = 0, y = 0, shelf = 0, width = 0;
    for (const box of boxes) {
        if (x > 0 && x + box.width > rowWidth) { x = 0; y += shelf + gap; shelf = 0; }
        at.set(box.id, { x, y });
        width = Math.max(width, x + box.width);
        shelf = Math.max(shelf, box.height);
        x += box.width + gap;
    }
    return { at, width, height: y + shelf };
}

// Where a link leaves its blocker's box and enters its waiter's.
function port(box, direction, out) {
    return direction === 'LR'
        ? { x: box.x + (out ? NODE_WIDTH : 0), y: box.y + NODE_HEIGHT / 2 }
        : { x: box.x + NODE_WIDTH / 2, y: box.y + (out ? NODE_HEIGHT : 0) };
}

// Positions of the units (unit -> {x, y}) and the routes of the links
// between them (from, to -> points), the linked sets laid out and packed.
function placeParts(units, pairs, sizeOf, inner, direction, cache) {
    // Each set of units linked together is laid out on its own, so the cost
    // follows the largest set, not the graph, and a change lays out only its own.
    const parts = linkedParts(units, pairs);
    const keptParts = new Map();
    const unitAt = new Map();
    const pairRoute = new Map();
    const boxes = [];
    for (const part of parts) {
        const key = direction + '\n' + part.units.map((u) => { const s = sizeOf(u); return `${u} ${s.width} ${s.height}`; }).join('\n') +
            '\n\n' + part.pairs.map((p) => p.from + '>' + p.to).join('\n');
        let laid = cache.parts.get(key);
        if (!laid) laid = isChain(part) ? layoutChain(part, sizeOf, direction) : runDagre(part.units, sizeOf, part.pairs, direction);
        keptParts.set(key, laid);
        boxes.push({ id: boxes.length, width: laid.width, height: laid.height, laid, part, weight: part.units.reduce((n, u) => n + (inner.has(u) ? inner.get(u).nodes.size : 1), 0) });
    }
    cache.parts = keptParts;
    // The largest sets first (the view opens at the top left), then what has
    // no links between units: groups, then issues.
    boxes.sort((a, b) => b.weight - a.weight || a.id - b.id);
    const loose = units.filter((u) => !parts.unitPart.has(u));
    loose.sort((a, b) => (inner.has(b) ? 1 : 0) - (inner.has(a) ? 1 : 0));
    const widest = boxes.reduce((w, b) => Math.max(w, b.width), 0);
    const area = units.reduce((sum, u) => { const s = sizeOf(u); return sum + (s.width + GAP) * (s.height + GAP); }, 0);
    const rowWidth = Math.max(widest, Math.sqrt(area) * 1.4, NODE_WIDTH);
    const placed = shelves([...boxes.map((b, i) => ({ ...b, id: 'part\u0000' + i })), ...loose.map((u) => ({ id: u, ...sizeOf(u) }))],
        rowWidth, inner.size > 0 || boxes.length > 0 ? GAP : GRID_GAP);
    boxes.forEach((b, i) => {
        const o = placed.at.get('part\u0000' + i);
        for (const [u, p] of b.laid.at) unitAt.set(u, { x: p.x + o.x, y: p.y + o.y });
        b.part.pairs.forEach((pair, k) => pairRoute.set(pair.from + '\u0000' + pair.to, b.laid.points[k].map((q) => ({ x: q.x + o.x, y: q.y + o.y }))));
    });
    for (const u of loose) unitAt.set(u, placed.at.get(u));
    return { unitAt, pairRoute, width: placed.width, height: placed.height };
}

// Holds the last layouts of groups (and of the boxes) for the next call of layoutGraph.
export const createLayoutCache = () => ({ groups: new Map(), parts: new Map() });

// { nodes: Map id -> {x, y} (top left; every node NODE_WIDTH x NODE_HEIGHT),
//   groups: [{ id (the epic), x, y, width, height }],
//   edges: [{ from, to, kind: 'blocks' | 'child', points: [{x, y}] }] (every
//     blocking link; a parent-child link unless its box alone shows it),
//   width, height, laidOut (groups laid out afresh this call) }.
// `direction` is 'LR' (blockers on the left) or 'TB' (blockers on top).
export function layoutGraph(graph, { direction = 'LR', cache = createLayoutCache() } = {}) {
    const { groupOf, unitOf } = groupsOf(graph);
    const outer = [];
    for (const link of graph.blocks) {
        const a = unitOf(link.from), b = unitOf(link.to);
        if (a === b && groupOf.has(a)) groupOf.get(a).blocks.push(link);
        else outer.push(link);
    }
    for (const link of graph.children) {
        const a = unitOf(link.parent);
        if (a === unitOf(link.child)) groupOf.get(a).children.push(link);
    }

    const kept = new Map();
    let laidOut = 0;
    const inner = new Map();
    for (const [top, group] of groupOf) {
        const key = keyOf(group, direction);
        let part = cache.groups.get(key);
        if (!part) { part = layoutGroup(group, direction); laidOut++; }
        kept.set(key, part);
        inner.set(top, part);
    }
    // Only the groups of this call stay cached, so the cache never outgrows the graph.
    cache.groups = kept;

    // The units (groups and loose issues) in list order, linked or not.
    const units = [];
    const seenUnit = new Set();
    for (const id of graph.nodes.keys()) {
        const u = unitOf(id);
        if (!seenUnit.has(u)) { seenUnit.add(u); units.push(u); }
    }
    const sizeOf = (u) => (inner.has(u) ? { width: inner.get(u).width, height: inner.get(u).height } : nodeSize());
    const pairs = new Map();
    for (const link of outer) {
        const a = unitOf(link.from), b = unitOf(link.to);
        const key = a + '\u0000' + b;
        if (a !== b && !pairs.has(key)) pairs.set(key, { from: a, to: b });
    }
    const { unitAt, pairRoute, width, height } = placeParts(units, [...pairs.values()], sizeOf, inner, direction, cache);

    const nodes = new Map();
    const groups = [];
    const edges = [];
    for (const u of units) {
        const p = unitAt.get(u);
        const part = inner.get(u);
        if (!part) { nodes.set(u, p); continue; }
        groups.push({ id: u, x: p.x, y: p.y, width: part.width, height: part.height });
        for (const [id, q] of part.nodes) nodes.set(id, { x: q.x + p.x, y: q.y + p.y });
    }
    for (const [u, part] of inner) {
        const p = unitAt.get(u);
        for (const [key, route] of part.routes) {
            const [kind, from, to] = key.split('\u0000');
            edges.push({ from, to, kind, points: route.map((q) => ({ x: q.x + p.x, y: q.y + p.y })) });
        }
    }
    // Links between units follow the route between their boxes. A child
    // placed by a wait inside its epic's box is shown by the box alone: a
    // line from the epic to each such child would cross the whole group.
    const routed = new Set(edges.map((e) => e.kind + '\u0000' + e.from + '\u0000' + e.to));
    const direct = (from, to, kind) => {
        const a = port(nodes.get(from), direction, true), b = port(nodes.get(to), direction, false);
        if (from === to) {
            // An issue that blocks itself: a loop over its top.
            const { x, y } = nodes.get(from);
            edges.push({ from, to, kind, points: [a, { x: x + NODE_WIDTH + 12, y: y - 14 }, { x: x - 12, y: y - 14 }, b] });
            return;
        }
        const via = pairRoute.get(unitOf(from) + '\u0000' + unitOf(to));
        const middle = via && via.length > 2 ? via.slice(1, -1) : [];
        edges.push({ from, to, kind, points: [a, ...middle, b] });
    };
    for (const l of graph.children) {
        if (unitOf(l.parent) !== unitOf(l.child)) direct(l.parent, l.child, 'child');
    }
    for (const l of graph.blocks) if (!routed.has('blocks\u0000' + l.from + '\u0000' + l.to)) direct(l.from, l.to, 'blocks');
    return {
        nodes, groups, edges,
        width,
        height,
        laidOut,
    };
}
