// The Graph view in the real page, against veyra and a vx daemon: reached by
// its button, a link, Back and a reload; nodes opening the dialog by click
// and Enter; Tab and the arrow keys; "Show in graph" and the way back to the
// whole graph; the critical path and what unblocks the most, beside the
// graph and as the Ready work sort; a live change that keeps zoom, pan and
// the selection; a blocking cycle (which vx refuses, so the list is given
// one on its way to the page); the phone's list; the audit in both themes at
// both widths. One browser and one workspace for the file.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, PHONE, closePage, useDashboard } from './support/fixture.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let ids;
const dashboard = useDashboard((ws) => {
    // A release epic whose work is a chain, with a side branch and a ready
    // issue of its own; estimates decide the critical path.
    ids = {
        epic: ws.create('Release 2.0', '-t', 'epic', '-p', '1'),
        schema: ws.create('Design the schema', '-p', '1', '--estimate', '120'),
        migration: ws.create('Write the migration', '-p', '1', '--estimate', '240'),
        backfill: ws.create('Backfill the data', '-p', '2', '--estimate', '180'),
        ship: ws.create('Ship the release', '-p', '0', '--estimate', '60'),
        docs: ws.create('Update the docs', '-p', '3', '--estimate', '30'),
        font: ws.create('Pick the docs font', '-p', '3', '--estimate', '30'),
        chore: ws.create('Tidy the build scripts', '-t', 'chore', '-p', '4'),
        spike: ws.create('Old spike', '-p', '3'),
        loopA: ws.create('Loop one', '-p', '2'),
        loopB: ws.create('Loop two', '-p', '2'),
    };
    for (const child of [ids.schema, ids.migration, ids.backfill, ids.ship]) ws.vx('dep', 'add', child, ids.epic, '--type', 'parent-child');
    ws.vx('dep', 'add', ids.migration, ids.schema);
    ws.vx('dep', 'add', ids.backfill, ids.migration);
    ws.vx('dep', 'add', ids.ship, ids.backfill);
    ws.vx('dep', 'add', ids.ship, ids.docs);
    ws.vx('dep', 'add', ids.docs, ids.schema);
    ws.vx('dep', 'add', ids.docs, ids.font);
    ws.vx('dep', 'add', ids.chore, ids.spike);
    ws.vx('close', ids.spike);
    ws.vx('dep', 'add', ids.loopB, ids.loopA);
});
const { ws } = dashboard;

// `cycle`: the issue list reaches the page with loop one waiting on loop two
// too, as a database written by another tool may hold.
async function openPage(viewport = DESKTOP, { query = '', colorScheme = 'light', cycle = false } = {}) {
    const context = await dashboard.newContext({ viewport, colorScheme });
    if (cycle) {
        await context.route('**/api/issues', async (route) => {
            const response = await route.fetch();
            const issues = await response.json();
            const loop = issues.find((issue) => issue.id === ids.loopA);
            loop.dependencies = [...(loop.dependencies || []), { issue_id: ids.loopA, depends_on_id: ids.loopB, type: 'blocks' }];
            await route.fulfill({ response, json: issues });
        });
    }
    const page = await dashboard.newPage({ context });
    page.frames = 0;
    page.on('websocket', (socket) => socket.on('framereceived', () => { page.frames++; }));
    await dashboard.visit(page, query);
    return page;
}

const params = (page) => Object.fromEntries(new URL(page.url()).searchParams);
const graphShown = (page) => page.waitForSelector('#graph .graph-node');
// Every node of the graph (fitted first: only nodes near the view have elements).
async function nodeIds(page) {
    await page.click('#graph .graph-tool[aria-label="Fit the graph to the view"]');
    return page.$$eval('#graph .graph-node', (nodes) => nodes.filter((n) => n.style.display !== 'none').map((n) => n.dataset.graphId).sort());
}
const node = (id) => `#graph .graph-node[data-graph-id="${id}"]`;
const modalTitle = (page) => page.$eval('#modal-title', (title) => title.textContent);
const transform = (page) => page.$eval('#graph .graph-world', (g) => g.getAttribute('transform'));
const selected = (page) => page.$$eval('#graph .graph-node.selected', (nodes) => nodes.map((n) => n.dataset.graphId));
const focused = (page) => page.evaluate(() => document.activeElement?.dataset?.graphId ?? document.activeElement?.outerHTML.slice(0, 60));

