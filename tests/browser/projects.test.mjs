// The "All projects" page of a veyra of several workspaces, at both widths:
// a card per project with its state (one without a daemon is down with the
// reason), every issue of the projects that are up in one list with its
// project's chip (two projects whose IDs are the same stay apart), a
// project: search, a change in one project arriving live, the dialog
// asking the issue's own project, a saved view across projects, and a
// project's own dashboard under /p/NAME/ asking its own API.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import path from 'node:path';
import { freePort, launchBrowser, outputDir, vxBinary, veyraBinary, waitFor } from './support/env.mjs';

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
