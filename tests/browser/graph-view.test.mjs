// The dependency graph's renderer (graph-view.js) in headless chromium, on a
// bare page that holds only the view: its files are answered from
// src/veyra/web by Playwright routes, so no veyra is involved. Screenshots
// go to output/ beside the suite's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { outputDir } from './support/env.mjs';
import { useBrowser } from './support/fixture.mjs';
import { staticDir } from './support/page-modules.mjs';

const ORIGIN = 'http://graph.test';
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PAGE = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Graph</title>
<link rel="stylesheet" href="/static/css/styles.css"><link rel="stylesheet" href="/static/css/graph.css"></head>
<body><main id="stage"><h1>Graph</h1></main><script type="module">
import { createGraphView } from '/static/js/views/graph/graph-view.js';
window.opened = [];
window.view = createGraphView(document.getElementById('stage'), { onOpen: (id) => window.opened.push(id) });
window.ready = true;
</script></body></html>`;

const TYPES = { '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

const dep = (id, on, type = 'blocks') => ({ issue_id: id, depends_on_id: on, type });
// An epic of three, a chain across it, a cycle, and a closed blocker.
const ISSUES = [
    { id: 'demo-1', title: 'Plan the release', status: 'open', priority: 1, issue_type: 'epic' },
    { id: 'demo-2', title: 'Write the schema', status: 'in_progress', priority: 0, estimated_minutes: 240, dependencies: [dep('demo-2', 'demo-1', 'parent-child')] },
    { id: 'demo-3', title: 'Migrate the data <b>now</b>', status: 'open', priority: 2, estimated_minutes: 600, dependencies: [dep('demo-3', 'demo-2'), dep('demo-3', 'demo-1', 'parent-child')] },
    { id: 'demo-4', title: 'Ship it', status: 'blocked', priority: 2, estimated_minutes: 60, dependencies: [dep('demo-4', 'demo-3')] },
    { id: 'demo-5', title: 'Old blocker', status: 'closed', priority: 3 },
    { id: 'demo-6', title: 'Waits on a closed one', status: 'open', priority: 2, dependencies: [dep('demo-6', 'demo-5')] },
    { id: 'demo-7', title: 'Loop one', status: 'open', priority: 2, dependencies: [dep('demo-7', 'demo-8')] },
    { id: 'demo-8', title: 'Loop two', status: 'open', priority: 2, dependencies: [dep('demo-8', 'demo-7')] },
];

const shared = useBrowser();

async function openView(viewport = { width: 1280, height: 800 }, colorScheme = 'light') {
    const context = await shared.browser.newContext({ viewport, colorScheme });
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/') return route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: PAGE });
        try {
            const body = readFileSync(path.join(staticDir, path.normalize(pathname.replace(/^\/static\//, ''))));
            return route.fulfill({ status: 200, contentType: TYPES[path.extname(pathname)] || 'text/plain', body });
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => window.ready === true);
    await page.evaluate((issues) => window.view.update(issues), ISSUES);
    return { context, page, errors };
}

const node = (page, id) => page.locator(`.graph-node[data-graph-id="${id}"]`);

test('graph: nodes, the critical path, cycles and what unblocks the most are drawn and said', async () => {
    const { context, page, errors } = await openView();
    assert.equal(await page.locator('.graph-node').count(), ISSUES.length);
    assert.equal(await page.locator('.graph-critical').textContent(),
        'Critical path: 3 issues, 15 h: demo-2 \u2192 demo-3 \u2192 demo-4');
    assert.deepEqual(await page.locator('.graph-cycle').allTextContents(),
        ['Blocking cycle: demo-7 \u2192 demo-8 \u2192 demo-7. It is left out of the critical path.']);
    for (const id of ['demo-2', 'demo-3', 'demo-4']) assert.match(await node(page, id).getAttribute('class'), /\bcritical\b/, id);
    assert.match(await node(page, 'demo-7').getAttribute('class'), /\bin-cycle\b/);
    assert.equal(await page.locator('.graph-edge.blocks.critical').count(), 2);
    // Status as colour and word, priority, and markup in a title kept as text.
    assert.equal(await node(page, 'demo-4').getAttribute('aria-label'),
        'demo-4 P2 Ship it Blocked. On the critical path.');
    assert.equal(await node(page, 'demo-3').locator('.graph-node-title').textContent(), 'Migrate the data <b>now</b>');
    assert.equal(await page.locator('.graph-node b').count(), 0);
    const colours = await page.$$eval('.graph-node-bar', (bars) => new Set(bars.map((b) => getComputedStyle(b).fill)).size);
    assert.ok(colours >= 4, `${colours} status colours`);
    // An epic's children share its box.
    assert.equal(await page.locator('.graph-group').count(), 1);
    // A closed issue unblocks nothing; each of a cycle waits on the other.
    assert.deepEqual(await page.locator('.graph-ranking li').allTextContents(),
        ['demo-2 2 waiting', 'demo-3 1 waiting', 'demo-7 1 waiting', 'demo-8 1 waiting']);
    await page.screenshot({ path: path.join(outputDir, 'graph-desktop.png') });
    assert.deepEqual(errors, []);
    await context.close();
});

test('graph: click and Enter open, Tab and the arrows move, a redraw keeps zoom, pan and selection', async () => {
    const { context, page, errors } = await openView();
    await node(page, 'demo-3').click();
    assert.deepEqual(await page.evaluate(() => window.opened), ['demo-3']);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.graphId), 'demo-3');
    // The blocker is on the left, what waits on it on the right.
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.graphId), 'demo-4');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.graphId), 'demo-2');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => window.opened), ['demo-3', 'demo-2']);
    // One Tab stop for the graph: the selected node.
    assert.deepEqual(await page.$$eval('.graph-node[tabindex="0"]', (n) => n.map((x) => x.dataset.graphId)), ['demo-2']);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.graphId), 'demo-2');

    await page.click('.graph-tool[aria-label="Zoom in"]');
    const box = await page.locator('.graph-canvas').boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height - 20);
    await page.mouse.down();
    await page.mouse.move(box.x + 80, box.y + box.height - 60);
    await page.mouse.up();
    const before = await page.evaluate(() => window.view.transform());
    const next = structuredClone(ISSUES);
    next[3].status = 'closed';
    next.push({ id: 'demo-9', title: 'New', status: 'open', dependencies: [dep('demo-9', 'demo-2')] });
    await page.evaluate((issues) => window.view.update(issues), next);
    assert.deepEqual(await page.evaluate(() => window.view.transform()), before);
    assert.equal(await page.evaluate(() => window.view.selected()), 'demo-2');
    assert.match(await node(page, 'demo-2').getAttribute('class'), /\bselected\b/);
    assert.match(await node(page, 'demo-4').getAttribute('class'), /\bgraph-status-closed\b/);
    assert.equal(await page.locator('.graph-critical').textContent(), 'Critical path: 2 issues, 14 h: demo-2 \u2192 demo-3');
    await page.click('.graph-tool[aria-label="Fit the graph to the view"]');
    assert.notDeepEqual(await page.evaluate(() => window.view.transform()), before);

    // Focus: just what demo-3 waits on and what waits on it (and its epic).
    await page.evaluate((issues) => window.view.update(issues, { focusId: 'demo-3' }), next);
    assert.deepEqual((await page.$$eval('.graph-node', (n) => n.map((x) => x.dataset.graphId))).sort(),
        ['demo-1', 'demo-2', 'demo-3', 'demo-4']);
    assert.match(await page.locator('.graph-focus-note').textContent(), /demo-3 waits on/);
    assert.deepEqual(errors, []);
    await context.close();
});

test('graph: the list alternative (a phone\'s first view) and a clean audit, light and dark', async () => {
    for (const colorScheme of ['light', 'dark']) {
        const desktop = await openView({ width: 1280, height: 800 }, colorScheme);
        await desktop.page.addScriptTag({ content: axeSource });
        const result = await desktop.page.evaluate(() => window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
        }));
        const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(severe, [], colorScheme);
        await desktop.context.close();
    }
    const { context, page, errors } = await openView({ width: 390, height: 844 });
    assert.equal(await page.evaluate(() => window.view.mode()), 'list');
    assert.equal(await page.locator('.graph-canvas').isVisible(), false);
    const items = await page.locator('.graph-list-item').allTextContents();
    assert.equal(items.length, ISSUES.length);
    assert.equal(items[3], 'demo-4 Ship it. Blocked, P2. Waits on demo-3.');
    await page.locator('.graph-list-item button', { hasText: 'demo-4' }).click();
    assert.deepEqual(await page.evaluate(() => window.opened), ['demo-4']);
    await page.screenshot({ path: path.join(outputDir, 'graph-phone.png'), fullPage: true });
    await page.click('.graph-mode');
    assert.equal(await page.locator('.graph-canvas').isVisible(), true);
    assert.deepEqual(errors, []);
    await context.close();
});

test('graph: a shape too large to lay out is drawn in part, says how much is left out, and lists every issue', async () => {
    const chain = Array.from({ length: 5000 }, (_, i) => ({
        id: 'x' + i, title: 'Step ' + i, status: 'open', priority: 2, dependencies: i > 0 ? [dep('x' + i, 'x' + (i - 1))] : [],
    }));
    for (const viewport of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
        const { context, page, errors } = await openView(viewport);
        await page.evaluate((issues) => window.view.update(issues), chain);
        assert.equal(await page.locator('.graph-draw-note span').textContent(),
            'Too large to draw: 4200 of 5000 issues left out; the list shows them all.');
        // Named by its ends, so that the drawing is not pushed out of view.
        assert.equal(await page.locator('.graph-critical').textContent(), 'Critical path: 5000 issues, no estimates: '
            + ['x0', 'x1', 'x2', 'x3', 'x4', 'x5', '\u2026 4988 more \u2026', 'x4994', 'x4995', 'x4996', 'x4997', 'x4998', 'x4999'].join(' \u2192 '));
        if (viewport.width > 640) {
            assert.ok(await page.locator('.graph-node').count() > 0);
            await page.screenshot({ path: path.join(outputDir, 'graph-too-large-1280.png') });
            await page.click('.graph-to-list');
        }
        assert.equal(await page.locator('.graph-list-item').count(), 5000);
        assert.equal(await page.locator('.graph-to-list').isVisible(), false, 'no way to the list from the list');
        if (viewport.width <= 640) await page.screenshot({ path: path.join(outputDir, 'graph-too-large-390.png') });
        assert.deepEqual(errors, []);
        await context.close();
    }
});

test('graph worker: its layout and analysis are the page\'s own, a later request replaces an earlier', async () => {
    const { context, page, errors } = await openView();
    const result = await page.evaluate(async (issues) => {
        const [{ createGraphWorker }, model, layout] = await Promise.all([
            import('/static/js/views/graph/graph-worker.js'), import('/static/js/rules/graph-model.js'), import('/static/js/rules/graph-layout.js')]);
        // Beside the fixture: a repeated ID, a link of no type, one of another
        // type, one to an issue not listed, an estimate of zero, an issue without an ID.
        const list = [...issues, { id: 'demo-2', title: 'again' }, { title: 'no id' },
            { id: 'demo-9', status: 'open', estimated_minutes: 0, dependencies: [{ depends_on_id: 'demo-4' }, { depends_on_id: 'demo-6', type: 'related' }, { depends_on_id: 'gone', type: 'blocks' }] }];
        const worker = createGraphWorker();
        const replaced = worker.prepare(list.slice(0, 3));
        let told = null;
        const prepared = await worker.prepare(list, { onLayout: (layoutOf) => { told = layoutOf; } });
        const graph = model.buildGraph(list);
        const { cycles, critical, unblocks } = model.analyse(graph);
        // laidOut counts what the worker's cache did not hold: not compared.
        const plain = (value) => JSON.stringify(value, (k, v) => (v instanceof Map ? [...v] : k === 'laidOut' ? undefined : v));
        return {
            replaced: await replaced,
            told: told === prepared.layoutOf,
            analysis: plain(prepared.analysis) === plain({ cycles, critical, unblocks }),
            layout: plain(prepared.layoutOf([...graph.nodes.keys()])) === plain(layout.layoutDrawable(graph).layout),
        };
    }, ISSUES);
    assert.deepEqual(result, { replaced: null, told: true, analysis: true, layout: true });
    assert.equal(page.workers().length, 1, 'worked out on a worker');
    assert.deepEqual(errors, []);
    await context.close();
});

test('what unblocks the most for the list\'s sort: counted on the worker as here; an older list\'s answer gives way to a newer one\'s', async () => {
    const { context, page, errors } = await openView();
    const result = await page.evaluate(async (issues) => {
        const [{ createGraphWorker }, model, { unblocksOf }] = await Promise.all([
            import('/static/js/views/graph/graph-worker.js'), import('/static/js/rules/graph-model.js'), import('/static/js/views/list/unblocks.js')]);
        const list = [...issues, { id: 'demo-2', title: 'again' }, { title: 'no id' },
            { id: 'demo-9', status: 'open', dependencies: [{ depends_on_id: 'demo-4' }, { depends_on_id: 'demo-3', type: 'parent-child' }] }];
        const worker = createGraphWorker();
        const replaced = worker.counts(list.slice(0, 3));
        const { at, count } = await worker.counts(list);
        const onWorker = list.map(() => 0);
        at.forEach((i, k) => { onWorker[i] = count[k]; });
        const here = model.unblockCounts(model.buildGraph(list));

        // Lists large enough for the worker, `n` issues waiting on w-0.
        const waitingOnFirst = (n) => Array.from({ length: 20000 }, (_, i) => ({ id: 'w-' + i, status: 'open', dependencies: i > 0 && i <= n ? [{ depends_on_id: 'w-0', type: 'blocks' }] : undefined }));
        const told = [];
        let heard = null;
        const onCounts = (name) => () => { told.push(name); heard?.(); };
        const until = (name) => new Promise((resolve) => { heard = () => { if (told.includes(name)) resolve(); }; heard(); });
        const [older, newer, newest] = [waitingOnFirst(3), waitingOnFirst(5), waitingOnFirst(7)];
        const asked = unblocksOf(older, onCounts('older'));
        unblocksOf(newer, onCounts('newer'));
        await until('newer');
        const answered = unblocksOf(newer, onCounts('again'));
        const meanwhile = unblocksOf(newest, onCounts('newest'));
        const standIn = meanwhile.countOf('w-0');
        await until('newest');
        return {
            replaced: await replaced,
            same: onWorker.every((n, i) => n === (here.get(String(list[i].id ?? ''))?.count ?? 0)),
            holdsSomething: onWorker.filter((n) => n > 0).length,
            asked: [asked.pending, asked.countOf],
            answered: [answered.pending, answered.countOf('w-0'), answered.countOf('w-1')],
            meanwhile: [meanwhile.pending, standIn],
            newest: unblocksOf(newest, onCounts('never')).countOf('w-0'),
            told,
        };
    }, ISSUES);
    assert.deepEqual(result, {
        replaced: null, same: true, holdsSomething: 6,
        asked: [true, null], answered: [false, 5, 0], meanwhile: [false, 5], newest: 7, told: ['newer', 'newest'],
    });
    assert.equal(page.workers().length, 2, 'counted on a worker: the test\'s own and the list\'s');
    assert.deepEqual(errors, []);
    await context.close();
});

test('graph worker: a shape too large to lay out is laid out in part, analysed whole, and drawn with no link to an issue left out', async () => {
    const shapes = [
        { shape: 'chain', size: 5000, leftOut: 4200, critical: 5000 },
        { shape: 'star', size: 50000, leftOut: 49200, critical: 2 },
    ];
    const { context, page, errors } = await openView();
    for (const { shape, size, leftOut, critical } of shapes) {
        const result = await page.evaluate(async ({ shape, size }) => {
            const [{ createGraphWorker }, model, { createGraphView }] = await Promise.all([
                import('/static/js/views/graph/graph-worker.js'), import('/static/js/rules/graph-model.js'), import('/static/js/views/graph/graph-view.js')]);
            const issues = Array.from({ length: size }, (_, i) => ({
                id: 'n' + i, title: 'Step ' + i, status: 'open', priority: 2,
                dependencies: i > 0 ? [{ issue_id: 'n' + i, depends_on_id: shape === 'chain' ? 'n' + (i - 1) : 'n0', type: 'blocks' }] : [],
            }));
            // As the page hands a large list over: the worker, then the view.
            window.graphWorker ??= createGraphWorker();
            const prepared = await window.graphWorker.prepare(issues);
            const graph = model.buildGraph(issues);
            const layout = prepared.layoutOf([...graph.nodes.keys()]);
            // A view not fitted yet: its camera starts where the drawing is.
            window.view.destroy();
            window.view = createGraphView(document.getElementById('stage'));
            const analysis = window.view.update(issues, { prepared: { graph, layout, analysis: prepared.analysis } });
            const inView = [...document.querySelectorAll('.graph-node')].filter((n) => {
                const r = n.getBoundingClientRect();
                return n.style.display !== 'none' && r.right > 0 && r.left < innerWidth && r.bottom > 0 && r.top < innerHeight;
            });
            return {
                note: document.querySelector('.graph-draw-note span').textContent,
                leftOut: layout.leftOut,
                placed: layout.nodes.size,
                looseLinks: layout.edges.filter((e) => !layout.nodes.has(e.from) || !layout.nodes.has(e.to)).length,
                elementsOfLeftOut: [...document.querySelectorAll('.graph-node')].filter((n) => !layout.nodes.has(n.dataset.graphId)).length,
                inView: inView.length > 0,
                analysed: analysis.graph.nodes.size,
                critical: analysis.critical.ids.length,
            };
        }, { shape, size });
        assert.deepEqual(result, {
            note: `Too large to draw: ${leftOut} of ${size} issues left out; the list shows them all.`,
            leftOut, placed: size - leftOut, looseLinks: 0, elementsOfLeftOut: 0, inView: true, analysed: size, critical,
        }, shape);
        await page.screenshot({ path: path.join(outputDir, `graph-worker-${shape}-1280.png`) });
    }
    assert.deepEqual(errors, []);
    await context.close();
});