async function screenshot(page, name) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file, fullPage: true });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

// Any serious or critical finding of the audit fails.
async function audit(page, label) {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(() => window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    }));
    const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || ['region', 'landmark-one-main'].includes(v.id))
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(severe, [], label);
}

// Every open issue (the spike is the one closed).
const openIds = () => Object.values(ids).filter((id) => id !== ids.spike).sort();

describe('the graph view', () => {
    test('by its button, Back, Forward, a link and a reload; the critical path drawn and written out, what unblocks the most beside it', async () => {
        const page = await openPage();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        assert.equal(await page.getAttribute('#view-graph', 'aria-pressed'), 'false');
        const ways = [
            ['its button', () => page.click('#view-graph'), 'graph'],
            ['Back', () => page.goBack(), 'list'],
            ['Forward', () => page.goForward(), 'graph'],
            ['a reload', () => page.reload(), 'graph'],
        ];
        for (const [way, go, expect] of ways) {
            await go();
            if (expect === 'graph') {
                await graphShown(page);
                // As first drawn: readable, from the start of the critical path.
                if (way === 'its button') await screenshot(page, 'graph-desktop-1280x800-light.png');
                assert.deepEqual(params(page), { view: 'graph' }, way);
                assert.equal(await page.getAttribute('#view-graph', 'aria-pressed'), 'true', way);
                assert.equal(await page.isVisible('#issues-table'), false, way);
                // The default filter shows open issues: the closed spike is left out.
                assert.deepEqual(await nodeIds(page), openIds(), way);
            } else {
                await page.waitForSelector('#issues-tbody tr[data-issue-id]');
                assert.equal(await page.isVisible('#graph'), false, way);
                assert.deepEqual(params(page), {}, way);
            }
        }

        // A node shows its ID, title, status and priority (far out, its ID alone).
        const texts = await page.$eval(node(ids.ship), (n) => Array.from(n.querySelectorAll('text:not(.graph-node-far)'), (t) => t.textContent));
        assert.deepEqual(texts, [ids.ship, 'P0', 'Ship the release', 'Open']);
        // The longest chain by estimates: 120 + 240 + 180 + 60 minutes.
        const path = [ids.schema, ids.migration, ids.backfill, ids.ship];
        assert.equal(await page.textContent('#graph .graph-critical'), `Critical path: 4 issues, 10 h: ${path.join(' \u2192 ')}`);
        assert.deepEqual(await page.$$eval('#graph .graph-node.critical', (nodes) => nodes.map((n) => n.dataset.graphId).sort()), [...path].sort());
        assert.equal(await page.$$eval('#graph .graph-edge.critical', (edges) => edges.length), 3);
        // The schema holds up four issues, the font two (the docs, and the release through them).
        const ranking = await page.$$eval('#graph .graph-ranking li', (items) => items.map((li) => li.textContent));
        assert.deepEqual(ranking.slice(0, 3), [`${ids.schema} 4 waiting`, `${ids.migration} 2 waiting`, `${ids.font} 2 waiting`]);

        // The filters apply: P0 and P1 only.
        await page.selectOption('#filter-priority', '1');
        await waitFor('the P1 graph', async () => (await nodeIds(page)).join() === [ids.epic, ids.schema, ids.migration].sort().join());
        assert.deepEqual(params(page), { view: 'graph', priority: '1' });
        await closePage(page);

        // A link opens the graph of its filters.
        const linked = await openPage(DESKTOP, { query: '?view=graph&status=open,closed&priority=3' });
        await graphShown(linked);
        assert.deepEqual(await nodeIds(linked), [ids.docs, ids.font, ids.spike].sort());
        await closePage(linked);
    });

    test('a node opens its dialog by click and by Enter; Tab reaches the graph and the arrows move through it', async () => {
        const page = await openPage(DESKTOP, { query: '?view=graph' });
        await graphShown(page);
        await page.click(node(ids.backfill));
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.backfill);
        assert.equal(params(page).issue, ids.backfill);
        await page.keyboard.press('Escape');
        await waitFor('the dialog closed', async () => params(page).issue === undefined);
        // The focus is back on the node, which is selected.
        assert.equal(await focused(page), ids.backfill);
        assert.deepEqual(await selected(page), [ids.backfill]);

        // Blockers are left of what waits on them: right from the migration is the backfill.
        await page.focus(node(ids.migration));
        await page.keyboard.press('ArrowRight');
        assert.equal(await focused(page), ids.backfill);
        await page.keyboard.press('ArrowLeft');
        assert.equal(await focused(page), ids.migration);
        await page.keyboard.press('Enter');
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.migration);
        await page.keyboard.press('Escape');
        await waitFor('the dialog closed', async () => params(page).issue === undefined);

        // One Tab stop for the whole graph, the selected node: from the graph's
        // last tool straight to it, and on to what unblocks the most.
        assert.deepEqual(await page.$$eval('#graph .graph-node[tabindex="0"]', (nodes) => nodes.map((n) => n.dataset.graphId)), [ids.migration]);
        await page.focus('#graph .graph-mode');
        await page.keyboard.press('Tab');
        assert.equal(await focused(page), ids.migration);
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.closest('.graph-ranking') !== null), true);
        await page.keyboard.press('Shift+Tab');
        assert.equal(await focused(page), ids.migration);
        // j and k walk the graph's issues too.
        await page.focus(node(ids.migration));
        await page.keyboard.press('j');
        assert.notEqual(await focused(page), ids.migration);
        assert.equal(await page.evaluate(() => document.activeElement.classList.contains('graph-node')), true);
        await closePage(page);
    });

    test('"Show in graph" shows what an issue waits on and what waits on it, whatever the filters; Back and "Show the whole graph" return', async () => {
        const page = await openPage();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        await page.click(`#issues-tbody tr[data-issue-id="${ids.docs}"]`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.docs);
        await page.click('#show-in-graph');
        await waitFor('the focused graph', async () => params(page).focus === ids.docs);
        assert.deepEqual(params(page), { view: 'graph', focus: ids.docs });
        await page.waitForSelector(node(ids.docs));
        assert.equal(await page.isVisible('#issue-modal'), false);
        await waitFor('the focus on the issue', async () => (await focused(page)) === ids.docs);
        // The docs wait on the schema and the font; the release waits on them.
        await waitFor('the neighbourhood', async () => (await nodeIds(page)).join() === [ids.docs, ids.schema, ids.font, ids.ship].sort().join());
        assert.match(await page.textContent('#graph .graph-focus-note'), new RegExp(`Showing what ${ids.docs} waits on and what waits on it`));
        assert.equal(await page.textContent('#issues-count'), `4 issues linked with ${ids.docs}`);
        await screenshot(page, 'graph-focus-desktop-1280x800-light.png');

        // The way back to the whole graph, and Back to the focus, then to the list.
        await page.click('#graph .graph-whole');
        await waitFor('the whole graph', async () => (await nodeIds(page)).length === openIds().length);
        assert.deepEqual(params(page), { view: 'graph' });
        assert.equal(await page.isVisible('#graph .graph-focus-note'), false);
        await page.goBack();
        await waitFor('the focus again', async () => (await nodeIds(page)).length === 4);
        assert.deepEqual(params(page), { view: 'graph', focus: ids.docs });
        await page.goBack();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        assert.deepEqual(params(page), {});

        // A closed issue is focused with its neighbours even though the filter shows only open ones.
        const closed = await openPage(DESKTOP, { query: `?view=graph&focus=${ids.spike}` });
        await waitFor('the spike and the chore', async () => (await nodeIds(closed)).join() === [ids.chore, ids.spike].sort().join());
        await closePage(closed);
        await closePage(page);
    });

    test('Ready work sorts by what unblocks the most', async () => {
        const page = await openPage(DESKTOP, { query: '?view=ready' });
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        const readyOrder = await page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));
        await page.selectOption('#sort-select', 'unblocks:desc');
        assert.deepEqual(params(page), { view: 'ready', sort: 'unblocks', dir: 'desc' });
        const rows = await page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));
        // The schema (4 waiting), the font (2), loop one (1), then the rest (none waiting) in the ready order.
        const ranked = [ids.schema, ids.font, ids.loopA];
        assert.deepEqual(rows, [...ranked, ...readyOrder.filter((id) => !ranked.includes(id))]);
        await page.reload();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        assert.equal(await page.inputValue('#sort-select'), 'unblocks:desc');
        assert.deepEqual(await page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId)), rows);
        await closePage(page);
    });

    test('a live change redraws the graph and keeps its zoom, pan and selected node', async () => {
        const page = await openPage(DESKTOP, { query: '?view=graph' });
        await graphShown(page);
        await page.click(node(ids.migration));
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.migration);
        await page.keyboard.press('Escape');
        await waitFor('the dialog closed', async () => params(page).issue === undefined);
        await page.click('#graph .graph-tool[aria-label="Zoom in"]');
        const box = await page.$eval('#graph .graph-canvas', (c) => { const r = c.getBoundingClientRect(); return { x: r.x, y: r.y }; });
        await page.mouse.move(box.x + 20, box.y + 20);
        await page.mouse.down();
        await page.mouse.move(box.x + 60, box.y + 50);
        await page.mouse.up();
        const before = await transform(page);

        const frames = page.frames;
        ws.vx('update', ids.backfill, '--title', 'Backfill the data twice');
        ws.vx('dep', 'add', ids.chore, ids.font);
        await waitFor('the live redraw', async () => page.frames > frames &&
            (await page.$eval(node(ids.backfill), (n) => n.querySelector('.graph-node-title').textContent)) === 'Backfill the data twice' &&
            /3 waiting/.test(await page.textContent('#graph .graph-ranking')), 10000);
        assert.equal(await transform(page), before);
        assert.deepEqual(await selected(page), [ids.migration]);
        // The font now holds up the chore too.
        assert.match(await page.textContent('#graph .graph-ranking'), new RegExp(`${ids.font} 3 waiting`));
        await closePage(page);
    });

    test('a blocking cycle is drawn, said, and left out of the critical path', async () => {
        const page = await openPage(DESKTOP, { query: '?view=graph', cycle: true });
        await graphShown(page);
        await page.waitForSelector('#graph .graph-cycle');
        await screenshot(page, 'graph-cycle-desktop-1280x800-light.png');
        assert.equal((await nodeIds(page)).length, openIds().length);
        assert.deepEqual(await page.$$eval('#graph .graph-cycle', (items) => items.map((li) => li.textContent)),
            [`Blocking cycle: ${ids.loopA} \u2192 ${ids.loopB} \u2192 ${ids.loopA}. It is left out of the critical path.`]);
        assert.deepEqual(await page.$$eval('#graph .graph-node.in-cycle', (nodes) => nodes.map((n) => n.dataset.graphId).sort()), [ids.loopA, ids.loopB].sort());
        assert.match(await page.getAttribute(node(ids.loopA), 'aria-label'), /In a blocking cycle\./);
        assert.match(await page.textContent('#graph .graph-critical'), new RegExp(`^Critical path: 4 issues, 10 h: ${ids.schema}`));
        await closePage(page);
    });

    test('a phone shows the list alternative, a switch away from the graph; the audit is clean at both widths in both themes', async () => {
        for (const colorScheme of ['light', 'dark']) {
            const phone = await openPage(PHONE, { query: '?view=graph', colorScheme });
            await phone.waitForSelector('#graph .graph-list-item');
            assert.equal(await phone.isVisible('#graph .graph-canvas'), false);
            const items = await phone.$$eval('#graph .graph-list-item', (lis) => lis.map((li) => li.textContent));
            assert.equal(items.length, openIds().length);
            assert.ok(items.includes(`${ids.docs} Update the docs. Open, P3. Waits on ${ids.schema}, ${ids.font}. Blocks ${ids.ship}.`), items.join('\n'));
            // Nothing wider than the screen.
            assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), await phone.evaluate(() => String(document.documentElement.scrollWidth)));
            await audit(phone, `phone, ${colorScheme}`);
            await screenshot(phone, `graph-phone-390x844-${colorScheme}.png`);
            // An item opens its dialog; the switch shows the graph itself.
            await phone.click(`#graph .graph-list-items [data-graph-id="${ids.docs}"]`);
            await phone.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.docs);
            await phone.keyboard.press('Escape');
            await phone.click('#graph .graph-mode');
            await phone.waitForSelector('#graph .graph-canvas', { state: 'visible' });
            assert.ok((await nodeIds(phone)).length > 0);
            await screenshot(phone, `graph-phone-graph-390x844-${colorScheme}.png`);
            await closePage(phone);

            const desktop = await openPage(DESKTOP, { query: '?view=graph', colorScheme, cycle: true });
            await graphShown(desktop);
            await desktop.waitForSelector('#graph .graph-cycle');
            await audit(desktop, `desktop, ${colorScheme}`);
            if (colorScheme === 'dark') await screenshot(desktop, 'graph-desktop-1280x800-dark.png');
            await closePage(desktop);
        }
    });
});
