// The dependency graph's model (graph-model.js), its counts of what waits on
// what for the list's sort (waiting-counts.js) and layout (graph-layout.js)
// in node, on small hand-made issue lists; and the vendored layout library
// against the npm package's bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pageModule, staticDir } from './support/page-modules.mjs';

const model = await pageModule('js/rules/graph-model.js');
const layout = await pageModule('js/rules/graph-layout.js');
const { waitingCounts } = await pageModule('js/rules/waiting-counts.js');

// issue('a', {waits: ['b'], parent: 'e', status: 'closed', minutes: 60})
function issue(id, { waits = [], parent, status, minutes, type } = {}) {
    const deps = waits.map((on) => ({ issue_id: id, depends_on_id: on, type: 'blocks' }));
    if (parent) deps.push({ issue_id: id, depends_on_id: parent, type: 'parent-child' });
    const out = { id, title: `Title of ${id}`, priority: 2 };
    if (status) out.status = status;
    if (minutes !== undefined) out.estimated_minutes = minutes;
    if (type) out.issue_type = type;
    if (deps.length) out.dependencies = deps;
    return out;
}

test('links: blockers first, parents and children, links outside the list left out', () => {
    const g = model.buildGraph([
        issue('a'),
        issue('b', { waits: ['a', 'gone'] }),
        issue('c', { waits: ['a'], parent: 'e' }),
        issue('e', { type: 'epic' }),
        // The same link twice, and a dependency with no type (the daemon's default).
        { id: 'd', dependencies: [{ depends_on_id: 'c', type: 'blocks' }, { depends_on_id: 'c', type: 'blocks' }, { depends_on_id: 'b' }, { depends_on_id: 'a', type: 'related' }] },
    ]);
    assert.deepEqual(g.blocks, [{ from: 'a', to: 'b' }, { from: 'a', to: 'c' }, { from: 'c', to: 'd' }, { from: 'b', to: 'd' }]);
    assert.deepEqual(g.children, [{ parent: 'e', child: 'c' }]);
    assert.deepEqual(g.waitedOnBy.get('a'), ['b', 'c']);
    assert.deepEqual(g.childrenOf.get('e'), ['c']);
});

test('cycles: found whatever the status, one way round written out', () => {
    const cases = [
        { name: 'no cycle in a diamond', issues: [issue('a'), issue('b', { waits: ['a'] }), issue('c', { waits: ['a'] }), issue('d', { waits: ['b', 'c'] })], want: [] },
        { name: 'two issues', issues: [issue('a', { waits: ['b'] }), issue('b', { waits: ['a'] })], want: [{ ids: ['a', 'b'], path: ['a', 'b', 'a'], text: 'Blocking cycle: a \u2192 b \u2192 a' }] },
        { name: 'an issue blocking itself', issues: [issue('a', { waits: ['a'] })], want: [{ ids: ['a'], path: ['a', 'a'], text: 'Blocking cycle: a \u2192 a' }] },
        {
            name: 'three in a ring, one closed, with a tail',
            issues: [issue('x', { waits: ['c'] }), issue('a', { waits: ['c'] }), issue('b', { waits: ['a'], status: 'closed' }), issue('c', { waits: ['b'] })],
            want: [{ ids: ['a', 'b', 'c'], path: ['a', 'b', 'c', 'a'], text: 'Blocking cycle: a \u2192 b \u2192 c \u2192 a' }],
        },
        {
            name: 'two loops sharing an issue',
            issues: [issue('a', { waits: ['b', 'c'] }), issue('b', { waits: ['a'] }), issue('c', { waits: ['a'] })],
            want: [{ ids: ['a', 'b', 'c'], path: ['a', 'b', 'a'], text: 'Blocking cycle of 3 issues, among them a \u2192 b \u2192 a' }],
        },
    ];
    for (const { name, issues, want } of cases) {
        assert.deepEqual(model.findCycles(model.buildGraph(issues)), want, name);
    }
});

