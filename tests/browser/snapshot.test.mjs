// The snapshot file (veyra snapshot) opened from disk with every request
// refused: the list, a search, the dialog, the graph, flow and a past moment
// work on the data it carries; -redact leaves fields out and says so; the
// page's hostile issue text stays text inside it. Screenshots of a snapshot,
// now and in the past, at desktop and phone width.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { Workspace, launchBrowser, outputDir, veyraBinary } from './support/env.mjs';
import { HOSTILE_DESCRIPTION, HOSTILE_LABEL, HOSTILE_MARKDOWN, HOSTILE_TITLE } from './support/hostile-text.mjs';

let ws;
let browser;
let ids;
let pastAt;

// The time text of the tracker's latest change.
const lastChange = () => JSON.parse(ws.vx('history', '--json')).at(-1).changed_at;

function takeSnapshot(name, ...args) {
    const file = path.join(ws.dir, name);
    execFileSync(veyraBinary(), ['snapshot', '-o', file, ...args], { cwd: ws.root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return file;
}

async function screenshot(page, name) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

// The file opened from disk. Only the file itself may load; every other
// request (data: URLs are the file's own bytes) is refused and noted.
async function openFile(file, { query = '', viewport = { width: 1280, height: 800 }, formatted = false } = {}) {
    const context = await browser.newContext({ viewport });
    if (formatted) await context.addInitScript(() => localStorage.setItem('veyra.formatted', 'on'));
    const url = 'file://' + file + query;
    const refused = [];
    await context.route(() => true, (route) => {
        if (route.request().url() === url) return route.continue();
        refused.push(route.request().url());
        return route.abort('internetdisconnected');
    });
    const page = await context.newPage();
    page.refused = refused;
    page.seen = [];
    page.on('request', (request) => { if (!request.url().startsWith('data:') && request.url() !== url) page.seen.push(request.url()); });
    page.pageErrors = [];
    page.on('pageerror', (error) => page.pageErrors.push(error));
    page.on('websocket', (socket) => page.seen.push(socket.url()));
    await page.goto(url);
    // Rows at desktop width, cards on a phone: both are built from the list.
    await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]') && document.querySelector('#issues-card-view [data-issue-id]'));
    return page;
}

async function closeFile(page) {
    assert.deepEqual(page.refused, [], 'no request left the file');
    assert.deepEqual(page.seen, [], 'no request was even tried');
    assert.deepEqual(page.pageErrors.map(String), []);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
}

const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));

