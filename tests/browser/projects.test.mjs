// The "All projects" page of a veyra of several workspaces, at both widths:
// a card per project with its state (one without a daemon is down with the
// reason), every issue of the projects that are up in one list with its
// project's chip (two projects whose IDs are the same stay apart), a
// project: search, a change in one project arriving live, the dialog
// asking the issue's own project, a saved view and watching across
// projects, and a project's own dashboard under /p/NAME/ asking its own
// API; and the projects source itself in node.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { freePort, launchBrowser, outputDir, vxBinary, veyraBinary, waitFor } from './support/env.mjs';

const { createProjects } = await import('../../src/veyra/web/static/js/data/projects.js');
const { splitId, tagIssue, tagRow } = await import('../../src/veyra/web/static/js/rules/projects.js');
const { loadHistory } = await import('../../src/veyra/web/static/js/data/history.js');

const CDN = 'https://cdn.jsdelivr.net/**';
const WIDTHS = [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844 }]];

let dir;
let port;
let browser;
const procs = [];

function run(cwd, ...args) {
    return execFileSync(vxBinary(), args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

function startProc(command, args, cwd) {
    const child = spawn(command, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    const proc = { child, output: '', exited: false };
    child.stdout.on('data', (c) => { proc.output += c; });
    child.stderr.on('data', (c) => { proc.output += c; });
    proc.done = new Promise((resolve) => child.on('exit', () => { proc.exited = true; resolve(); }));
    procs.push(proc);
    return proc;
}

const project = (name) => path.join(dir, name);
const url = (rest = '') => `http://127.0.0.1:${port}/${rest}`;

// Both trackers number their issues demo-1, demo-2, ...
before(async () => {
    dir = mkdtempSync('/tmp/vp-');
    for (const name of ['api', 'web', 'old']) {
        mkdirSync(project(name));
        run(project(name), 'init', '--prefix', 'demo');
    }
    run(project('api'), 'create', 'Login fails on submit', '-p', '1', '-t', 'bug');
    run(project('api'), 'create', 'Rate limits', '-p', '2');
    run(project('web'), 'create', 'Dark mode', '-p', '2', '-t', 'feature');
    run(project('web'), 'create', 'Header overlaps the menu', '-p', '1', '-t', 'bug');
    run(project('web'), 'dep', 'add', 'demo-2', 'demo-1');
    for (const name of ['api', 'web']) {
        const daemon = startProc(vxBinary(), ['daemon', '--foreground'], project(name));
        await waitFor(`the daemon of ${name}`, () => daemon.output.includes('listening on'));
    }
    port = await freePort();
    const veyra = startProc(veyraBinary(), ['-host', '127.0.0.1', '-port', String(port), '-projects', dir], dir);
    await waitFor('veyra', () => veyra.output.includes('Press Ctrl+C to stop'), 15000);
    browser = await launchBrowser();
});

after(async () => {
    if (browser) await browser.close();
    for (const proc of procs.reverse()) {
        if (!proc.exited) proc.child.kill('SIGTERM');
        await proc.done;
    }
    rmSync(dir, { recursive: true, force: true });
});

async function openPage(viewport, rest = '?status=') {
    const context = await browser.newContext({ viewport });
    await context.route(CDN, (route) => route.abort('internetdisconnected'));
    const page = await context.newPage();
    page.pageErrors = [];
    page.on('pageerror', (error) => page.pageErrors.push(String(error)));
    page.requested = [];
    page.on('request', (r) => page.requested.push(new URL(r.url()).pathname));
    await page.goto(url(rest));
    await page.waitForSelector('#projects-grid .project-card');
    await page.waitForFunction(() => document.querySelectorAll('#issues-tbody tr[data-issue-id], #issues-card-view .issue-card[data-issue-id]').length > 0);
    return page;
}

async function closePage(page) {
    assert.deepEqual(page.pageErrors, [], 'uncaught errors in the page');
    await page.context().close();
}

// The table's rows, or the cards that stand for them on a phone.
const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id], #issues-card-view .issue-card[data-issue-id]',
    (items) => Array.from(new Set(items.map((r) => r.dataset.issueId))).sort());
const cards = (page) => page.$$eval('#projects-grid .project-card', (items) => items.map((c) => ({
    name: c.dataset.project,
    state: c.querySelector('.project-state').textContent,
    reason: c.querySelector('.project-reason')?.textContent ?? '',
    href: c.querySelector('a').getAttribute('href'),
})));

async function screenshot(page, name) {
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, name), fullPage: true });
    console.log(`screenshot: ${name}`);
}