test('critical path: longest open chain, by estimates where given, by count otherwise', () => {
    const cases = [
        {
            name: 'a chain, counted',
            issues: [issue('a'), issue('b', { waits: ['a'] }), issue('c', { waits: ['b'] }), issue('z')],
            ids: ['a', 'b', 'c'], text: 'Critical path: 3 issues, no estimates: a \u2192 b \u2192 c',
        },
        {
            name: 'a diamond: the heavier side wins by minutes though the other has more issues',
            issues: [
                issue('a', { minutes: 60 }), issue('b', { waits: ['a'], minutes: 600 }),
                issue('c1', { waits: ['a'], minutes: 30 }), issue('c2', { waits: ['c1'], minutes: 30 }),
                issue('d', { waits: ['b', 'c2'], minutes: 180 }),
            ],
            ids: ['a', 'b', 'd'], text: 'Critical path: 3 issues, 14 h: a \u2192 b \u2192 d',
        },
        {
            name: 'issues without an estimate add nothing and are said',
            issues: [issue('a', { minutes: 90 }), issue('b', { waits: ['a'] }), issue('c', { minutes: 45 })],
            ids: ['a', 'b'], text: 'Critical path: 2 issues, 1.5 h (1 without an estimate): a \u2192 b',
        },
        {
            name: 'closed issues break the chain',
            issues: [issue('a'), issue('b', { waits: ['a'], status: 'closed' }), issue('c', { waits: ['b'] }), issue('d', { waits: ['c'] })],
            ids: ['c', 'd'], text: 'Critical path: 2 issues, no estimates: c \u2192 d',
        },
        {
            name: 'a cycle is left out, what it holds up still counts',
            issues: [issue('a', { waits: ['b'] }), issue('b', { waits: ['a'] }), issue('c', { waits: ['b'] }), issue('d', { waits: ['c'] }), issue('e')],
            ids: ['c', 'd'], text: 'Critical path: 2 issues, no estimates: c \u2192 d',
        },
        {
            name: 'parent-child links are not waits',
            issues: [issue('e', { type: 'epic' }), issue('a', { parent: 'e', minutes: 30 }), issue('b', { parent: 'e', minutes: 20 })],
            ids: ['a'], text: 'Critical path: 1 issue, 30 min: a',
        },
        { name: 'nothing open', issues: [issue('a', { status: 'closed' })], ids: [], text: 'Critical path: no open work' },
    ];
    for (const { name, issues, ids, text } of cases) {
        const got = model.criticalPath(model.buildGraph(issues));
        assert.deepEqual(got.ids, ids, name);
        assert.equal(got.text, text, name);
    }
});

test('unblocks the most: open issues by how many open issues wait on them, through others too', () => {
    const g = model.buildGraph([
        issue('a'),
        issue('b', { waits: ['a'] }),
        issue('c', { waits: ['a'] }),
        issue('d', { waits: ['b', 'c'] }),     // reached twice, counted once
        issue('e', { waits: ['d'], status: 'closed' }),
        issue('f', { waits: ['e'] }),          // behind a closed issue: not held up by a
        issue('g', { status: 'closed' }),
        issue('h', { waits: ['g'] }),          // a closed blocker unblocks nothing
        issue('x', { waits: ['y'] }), issue('y', { waits: ['x'] }), issue('z', { waits: ['y'] }),
    ]);
    assert.deepEqual(model.unblocksMost(g), [
        { id: 'a', count: 3, direct: 2 },
        { id: 'y', count: 2, direct: 2 },
        { id: 'x', count: 2, direct: 1 },
        { id: 'b', count: 1, direct: 1 },
        { id: 'c', count: 1, direct: 1 },
    ]);
    const counts = model.unblockCounts(g);
    assert.equal(counts.get('d').count, 0);
    assert.equal(counts.has('g'), false);
});

