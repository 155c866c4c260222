// The snapshot file (veyra snapshot) opened from disk with every request
// refused: the list, a search, the dialog, the graph, flow and a past moment
// work on the data it carries; -redact leaves fields out and says so; the
// page's hostile issue text stays text inside it. Screenshots of a snapshot,
// now and in the past, at desktop and phone width.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import path from 'node:path';
import { Workspace, launchBrowser, outputDir, veyraBinary } from './support/env.mjs';
import { HOSTILE_DESCRIPTION, HOSTILE_LABEL, HOSTILE_MARKDOWN, HOSTILE_TITLE } from './support/hostile-text.mjs';

const js = (name) => `../../src/veyra/web/static/js/${name}`;
const { answer, snapshotSource } = await import(js('data/snapshot.js'));
const { loadHistory } = await import(js('data/history.js'));

let ws;
let browser;
let issueIds;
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

// A snapshot's data as the file holds it: rows in the order of time, ids
// in commit order (the import of row 5 took effect before rows 2 to 4), two
// rows in one millisecond.
const row = (id, issue, field, ms) => ({ id, issue_id: issue, field, old_value: '', new_value: 'v' + id, actor: 'ann', changed_at: new Date(ms).toISOString() });
const DATA = {
    workspace: 'w', at: '1970-01-01T00:00:10Z', redacted: [], history_available: true,
    stats: { total_issues: 2 }, ready: ['a', 'gone'],
    issues: [{ id: 'a', title: 'A' }, { id: 'b/c', title: 'B' }],
    comments: { a: [{ id: 1, issue_id: 'a', author: 'eve', text: 'hi', created_at: '1970-01-01T00:00:01Z' }] },
    history: [row(1, 'a', 'created', 1000), row(5, 'b/c', 'created', 1500), row(2, 'a', 'status', 2000), row(3, 'a', 'notes', 2000), row(4, 'b/c', 'title', 3000)],
};
const body = (url) => JSON.parse(answer(DATA, url).body);
const ids = (url) => body(url).map((r) => r.id);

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

// The data a snapshot file carries.
function dataOf(file) {
    const html = readFileSync(file, 'utf8');
    const packed = html.match(/<script type="application\/json" id="snapshot-data" data-packing="gzip">([^<]*)<\/script>/);
    return JSON.parse(gunzipSync(Buffer.from(packed[1], 'base64')).toString('utf8'));
}

// The live page's "Save snapshot", run by `choose(page)`: the file downloaded.
async function saveFromLivePage(query, choose, name) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    await context.route('https://cdn.jsdelivr.net/**', (r) => r.abort('internetdisconnected'));
    const page = await context.newPage();
    await page.goto(ws.url + '/' + query);
    await page.waitForSelector('#issues-tbody tr[data-issue-id]');
    await page.waitForSelector('.views-button');
    const [download] = await Promise.all([page.waitForEvent('download'), choose(page)]);
    const file = path.join(ws.dir, name);
    await download.saveAs(file);
    const suggested = download.suggestedFilename();
    await context.close();
    return { file, suggested };
}

const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));