describe('a snapshot file', () => {
    before(async () => {
        ws = new Workspace();
        ws.vx('init', '--prefix', 'demo');
        ids = {
            login: ws.create('Login page crashes', '-p', '1', '-t', 'bug', '-l', 'auth', '-d', 'Steps: open, submit'),
            store: ws.create('Session store', '-p', '2', '-t', 'feature'),
            hostile: ws.create(HOSTILE_TITLE, '-p', '2', '-t', 'bug', '-d', HOSTILE_DESCRIPTION, '-l', HOSTILE_LABEL),
        };
        ws.vx('dep', 'add', ids.store, ids.login);
        ws.vx('comment', ids.login, 'Seen on staging', '--author', 'eve');
        pastAt = lastChange();
        // After the past moment: a rename, a closing and a new issue.
        ws.vx('update', ids.login, '--title', 'Login page fixed', '--status', 'in_progress');
        ws.vx('close', ids.login);
        ids.later = ws.create('Written after the moment', '-p', '3');
        ws.vx('comment', ids.store, HOSTILE_MARKDOWN.map(([, md]) => md).join('\n\n'), '--author', 'mallory');
        ws.startDaemon();
        // veyra's start doubles as the check that the daemon answers.
        await ws.startVeyra();
        browser = await launchBrowser();
    });

    after(async () => {
        await browser?.close();
        await ws?.close();
    });

    test('opens from disk without a request: the list, a search, the dialog, the graph and flow', async () => {
        const file = takeSnapshot('now.html');
        const page = await openFile(file, { query: '?status=' });
        assert.deepEqual((await rowIds(page)).sort(), Object.values(ids).sort());
        const banner = await page.locator('#snapshot-banner').innerText();
        assert.match(banner, /^Snapshot of demo as of .+\. It does not update\.$/);
        assert.equal(await page.locator('#connection-status').isVisible(), false, 'the live indicator is hidden');

        await page.fill('#issue-search', 'session');
        await page.waitForFunction(() => document.querySelectorAll('#issues-tbody tr[data-issue-id]').length === 1);
        assert.deepEqual(await rowIds(page), [ids.store]);
        await page.fill('#issue-search', '');

        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-body').textContent.includes('Seen on staging'));
        assert.match(await page.locator('#modal-title').innerText(), /Login page fixed/);
        await page.keyboard.press('Escape');

        await page.click('#view-graph');
        await page.waitForSelector(`#graph .graph-node[data-graph-id="${ids.store}"]`);
        await page.click('#view-flow');
        await page.waitForFunction(() => document.querySelectorAll('#flow figure').length === 4);
        await screenshot(page, 'snapshot-flow-desktop-1280x800.png');
        await closeFile(page);

        for (const [name, viewport] of [['desktop-1280x800', { width: 1280, height: 800 }], ['phone-390x844', { width: 390, height: 844 }]]) {
            const shot = await openFile(file, { query: '?status=', viewport });
            await screenshot(shot, `snapshot-now-${name}.png`);
            await closeFile(shot);
        }
    });

    test('looks back to a moment before its own, from the history it carries', async () => {
        const file = takeSnapshot('now.html');
        const page = await openFile(file, { query: '?status=&at=' + encodeURIComponent(pastAt) });
        await page.waitForFunction(() => !document.querySelector('.past-banner').hidden && !document.querySelector('.past-banner').textContent.includes('Loading'));
        await page.waitForFunction((n) => document.querySelectorAll('#issues-tbody tr[data-issue-id]').length === n, 3);
        assert.deepEqual((await rowIds(page)).sort(), [ids.login, ids.store, ids.hostile].sort());
        const login = await page.locator(`#issues-tbody tr[data-issue-id="${ids.login}"]`).innerText();
        assert.match(login, /Login page crashes/);
        assert.match(login, /open/);
        await screenshot(page, 'snapshot-past-desktop-1280x800.png');
        await closeFile(page);

        const phone = await openFile(file, { query: '?status=&at=' + encodeURIComponent(pastAt), viewport: { width: 390, height: 844 } });
        await phone.waitForFunction(() => !document.querySelector('.past-banner').hidden && !document.querySelector('.past-banner').textContent.includes('Loading'));
        await screenshot(phone, 'snapshot-past-phone-390x844.png');
        await closeFile(phone);
    });

    test('taken at a past moment, it holds that moment and nothing after it', async () => {
        const file = takeSnapshot('past.html', '-at', pastAt);
        const page = await openFile(file, { query: '?status=' });
        assert.deepEqual((await rowIds(page)).sort(), [ids.login, ids.store, ids.hostile].sort());
        assert.match(await page.locator('#snapshot-banner time').getAttribute('datetime'), new RegExp('^' + pastAt.slice(0, 19)));
        const text = await page.evaluate(() => document.getElementById('snapshot-data').textContent);
        assert.ok(text.length > 0);
        await page.click(`#issues-tbody tr[data-issue-id="${ids.store}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-title').textContent.includes('Session store'));
        assert.doesNotMatch(await page.locator('#modal-body').innerText(), /mallory/, 'a later comment is not in it');
        await closeFile(page);
    });

    test('-redact leaves the fields out and says so', async () => {
        const file = takeSnapshot('redacted.html', '-redact', 'description,comments');
        const page = await openFile(file, { query: '?status=' });
        assert.match(await page.locator('#snapshot-banner').innerText(), /Left out: description, comments\.$/);
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-title').textContent.includes('Login page fixed'));
        const body = await page.locator('#modal-body').innerText();
        assert.doesNotMatch(body, /Steps: open|Seen on staging/);
        await closeFile(page);
    });

    test('hostile issue text stays text, also formatted', async () => {
        const file = takeSnapshot('now.html');
        const page = await openFile(file, { query: '?status=', formatted: true });
        const row = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.hostile}"]`, (r) => ({
            title: r.querySelector('.issue-title, td:nth-child(2)').textContent.includes('<img src=x'),
            elements: r.querySelectorAll('img, b, i, script').length,
        }));
        assert.deepEqual(row, { title: true, elements: 0 });
        await page.click(`#issues-tbody tr[data-issue-id="${ids.hostile}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-body').textContent.includes("window.__pwned='description'"));
        await page.keyboard.press('Escape');

        await page.click(`#issues-tbody tr[data-issue-id="${ids.store}"]`);
        await page.waitForSelector('#modal-body .comment-text.formatted');
        const shown = await page.$eval('#modal-body .comment-text.formatted', (node) => ({
            text: node.textContent,
            tags: [...new Set(Array.from(node.querySelectorAll('*'), (n) => n.tagName.toLowerCase()))].sort(),
        }));
        for (const [what, , text] of HOSTILE_MARKDOWN) assert.ok(shown.text.includes(text), what);
        assert.deepEqual(shown.tags, ['a', 'p']);
        await page.hover('#modal-body .comment-text.formatted');
        await page.click('#modal-body .comment-text.formatted p');
        await closeFile(page);
    });
});