// Seeded random trackers: chains, trees, merges (one issue reached two ways),
// cycles and closed issues between them.
function randomIssues(seed, n, links) {
    let s = seed;
    const rand = () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s / 0x100000000; };
    const waits = Array.from({ length: n }, () => []);
    for (let k = 0; k < links; k++) {
        const a = Math.floor(rand() * n), b = Math.floor(rand() * n);
        if (a === b) continue;
        // Mostly a later issue waiting on an earlier one; the others make cycles.
        const [waiter, blocker] = rand() < 0.9 ? [Math.max(a, b), Math.min(a, b)] : [Math.min(a, b), Math.max(a, b)];
        waits[waiter].push(`i${blocker}`);
    }
    return waits.map((w, i) => issue(`i${i}`, { waits: w, status: rand() < 0.15 ? 'closed' : undefined }));
}

test('the list\'s counts are the graph\'s: random trackers, and IDs repeated, missing or not text, links to itself or outside', () => {
    const odd = [
        issue('a'), issue('b', { waits: ['a', 'a', 'b', 'gone'] }), issue('c', { waits: ['b'], parent: 'a' }),
        issue('a', { waits: ['c'] }),                   // a repeated ID: its links are not read
        { title: 'no id', dependencies: [{ depends_on_id: 'a' }] },
        { id: 7, dependencies: [{ depends_on_id: 'c', type: 'blocks' }] },
        issue('d', { waits: ['7'] }), issue('e', { waits: ['d'], status: 'closed' }), issue('f', { waits: ['e', 'd'] }),
        issue('x', { waits: ['y'] }), issue('y', { waits: ['z'] }), issue('z', { waits: ['x'] }), issue('w', { waits: ['z', 'f'] }),
    ];
    const lists = [odd, ...[[1, 40, 30], [2, 60, 90], [3, 200, 150], [4, 120, 300], [5, 300, 299], [6, 2000, 2500]].map((args) => randomIssues(...args))];
    for (const issues of lists) {
        const counts = model.unblockCounts(model.buildGraph(issues));
        const expected = issues.map((i) => counts.get(String(i.id ?? ''))?.count ?? 0);
        const { at, count } = waitingCounts(issues);
        const got = issues.map(() => 0);
        at.forEach((i, k) => { got[i] = count[k]; });
        assert.deepEqual(got, expected, `${issues.length} issues`);
    }
});

test('unblock counts match a walk from every open issue, on trackers with chains, merges and cycles', () => {
    for (const [seed, n, links] of [[1, 40, 30], [2, 60, 90], [3, 200, 150], [4, 120, 300], [5, 300, 299]]) {
        const g = model.buildGraph(randomIssues(seed, n, links));
        const counts = model.unblockCounts(g);
        for (const [id, node] of g.nodes) {
            if (node.status === 'closed') { assert.equal(counts.has(id), false); continue; }
            const seen = new Set([id]);
            const queue = [id];
            while (queue.length) for (const w of g.waitedOnBy.get(queue.pop()) || []) {
                if (g.nodes.get(w).status !== 'closed' && !seen.has(w)) { seen.add(w); queue.push(w); }
            }
            assert.equal(counts.get(id).count, seen.size - 1, `seed ${seed}: ${id}`);
        }
    }
});

test('focus: what an issue waits on and what waits on it, with its parent and children', () => {
    const g = model.buildGraph([
        issue('a'), issue('b', { waits: ['a'] }), issue('c', { waits: ['b'], parent: 'e' }),
        issue('d', { waits: ['c'] }), issue('side', { waits: ['a'] }), issue('e', { type: 'epic' }),
        issue('k', { parent: 'c' }), issue('far'),
    ]);
    assert.deepEqual([...model.focusIds(g, 'c')].sort(), ['a', 'b', 'c', 'd', 'e', 'k']);
    assert.deepEqual([...model.focusIds(g, 'nope')], []);
    const sub = model.subgraph(g, model.focusIds(g, 'c'));
    assert.deepEqual([...sub.nodes.keys()], ['a', 'b', 'c', 'd', 'e', 'k']);
    assert.equal(sub.blocks.length, 3);
});

