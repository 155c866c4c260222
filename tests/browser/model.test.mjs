// One model for the page, against veyra and vx: the views as their registry
// names them, a watched change told once, and a past view that shows nothing of the present: its graph, its dialog
// when the moment changes under it, its ready work while the history is on
// its way, and a history that could not be had whole.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { clockPast, outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, PHONE, closePage, useDashboard } from './support/fixture.mjs';

// Every issue ID the list ever rendered and every toast ever raised, kept
// by the page itself (a toast goes away on its own).
const RECORD = `(() => {
    window.__rendered = new Set();
    window.__toasts = [];
    new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.addedNodes) {
            if (!(node instanceof Element)) continue;
            if (node.dataset.issueId && node.parentElement?.closest('#issues-tbody, #issues-card-view')) window.__rendered.add(node.dataset.issueId);
            if (node.classList.contains('toast')) window.__toasts.push(node.querySelector('.toast-text').textContent);
        }
    }).observe(document, { childList: true, subtree: true });
})();`;

let ids;
// A moment (whole seconds, as the URL carries it) between the two states.
let at;
const dashboard = useDashboard(async (ws) => {
    const focus = ws.create('Focus issue', '-p', '1');
    const oldLink = ws.create('Old link');
    ws.vx('dep', 'add', focus, oldLink);
    const thenMs = Date.parse(JSON.parse(ws.vx('history', '--json')).at(-1).changed_at);
    const atMs = Math.floor(thenMs / 1000) * 1000 + 1000;
    at = new Date(atMs).toISOString().replace(/\.\d+Z$/, 'Z');
    // What follows is after the moment.
    await clockPast(atMs + 10);
    ws.vx('dep', 'remove', focus, oldLink);
    const newLink = ws.create('New link');
    ws.vx('dep', 'add', focus, newLink);
    ws.vx('update', focus, '--title', 'Focus issue (now)');
    ids = { focus, oldLink, newLink, watched: ws.create('Watched', '-p', '1'), other: ws.create('Also watched', '-p', '2') };
});
const { ws } = dashboard;

// `route`: answers /api/history in veyra's place; `arrived(page)`: a wait
// set up before the page loads.
async function openPage(query, { viewport = DESKTOP, route, arrived } = {}) {
    const context = await dashboard.newContext({ viewport });
    if (route) await context.route('**/api/history**', route);
    await context.addInitScript(RECORD);
    const page = await dashboard.newPage({ context });
    page.arrived = arrived ? arrived(page) : null;
    await dashboard.visit(page, query);
    return page;
}

const shownIds = (page) => page.$$eval('#issues-tbody [data-issue-id], #issues-card-view [data-issue-id]',
    (nodes) => [...new Set(nodes.filter((n) => n.offsetParent).map((n) => n.dataset.issueId))].sort());
const toasts = (page) => page.evaluate(() => window.__toasts);