describe('the All projects page', () => {
    for (const [width, viewport] of WIDTHS) {
        test(`projects, their cards and every issue in one list (${width})`, async () => {
            const page = await openPage(viewport);
            await waitFor('every card', async () => (await cards(page)).length === 3);
            const shown = await cards(page);
            assert.deepEqual(shown.map((c) => [c.name, c.state, c.href]), [
                ['api', 'Up', 'p/api/'], ['old', 'Down', 'p/old/'], ['web', 'Up', 'p/web/'],
            ]);
            assert.match(shown[1].reason, /^Daemon not running: /);
            assert.deepEqual(await rowIds(page), ['api/demo-1', 'api/demo-2', 'web/demo-1', 'web/demo-2']);
            const list = width === 'phone' ? '#issues-card-view .issue-card[data-issue-id]' : '#issues-tbody tr[data-issue-id]';
            const chips = await page.$$eval(list + ' .project-chip', (nodes) => nodes.map((n) => n.textContent).sort());
            assert.deepEqual(chips, ['api', 'api', 'web', 'web']);
            // Relations stay inside their project: web's header waits for web's dark mode.
            assert.equal(await page.textContent('#stat-blocked'), '1');
            await page.click('#view-blocked');
            await waitFor('held up', async () => (await rowIds(page)).join() === 'web/demo-2');
            await page.click('#view-all');
            await waitFor('all', async () => (await rowIds(page)).length === 4);
            // Nothing wider than the page.
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'the page scrolls sideways');
            await screenshot(page, `projects-${width}.png`);
            await closePage(page);
        });
    }

    test('project: in the search, and a saved view across projects', async () => {
        let page = await openPage(WIDTHS[0][1]);
        await page.fill('#issue-search', 'project:web');
        await waitFor('web only', async () => (await rowIds(page)).join() === 'web/demo-1,web/demo-2');
        await page.fill('#issue-search', 'project:api,web is:ready');
        await waitFor('ready of both', async () => (await rowIds(page)).join() === 'api/demo-1,api/demo-2,web/demo-1');
        await page.fill('#issue-search', 'project:web type:bug');
        await waitFor('web bugs', async () => (await rowIds(page)).join() === 'web/demo-2');
        await page.click('.views-button');
        await page.click('.views-menu-item:has-text("Save current view")');
        await page.fill('.views-dialog input', 'Web bugs');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !document.querySelector('.views-dialog[style*="block"]'));
        const context = page.context();
        await page.close();

        page = await context.newPage();
        page.pageErrors = [];
        page.on('pageerror', (error) => page.pageErrors.push(String(error)));
        await page.goto(url('?status='));
        await waitFor('every issue', async () => (await rowIds(page)).length === 4);
        await page.click('.views-button');
        await page.click('.views-menu-item:has-text("Web bugs")');
        await waitFor('the saved view', async () => (await rowIds(page)).join() === 'web/demo-2');
        await screenshot(page, 'projects-search-desktop.png');
        await closePage(page);
    });

    test('a change in one project arrives live; the dialog asks the issue\'s own project', async () => {
        const page = await openPage(WIDTHS[1][1]);
        run(project('api'), 'create', 'Token refresh', '-p', '0');
        await waitFor('the new issue', async () => (await rowIds(page)).includes('api/demo-3'), 15000);
        await waitFor('its count', async () => (await page.$eval('#projects-grid [data-project="api"] .project-counts', (n) => n.textContent)).startsWith('3 total'), 15000);

        await page.click('#issues-card-view [data-issue-id="web/demo-1"] .row-link');
        await page.waitForSelector('#issue-modal .detail-project a');
        assert.ok(page.requested.includes('/p/web/api/issues/demo-1'), page.requested.join(' '));
        assert.equal(await page.getAttribute('#issue-modal .detail-project a', 'href'), 'p/web/?issue=demo-1');
        assert.match(await page.textContent('#issue-modal'), /Dark mode/);
        await screenshot(page, 'projects-dialog-phone.png');
        await closePage(page);
    });

    test('watching across projects: a watched issue of one project changed raises a toast; the same ID in another does not', async () => {
        const page = await openPage(WIDTHS[0][1]);
        const toasts = () => page.$$eval('.toast', (nodes) => nodes.map((n) => n.querySelector('.toast-text').textContent));
        await page.click('#issues-tbody tr[data-issue-id="web/demo-2"]');
        await page.click('#modal-actions .watch-button');
        assert.equal(await page.getAttribute('#modal-actions .watch-button', 'aria-pressed'), 'true');
        await page.keyboard.press('Escape');

        // api's demo-2 is another issue.
        run(project('api'), 'update', 'demo-2', '--title', 'Rate limits per key');
        await page.waitForFunction(() => window.allIssues.find((i) => i.id === 'api/demo-2').title === 'Rate limits per key', null, { timeout: 15000 });
        assert.deepEqual(await toasts(page), []);

        run(project('web'), 'update', 'demo-2', '--status', 'in_progress');
        await page.waitForSelector('.toast', { timeout: 15000 });
        const said = await toasts(page);
        assert.equal(said.length, 1);
        assert.match(said[0], /^web\/demo-2 Header overlaps the menu.*status open → in progress/);
        await closePage(page);
    });

    test('a project\'s own dashboard under /p/NAME/ asks its own API', async () => {
        const context = await browser.newContext({ viewport: WIDTHS[0][1] });
        await context.route(CDN, (route) => route.abort('internetdisconnected'));
        const page = await context.newPage();
        const requested = [];
        page.on('request', (r) => requested.push(new URL(r.url()).pathname));
        page.on('websocket', (socket) => requested.push(new URL(socket.url()).pathname));
        await page.goto(url('p/web/?status='));
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
        await waitFor('web\'s issues', async () => (await rowIds(page)).join() === 'demo-1,demo-2');
        assert.equal(await page.isHidden('#projects'), true);
        for (const want of ['/p/web/api/issues', '/p/web/api/stats', '/p/web/api/workspace', '/p/web/ws']) {
            assert.ok(requested.includes(want), want + ' in ' + requested.join(' '));
        }
        assert.ok(!requested.some((p) => p.startsWith('/api/')), requested.join(' '));
        await context.close();
    });
});