test('layout: blockers left of what waits on them, an epic boxed with its children, unchanged groups kept', () => {
    const issues = [
        issue('e', { type: 'epic' }), issue('a', { parent: 'e' }), issue('b', { parent: 'e', waits: ['a'] }),
        issue('x'), issue('y', { waits: ['x'] }), issue('c', { waits: ['b'] }), issue('lone'),
        issue('self', { waits: ['self'] }),
    ];
    const cache = layout.createLayoutCache();
    const first = layout.layoutGraph(model.buildGraph(issues), { cache });
    const at = (id) => first.nodes.get(id);
    for (const [from, to] of [['a', 'b'], ['x', 'y'], ['b', 'c'], ['e', 'a']]) {
        assert.ok(at(from).x + layout.NODE_WIDTH <= at(to).x, `${from} before ${to}`);
    }
    assert.equal(first.groups.length, 1);
    const box = first.groups[0];
    for (const id of ['e', 'a', 'b']) {
        assert.ok(at(id).x >= box.x && at(id).x + layout.NODE_WIDTH <= box.x + box.width, `${id} in the epic's box`);
        assert.ok(at(id).y >= box.y && at(id).y + layout.NODE_HEIGHT <= box.y + box.height, `${id} in the epic's box`);
    }
    // e -> b is shown by the box: b is placed by its wait on a.
    assert.deepEqual(first.edges.map((e) => `${e.kind} ${e.from} ${e.to}`).sort(),
        ['blocks a b', 'blocks b c', 'blocks self self', 'blocks x y', 'child e a']);
    // A loop over the top of an issue that blocks itself, not a line across it.
    assert.ok(first.edges.find((e) => e.from === 'self').points.some((p) => p.y < at('self').y));
    for (const e of first.edges) assert.ok(e.points.length >= 2, `${e.from} -> ${e.to} has a route`);
    // Nodes never overlap.
    const boxes = [...first.nodes.values()];
    for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
        const p = boxes[i], q = boxes[j];
        assert.ok(Math.abs(p.x - q.x) >= layout.NODE_WIDTH || Math.abs(p.y - q.y) >= layout.NODE_HEIGHT, 'no overlap');
    }
    // A title change touches no links: nothing is laid out again.
    issues[4] = { ...issues[4], title: 'renamed' };
    assert.equal(layout.layoutGraph(model.buildGraph(issues), { cache }).laidOut, 0);
    issues.push(issue('w', { waits: ['y'] }));
    assert.equal(layout.layoutGraph(model.buildGraph(issues), { cache }).laidOut, 0, 'loose issues need no group layout');
    issues.push(issue('f', { parent: 'e' }));
    assert.equal(layout.layoutGraph(model.buildGraph(issues), { cache }).laidOut, 1);
});

// Shapes a tracker written by another tool may hold, each too large for one
// layered layout: the analyses answer in full, and the layout is given only
// the part it can lay out, every issue of it placed.
const SHAPES = [
    { name: 'a chain of 5,000', n: 5000, deps: (i) => (i > 0 ? { waits: ['x' + (i - 1)] } : {}), critical: 5000, cycle: 0 },
    { name: 'a cycle of 10,000', n: 10000, deps: (i, n) => ({ waits: ['x' + ((i + 1) % n)] }), critical: 0, cycle: 10000 },
    { name: 'a star of 50,000', n: 50000, deps: (i) => (i > 0 ? { waits: ['x0'] } : {}), critical: 2, cycle: 0 },
    { name: 'an epic chain of 5,000', n: 5000, deps: (i) => (i > 0 ? { parent: 'x' + (i - 1) } : {}), critical: 1, cycle: 0 },
];