describe('one model for the page', () => {
    test('one watched change is told once, however many reloads name it', async () => {
        const page = await openPage('?status=');
        for (const id of [ids.watched, ids.other]) {
            await page.evaluate((issue) => window.showIssueDetail(issue), id);
            await page.waitForFunction((issue) => document.getElementById('modal-title').textContent.startsWith(issue + ':'), id);
            await page.click('#modal-actions .watch-button');
            await page.waitForFunction(() => document.querySelector('#modal-actions .watch-button').getAttribute('aria-pressed') === 'true');
            await page.keyboard.press('Escape');
        }
        ws.vx('update', ids.watched, '--priority', '0');
        await waitFor('the first toast', async () => (await toasts(page)).length > 0, 15000);
        // A second message for the same change: one more reload with its hint.
        await page.evaluate((id) => window.handleMutation({ Type: 'update', IssueID: id }), ids.watched);
        // Then another change; once it is told, everything before it was.
        ws.vx('update', ids.other, '--priority', '3');
        await waitFor('the second toast', async () => (await toasts(page)).some((t) => t.startsWith(ids.other)), 15000);
        const said = await toasts(page);
        assert.equal(said.length, 2, said.join('\n'));
        assert.match(said.find((t) => t.startsWith(ids.watched)), /priority P1 → P0/);
        await closePage(page);
    });

    test('"Show in graph" in a past view draws the links of then, on a phone and a desktop', async () => {
        for (const viewport of [PHONE, DESKTOP]) {
            const page = await openPage(`?status=&at=${at}`, { viewport });
            await page.waitForFunction(() => !document.querySelector('.past-banner').textContent.includes('Loading'));
            await page.evaluate((id) => window.showIssueDetail(id), ids.focus);
            await page.waitForSelector('#modal-body .detail-as-of');
            await page.click('#show-in-graph');
            await waitFor('the focused graph', async () => new URL(page.url()).searchParams.get('focus') === ids.focus);
            const drawn = viewport === PHONE ? '#graph .graph-list-item [data-graph-id]' : '#graph .graph-node';
            await page.waitForSelector(drawn);
            if (viewport === DESKTOP) await page.click('#graph .graph-tool[aria-label="Fit the graph to the view"]');
            const nodes = await page.$$eval(drawn, (list) => [...new Set(list.map((n) => n.dataset.graphId))].sort());
            assert.deepEqual(nodes, [ids.focus, ids.oldLink].sort());
            assert.equal(new URL(page.url()).searchParams.get('at'), at);
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'no sideways scrolling');
            const shot = path.join(outputDir, `past-graph-${viewport.width}.png`);
            await page.screenshot({ path: shot, fullPage: viewport === PHONE });
            console.log(`screenshot: ${shot}`);
            await closePage(page);
        }
    });

    test('a dialog left open while Forward changes the moment shows the issue of the new one', async () => {
        const page = await openPage(`?status=&issue=${ids.focus}`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent === id + ': Focus issue (now)', ids.focus);
        await page.evaluate((url) => history.pushState(null, '', url), `/?status=&at=${at}&issue=${ids.focus}`);
        await page.goBack();
        await page.goForward();
        await page.waitForSelector('#modal-body .detail-as-of');
        assert.equal(await page.textContent('#modal-title'), `${ids.focus}: Focus issue`);
        await closePage(page);
    });

    test('ready work of now never stands in for the ready work of a past moment', async () => {
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        const page = await openPage(`?view=ready&at=${at}`, {
            route: async (route) => { await held; await route.continue(); },
            arrived: (p) => p.waitForResponse((response) => response.url().endsWith('/api/ready')),
        });
        await page.arrived;
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
        assert.equal(await page.locator('#issues-tbody .spinner').count(), 1);
        release();
        await page.waitForFunction(() => !document.querySelector('.past-banner').textContent.includes('Loading'));
        await waitFor('the ready work of then', async () => (await shownIds(page)).length > 0);
        assert.deepEqual(await shownIds(page), [ids.oldLink]);
        // Ready now, not then: never drawn.
        assert.deepEqual(await page.evaluate((now) => now.filter((id) => window.__rendered.has(id)), [ids.newLink, ids.watched]), []);
        await closePage(page);
    });

    test('a history that could not be had whole is said on the banner', async () => {
        // A full page all in one millisecond: the rest of it cannot be asked for by time.
        const route = async (r) => {
            const since = new URL(r.request().url()).searchParams.get('since');
            const rows = since !== null ? [] : Array.from({ length: 10000 }, (_, i) => ({
                issue_id: 'demo-900', field: 'priority', old_value: '2', new_value: String(i % 4), actor: 'ann', changed_at: '2026-12-01T10:00:00.123Z',
            }));
            await r.fulfill({ contentType: 'application/json', body: JSON.stringify(rows) });
        };
        const page = await openPage(`?status=&at=${at}`, { route });
        await page.waitForFunction(() => !document.querySelector('.past-banner').textContent.includes('Loading'));
        assert.match(await page.textContent('.past-banner'), /Some changes of the history could not be loaded/);
        await closePage(page);
    });

    // A view is its registry line: the buttons (written in index.html for the
    // first paint) are the registry's names in its order with its labels,
    // each shows its view and says so in the URL, and the URL takes these
    // names and no other.
    test('the views, their buttons and the names the URL accepts are the registry\'s', async () => {
        const page = await openPage('');
        const registry = await page.evaluate(async () => (await import('/static/js/views/registry.js')).VIEWS.map(({ name, label }) => ({ name, label })));
        const buttons = await page.$$eval('.view-switch button', (nodes) => nodes.map((b) => ({ id: b.id, label: b.textContent })));
        assert.deepEqual(buttons, registry.map(({ name, label }) => ({ id: 'view-' + name, label })));
        const pressed = () => page.$$eval('.view-switch button[aria-pressed="true"]', (nodes) => nodes.map((b) => b.id));
        for (const { name } of registry) {
            await page.click('#view-' + name);
            await page.waitForFunction((id) => document.getElementById(id).getAttribute('aria-pressed') === 'true', 'view-' + name);
            assert.equal(new URL(page.url()).searchParams.get('view') ?? 'all', name);
            assert.deepEqual(await pressed(), ['view-' + name]);
        }
        const accepted = [];
        for (const name of [...registry.map((line) => line.name), 'kanban', 'LIST']) {
            await dashboard.visit(page, '?view=' + name);
            if (!(await page.textContent('#error-message')).includes('view=')) accepted.push(name);
            assert.deepEqual(await pressed(), [accepted.includes(name) ? 'view-' + name : 'view-all'], name);
        }
        assert.deepEqual(accepted, registry.map((line) => line.name));
        await closePage(page);
    });

    test('a history that fails to load shows nothing of now under the past banner', async () => {
        const route = (r) => r.fulfill({ status: 500, contentType: 'text/plain', body: 'Error fetching history via RPC: gone\n' });
        for (const viewport of [PHONE, DESKTOP]) {
            const page = await openPage(`?status=&at=${at}&issue=${ids.focus}`, { viewport, route });
            await page.waitForSelector('#modal-body .detail-as-of');
            assert.match(await page.textContent('#modal-body'), /Failed to load history: Error fetching history via RPC: gone; the issue cannot be shown as it was/);
            assert.doesNotMatch(await page.textContent('#modal-body'), /Focus issue/);
            await page.keyboard.press('Escape');
            await page.waitForSelector('#issues-tbody .error-cell', { state: 'attached' });
            assert.match(await page.textContent(viewport === PHONE ? '#issues-card-view' : '#issues-tbody'), /Failed to load history: Error fetching history via RPC: gone/);
            assert.match(await page.textContent('.past-banner'), /History could not be loaded/);
            assert.equal(await page.textContent('#stat-total'), '\u2013');
            // Not one issue of now was drawn, not even for a moment.
            assert.deepEqual(await page.evaluate(() => [...window.__rendered]), []);
            const shot = path.join(outputDir, `past-failed-${viewport.width}.png`);
            await page.screenshot({ path: shot, fullPage: viewport === PHONE });
            console.log(`screenshot: ${shot}`);
            await closePage(page);
        }
    });
});