// The source in node, against scripted projects: what it asks and what it
// answers.
describe('the projects source', () => {
    const reply = (status, body) => ({ ok: status === 200, status, json: async () => structuredClone(body), text: async () => String(body) });
    function scripted(answers) {
        const asked = [];
        const fetchFn = async (url) => {
            asked.push(url);
            const answer = answers[url.split('?')[0]];
            return typeof answer === 'function' ? answer(new URL(url, 'http://page/')) : answer ?? reply(404, 'not found');
        };
        return { asked, fetchFn };
    }
    const entry = (name, state = 'up') => ({ name, path: '/w/' + name, state, reason: '', version: '1', stats: null });

    test('qualified IDs name the project and keep links inside it', () => {
        const issue = tagIssue({ id: 'demo-2', dependencies: [{ issue_id: 'demo-2', depends_on_id: 'demo-1', type: 'blocks' }], comments: [{ issue_id: 'demo-2', text: 'x' }] }, 'web');
        assert.deepEqual([issue.id, issue.project, issue.dependencies[0].issue_id, issue.dependencies[0].depends_on_id, issue.comments[0].issue_id],
            ['web/demo-2', 'web', 'web/demo-2', 'web/demo-1', 'web/demo-2']);
        assert.deepEqual(splitId('web/demo-2'), { project: 'web', id: 'demo-2' });
        assert.deepEqual(splitId('web/a/b'), { project: 'web', id: 'a/b' });
        for (const bad of ['demo-2', '/demo-2', 'web/', '']) assert.equal(splitId(bad), null, bad);
        const row = tagRow({ id: 7, issue_id: 'demo-2', field: 'dependencies', old_value: '', new_value: 'blocks demo-1', changed_at: 't' }, 'web');
        assert.deepEqual([row.id, row.issue_id, row.new_value, row.old_value], [undefined, 'web/demo-2', 'blocks web/demo-1', '']);
    });

    test('lists joined from the projects that are up; one that fails is left out; only a changed project is asked again', async () => {
        const { asked, fetchFn } = scripted({
            'p/api/api/issues': reply(200, [{ id: 'demo-1' }]),
            'p/web/api/issues': reply(200, [{ id: 'demo-1' }, { id: 'demo-2' }]),
            'p/bad/api/issues': reply(500, 'Error fetching issues via RPC: gone'),
            'p/api/api/stats': reply(200, { total_issues: 1, closed_issues: 1, average_lead_time_hours: 4 }),
            'p/web/api/stats': reply(200, { total_issues: 2, closed_issues: 3, average_lead_time_hours: 8 }),
            'p/bad/api/stats': reply(500, 'no'),
            'p/web/api/issues/demo-2': reply(200, { id: 'demo-2', title: 'Two' }),
        });
        const projects = createProjects({ fetchFn });
        projects.take([entry('api'), entry('bad'), entry('down', 'down'), entry('web')]);
        const ids = async () => (await (await projects.source.fetch('/api/issues')).json()).map((i) => i.id);
        assert.deepEqual(await ids(), ['api/demo-1', 'web/demo-1', 'web/demo-2']);
        assert.ok(!asked.some((u) => u.startsWith('p/down/')), 'a project that is down was asked');
        asked.length = 0;
        await ids();
        assert.deepEqual(asked, ['p/bad/api/issues'], 'kept answers were asked again');
        projects.touch('web');
        asked.length = 0;
        await ids();
        assert.deepEqual(asked.sort(), ['p/bad/api/issues', 'p/web/api/issues']);

        const stats = await (await projects.source.fetch('/api/stats')).json();
        assert.deepEqual([stats.total_issues, stats.closed_issues, stats.average_lead_time_hours], [3, 4, 7]);
        const detail = await projects.source.fetch('/api/issues/' + encodeURIComponent('web/demo-2'));
        assert.deepEqual(await detail.json(), { id: 'web/demo-2', title: 'Two', project: 'web' });
        assert.equal((await projects.source.fetch('/api/issues/' + encodeURIComponent('gone/demo-2'))).status, 404);

        // Every project failing is a failure, as one workspace's would be.
        const lone = createProjects({ fetchFn });
        lone.take([entry('bad')]);
        assert.equal((await lone.source.fetch('/api/issues')).ok, false);
    });

    test('history merged by time: a page ends at the earliest last row, so no project\'s rows are skipped', async () => {
        const rowsOf = (name, times) => times.map((ms, i) => ({ id: i + 1, issue_id: 'demo-1', field: 'title', old_value: '', new_value: name + ms, actor: '', changed_at: new Date(ms).toISOString() }));
        const all = { api: rowsOf('api', [1000, 2000, 3000, 4000]), web: rowsOf('web', [1500, 5000]) };
        const page = (name) => (url) => {
            const since = Number(url.searchParams.get('since') ?? -1);
            return reply(200, all[name].filter((r) => Date.parse(r.changed_at) > since).slice(0, 2));
        };
        const { fetchFn } = scripted({ 'p/api/api/history': page('api'), 'p/web/api/history': page('web') });
        const projects = createProjects({ fetchFn });
        projects.take([entry('api'), entry('web')]);
        const result = await loadHistory({ fetchFn: (url) => projects.source.fetch(url), pageSize: 2 });
        assert.deepEqual(result.rows.map((r) => r.new_value), ['api1000', 'web1500', 'api2000', 'api3000', 'api4000', 'web5000']);
        assert.ok(result.rows.every((r) => r.id === undefined && r.issue_id.includes('/')));
    });
});