test('large shapes: analysed whole, laid out as far as a layout can go, the rest counted', () => {
    for (const shape of SHAPES) {
        const issues = Array.from({ length: shape.n }, (_, i) => issue('x' + i, shape.deps(i, shape.n)));
        const graph = model.buildGraph(issues);
        const found = model.analyse(graph);
        assert.equal(found.critical.count, shape.critical, shape.name);
        assert.equal(found.cycles.reduce((sum, c) => sum + c.ids.length, 0), shape.cycle, shape.name);
        const part = layout.drawablePart(graph);
        assert.ok(part.ids.size <= layout.LAYOUT_LIMIT, `${shape.name}: ${part.ids.size} kept`);
        assert.equal(part.leftOut, shape.n - part.ids.size, shape.name);
        const laid = layout.layoutGraph(model.subgraph(graph, part.ids));
        assert.equal(laid.nodes.size, part.ids.size, shape.name);
    }
    // What fits is drawn whole, and issues without links never count against it.
    const fits = Array.from({ length: layout.LAYOUT_LIMIT }, (_, i) => issue('x' + i, i > 0 ? { waits: ['x' + (i - 1)] } : {}));
    const loose = Array.from({ length: 5000 }, (_, i) => issue('loose' + i));
    assert.equal(layout.drawablePart(model.buildGraph([...fits, ...loose])).leftOut, 0);
});

test('layout by linked sets: each apart from the others, the largest first, a chain in a line', () => {
    const issues = [
        issue('c1'), issue('c2', { waits: ['c1'] }), issue('c3', { waits: ['c2'] }),
        issue('d1'), issue('d2', { waits: ['d1'] }), issue('d3', { waits: ['d1'] }), issue('d4', { waits: ['d2', 'd3'] }),
        issue('lone'),
    ];
    for (const direction of ['LR', 'TB']) {
        const laid = layout.layoutGraph(model.buildGraph(issues), { direction });
        const box = (ids) => {
            const at = ids.map((id) => laid.nodes.get(id));
            return { x0: Math.min(...at.map((p) => p.x)), y0: Math.min(...at.map((p) => p.y)),
                x1: Math.max(...at.map((p) => p.x)) + layout.NODE_WIDTH, y1: Math.max(...at.map((p) => p.y)) + layout.NODE_HEIGHT };
        };
        const chain = box(['c1', 'c2', 'c3']), diamond = box(['d1', 'd2', 'd3', 'd4']), lone = box(['lone']);
        const apart = (a, b) => a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
        assert.ok(apart(chain, diamond) && apart(chain, lone) && apart(diamond, lone), `${direction}: sets apart`);
        assert.ok(diamond.y0 < chain.y0 || (diamond.y0 === chain.y0 && diamond.x0 < chain.x0), `${direction}: the larger set first`);
        const [a, b, c] = ['c1', 'c2', 'c3'].map((id) => laid.nodes.get(id));
        const [along, across] = direction === 'LR' ? ['x', 'y'] : ['y', 'x'];
        assert.ok(a[along] < b[along] && b[along] < c[along] && a[across] === b[across] && b[across] === c[across], `${direction}: the chain in a line`);
        const route = laid.edges.find((e) => e.from === 'c1' && e.to === 'c2').points;
        assert.ok(route[0][along] <= b[along] && route[route.length - 1][along] === b[along], `${direction}: the link into its waiter`);
    }
});

test('the vendored layout library is the npm package, with its licence', () => {
    const require = createRequire(import.meta.url);
    const pkg = path.dirname(require.resolve('@dagrejs/dagre/package.json'));
    const version = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
    const wanted = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).devDependencies['@dagrejs/dagre'];
    assert.equal(version, wanted);
    for (const [vendored, original] of [
        ['dagre.esm.js', 'dist/dagre.esm.js'],
        ['dagre.esm.js.LEGAL.txt', 'dist/dagre.esm.js.LEGAL.txt'],
        ['LICENSE', 'LICENSE'],
    ]) {
        assert.ok(readFileSync(path.join(staticDir, 'vendor', 'dagre', vendored)).equals(readFileSync(path.join(pkg, original))), vendored);
    }
});