describe('a snapshot\'s data as the page\'s source', () => {
    test('answers the API as veyra does', () => {
        assert.deepEqual(body('/api/issues'), DATA.issues);
        assert.deepEqual(body('/api/ready').map((i) => i.id), ['a'], 'an ID without its issue is left out');
        assert.deepEqual(body('/api/issues/a').comments.map((c) => c.text), ['hi']);
        assert.equal(body('/api/issues/b%2Fc').title, 'B');
        assert.equal(answer(DATA, '/api/issues/nothing').status, 404);
        assert.deepEqual(body('/api/workspace'), { name: 'w', path: '' }, 'no path of the machine it was made on');
        assert.deepEqual(body('/api/mutations?since=0'), []);
        assert.equal(answer(DATA, '/api/other'), null);
        assert.equal(answer({ ...DATA, history_available: false }, '/api/history').status, 501);
        assert.equal(answer(DATA, '/api/history?limit=0').status, 400);
    });

    test('pages the history as the daemon does', () => {
        // [query, the ids of the page]
        const cases = [
            ['', [1, 5, 2, 3, 4]],
            ['since=1000', [5, 2, 3, 4]],
            ['since=1000&until=2000', [5, 2, 3]],
            ['issue=b%2Fc', [5, 4]],
            ['after=1', [2, 3, 4, 5]],
            ['after=3&limit=1', [4]],
            ['limit=3', [1, 5], 'a page by time never ends inside a millisecond'],
            ['limit=1&since=1500', [2], 'unless that millisecond is all it holds'],
        ];
        for (const [query, expected, why] of cases) assert.deepEqual(ids('/api/history?' + query), expected, why || query);
    });

    test('the page\'s one history client reads every row from it', async () => {
        const inOrder = [...DATA.history].sort((x, y) => x.id - y.id).map((r, k) => ({ ...r, changed_at: new Date(1000 + 500 * Math.floor(k / 2)).toISOString() }));
        const source = snapshotSource({ ...DATA, history: inOrder });
        for (const pageSize of [1, 2, 1000]) {
            const all = await loadHistory({ fetchFn: (url) => source.request(url), pageSize });
            assert.equal(all.available, true);
            assert.deepEqual(all.rows.map((r) => r.id).sort(), [1, 2, 3, 4, 5], `pages of ${pageSize}`);
        }
    });
});

describe('a snapshot file', () => {
    before(async () => {
        ws = new Workspace();
        ws.vx('init', '--prefix', 'demo');
        issueIds = {
            login: ws.create('Login page crashes', '-p', '1', '-t', 'bug', '-l', 'auth', '-d', 'Steps: open, submit'),
            store: ws.create('Session store', '-p', '2', '-t', 'feature'),
            hostile: ws.create(HOSTILE_TITLE, '-p', '2', '-t', 'bug', '-d', HOSTILE_DESCRIPTION, '-l', HOSTILE_LABEL),
        };
        ws.vx('dep', 'add', issueIds.store, issueIds.login);
        ws.vx('comment', issueIds.login, 'Seen on staging', '--author', 'eve');
        pastAt = lastChange();
        // After the past moment: a rename, a closing and a new issue.
        ws.vx('update', issueIds.login, '--title', 'Login page fixed', '--status', 'in_progress');
        ws.vx('close', issueIds.login);
        issueIds.later = ws.create('Written after the moment', '-p', '3');
        ws.vx('comment', issueIds.store, HOSTILE_MARKDOWN.map(([, md]) => md).join('\n\n'), '--author', 'mallory');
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
        assert.deepEqual((await rowIds(page)).sort(), Object.values(issueIds).sort());
        const banner = await page.locator('#snapshot-banner').innerText();
        assert.match(banner, /^Snapshot of demo as of .+\. It does not update\.$/);
        assert.equal(await page.locator('#connection-status').isVisible(), false, 'the live indicator is hidden');

        await page.fill('#issue-search', 'session');
        await page.waitForFunction(() => document.querySelectorAll('#issues-tbody tr[data-issue-id]').length === 1);
        assert.deepEqual(await rowIds(page), [issueIds.store]);
        await page.fill('#issue-search', '');

        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.login}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-body').textContent.includes('Seen on staging'));
        assert.match(await page.locator('#modal-title').innerText(), /Login page fixed/);
        await page.keyboard.press('Escape');

        await page.click('#view-graph');
        await page.waitForSelector(`#graph .graph-node[data-graph-id="${issueIds.store}"]`);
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
        assert.deepEqual((await rowIds(page)).sort(), [issueIds.login, issueIds.store, issueIds.hostile].sort());
        const login = await page.locator(`#issues-tbody tr[data-issue-id="${issueIds.login}"]`).innerText();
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
        assert.deepEqual((await rowIds(page)).sort(), [issueIds.login, issueIds.store, issueIds.hostile].sort());
        assert.match(await page.locator('#snapshot-banner time').getAttribute('datetime'), new RegExp('^' + pastAt.slice(0, 19)));
        const text = await page.evaluate(() => document.getElementById('snapshot-data').textContent);
        assert.ok(text.length > 0);
        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.store}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-title').textContent.includes('Session store'));
        assert.doesNotMatch(await page.locator('#modal-body').innerText(), /mallory/, 'a later comment is not in it');
        await closeFile(page);
    });

    test('-redact leaves the fields out and says so', async () => {
        const file = takeSnapshot('redacted.html', '-redact', 'description,comments');
        const page = await openFile(file, { query: '?status=' });
        assert.match(await page.locator('#snapshot-banner').innerText(), /Left out: description, comments\.$/);
        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.login}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-title').textContent.includes('Login page fixed'));
        const body = await page.locator('#modal-body').innerText();
        assert.doesNotMatch(body, /Steps: open|Seen on staging/);
        await closeFile(page);
    });

    test('"Save snapshot" in the Views menu and the palette: the file of the moment shown, the command\'s bytes', async () => {
        const now = await saveFromLivePage('?status=', async (page) => {
            await page.click('.views-button');
            await page.click('.views-menu-item:has-text("Save snapshot")');
        }, 'saved-now.html');
        assert.equal(now.suggested, path.basename(ws.root) + '-snapshot.html');
        const at = dataOf(now.file).at;
        assert.ok(readFileSync(takeSnapshot('command-now.html', '-at', at)).equals(readFileSync(now.file)));

        const past = await saveFromLivePage('?status=&at=' + encodeURIComponent(pastAt), async (page) => {
            await page.keyboard.press('Control+k');
            await page.keyboard.type('save snapshot');
            await page.waitForFunction(() => document.querySelector('.palette-option[aria-selected="true"]')?.dataset.commandId === 'save-snapshot');
            await page.keyboard.press('Enter');
        }, 'saved-past.html');
        const pastData = dataOf(past.file);
        assert.equal(Date.parse(pastData.at), Math.floor(Date.parse(pastAt)));
        assert.deepEqual(pastData.issues.map((i) => i.id).sort(), [issueIds.login, issueIds.store, issueIds.hostile].sort());

        // The file itself offers neither, nor watching or reloading.
        const page = await openFile(now.file, { query: '?status=' });
        await page.click('.views-button');
        assert.deepEqual(await page.$$eval('.views-menu-item', (items) => items.map((i) => i.textContent).filter((t) => /snapshot/i.test(t))), []);
        await page.keyboard.press('Escape');
        await page.keyboard.press('Control+k');
        const commands = await page.$$eval('.palette-option', (options) => options.map((o) => o.dataset.commandId));
        assert.ok(commands.length > 0);
        for (const absent of ['save-snapshot', 'reload']) assert.ok(!commands.includes(absent), absent);
        await page.keyboard.press('Escape');
        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.login}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-title').textContent.includes('Login page fixed'));
        assert.equal(await page.locator('#modal-actions .watch-button').count(), 0);
        await closeFile(page);
    });

    test('hostile issue text stays text, also formatted', async () => {
        const file = takeSnapshot('now.html');
        const page = await openFile(file, { query: '?status=', formatted: true });
        const row = await page.$eval(`#issues-tbody tr[data-issue-id="${issueIds.hostile}"]`, (r) => ({
            title: r.querySelector('.issue-title, td:nth-child(2)').textContent.includes('<img src=x'),
            elements: r.querySelectorAll('img, b, i, script').length,
        }));
        assert.deepEqual(row, { title: true, elements: 0 });
        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.hostile}"]`);
        await page.waitForFunction(() => document.querySelector('#modal-body').textContent.includes("window.__pwned='description'"));
        await page.keyboard.press('Escape');

        await page.click(`#issues-tbody tr[data-issue-id="${issueIds.store}"]`);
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
