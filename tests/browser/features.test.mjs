// The dashboard's additions to the plain page: search and its qualifiers,
// sorting, the view in the URL, ready work, relationships, change
// highlights, the hidden-tab count, freshness, shortcuts, dark theme, long
// lists, the statistic cards, filters by type, assignee and label, the
// Updated column, the board, the activity timeline, the workspace, and an
// accessibility audit. One browser and one workspace for the file; the
// daemon is stopped by the last test.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, closePage, freezeClock, nextFrame, useDashboard } from './support/fixture.mjs';
import { HOSTILE_MARKDOWN } from './support/hostile-text.mjs';

const HOSTILE = `<img src=x onerror="window.__pwned='search'">"q" & 'x'`;
const CJK_TITLE = 'ログイン画面の文字化けを直す';
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let ids;
let fillers;
const dashboard = useDashboard((ws) => {
    ids = {
        login: ws.create('Login page crashes on submit', '-p', '1', '-t', 'bug', '-a', 'alice', '-l', 'ui', '-l', 'auth',
            '-d', 'Submitting with an empty password crashes.', '--acceptance', 'An empty password shows an error.'),
        session: ws.create('Session store', '-p', '2', '-t', 'task', '-a', 'bob', '-d', 'Keep sessions in SQLite.'),
        notes: ws.create('Write release notes', '-p', '3', '-t', 'task'),
        flaky: ws.create('Flaky CI job', '-p', '0', '-t', 'chore'),
        storage: ws.create('Refactor storage layer', '-p', '4', '-t', 'epic', '-a', 'carol', '-l', 'storage'),
        hostile: ws.create(HOSTILE, '-p', '2', '-t', 'bug'),
    };
    ws.vx('dep', 'add', ids.login, ids.session);
    ws.vx('dep', 'add', ids.session, ids.storage, '--type', 'parent-child');
    ws.vx('dep', 'add', ids.notes, ids.storage, '--type', 'parent-child');
    ws.vx('dep', 'add', ids.flaky, ids.login, '--type', 'related');
    ws.vx('comment', ids.login, 'Reproduced on <b>staging</b>.', '--author', 'eve');
    ws.vx('close', ids.notes);
    ws.vx('update', ids.flaky, '--status', 'blocked');
    // Enough rows to scroll, and IDs past demo-9 for the numeric order.
    ws.vxScript('for i in $(seq 1 14); do "$VX_BINARY" create "Filler issue $i" -p 3 -t task >/dev/null || exit 1; done');
    fillers = Array.from({ length: 14 }, (_, i) => `demo-${7 + i}`);
    ids.cjk = ws.create(CJK_TITLE, '-p', '1', '-t', 'bug');
});
const { ws } = dashboard;

async function openPage(viewport = DESKTOP, { query = '', colorScheme = 'light', clock = false } = {}) {
    const page = await dashboard.newPage({ viewport, colorScheme });
    page.frames = 0;
    page.requests = [];
    page.requestUrls = [];
    page.on('request', (request) => {
        page.requests.push(new URL(request.url()).pathname);
        page.requestUrls.push(request.url());
    });
    page.lastFrameAt = Date.now();
    page.on('websocket', (socket) => socket.on('framereceived', () => {
        page.frames++;
        page.lastFrameAt = Date.now();
    }));
    if (clock) await page.clock.install();
    await dashboard.visit(page, query);
    await page.waitForFunction(() => document.getElementById('stat-total').textContent !== '-');
    await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id], #issues-tbody .empty-state'));
    return page;
}

const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));
const cardIds = (page) => page.$$eval('#issues-card-view .issue-card', (cards) => cards.map((c) => c.dataset.issueId));
const modalShown = (page, id = 'issue-modal') => page.$eval('#' + id, (node) => getComputedStyle(node).display === 'block');
const params = (page) => Object.fromEntries(new URL(page.url()).searchParams);
const byNumber = (a, b) => Number(a.split('-')[1]) - Number(b.split('-')[1]);

// The dialog's relationship sections: [heading, [[id, title, status]]].
const relationships = (page) => page.$$eval('#modal-body .relation-heading', (headings) => headings.map((h) => {
    let list = h.nextElementSibling;
    while (list && !list.matches('ul')) list = list.nextElementSibling;
    return [h.textContent, Array.from(list.querySelectorAll('li'), (li) => [li.querySelector('a').textContent, li.querySelector('.dependency-title')?.textContent, li.querySelector('.dependency-status')?.textContent])];
}));

async function screenshot(page, name, { fullPage = true } = {}) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file, fullPage });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

// Resolves once the page has seen `n` more WebSocket messages than now and the reloads they caused are shown.
async function afterMessages(page, before, check) {
    await waitFor('the live update', async () => page.frames > before && (await check()), 10000, 50);
}

describe('dashboard features', () => {
    test('search narrows as you type, with the filters, and markup in the query stays inert', async () => {
        const page = await openPage(undefined, { query: '?status=' });
        assert.equal(await page.textContent('#issues-count'), '21 issues');
        await page.keyboard.press('/');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'issue-search');
        const cases = [
            ['ALICE', [ids.login]], // assignee, any case
            ['storage', [ids.storage]], // title and label
            ['sqlite', [ids.session]], // description
            ['auth', [ids.login]], // label only
            [ids.flaky, [ids.flaky]], // ID
            ['filler issue 1', ['demo-7', 'demo-16', 'demo-17', 'demo-18', 'demo-19', 'demo-20']],
            ['no such text', []],
        ];
        for (const [query, expect] of cases) {
            await page.fill('#issue-search', query);
            assert.deepEqual((await rowIds(page)).sort(byNumber), [...expect].sort(byNumber), query);
            assert.deepEqual((await cardIds(page)).sort(byNumber), [...expect].sort(byNumber), query);
        }
        assert.equal(await page.textContent('#issues-tbody h3'), 'No issues found');

        // Combined with the status and priority filters.
        await page.fill('#issue-search', 'e');
        await page.selectOption('#filter-priority', '3');
        await page.selectOption('#filter-status', ['closed']);
        assert.deepEqual(await rowIds(page), [ids.notes]);
        assert.equal(await page.textContent('#issues-count'), '1 of 21 issues');
        await page.selectOption('#filter-status', []);
        await page.selectOption('#filter-priority', '');

        await page.fill('#issue-search', HOSTILE);
        assert.deepEqual(await rowIds(page), [ids.hostile]);
        const inert = await page.evaluate(() => ({
            elements: document.querySelectorAll('#issues-tbody img, #issues-card-view img, .list-toolbar img').length,
            pwned: window.__pwned,
            count: document.getElementById('issues-count').textContent,
        }));
        assert.deepEqual(inert, { elements: 0, pwned: undefined, count: '1 of 21 issues' });
        await waitFor('the search in the URL', () => params(page).q === HOSTILE);

        // Escape clears the box, then leaves it.
        await page.focus('#issue-search');
        await page.keyboard.press('Escape');
        assert.equal(await page.inputValue('#issue-search'), '');
        assert.equal((await rowIds(page)).length, 21);
        await page.keyboard.press('Escape');
        assert.notEqual(await page.evaluate(() => document.activeElement.id), 'issue-search');
        await closePage(page);
    });

    test('column sorting: ascending, descending, then the daemon order again, with aria-sort', async () => {
        const page = await openPage(undefined, { query: '?status=' });
        const daemonOrder = await rowIds(page);
        const headers = () => page.$$eval('#issues-table th', (ths) => ths.map((th) => [th.textContent, th.getAttribute('aria-sort')]));
        const priorities = () => page.$$eval('#issues-tbody tr[data-issue-id] td:nth-child(4)', (cells) => cells.map((c) => Number(c.textContent.slice(1))));

        await page.click('th[data-sort="priority"] button');
        assert.deepEqual(await headers(), [['ID', null], ['Title', null], ['Status', null], ['Priority', 'ascending'], ['Type', null], ['Assignee', null], ['Updated', null]]);
        const up = await priorities();
        assert.deepEqual(up, [...up].sort((a, b) => a - b));
        assert.equal(up[0], 0);
        // Equal priorities keep the daemon's order.
        const p3 = (await rowIds(page)).filter((id) => fillers.includes(id));
        assert.deepEqual(p3, daemonOrder.filter((id) => fillers.includes(id)));
        const arrow = await page.$eval('th[data-sort="priority"] button', (b) => getComputedStyle(b, '::after').content);
        assert.equal(arrow, '"▲"');

        await page.click('th[data-sort="priority"] button');
        assert.equal(await page.getAttribute('th[data-sort="priority"]', 'aria-sort'), 'descending');
        const down = await priorities();
        assert.deepEqual(down, [...down].sort((a, b) => b - a));
        assert.deepEqual(await cardIds(page), await rowIds(page));

        await page.click('th[data-sort="priority"] button');
        assert.equal(await page.getAttribute('th[data-sort="priority"]', 'aria-sort'), null);
        assert.deepEqual(await rowIds(page), daemonOrder);

        // IDs in numeric order (demo-9 before demo-10); assignees with the unassigned last both ways.
        await page.click('th[data-sort="id"] button');
        assert.deepEqual(await rowIds(page), [...daemonOrder].sort(byNumber));
        await page.click('th[data-sort="assignee"] button');
        await page.click('th[data-sort="assignee"] button');
        const assignees = await page.$$eval('#issues-tbody tr[data-issue-id] td:nth-child(6)', (cells) => cells.map((c) => c.textContent));
        assert.deepEqual(assignees.slice(0, 4), ['carol', 'bob', 'alice', '-']);
        assert.deepEqual(params(page), { status: '', sort: 'assignee', dir: 'desc' });
        await closePage(page);

        // A sort parameter naming no column, an inherited object property included, keeps the daemon's order.
        for (const sort of ['__proto__', 'toString', 'nothing']) {
            const odd = await openPage(undefined, { query: `?status=&sort=${sort}&dir=desc` });
            assert.deepEqual(await rowIds(odd), daemonOrder, sort);
            assert.equal(await odd.$('th[aria-sort]'), null, sort);
            await closePage(odd);
        }
    });

    test('the URL restores filters, search, sort and the open issue; Back closes the dialog', async () => {
        const page = await openPage();
        assert.equal(new URL(page.url()).search, '', 'the default view has a plain URL');
        await page.selectOption('#filter-status', ['open', 'in_progress']);
        await page.selectOption('#filter-priority', '2');
        await page.click('th[data-sort="title"] button');
        await page.fill('#issue-search', 'o');
        await waitFor('the search in the URL', () => params(page).q === 'o');
        const shown = await rowIds(page);
        assert.deepEqual(shown, [ids.hostile, ids.session].filter((id) => shown.includes(id)));

        await page.click(`#issues-tbody tr[data-issue-id="${ids.session}"]`);
        await page.waitForSelector('#modal-body strong');
        assert.deepEqual(params(page), { status: 'open,in_progress', priority: '2', q: 'o', sort: 'title', issue: ids.session });
        const link = page.url();

        // Back closes the dialog and keeps the view; Forward opens it again.
        await page.goBack();
        await page.waitForFunction(() => getComputedStyle(document.getElementById('issue-modal')).display === 'none');
        assert.deepEqual(params(page), { status: 'open,in_progress', priority: '2', q: 'o', sort: 'title' });
        await page.goForward();
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.session);
        // Closing by Escape leaves the list's entry behind, so Back does not reopen it.
        await page.keyboard.press('Escape');
        await waitFor('the list URL', () => params(page).issue === undefined);
        assert.deepEqual(params(page), { status: 'open,in_progress', priority: '2', q: 'o', sort: 'title' });
        await closePage(page);

        // The link in another tab shows the same view with the dialog open; reloading keeps it.
        const other = await openPage(undefined, { query: new URL(link).search });
        await other.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.session);
        for (let round = 0; round < 2; round++) {
            const state = await other.evaluate(() => ({
                statuses: Array.from(document.getElementById('filter-status').selectedOptions, (o) => o.value),
                priority: document.getElementById('filter-priority').value,
                search: document.getElementById('issue-search').value,
                sort: document.querySelector('th[aria-sort]')?.dataset.sort,
                open: getComputedStyle(document.getElementById('issue-modal')).display,
            }));
            assert.deepEqual(state, { statuses: ['open', 'in_progress'], priority: '2', search: 'o', sort: 'title', open: 'block' });
            assert.deepEqual(await rowIds(other), shown);
            if (round === 0) {
                await other.reload();
                await other.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.session);
                await other.waitForSelector('#issues-tbody tr[data-issue-id]', { state: 'attached' });
            }
        }
        await other.click('#issue-modal .close');
        assert.deepEqual(params(other), { status: 'open,in_progress', priority: '2', q: 'o', sort: 'title' });
        await closePage(other);
    });

    test('Held-up and Ready statistics, the Blocked status choice, the Ready work view; no name shows two numbers', async () => {
        const page = await openPage();
        const stats = await (await fetch(`${ws.url}/api/stats`)).json();
        const cards = await page.$$eval('.stat-card', (nodes) => nodes.map((n) => [n.querySelector('.stat-label').textContent, n.querySelector('.stat-value').textContent]));
        assert.deepEqual(cards.slice(4), [['Held up', String(stats.blocked_issues)], ['Ready', String(stats.ready_issues)]]);
        assert.ok(stats.blocked_issues >= 1 && stats.ready_issues >= 1, JSON.stringify(stats));

        // Held up counts more than the status Blocked (the login bug waits on the session store);
        // every number on the page, cards, board columns and the list's count, has a name of its own.
        await page.click('#view-board');
        const board = await page.$$eval('#board .board-column-header', (hs) => hs.map((h) => [h.firstChild.textContent, h.querySelector('.board-count').textContent]));
        await page.click('#view-blocked');
        await page.selectOption('#filter-status', []);
        await page.waitForFunction(() => /^\d+ held-up issues?$/.test(document.getElementById('issues-count').textContent));
        const list = await page.evaluate(() => [document.getElementById('view-blocked').textContent, document.getElementById('issues-count').textContent.split(' ')[0]]);
        const numbers = new Map();
        for (const [name, n] of [...cards, ...board, list]) numbers.set(name.toLowerCase(), [...(numbers.get(name.toLowerCase()) || []), n]);
        for (const [name, ns] of numbers) assert.equal(new Set(ns).size, 1, `${name}: ${ns}`);
        assert.deepEqual([numbers.get('held up'), numbers.get('blocked')], [[String(stats.blocked_issues), String(stats.blocked_issues)], ['1']]);
        assert.ok(stats.blocked_issues > 1);
        await page.click('#view-all');

        await page.selectOption('#filter-status', ['blocked']);
        assert.deepEqual(await rowIds(page), [ids.flaky]);

        const ready = (await (await fetch(`${ws.url}/api/ready`)).json()).map((i) => i.id);
        assert.ok(!ready.includes(ids.login), 'the login bug waits for the session store');
        await page.selectOption('#filter-status', []);
        await page.click('#view-ready');
        await page.waitForFunction(() => document.getElementById('issues-count').textContent.includes('ready'));
        assert.deepEqual(await rowIds(page), ready);
        assert.equal(await page.getAttribute('#view-ready', 'aria-pressed'), 'true');
        assert.equal(params(page).view, 'ready');
        await page.fill('#issue-search', 'session');
        assert.deepEqual(await rowIds(page), [ids.session]);
        await page.click('#view-all');
        assert.deepEqual(await rowIds(page), [ids.session]);
        await closePage(page);
    });

    test('the dialog: acceptance criteria, relationships both ways that open their issue, comments with author and time', async () => {
        const page = await openPage();
        const issue = await (await fetch(`${ws.url}/api/issues/${ids.login}`)).json();
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.waitForSelector('#modal-body .comment');
        const detail = await page.evaluate(() => {
            const body = document.getElementById('modal-body');
            return {
                sections: Array.from(body.querySelectorAll('h3'), (h) => h.textContent),
                acceptance: Array.from(body.querySelectorAll('h3')).find((h) => h.textContent === 'Acceptance Criteria').nextElementSibling.textContent,
                links: Array.from(body.querySelectorAll('.dependency-list a'), (a) => a.getAttribute('href')),
                comments: Array.from(body.querySelectorAll('.comment'), (c) => [c.querySelector('.comment-author').textContent, c.querySelector('time').textContent, c.querySelector('.comment-text').textContent]),
                markup: body.querySelectorAll('.comment b').length,
            };
        });
        const when = await page.evaluate(async (t) => (await import('/static/js/rules/dates.js')).dateTimeText(Date.parse(t)), issue.comments[0].created_at);
        assert.deepEqual(detail.sections, ['Description', 'Acceptance Criteria', 'Blocked by', 'Related', 'Comments']);
        assert.equal(detail.acceptance, 'An empty password shows an error.');
        assert.deepEqual(detail.links, [`/?issue=${ids.session}`, `/?issue=${ids.flaky}`]);
        assert.deepEqual(detail.comments, [['eve', when, 'Reproduced on <b>staging</b>.']]);
        assert.equal(detail.markup, 0);

        // The link opens that issue in the dialog; Back returns to the first, then closes.
        await page.click('#modal-body .dependency-list a');
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent === `${id}: Session store`, ids.session);
        assert.equal(params(page).issue, ids.session);
        await page.goBack();
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.login);
        await page.goBack();
        await page.waitForFunction(() => getComputedStyle(document.getElementById('issue-modal')).display === 'none');
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.waitForSelector('#modal-body .comment');
        await page.click('#modal-body .dependency-list a');
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.session);
        await page.keyboard.press('Escape');
        await waitFor('the list URL', () => params(page).issue === undefined);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset?.issueId), ids.login, 'focus returns to the row');

        // Each issue reads its relationships the right way round, the reverse ones included.
        const cases = [
            [ids.login, [['Blocked by', [[ids.session, 'Session store', 'Open']]], ['Related', [[ids.flaky, 'Flaky CI job', 'Blocked']]]]],
            [ids.session, [['Blocks', [[ids.login, 'Login page crashes on submit', 'Open']]], ['Parent', [[ids.storage, 'Refactor storage layer', 'Open']]]]],
            [ids.flaky, [['Related', [[ids.login, 'Login page crashes on submit', 'Open']]]]],
            [ids.notes, [['Parent', [[ids.storage, 'Refactor storage layer', 'Open']]]]],
            [ids.storage, [['Children', [[ids.session, 'Session store', 'Open'], [ids.notes, 'Write release notes', 'Closed']]]]],
        ];
        for (const [id, expected] of cases) {
            await page.evaluate((issueId) => showIssueDetail(issueId, 'none'), id);
            await page.waitForFunction((issueId) => document.getElementById('modal-title').textContent.startsWith(issueId + ':'), id);
            assert.deepEqual(await relationships(page), expected, id);
        }
        // The epic's children: how many are closed, in words and as a bar.
        const progress = await page.$eval('#modal-body .child-progress', (block) => [block.textContent, block.querySelector('progress').value, block.querySelector('progress').max]);
        assert.deepEqual(progress, ['1 of 2 closed', 1, 2]);
        await screenshot(page, 'features-epic-desktop-1280x800.png', { fullPage: false });
        await page.keyboard.press('Escape');
        await closePage(page);
    });

    test('a link straight to an issue fills in its relatives when the list arrives; a missing one says so', async () => {
        const context = await dashboard.newContext();
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await context.route('**/api/issues', async (route) => { await held; await route.continue(); });
        const page = await dashboard.newPage({ context });
        await page.goto(`${ws.url}/?issue=${ids.session}`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent === `${id}: Session store`, ids.session);
        // Before the list: its own dependency, bare.
        assert.deepEqual(await relationships(page), [['Parent', [[ids.storage, undefined, undefined]]]]);
        release();
        await waitFor('the relatives', async () => (await relationships(page)).length === 2);
        assert.deepEqual(await relationships(page), [
            ['Blocks', [[ids.login, 'Login page crashes on submit', 'Open']]],
            ['Parent', [[ids.storage, 'Refactor storage layer', 'Open']]],
        ]);
        await closePage(page);

        const missing = await openPage(undefined, { query: '?issue=demo-404' });
        await missing.waitForSelector('#modal-body .empty-state');
        assert.equal(await missing.textContent('#modal-title'), 'Issue not found: demo-404');
        await closePage(missing);
    });

    test('each statistic says what it counts, and a click lists exactly those issues', async () => {
        const page = await openPage(undefined, { query: '?q=filler&priority=3' });
        const stats = await (await fetch(`${ws.url}/api/stats`)).json();
        // The status filter's Blocked shows what is marked blocked; the card counts more.
        assert.ok(stats.blocked_issues > 1, JSON.stringify(stats));
        const cards = [
            ['total', 'total_issues', 'all'],
            ['in_progress', 'in_progress_issues', 'all'],
            ['open', 'open_issues', 'all'],
            ['closed', 'closed_issues', 'all'],
            ['blocked', 'blocked_issues', 'blocked'],
            ['ready', 'ready_issues', 'ready'],
        ];
        for (const [kind, key, list] of cards) {
            const card = page.locator(`.stat-card[data-shows="${kind}"]`);
            const about = await card.evaluate((node) => [node.title, document.getElementById(node.getAttribute('aria-describedby'))?.textContent]);
            assert.ok(about[0] && about[0] === about[1], `${kind}: ${about}`);
            await card.click();
            await page.waitForFunction((n) => document.querySelectorAll('#issues-tbody tr[data-issue-id]').length === n, stats[key], { timeout: 5000 })
                .catch(async () => assert.fail(`${kind}: ${(await rowIds(page)).length} rows for ${stats[key]}`));
            assert.equal(await page.getAttribute(`#view-${list}`, 'aria-pressed'), 'true', kind);
            assert.equal(await page.inputValue('#issue-search'), '', kind);
        }
        await page.click('.stat-card[data-shows="blocked"]');
        await page.waitForFunction(() => document.getElementById('issues-count').textContent.includes('held-up'));
        assert.deepEqual((await rowIds(page)).sort(byNumber), [ids.login, ids.flaky].sort(byNumber));
        assert.equal(params(page).view, 'blocked');
        await closePage(page);
    });

    test('a live update highlights only the changed row, keeps scroll, selection and the open dialog, and refreshes it', async () => {
        const page = await openPage({ width: 1280, height: 600 }, { query: '?status=' });
        // Select a row with the keyboard, scroll, then open another issue.
        const order = await rowIds(page);
        for (let i = 0; i < 3; i++) await page.keyboard.press('j');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.issueId), order[2]);
        await page.evaluate(() => window.scrollTo(0, 700));
        const scrolled = await page.evaluate(() => window.scrollY);
        assert.ok(scrolled > 300, `scrolled to ${scrolled}`);

        let frames = page.frames;
        ws.vx('update', fillers[5], '--title', 'Filler issue six, renamed');
        await afterMessages(page, frames, async () => (await page.textContent(`#issues-tbody tr[data-issue-id="${fillers[5]}"] td:nth-child(2)`)) === 'Filler issue six, renamed');
        const marked = await page.evaluate(() => ({
            rows: Array.from(document.querySelectorAll('#issues-tbody tr.changed'), (r) => r.dataset.issueId),
            cards: Array.from(document.querySelectorAll('#issues-card-view .issue-card.changed'), (c) => c.dataset.issueId),
            background: getComputedStyle(document.querySelector('#issues-tbody tr.changed')).backgroundColor,
            scroll: window.scrollY,
            selected: Array.from(document.querySelectorAll('#issues-tbody tr.selected'), (r) => r.dataset.issueId),
            focused: document.activeElement.dataset.issueId,
        }));
        assert.deepEqual(marked.rows, [fillers[5]]);
        assert.deepEqual(marked.cards, [fillers[5]]);
        assert.notEqual(marked.background, 'rgba(0, 0, 0, 0)', 'the changed row is coloured');
        assert.equal(marked.scroll, scrolled);
        assert.deepEqual(marked.selected, [order[2]]);
        assert.equal(marked.focused, order[2]);
        await page.waitForFunction(() => !document.querySelector('#issues-tbody tr.changed'), null, { timeout: 6000 });

        // The open dialog stays open and takes in a new comment and a new title.
        await page.click(`#issues-tbody tr[data-issue-id="${ids.storage}"]`);
        await page.waitForSelector('#modal-body strong');
        const underDialog = await page.evaluate(() => window.scrollY);
        frames = page.frames;
        ws.vx('comment', ids.storage, 'Started on the schema.', '--author', 'dave');
        await afterMessages(page, frames, async () => (await page.$$eval('#modal-body .comment-author', (n) => n.map((a) => a.textContent))).includes('dave'));
        frames = page.frames;
        ws.vx('update', ids.storage, '--title', 'Refactor storage layer (started)');
        await afterMessages(page, frames, async () => (await page.textContent('#modal-title')) === `${ids.storage}: Refactor storage layer (started)`);
        assert.equal(await modalShown(page), true);
        assert.equal(params(page).issue, ids.storage);
        assert.equal(await page.evaluate(() => window.scrollY), underDialog);
        await page.keyboard.press('Escape');
        ws.vx('update', ids.storage, '--title', 'Refactor storage layer');
        await closePage(page);
    });

    test('while the tab is hidden the title counts the changes of watched issues, and only those', async () => {
        const page = await openPage();
        await page.click(`#issues-tbody tr[data-issue-id="${fillers[0]}"]`);
        await page.click('#modal-actions .watch-button');
        await page.keyboard.press('Escape');
        const setHidden = (hidden) => page.evaluate((h) => {
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
            document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
        // Messages caused by earlier tests are through: no message for more than a poll period.
        await waitFor('the WebSocket to fall quiet', () => Date.now() - page.lastFrameAt > 2500, 15000, 100);
        await setHidden(true);
        let frames = page.frames;
        ws.vx('update', fillers[1], '--title', 'Filler issue 2, unwatched');
        await afterMessages(page, frames, async () => (await rowIds(page)).length > 0 &&
            (await page.textContent(`#issues-tbody tr[data-issue-id="${fillers[1]}"]`)).includes('unwatched'));
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');
        for (let i = 1; i <= 3; i++) {
            frames = page.frames;
            ws.vx('update', fillers[0], '--title', `Filler issue 1, take ${i}`);
            await afterMessages(page, frames, async () => (await page.textContent(`#issues-tbody tr[data-issue-id="${fillers[0]}"]`)).includes(`take ${i}`));
        }
        await waitFor('the title to count them', async () => /^\([1-3]\) vx monitor - Issue Tracker$/.test(await page.title()));
        await setHidden(false);
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');
        ws.vx('update', fillers[0], '--title', 'Filler issue 1');
        ws.vx('update', fillers[1], '--title', 'Filler issue 2');
        await closePage(page);
    });

    test('a skip link to the list; behind an open dialog the page is inert and holds still; rows and cards open details', async () => {
        const page = await openPage({ width: 1280, height: 600 }, { query: '?status=' });
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to the issue list');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'issues-heading');
        assert.equal(new URL(page.url()).hash, '', 'the URL keeps carrying the view');

        await page.evaluate(() => window.scrollTo(0, 300));
        await page.click(`#issues-tbody tr[data-issue-id="${fillers[4]}"] td:first-child`);
        await page.waitForSelector('#modal-body strong');
        const scrolled = await page.evaluate(() => window.scrollY);
        await page.mouse.move(640, 300);
        await page.mouse.wheel(0, 600);
        // A scroll the wheel set off has moved by the frame after it.
        await nextFrame(page);
        const behind = await page.evaluate(() => ({
            inert: ['main', '.header', '.skip-link'].map((s) => document.querySelector(s).inert),
            dialog: document.getElementById('issue-modal').inert,
            scroll: window.scrollY,
            close: (({ width, height }) => [width >= 24, height >= 24])(document.querySelector('#issue-modal .close').getBoundingClientRect()),
        }));
        assert.deepEqual(behind, { inert: [true, true, true], dialog: false, scroll: scrolled, close: [true, true] });
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.querySelector('main').inert), false);

        // A row's and a card's title is the link that opens the issue (a card holds filter controls, so it is no button).
        const controls = await page.evaluate(() => {
            const link = document.querySelector('#issues-tbody tr[data-issue-id] a');
            const card = document.querySelector('#issues-card-view .issue-card');
            const cardLink = card && card.querySelector('.issue-card-title a');
            // Where it leads: this page (at "/" here, a snapshot file's own path there) with the issue open.
            const leads = cardLink && new URL(cardLink.href);
            return [link.tagName, link.getAttribute('aria-haspopup'), card ? [card.getAttribute('role'), cardLink.getAttribute('aria-haspopup'), leads.pathname + leads.search] : null];
        });
        assert.deepEqual(controls, ['A', 'dialog', [null, 'dialog', '/?issue=' + (await page.$eval('#issues-card-view .issue-card', (c) => c.dataset.issueId))]]);
        await closePage(page);
    });

    test('keyboard: j/k move, Enter opens, Escape closes, r reloads, ? shows the shortcuts', async () => {
        const page = await openPage();
        const order = await rowIds(page);
        const focused = () => page.evaluate(() => document.activeElement?.dataset?.issueId);
        await page.keyboard.press('j');
        assert.equal(await focused(), order[0]);
        await page.keyboard.press('j');
        await page.keyboard.press('j');
        await page.keyboard.press('k');
        assert.equal(await focused(), order[1]);
        assert.deepEqual(await page.$$eval('#issues-tbody tr.selected', (r) => r.map((n) => n.dataset.issueId)), [order[1]]);
        await page.keyboard.press('Enter');
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), order[1]);
        await page.keyboard.press('j'); // ignored while the dialog is open
        await page.keyboard.press('Escape');
        assert.equal(await modalShown(page), false);
        assert.equal(await focused(), order[1]);

        const before = page.requests.filter((p) => p === '/api/stats').length;
        await page.keyboard.press('r');
        await waitFor('the reload', () => page.requests.filter((p) => p === '/api/stats').length > before);

        await page.keyboard.press('?');
        assert.equal(await modalShown(page, 'shortcuts-modal'), true);
        const keys = await page.$$eval('#shortcuts-modal dt', (dts) => dts.map((d) => d.textContent));
        assert.deepEqual(keys, ['/', 'j k', 'Enter', 'Esc', 'r', 'Ctrl K', '?']);
        await screenshot(page, 'features-shortcuts-desktop-1280x800.png', { fullPage: false });
        await page.keyboard.press('Escape');
        assert.equal(await modalShown(page, 'shortcuts-modal'), false);
        // Typing in the search box is not taken for shortcuts.
        await page.focus('#issue-search');
        await page.keyboard.type('rj?');
        assert.equal(await page.inputValue('#issue-search'), 'rj?');
        assert.equal(await modalShown(page, 'shortcuts-modal'), false);
        await closePage(page);
    });

    test('a long list renders the rows near the viewport and still reaches every issue', async () => {
        const many = Array.from({ length: 1500 }, (_, i) => ({
            id: `big-${i + 1}`, title: `Generated issue ${i + 1}`, description: i === 1234 ? 'the needle' : '', status: 'open',
            priority: i % 5, issue_type: 'task', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
        }));
        const context = await dashboard.newContext();
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(many) }));
        const page = await dashboard.newPage({ context });
        await page.goto(ws.url + '/');
        await page.waitForFunction(() => document.getElementById('issues-count').textContent === '1500 issues');
        const rows = (await rowIds(page)).length;
        assert.ok(rows > 10 && rows < 200, `${rows} rows in the page`);
        const height = await page.$eval('#issues-tbody', (t) => t.getBoundingClientRect().height);
        assert.ok(height > 1500 * 30, `list height ${height}`);

        await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id="big-1500"]'));
        assert.ok((await rowIds(page)).length < 200);
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id="big-1"]'));

        // Selection past the rendered slice, sorting and search cover the whole list.
        await page.keyboard.press('k');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.issueId), 'big-1500');
        await page.click('th[data-sort="priority"] button');
        await page.click('th[data-sort="priority"] button');
        // The header stays in view while scrolled: the top of the sorted list is a scroll away.
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]')?.dataset.issueId === 'big-5');
        await page.fill('#issue-search', 'needle');
        assert.deepEqual(await rowIds(page), ['big-1235']);
        await page.setViewportSize({ width: 390, height: 844 });
        assert.deepEqual(await cardIds(page), ['big-1235']);
        assert.deepEqual(page.pageErrors.map(String), []);
        await context.close();
    });

    // In the page: whether the items of a windowed list that are in the page
    // are consecutive and cover the part of the list in view (`last`: the
    // last item is among them).
    const WINDOW_SHOWN = `(container, view, indexOf) => {
        const items = Array.from(container.children).filter((node) => !node.getAttribute('aria-hidden'));
        if (items.length === 0) return null;
        const at = items.map(indexOf);
        const consecutive = at.every((i, k) => k === 0 || i === at[k - 1] + 1);
        const top = Math.max(view.top, container.getBoundingClientRect().top);
        const bottom = Math.min(view.bottom, container.getBoundingClientRect().bottom);
        const covered = items[0].getBoundingClientRect().top <= top + 1 && items.at(-1).getBoundingClientRect().bottom >= bottom - 1;
        return { consecutive, covered, first: at[0], last: at.at(-1) };
    }`;

    test('a windowed list scrolled anywhere shows its items in view and none missing, to its last: table and cards with the page, a list scrolling by itself', async () => {
        const N = 10000;
        // Titles of many lengths, so that cards wrap to different heights.
        const many = Array.from({ length: N }, (_, i) => ({
            id: `big-${i + 1}`, title: `Issue ${i + 1} ` + 'with a longer title '.repeat(i % 6), status: 'open',
            priority: 2, issue_type: 'task', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
        }));
        const context = await dashboard.newContext();
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(many) }));
        const page = await dashboard.newPage({ context });
        await page.goto(ws.url + '/');
        await page.waitForFunction((n) => document.getElementById('issues-count').textContent === `${n.toLocaleString('en-US')} issues` || document.getElementById('issues-count').textContent === `${n} issues`, N);
        const shown = (selector) => page.evaluate(({ source, selector }) => (0, eval)(source)(document.querySelector(selector),
            { top: 0, bottom: innerHeight }, (node) => Number(node.dataset.issueId.slice(4)) - 1), { source: WINDOW_SHOWN, selector });
        for (const [width, selector] of [[1280, '#issues-tbody'], [390, '#issues-card-view']]) {
            await page.setViewportSize({ width, height: 800 });
            for (const at of [0.3, 0.7]) {
                await page.evaluate((at) => window.scrollTo(0, at * (document.documentElement.scrollHeight - innerHeight)), at);
                await waitFor(`${selector} at ${at}`, async () => { const s = await shown(selector); return s && s.consecutive && s.covered; });
            }
            // To the end, as far as a scroll can go while heights are learnt.
            await waitFor(`${selector}: the last issue`, async () => {
                await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
                const s = await shown(selector);
                return s && s.consecutive && s.covered && s.last === N - 1;
            });
            assert.ok((await shown(selector)).last - (await shown(selector)).first < 200, selector);
        }

        // A list that scrolls inside itself, its items of many heights, one a disclosure.
        const selfShown = () => page.evaluate(async (source) => {
            const list = document.getElementById('window-probe');
            return (0, eval)(source)(list, list.getBoundingClientRect(), (node) => Number(node.dataset.i));
        }, WINDOW_SHOWN);
        await page.evaluate(async (n) => {
            const { WindowList } = await import('/static/js/ui/window-list.js');
            const { KeptNodes } = await import('/static/js/ui/kept-nodes.js');
            const list = document.createElement('ol');
            list.id = 'window-probe';
            list.style.cssText = 'position: fixed; top: 0; left: 0; width: 300px; height: 300px; overflow-y: auto; margin: 0; padding: 0; list-style: none; z-index: 99; background: white';
            document.body.append(list);
            const nodes = new KeptNodes((i) => i, (i) => {
                const li = document.createElement('li');
                li.dataset.i = i;
                li.tabIndex = -1;
                li.style.height = 20 + (i * 37) % 90 + 'px';
                if (i === 2) {
                    li.style.height = '';
                    const details = document.createElement('details');
                    details.innerHTML = '<summary>more</summary><div style="height: 400px"></div>';
                    li.append(details);
                }
                return li;
            });
            const items = Array.from({ length: n }, (_, i) => i);
            const win = new WindowList(list, { spacer: () => document.createElement('li'), keyOf: (i) => i, nodeOf: (i) => nodes.node(i) });
            win.setItems(items);
            win.render();
            list.querySelector('[data-i="3"]').focus();
        }, 1000);
        await page.evaluate(() => { document.querySelector('#window-probe details').open = true; });
        await waitFor('the opened disclosure', async () => { const s = await selfShown(); return s.consecutive && s.covered; });
        await page.$eval('#window-probe', (list) => { list.scrollTop = 200; });
        await waitFor('a little further', async () => { const s = await selfShown(); return s.consecutive && s.covered; });
        assert.equal(await page.evaluate(() => document.activeElement.dataset.i), '3', 'the focused item kept its focus');
        // Far away, the focused item leaves the page and does not pull the list back to it.
        await page.$eval('#window-probe', (list) => { list.scrollTop = list.scrollHeight / 2; });
        await waitFor('the middle', async () => { const s = await selfShown(); return s.consecutive && s.covered && s.first > 100; });
        await waitFor('the last item', async () => {
            await page.$eval('#window-probe', (list) => { list.scrollTop = list.scrollHeight; });
            const s = await selfShown();
            return s.consecutive && s.covered && s.last === 999;
        });
        assert.deepEqual(page.pageErrors.map(String), []);
        await context.close();
    });

    test('a long list sorts by what unblocks the most, counted on a worker, and again when a newer list arrives', async () => {
        // `blockers`: [id number, how many of the issues after it wait on it].
        const listWith = (blockers) => Array.from({ length: 20000 }, (_, i) => {
            const waitsOn = blockers.find(([at, n]) => i + 1 > at && i + 1 <= at + n);
            return {
                id: `u-${i + 1}`, title: `Generated issue ${i + 1}`, status: 'open', priority: 2, issue_type: 'task',
                created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
                dependencies: waitsOn ? [{ issue_id: `u-${i + 1}`, depends_on_id: `u-${waitsOn[0]}`, type: 'blocks', created_at: '2026-01-01T00:00:00Z', created_by: 't' }] : undefined,
            };
        });
        let body = JSON.stringify(listWith([[500, 1], [1000, 3]]));
        const context = await dashboard.newContext();
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body }));
        const page = await dashboard.newPage({ context });
        await page.goto(ws.url + '/');
        await page.waitForFunction(() => document.getElementById('issues-count').textContent === '20000 issues');
        const topRows = (ids) => page.waitForFunction((ids) => Array.from(document.querySelectorAll('#issues-tbody tr[data-issue-id]'), (r) => r.dataset.issueId).slice(0, ids.length).join() === ids.join(), ids);
        await page.selectOption('#sort-select', 'unblocks:desc');
        await topRows(['u-1000', 'u-500', 'u-1', 'u-2']);
        assert.ok(page.workers().some((w) => w.url().endsWith('/analysis-worker.js')), 'counted on a worker');
        assert.doesNotMatch(await page.textContent('#filter-summary'), /working it out/);

        body = JSON.stringify(listWith([[500, 1], [1000, 3], [1200, 5]]));
        await page.evaluate(() => window.loadIssues());
        await topRows(['u-1200', 'u-1000', 'u-500', 'u-1']);
        assert.deepEqual(page.pageErrors.map(String), []);
        await context.close();
    });

    // Any serious or critical finding of the audit fails.
    async function audit(page, label) {
        await page.addScriptTag({ content: axeSource });
        const result = await page.evaluate(() => window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
        }));
        // Landmarks too: a main one, and nothing outside them.
        const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || ['region', 'landmark-one-main'].includes(v.id))
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(severe, [], label);
    }

    test('the first screen shows the list; toolbar and table header stay while it scrolls; typing keeps the columns', async () => {
        const onScreen = (page) => page.evaluate(() => {
            const cards = getComputedStyle(document.getElementById('issues-card-view')).display !== 'none';
            const items = document.querySelectorAll(cards ? '#issues-card-view .issue-card' : '#issues-tbody tr[data-issue-id]');
            return Array.from(items).filter((n) => n.getBoundingClientRect().bottom <= window.innerHeight).length;
        });
        const phone = await openPage({ width: 390, height: 844 });
        assert.ok(await onScreen(phone) >= 1, 'a whole card on the phone\'s first screen');
        await closePage(phone);

        const page = await openPage();
        assert.ok(await onScreen(page) >= 6, `${await onScreen(page)} rows on the first screen`);
        const widths = () => page.$$eval('#issues-table th', (ths) => ths.map((th) => Math.round(th.getBoundingClientRect().width)));
        // The ID column is fitted when the page is first idle: the widths are those after it.
        await page.evaluate(() => new Promise((resolve) => requestIdleCallback(() => requestIdleCallback(resolve))));
        await nextFrame(page);
        const before = await widths();
        for (const query of ['x', 'crashes', CJK_TITLE, 'no such text', '']) {
            await page.fill('#issue-search', query);
            assert.deepEqual(await widths(), before, query);
        }
        await page.evaluate(() => window.scrollTo(0, 600));
        const stuck = await page.evaluate(() => {
            const search = document.getElementById('issue-search').getBoundingClientRect();
            const head = document.querySelector('#issues-table th').getBoundingClientRect();
            return { search: search.top >= 0 && search.bottom < 200, head: head.top >= search.bottom && head.bottom < 260 };
        });
        assert.deepEqual(stuck, { search: true, head: true });
        await screenshot(page, 'features-scrolled-desktop-1280x800.png', { fullPage: false });
        await closePage(page);
    });

    test('long IDs and every header whole at 1280 px, ten rows of one height with labels cut to +N; on a phone the search on a row of its own; Tab reaches the first issue soon', async () => {
        // 16-character prefixes, IDs up to -99999, two or three labels each.
        const labels = ['ui', 'backend', 'needs-triage', 'security', 'regression', 'good-first-issue'];
        const many = Array.from({ length: 1200 }, (_, i) => ({
            id: i % 3 ? `myproject-${i + 1}` : `platformservices-${99999 - i}`,
            title: `Generated issue ${i + 1} with a title long enough to need the room it gets`,
            status: 'open', priority: i % 5, issue_type: 'feature', assignee: i % 2 ? 'carol.longname' : undefined,
            labels: labels.slice(i % 4, i % 4 + 2 + (i % 2)),
            created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z',
        }));
        const context = await dashboard.newContext();
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(many) }));
        const page = await dashboard.newPage({ context });
        await page.goto(ws.url + '/');
        await page.waitForFunction(() => document.getElementById('issues-count').textContent === '1200 issues');
        for (const width of [1280, 1920]) {
            await page.setViewportSize({ width, height: 800 });
            // The title column's new width is seen (and the labels refitted) in the frame after the resize.
            await nextFrame(page);
            // The ID column is fitted once the page is idle.
            await page.waitForFunction(() => Array.from(document.querySelectorAll('#issues-tbody tr[data-issue-id] td:first-child')).every((c) => c.scrollWidth <= c.clientWidth), null, { timeout: 5000 }).catch(() => {});
            // And the labels are fitted to the title's line after it, also when idle.
            await page.waitForFunction(() => {
                const title = document.querySelector('#issues-tbody tr[data-issue-id] td:nth-child(2)');
                return title && title.scrollWidth <= title.clientWidth;
            }, null, { timeout: 5000 }).catch(() => {});
            const table = await page.evaluate(() => {
                const rows = Array.from(document.querySelectorAll('#issues-tbody tr[data-issue-id]'));
                const whole = rows.filter((r) => r.getBoundingClientRect().top >= 0 && r.getBoundingClientRect().bottom <= innerHeight);
                const cut = Array.from(document.querySelectorAll('#issues-table th, #issues-tbody tr[data-issue-id] td:first-child'))
                    .filter((c) => c.scrollWidth > c.clientWidth || (c.querySelector('button') && c.querySelector('button').getBoundingClientRect().right > c.getBoundingClientRect().right))
                    .map((c) => c.textContent);
                const first = rows[0];
                return {
                    whole: whole.length,
                    heights: [...new Set(whole.map((r) => Math.round(r.getBoundingClientRect().height)))],
                    cut,
                    tooltip: first.cells[1].title,
                    chips: Array.from(first.querySelectorAll('.label-chip'), (c) => c.textContent),
                    more: first.querySelector('.label-more')?.textContent ?? '',
                    overflow: first.cells[1].scrollWidth <= first.cells[1].clientWidth,
                };
            });
            assert.deepEqual(table.cut, [], `${width}: cut off`);
            assert.ok(table.whole >= 10, `${width}: ${table.whole} whole rows`);
            assert.equal(table.heights.length, 1, `${width}: row heights ${table.heights}`);
            assert.equal(table.tooltip, `${many[0].title}\nLabels: ${many[0].labels.join(', ')}`);
            // What is shown of the labels adds up to all of them.
            assert.equal(table.chips.length + Number(table.more.slice(1) || 0), many[0].labels.length, JSON.stringify(table));
            assert.deepEqual(table.chips, many[0].labels.slice(0, table.chips.length));
            assert.equal(table.overflow, true, 'the title line fits its cell');
        }
        await page.setViewportSize({ width: 1920, height: 800 });
        // The labels are fitted again once the wider title cell is measured.
        const chipsOfFirst = () => page.$eval('#issues-tbody tr[data-issue-id]', (row) => Array.from(row.querySelectorAll('.label-chip'), (c) => c.textContent));
        await waitFor('every label', async () => (await chipsOfFirst()).length === many[0].labels.length, 5000);
        assert.deepEqual(await chipsOfFirst(), many[0].labels, 'every label when there is room');

        // From the top of the page, Tab by Tab to the first issue (the skip link first).
        await page.setViewportSize({ width: 1280, height: 800 });
        await page.evaluate(() => { document.activeElement?.blur(); window.scrollTo(0, 0); });
        let tabs = 0;
        for (; tabs < 15; tabs++) {
            await page.keyboard.press('Tab');
            if (tabs === 0) assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to the issue list');
            if (await page.evaluate(() => document.activeElement.closest('#issues-tbody tr[data-issue-id]') !== null)) break;
        }
        assert.ok(tabs < 15, 'the first issue within 15 Tabs');
        // The Activity panel still sits under the filters, after the list in the page.
        const activity = await page.evaluate(() => {
            const [panel, filters, list] = ['#activity', '.filter-controls', '.issues'].map((s) => document.querySelector(s));
            return [Boolean(panel.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_PRECEDING), Math.round(panel.getBoundingClientRect().left) === Math.round(filters.getBoundingClientRect().left), panel.getBoundingClientRect().top > filters.getBoundingClientRect().bottom];
        });
        assert.deepEqual(activity, [true, true, true]);
        // The arrow keys move within the column headers, one Tab stop.
        await page.focus('th[data-sort="id"] button');
        await page.keyboard.press('ArrowRight');
        assert.equal(await page.evaluate(() => document.activeElement.closest('th').dataset.sort), 'title');

        await page.setViewportSize({ width: 390, height: 844 });
        // A long list renders the cards of the new width once the resize is seen.
        await page.waitForSelector('#issues-card-view .issue-card');
        const phone = await page.evaluate(() => {
            const search = document.getElementById('issue-search').getBoundingClientRect();
            const sort = document.getElementById('sort-select').getBoundingClientRect();
            const card = document.querySelector('#issues-card-view .issue-card').getBoundingClientRect();
            return { width: search.width, alone: sort.top >= search.bottom, card: card.top < innerHeight };
        });
        assert.ok(phone.width >= 180, `search box ${phone.width} px`);
        assert.deepEqual([phone.alone, phone.card], [true, true]);
        assert.deepEqual(page.pageErrors.map(String), []);
        await context.close();
    });

    test('dark theme, screenshots and the accessibility audit at phone and desktop width, light and dark', async () => {
        const shots = [
            ['desktop-1280x800', { width: 1280, height: 800 }],
            ['phone-390x844', { width: 390, height: 844 }],
        ];
        for (const scheme of ['light', 'dark']) {
            for (const [name, viewport] of shots) {
                const page = await openPage(viewport, { query: '?status=', colorScheme: scheme });
                const colours = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector('.stat-card')).backgroundColor]);
                if (scheme === 'dark') assert.deepEqual(colours, ['rgb(22, 24, 29)', 'rgb(31, 35, 41)']);
                else assert.deepEqual(colours, ['rgb(255, 255, 255)', 'rgb(244, 245, 246)']);
                await page.keyboard.press('j');
                await page.evaluate(() => window.scrollTo(0, 0));
                // The phone's page is long: its first screen shows what matters.
                await screenshot(page, `features-${name}-${scheme}.png`, { fullPage: viewport.width > 768 });
                await audit(page, `page, ${name}, ${scheme}`);
                await page.click(viewport.width > 768 ? `#issues-tbody tr[data-issue-id="${ids.login}"]` : `.issue-card[data-issue-id="${ids.login}"]`);
                await page.waitForSelector('#modal-body .comment');
                await screenshot(page, `features-dialog-${name}-${scheme}.png`, { fullPage: false });
                await audit(page, `dialog, ${name}, ${scheme}`);
                await page.keyboard.press('Escape');
                await page.click('#view-board');
                await page.waitForSelector('#board .issue-card');
                await screenshot(page, `features-board-${name}-${scheme}.png`, { fullPage: false });
                await audit(page, `board, ${name}, ${scheme}`);
                if (viewport.width <= 768) {
                    await page.click('#activity-button');
                    await page.waitForFunction(() => getComputedStyle(document.getElementById('activity')).transform === 'none');
                    await screenshot(page, `features-activity-${name}-${scheme}.png`, { fullPage: false });
                    await audit(page, `activity drawer, ${name}, ${scheme}`);
                }
                await closePage(page);
            }
        }
    });

    test('clicking a label, type or assignee filters by it, with removable chips, in the URL; Show all clears them', async () => {
        const page = await openPage(undefined, { query: '?status=' });
        const chips = () => page.$$eval('#active-filters .filter-chip', (nodes) => nodes.map((n) => n.textContent.replace('×', '')));
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"] .label-chip:text-is("ui")`);
        assert.deepEqual(await rowIds(page), [ids.login]);
        assert.deepEqual(await chips(), ['Label: ui']);
        assert.equal(await modalShown(page), false, 'a chip filters, it does not open the issue');
        await page.click('#active-filters .filter-chip');
        assert.equal((await rowIds(page)).length, 21);

        await page.click(`#issues-tbody tr[data-issue-id="${ids.session}"] td:nth-child(5) button`);
        assert.deepEqual((await rowIds(page)).sort(byNumber), [ids.session, ids.notes, ...fillers].sort(byNumber));
        await page.click(`#issues-tbody tr[data-issue-id="${ids.session}"] td:nth-child(6) button`);
        assert.deepEqual(await rowIds(page), [ids.session]);
        assert.deepEqual(params(page), { status: '', type: 'task', assignee: 'bob' });
        await page.reload();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        assert.deepEqual(await chips(), ['Type: task', 'Assignee: bob']);
        assert.deepEqual(await rowIds(page), [ids.session]);
        assert.match(await page.textContent('#filter-summary'), /20 issues hidden by filters · Show all$/);
        await page.click('#filter-summary [data-action="show-all"]');
        assert.deepEqual(await chips(), []);
        assert.equal((await rowIds(page)).length, 21);

        // On a phone the card's own controls filter the same way.
        await page.setViewportSize({ width: 390, height: 844 });
        await page.click(`.issue-card[data-issue-id="${ids.storage}"] .label-chip`);
        assert.deepEqual(await cardIds(page), [ids.storage]);
        assert.deepEqual(params(page), { status: '', label: 'storage' });
        await closePage(page);
    });

    test('search qualifiers, alone, combined and with text; unreadable ones left out; matches marked; an exact ID and Enter opens it', async () => {
        const page = await openPage(undefined, { query: '?status=' });
        const everyone = await rowIds(page);
        const cases = [
            ['status:closed', [ids.notes]],
            ['status:blocked,in_progress', [ids.flaky]],
            ['p:1', [ids.login, ids.cjk]],
            ['p:<2', [ids.login, ids.flaky, ids.cjk]],
            ['priority:>=4', [ids.storage]],
            ['type:epic', [ids.storage]],
            ['label:UI,storage', [ids.login, ids.storage]],
            ['label:"auth"', [ids.login]],
            ['assignee:bob', [ids.session]],
            ['assignee:none p:<3', [ids.flaky, ids.hostile, ids.cjk]],
            ['is:blocked', [ids.login, ids.flaky]],
            ['is:ready type:task', [ids.session, ...fillers]],
            ['crashes is:blocked', [ids.login]],
            ['crashes is:ready', []],
            // Left out of the search, and said (see the qualifier test below).
            ['nothing:here', everyone],
            ['p:high', everyone],
            // A quoted phrase is text, a colon included.
            ['"nothing:here"', []],
            ['"release notes"', [ids.notes]],
        ];
        for (const [query, expect] of cases) {
            await page.fill('#issue-search', query);
            assert.deepEqual((await rowIds(page)).sort(byNumber), [...expect].sort(byNumber), query);
        }
        await page.fill('#issue-search', 'CRASH p:1');
        const marked = await page.$$eval('#issues-tbody tr[data-issue-id] .row-link mark', (marks) => marks.map((m) => [m.closest('tr').dataset.issueId, m.textContent]));
        assert.deepEqual(marked, [[ids.login, 'crash']]);
        assert.equal(await page.textContent(`#issues-tbody tr[data-issue-id="${ids.login}"] .row-link`), 'Login page crashes on submit');

        await page.fill('#issue-search', ids.session.toUpperCase());
        await page.keyboard.press('Enter');
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent === `${id}: Session store`, ids.session);
        assert.equal(params(page).issue, ids.session);
        await page.keyboard.press('Escape');
        await closePage(page);
    });

    test('the Updated column: relative time refreshed each minute in place, exact time in its title; sorting by updated and created', async () => {
        const page = await openPage(undefined, { query: '?status=', clock: true });
        const issues = await (await fetch(`${ws.url}/api/issues`)).json();
        const cell = await page.$(`#issues-tbody tr[data-issue-id="${ids.session}"] td:nth-child(7) time`);
        const session = issues.find((i) => i.id === ids.session);
        assert.equal(await cell.getAttribute('title'), await page.evaluate(async (t) => (await import('/static/js/rules/dates.js')).dateTimeText(Date.parse(t)), session.updated_at));
        assert.match(await cell.textContent(), /^(just now|\d+ min ago)$/);
        await page.clock.runFor(6 * 60000);
        const minutes = await page.evaluate((t) => Math.floor((Date.now() - Date.parse(t)) / 60000), session.updated_at);
        assert.ok(minutes >= 6, `${minutes}`);
        assert.equal(await cell.textContent(), `${minutes} min ago`);
        assert.equal(await cell.evaluate((node) => node.isConnected), true, 'the same cell, not a new render');

        await page.selectOption('#sort-select', 'updated:desc');
        const newest = [...issues].sort((a, b) => Date.parse(b.updated_at) - Date.parse(a.updated_at) || issues.indexOf(a) - issues.indexOf(b)).map((i) => i.id);
        assert.deepEqual(await rowIds(page), newest);
        assert.equal(await page.getAttribute('th[data-sort="updated"]', 'aria-sort'), 'descending');
        await page.selectOption('#sort-select', 'created:asc');
        assert.deepEqual(await rowIds(page), issues.map((i) => i.id).sort(byNumber));
        assert.deepEqual(params(page), { status: '', sort: 'created' });
        await page.click('th[data-sort="title"] button');
        assert.equal(await page.inputValue('#sort-select'), 'column');
        await closePage(page);
    });

    test('the board: a column per status with counts, the filters and search, a live change moving its card', async () => {
        const page = await openPage();
        await page.click('#view-board');
        assert.deepEqual(params(page), { view: 'board' });
        const columns = () => page.$$eval('#board .board-column', (cols) => cols.map((c) => [c.dataset.status, c.querySelector('.board-count').textContent, Array.from(c.querySelectorAll('.issue-card'), (card) => card.dataset.issueId)]));
        const issues = await (await fetch(`${ws.url}/api/issues`)).json();
        const expected = ['open', 'in_progress', 'blocked', 'closed'].map((s) => {
            const inColumn = issues.filter((i) => i.status === s).map((i) => i.id);
            // Closed: the most recently updated first.
            if (s === 'closed') inColumn.sort((a, b) => Date.parse(issues.find((i) => i.id === b).updated_at) - Date.parse(issues.find((i) => i.id === a).updated_at));
            return [s, String(inColumn.length), inColumn];
        });
        assert.deepEqual(await columns(), expected);
        assert.equal(await page.$eval('#issues-table', (t) => getComputedStyle(t).display), 'none');

        await page.fill('#issue-search', 'filler');
        assert.deepEqual((await columns()).map(([s, n]) => [s, n]), [['open', '14'], ['in_progress', '0'], ['blocked', '0'], ['closed', '0']]);
        const frames = page.frames;
        ws.vx('update', fillers[3], '--status', 'in_progress');
        await afterMessages(page, frames, async () => (await columns())[1][2].includes(fillers[3]));
        assert.deepEqual((await columns()).map(([s, n]) => [s, n]), [['open', '13'], ['in_progress', '1'], ['blocked', '0'], ['closed', '0']]);
        assert.equal(await page.$eval(`#board .issue-card[data-issue-id="${fillers[3]}"]`, (c) => c.classList.contains('changed')), true);
        await screenshot(page, 'features-board-live-desktop-1280x800.png', { fullPage: false });
        ws.vx('update', fillers[3], '--status', 'open');
        // The card opens its issue; j moves through the cards.
        await page.click(`#board .issue-card[data-issue-id="${fillers[0]}"] .issue-card-title`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), fillers[0]);
        await page.keyboard.press('Escape');
        await closePage(page);

        // Closed: the 50 most recently updated, then all.
        const many = Array.from({ length: 60 }, (_, i) => ({
            id: `old-${i + 1}`, title: `Closed ${i + 1}`, status: 'closed', priority: 2, issue_type: 'task',
            created_at: '2026-01-01T00:00:00Z', updated_at: new Date(Date.UTC(2026, 0, 1) + i * 3600000).toISOString(),
        }));
        const context = await dashboard.newContext();
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(many) }));
        const big = await context.newPage();
        await big.goto(ws.url + '/?view=board&status=');
        await big.waitForFunction(() => document.querySelector('#board [data-status="closed"] .board-count').textContent === '60');
        const closed = () => big.$$eval('#board .board-column[data-status="closed"] .issue-card', (cards) => cards.map((c) => c.dataset.issueId));
        assert.deepEqual(await closed(), many.slice(10).reverse().map((i) => i.id));
        await big.click('#board [data-action="board-closed-all"]');
        assert.equal((await closed()).length, 60);
        assert.equal(new URL(big.url()).searchParams.get('closed'), 'all');
        await context.close();
    });

    test('a long board: each column its first 100 cards in order, once each; j goes through them; more as the end of a column is reached', async () => {
        const make = (status, n, from) => Array.from({ length: n }, (_, i) => ({
            id: `long-${from + i}`, title: `Long ${from + i}`, status, priority: 2, issue_type: 'task',
            created_at: new Date(Date.UTC(2026, 0, 1) + (from + i) * 60000).toISOString(), updated_at: new Date(Date.UTC(2026, 0, 1) + (from + i) * 60000).toISOString(),
        }));
        const issues = [...make('open', 250, 1), ...make('in_progress', 120, 251), ...make('closed', 60, 371)];
        // Tall: the end of a column's first screen of cards is in reach at once.
        const context = await dashboard.newContext({ viewport: { width: 1280, height: 4000 } });
        await context.route('**/api/issues', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(issues) }));
        const page = await context.newPage();
        await page.goto(ws.url + '/?status=');
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
        await page.click('#view-board');
        const column = (status) => page.$$eval(`#board .board-column[data-status="${status}"] .issue-card`, (cards) => cards.map((c) => c.dataset.issueId));
        const idsOf = (status, n) => issues.filter((i) => i.status === status).slice(0, n).map((i) => i.id);
        await waitFor('the columns filled', async () => (await column('open')).length === 100 && (await column('in_progress')).length === 100);
        // Filled, and not grown on its own a frame later.
        await nextFrame(page);
        assert.deepEqual(await column('open'), idsOf('open', 100));
        assert.deepEqual(await column('in_progress'), idsOf('in_progress', 100));
        assert.deepEqual(await column('closed'), idsOf('closed', 60).slice(10).reverse());
        assert.deepEqual(await page.$$eval('#board .board-count', (counts) => counts.map((c) => c.textContent)), ['250', '120', '0', '60']);

        for (let i = 0; i < 30; i++) await page.keyboard.press('j');
        assert.deepEqual(await page.evaluate(() => [document.querySelector('#board .issue-card.selected')?.dataset.issueId, document.activeElement.closest('.issue-card')?.dataset.issueId]), ['long-30', 'long-30']);

        await page.$eval('#board .board-foot[data-status="open"]', (foot) => foot.scrollIntoView());
        await waitFor('more of the open column', async () => (await column('open')).length === 200);
        assert.deepEqual(await column('open'), idsOf('open', 200));
        assert.equal(await page.textContent('#board .board-foot[data-status="open"]'), '200 of 250 shown; more as you scroll');
        await context.close();
    });

    test('the activity timeline: history on load, live changes on top with title and link; collapsible, a drawer on phones; the workspace in the header', async () => {
        const page = await openPage(undefined, { query: '?status=' });
        const history = await (await fetch(`${ws.url}/api/history?limit=10000`)).json();
        const items = () => page.$$eval('#activity-list li.activity-item', (lis) => lis.map((li) => [li.querySelector('.activity-line').textContent, li.querySelector('.activity-title')?.textContent]));
        await waitFor('the history', async () => (await items()).length > 0);
        const last = history[history.length - 1];
        assert.match((await items())[0][0], new RegExp(`^${last.issue_id} · \\w`));

        const workspace = await page.$eval('#workspace-name', (n) => [n.textContent, n.title, n.hidden]);
        assert.deepEqual(workspace, ['Workspace demo', ws.root, false]);

        const frames = page.frames;
        ws.vx('close', fillers[2], '--actor', 'ann');
        await afterMessages(page, frames, async () => (await items())[0][0] === `${fillers[2]} · status open → closed · ann · just now`);
        assert.equal((await items())[0][1], 'Filler issue 3');
        await page.click(`#activity-list li:first-child a`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), fillers[2]);
        await page.keyboard.press('Escape');
        ws.vx('update', fillers[2], '--status', 'open');

        // Collapsed on a wide screen, and kept so in the URL.
        await page.click('#activity-collapse');
        assert.equal(await page.isVisible('#activity-list'), false);
        assert.equal(params(page).activity, 'hide');
        await page.click('#activity-collapse');
        assert.equal(await page.isVisible('#activity-list'), true);

        // A phone: a drawer over an inert page, closed by Escape.
        await page.setViewportSize({ width: 390, height: 844 });
        await page.waitForFunction(() => document.getElementById('activity').parentNode === document.body);
        assert.equal(await page.isVisible('#activity-list'), false);
        await page.click('#activity-button');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('activity')).transform === 'none');
        assert.deepEqual(await page.evaluate(() => [document.querySelector('main').inert, document.getElementById('activity').inert, document.getElementById('activity-button').getAttribute('aria-expanded')]), [true, false, 'true']);
        await screenshot(page, 'features-activity-drawer-phone-390x844.png', { fullPage: false });
        await page.keyboard.press('Escape');
        assert.deepEqual(await page.evaluate(() => [document.querySelector('main').inert, document.activeElement.id]), [false, 'activity-button']);
        await closePage(page);
    });

    test('the dialog\'s Formatted switch: remembered, Markdown with tables, task lists and links; off shows the text as typed', async () => {
        const description = [
            'Some **bold** and *slanted* text, `code`, ~~gone~~.',
            '',
            '| Browser | Breaks |',
            '|:--|--:|',
            '| Chromium | yes |',
            '| Firefox | no |',
            '',
            '- [x] Reproduce',
            '- [ ] Fix',
            '',
            'See [the notes](https://example.com/notes?a=1&b=2 "Notes") or <https://example.com/ci>.',
            '',
            '# A heading',
        ].join('\n');
        const comment = 'Fixed in **main**, see [the log](/?issue=demo-1).';
        const id = ws.create('Formatted text sample', '-p', '2', '-t', 'task', '-d', description, '--notes', '> quoted\n\n1. one\n2. two');
        ws.vx('comment', id, comment, '--author', 'eve');
        const page = await openPage(undefined, { query: '?status=&issue=' + id });
        await page.waitForSelector('#modal-body .comment');
        const sectionsNow = () => page.$$eval('#modal-body h3', (hs) => hs.map((h) => [h.textContent, h.nextElementSibling.tagName, h.nextElementSibling.className, h.nextElementSibling.children.length, h.nextElementSibling.textContent]));
        // Off: what the dialog has always shown, the text as typed.
        const plain = async () => {
            const [desc, notes, comments] = await sectionsNow();
            assert.deepEqual([desc, notes, comments.slice(0, 2)], [
                ['Description', 'PRE', '', 0, description],
                ['Notes', 'PRE', '', 0, '> quoted\n\n1. one\n2. two'],
                ['Comments', 'OL'],
            ]);
            assert.deepEqual(await page.$eval('#modal-body .comment-text', (c) => [c.className, c.textContent, c.children.length]), ['comment-text', comment, 0]);
            assert.equal(await page.$$eval('#modal-body .formatted', (n) => n.length), 0);
        };
        const swatch = page.locator('#format-switch');
        assert.deepEqual(await page.$eval('.format-switch', (l) => [l.textContent.trim(), l.querySelector('input').getAttribute('role'), l.querySelector('input').checked]), ['Formatted', 'switch', false]);
        await plain();

        await swatch.check();
        await page.waitForSelector('#modal-body .formatted');
        const shown = () => page.evaluate(() => {
            const body = document.getElementById('modal-body');
            const [description, notes] = body.querySelectorAll(':scope > .formatted');
            const link = description.querySelector('a');
            return {
                sections: Array.from(body.querySelectorAll(':scope > h3'), (h) => [h.textContent, h.nextElementSibling.className]),
                strong: Array.from(description.querySelectorAll('strong, em, code, del'), (n) => [n.tagName, n.textContent]),
                table: Array.from(description.querySelectorAll('table tr'), (tr) => Array.from(tr.cells, (c) => [c.tagName, c.textContent, c.getAttribute('align')])),
                tasks: Array.from(description.querySelectorAll('li'), (li) => [li.textContent.trim(), li.querySelector('input').type, li.querySelector('input').checked, li.querySelector('input').disabled]),
                link: [link.textContent, link.getAttribute('href'), link.rel, link.target, link.title],
                links: Array.from(body.querySelectorAll('.formatted a'), (a) => [a.getAttribute('href'), a.rel, a.target]),
                heading: Array.from(description.querySelectorAll('h1, h2, h3, h4, h5, h6'), (h) => [h.tagName, h.textContent]),
                notes: [notes.querySelector('blockquote').textContent.trim(), Array.from(notes.querySelectorAll('ol li'), (li) => li.textContent)],
                comment: (() => {
                    const c = body.querySelector('.comment-text');
                    return [c.className, c.querySelector('strong').textContent, c.querySelector('a').getAttribute('href')];
                })(),
            };
        });
        const expected = {
            sections: [['Description', 'formatted'], ['Notes', 'formatted'], ['Comments', 'comment-list']],
            strong: [['STRONG', 'bold'], ['EM', 'slanted'], ['CODE', 'code'], ['DEL', 'gone']],
            table: [[['TH', 'Browser', 'left'], ['TH', 'Breaks', 'right']], [['TD', 'Chromium', 'left'], ['TD', 'yes', 'right']], [['TD', 'Firefox', 'left'], ['TD', 'no', 'right']]],
            tasks: [['Reproduce', 'checkbox', true, true], ['Fix', 'checkbox', false, true]],
            link: ['the notes', 'https://example.com/notes?a=1&b=2', 'noopener noreferrer', '_blank', 'Notes'],
            // Another site opens in a new tab; a link to this page stays in this one.
            links: [['https://example.com/notes?a=1&b=2', 'noopener noreferrer', '_blank'], ['https://example.com/ci', 'noopener noreferrer', '_blank'], ['/?issue=demo-1', 'noopener noreferrer', '']],
            heading: [['H4', 'A heading']],
            notes: ['quoted', ['one', 'two']],
            comment: ['comment-text formatted', 'main', '/?issue=demo-1'],
        };
        assert.deepEqual(await shown(), expected);
        assert.equal(await page.evaluate(() => localStorage.getItem('veyra.formatted')), 'on');
        // Remembered by the browser: a reload of the same link opens it formatted.
        await page.reload();
        await page.waitForSelector('#modal-body .comment-text.formatted');
        assert.equal(await swatch.isChecked(), true);
        assert.deepEqual(await shown(), expected);
        // A live change redraws it formatted, in place.
        const frames = page.frames;
        ws.vx('update', id, '--notes', '**changed**');
        await afterMessages(page, frames, () => page.evaluate(() => document.querySelectorAll('#modal-body > .formatted')[1]?.querySelector('strong')?.textContent === 'changed'));

        // Off: the text exactly as typed again, and so after a reload.
        await swatch.uncheck();
        ws.vx('update', id, '--notes', '> quoted\n\n1. one\n2. two');
        await afterMessages(page, frames, async () => (await sectionsNow())[1][4] === '> quoted\n\n1. one\n2. two');
        await plain();
        assert.equal(await page.evaluate(() => localStorage.getItem('veyra.formatted')), 'off');
        await page.reload();
        await page.waitForSelector('#modal-body .comment');
        assert.equal(await swatch.isChecked(), false);
        await plain();
        await closePage(page);

        // Switched on at phone and desktop width, light and dark: what it looks like, and the audit.
        for (const scheme of ['light', 'dark']) {
            for (const [name, viewport] of [['desktop-1280x800', { width: 1280, height: 800 }], ['phone-390x844', { width: 390, height: 844 }]]) {
                const shot = await openPage(viewport, { query: '?status=&issue=' + id, colorScheme: scheme });
                await shot.waitForSelector('#modal-body .comment');
                await shot.check('#format-switch');
                await shot.waitForSelector('#modal-body .comment-text.formatted');
                await screenshot(shot, `features-formatted-${name}-${scheme}.png`, { fullPage: false });
                await audit(shot, `formatted dialog, ${name}, ${scheme}`);
                await closePage(shot);
            }
        }
    });

    test('a description too large or too deep to format is shown as typed with a note; the list and live changes go on', async () => {
        const shapes = [
            ['a lazy list of 100 KB', '- a\n' + 'b\n'.repeat(50000), /too long to format/],
            ['10,000 quote marks', '>'.repeat(10000) + ' x', /too long to format/],
            ['lists 1,000 deep', '- '.repeat(1000) + 'x', /could not be formatted/],
        ];
        const other = ws.create('Changes while a hostile text is open', '-p', '3', '-t', 'task');
        for (const [name, description, note] of shapes) {
            const id = ws.create('Hostile shape: ' + name, '-p', '3', '-t', 'task', '-d', description);
            const page = await openPage(undefined, { query: '?status=' });
            await page.evaluate(() => localStorage.setItem('veyra.formatted', 'on'));
            // A link to the issue opens the dialog at once, the switch remembered on.
            await page.goto(ws.url + '/?status=&issue=' + id);
            await page.waitForSelector('#modal-body .format-note');
            assert.match(await page.textContent('#modal-body .format-note'), note, name);
            assert.equal(await page.textContent('#modal-body .format-raw'), description, name);
            await page.waitForFunction((issue) => document.querySelector(`#issues-tbody tr[data-issue-id="${issue}"]`), id);
            const title = 'Changed under ' + name;
            ws.vx('update', other, '--title', title);
            await page.waitForFunction(([issue, text]) => document.querySelector(`#issues-tbody tr[data-issue-id="${issue}"]`)?.textContent.includes(text), [other, title]);
            assert.doesNotMatch(await page.textContent('#issues-tbody'), /Error loading issues/, name);
            assert.equal(await page.textContent('#connection-text'), 'Connected', name);
            await closePage(page);
        }
    });

    test('formatted text never runs, styles or loads anything it holds', async () => {
        const cases = HOSTILE_MARKDOWN;
        const id = ws.create('Hostile formatted text', '-p', '3', '-t', 'task', '-d', cases.map(([, md]) => md).join('\n\n'));
        ws.vx('comment', id, cases.map(([, md]) => md).join('\n\n'), '--author', 'mallory');
        const context = await dashboard.browser.newContext({ viewport: { width: 1280, height: 800 } });
        await context.addInitScript(() => localStorage.setItem('veyra.formatted', 'on'));
        // Nothing leaves this host: every other request is refused and noted (the CDN's stylesheet is the page's own).
        const remote = [];
        await context.route((url) => url.origin !== ws.url, (route) => {
            if (!route.request().url().startsWith('https://cdn.jsdelivr.net/')) remote.push(route.request().url());
            route.abort('internetdisconnected');
        });
        const page = await dashboard.newPage({ context });
        const local = [];
        page.on('request', (request) => local.push(request.url()));
        await page.goto(`${ws.url}/?status=&issue=${id}`);
        await page.waitForSelector('#modal-body .comment-text.formatted');

        // Each case alone, through the page's own renderer, then the dialog holding them all.
        const rendered = await page.evaluate(async (list) => {
            const { formatted } = await import('/static/js/dialog/formatted.js');
            return list.map(([what, md]) => {
                const block = formatted(md);
                const links = Array.from(block.querySelectorAll('a'), (a) => [a.getAttribute('href'), a.rel]);
                return [what, block.textContent.trim(), links];
            });
        }, cases);
        for (const [i, [what, , text]] of cases.entries()) {
            assert.equal(rendered[i][1], text, what);
            for (const [href, rel] of rendered[i][2]) {
                assert.equal(rel, 'noopener noreferrer', what);
                assert.match(href, /^(https?:\/\/|\/)/, what);
            }
        }
        const linkOf = (what) => rendered[cases.findIndex(([w]) => w === what)][2];
        assert.deepEqual(linkOf('remote image'), [['https://example.com/chart.png', 'noopener noreferrer']]);
        assert.deepEqual(linkOf('image on this host'), [['/img-probe.png', 'noopener noreferrer']]);
        // A refused destination leaves the words, not a link.
        for (const what of ['javascript: link', 'javascript: link in mixed case', 'javascript: link with entities', 'javascript: autolink', 'javascript: reference link', 'vbscript: link', 'data: link', 'data: image']) {
            assert.deepEqual(linkOf(what), [], what);
        }

        const dialog = await page.evaluate(() => {
            const blocks = Array.from(document.querySelectorAll('#modal-body .formatted'));
            const all = blocks.flatMap((b) => Array.from(b.querySelectorAll('*')));
            return {
                blocks: blocks.length,
                tags: [...new Set(all.map((n) => n.tagName.toLowerCase()))].sort(),
                attributes: [...new Set(all.flatMap((n) => n.getAttributeNames()))].sort(),
                hrefs: all.filter((n) => n.hasAttribute('href')).map((n) => n.getAttribute('href')).filter((h) => !/^(https?:\/\/|\/)/.test(h)),
                styled: all.filter((n) => getComputedStyle(n).position === 'fixed' || getComputedStyle(n).color === 'rgb(255, 0, 0)').length,
                bodyShown: getComputedStyle(document.body).display,
            };
        });
        assert.deepEqual(dialog, {
            blocks: 2,
            tags: ['a', 'p'],
            attributes: ['href', 'rel', 'target', 'title'],
            hrefs: [],
            styled: 0,
            bodyShown: 'block',
        });
        // Hover over the text, click it, the way a curious reader would.
        await page.click('#modal-body .formatted');
        await page.mouse.move(400, 400);
        await page.mouse.move(600, 500);
        await nextFrame(page);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(remote, []);
        assert.deepEqual(local.filter((url) => /probe|chart|frame/.test(url)), []);
        assert.deepEqual(page.pageErrors.map(String), []);
        await context.close();
    });

    test('the vendored libraries (Markdown, graph layout) are the npm packages\' own bytes, served from the page tree with their licences', async () => {
        const here = path.dirname(fileURLToPath(import.meta.url));
        const tree = path.resolve(here, '../../src/veyra/web');
        const pinned = JSON.parse(readFileSync(path.join(here, 'package.json'))).devDependencies;
        // [path in the tree, package, file in the package, content type]
        const vendored = [
            ['static/vendor/dagre/LICENSE', '@dagrejs/dagre', 'LICENSE', 'text/plain; charset=utf-8'],
            ['static/vendor/dagre/dagre.esm.js', '@dagrejs/dagre', 'dist/dagre.esm.js', 'text/javascript; charset=utf-8'],
            ['static/vendor/dagre/dagre.esm.js.LEGAL.txt', '@dagrejs/dagre', 'dist/dagre.esm.js.LEGAL.txt', 'text/plain; charset=utf-8'],
            ['static/vendor/dompurify/LICENSE', 'dompurify', 'LICENSE', 'text/plain; charset=utf-8'],
            ['static/vendor/dompurify/LICENSE-MPL', 'dompurify', 'LICENSE-MPL', 'text/plain; charset=utf-8'],
            ['static/vendor/dompurify/purify.es.mjs', 'dompurify', 'dist/purify.es.mjs', 'text/javascript; charset=utf-8'],
            ['static/vendor/marked/LICENSE', 'marked', 'LICENSE', 'text/plain; charset=utf-8'],
            ['static/vendor/marked/marked.esm.js', 'marked', 'lib/marked.esm.js', 'text/javascript; charset=utf-8'],
        ];
        const inTree = readdirSync(path.join(tree, 'static/vendor'), { recursive: true, withFileTypes: true })
            .filter((entry) => entry.isFile()).map((entry) => path.relative(tree, path.join(entry.parentPath ?? entry.path, entry.name))).sort();
        assert.deepEqual(inTree, vendored.map(([file]) => file), 'every vendored file is checked here');
        for (const [file, name, inPackage, type] of vendored) {
            const packageDir = path.join(here, 'node_modules', name);
            const version = JSON.parse(readFileSync(path.join(packageDir, 'package.json'))).version;
            assert.equal(pinned[name], version, `${name} is pinned to the version installed`);
            const expected = readFileSync(path.join(packageDir, inPackage));
            assert.ok(readFileSync(path.join(tree, file)).equals(expected), `${file} is ${name}@${version}'s ${inPackage}`);
            const response = await fetch(`${ws.url}/${file}`);
            assert.equal(response.status, 200, file);
            assert.equal(response.headers.get('content-type'), type, file);
            assert.ok(Buffer.from(await response.arrayBuffer()).equals(expected), `${file} as served`);
        }
    });

    test('the board by its button, Back, Forward, a reload and a link holds every issue in its column; the status choice says so', async () => {
        const page = await openPage();
        const issues = await (await fetch(`${ws.url}/api/issues`)).json();
        const allColumns = JSON.stringify(['open', 'in_progress', 'blocked', 'closed'].map((s) => [s, String(issues.filter((i) => i.status === s).length)]));
        const columns = () => page.$$eval('#board .board-column', (cols) => cols.map((c) => [c.dataset.status, c.querySelector('.board-count').textContent]));
        const control = () => page.evaluate(() => {
            const select = document.getElementById('filter-status');
            return { selected: Array.from(select.selectedOptions, (o) => o.value), disabled: select.disabled, note: document.getElementById('filter-status-note').textContent };
        });
        const onBoard = { selected: ['open', 'in_progress', 'closed', 'blocked'], disabled: true, note: 'The board shows every status, a column each' };
        const openOnly = issues.filter((i) => i.status === 'open').map((i) => i.id).sort(byNumber);
        const ways = [
            ['its button', () => page.click('#view-board'), 'board'],
            ['Back', () => page.goBack(), 'list'],
            ['Forward', () => page.goForward(), 'board'],
            ['a reload', () => page.reload(), 'board'],
            ['All issues', () => page.click('#view-all'), 'list'],
            ['a link', () => page.goto(ws.url + '/?view=board'), 'board'],
            ['a link with a status', () => page.goto(ws.url + '/?view=board&status=closed'), 'board'],
        ];
        for (const [how, go, where] of ways) {
            await go();
            if (where === 'board') {
                await waitFor(`the board by ${how}`, async () => JSON.stringify(await columns()) === allColumns)
                    .catch(async () => assert.fail(`${how}: ${JSON.stringify(await columns())}`));
                assert.deepEqual(await control(), onBoard, how);
                assert.equal(await page.getAttribute('#view-board', 'aria-pressed'), 'true', how);
            } else {
                await page.waitForSelector('#board', { state: 'hidden' });
                assert.deepEqual((await rowIds(page)).sort(byNumber), openOnly, how);
                assert.deepEqual(await control(), { selected: ['open'], disabled: false, note: '' }, how);
            }
        }
        // The list behind that link keeps its own status choice.
        await page.click('#view-all');
        assert.deepEqual(await control(), { selected: ['closed'], disabled: false, note: '' });
        assert.deepEqual(await rowIds(page), [ids.notes]);
        await closePage(page);
    });

    test('status: and priority: in the search decide those filters, the sidebar says so; what cannot be read is said, not an empty list', async () => {
        const page = await openPage();
        const controls = () => page.evaluate(() => {
            const read = (id) => {
                const select = document.getElementById(id);
                return [Array.from(select.selectedOptions, (o) => o.value).join(','), select.disabled, document.getElementById(id + '-note').textContent];
            };
            return { status: read('filter-status'), priority: read('filter-priority'), summary: document.getElementById('filter-summary').textContent };
        });
        const cases = [
            // query, sidebar status and priority, rows, status and priority controls, line above the list
            ['status:closed', ['open'], '', [ids.notes], ['closed', true, 'Set by status:closed in the search'], ['', false, ''], 'Showing closed issues'],
            ['status:blocked,closed', ['in_progress'], '', [ids.notes, ids.flaky], ['closed,blocked', true, 'Set by status:blocked,closed in the search'], ['', false, ''], 'Showing blocked or closed issues'],
            ['p:1', ['open'], '3', [ids.login, ids.cjk], ['open', false, ''], ['1', true, 'Set by p:1 in the search'], 'Showing open P1 issues'],
            ['priority:<2', [], '4', [ids.login, ids.flaky, ids.cjk], ['', false, ''], ['4', true, 'Set by priority:<2 in the search'], 'Showing P<2 issues'],
            ['status:open p:0', ['closed'], '2', [], ['open', true, 'Set by status:open in the search'], ['0', true, 'Set by p:0 in the search'], 'Showing open P0 issues'],
        ];
        for (const [query, statuses, priority, expect, status, prio, summary] of cases) {
            await page.fill('#issue-search', '');
            await page.selectOption('#filter-status', statuses);
            await page.selectOption('#filter-priority', priority);
            await page.fill('#issue-search', query);
            assert.deepEqual((await rowIds(page)).sort(byNumber), [...expect].sort(byNumber), query);
            assert.deepEqual(await controls(), { status, priority: prio, summary }, query);
        }
        // The qualifier gone, the sidebar's own choice is back.
        await page.fill('#issue-search', '');
        const loaded = await (await fetch(`${ws.url}/api/issues`)).json();
        const hidden = loaded.filter((i) => !(i.status === 'closed' && i.priority === 2)).length;
        assert.deepEqual(await controls(), { status: ['closed', false, ''], priority: ['2', false, ''], summary: `Showing closed P2 issues · ${hidden} issues hidden by filters · Show all` });

        await page.selectOption('#filter-status', []);
        await page.selectOption('#filter-priority', '');
        const everyone = (await rowIds(page)).sort(byNumber);
        const priorityForms = 'priority: or p: takes a number, or one after <, <=, > or >= (p:1, p:<2, priority:>=3).';
        const known = 'The search knows status:, priority: (or p:), type:, label:, assignee:, is: and project:; put text with a colon in quotes ("a:b").';
        const unreadable = [
            ['p:high', everyone, `“p:high” was left out of the search: ${priorityForms}`],
            ['stauts:open', everyone, `“stauts:open” was left out of the search: stauts: is not a qualifier. ${known}`],
            ['crashes status:bogus', [ids.login], '“status:bogus” was left out of the search: status: takes open, in_progress, blocked or closed, or several with commas (status:open,closed).'],
            ['is:stuck p:1', [ids.login, ids.cjk], '“is:stuck” was left out of the search: is: takes ready, blocked, stale, evidenced or unevidenced (is:ready, is:stale).'],
            ['p:1', [ids.login, ids.cjk], ''],
        ];
        for (const [query, expect, said] of unreadable) {
            await page.fill('#issue-search', query);
            assert.deepEqual((await rowIds(page)).sort(byNumber), [...expect].sort(byNumber), query);
            assert.equal(await page.textContent('#search-note'), said, query);
            assert.equal(await page.isVisible('#search-note'), said !== '', query);
        }
        await page.fill('#issue-search', 'p:high status:closed');
        await screenshot(page, 'features-search-note-desktop-1280x800.png', { fullPage: false });
        await audit(page, 'the search note and a filter set by the search');
        await page.setViewportSize({ width: 390, height: 844 });
        await page.fill('#issue-search', '');
        // On a phone the filters are behind their button.
        await page.click('#filters-button');
        await page.selectOption('#filter-status', ['open']);
        await page.fill('#issue-search', 'status:closed p:high');
        assert.deepEqual(await cardIds(page), [ids.notes]);
        await screenshot(page, 'features-search-note-phone-390x844.png', { fullPage: false });
        await closePage(page);
    });

    test('each settled change is a history entry that Back and Forward walk; typing adds one once it pauses', async () => {
        const page = await openPage(undefined, { clock: true });
        const snapshot = () => page.evaluate(() => ({
            url: location.search,
            statuses: Array.from(document.getElementById('filter-status').selectedOptions, (o) => o.value),
            priority: document.getElementById('filter-priority').value,
            search: document.getElementById('issue-search').value,
            sort: document.getElementById('sort-select').value,
            pressed: document.querySelector('.view-switch [aria-pressed="true"]').id,
            shown: Array.from(document.querySelectorAll(document.getElementById('board').hidden ? '#issues-tbody tr[data-issue-id]' : '#board .issue-card'), (n) => n.dataset.issueId),
        }));
        const length = () => page.evaluate(() => history.length);
        const steps = [
            ['status', () => page.selectOption('#filter-status', ['open', 'closed'])],
            ['priority', () => page.selectOption('#filter-priority', '3')],
            ['list', () => page.click('#view-board')],
            ['sort', () => page.selectOption('#sort-select', 'created:desc')],
            ['search', async () => {
                await page.focus('#issue-search');
                // The page's clock stands still while typing, so a slow machine's
                // keystrokes are not a pause.
                await freezeClock(page);
                await page.keyboard.type('filler 1', { delay: 30 });
                // Typing adds no entry until it pauses.
                await page.clock.runFor(650);
                assert.equal(new URL(page.url()).searchParams.get('q'), null);
                await page.clock.runFor(100);
                await page.clock.resume();
            }],
            ['search again', async () => {
                await page.keyboard.press('Backspace');
                await page.clock.runFor(750);
            }],
        ];
        const seen = [await snapshot()];
        const first = await length();
        for (const [name, act] of steps) {
            await act();
            seen.push(await snapshot());
            assert.equal(await length(), first + seen.length - 1, name);
            assert.notDeepEqual(seen.at(-1), seen.at(-2), name);
        }
        assert.deepEqual(Object.fromEntries(new URLSearchParams(seen.at(-1).url)), { status: 'open,closed', priority: '3', q: 'filler ', sort: 'created', dir: 'desc', view: 'board' });
        for (let i = seen.length - 2; i >= 0; i--) {
            await page.goBack();
            await waitFor(`Back to step ${i}`, async () => JSON.stringify(await snapshot()) === JSON.stringify(seen[i]))
                .catch(async () => assert.deepEqual(await snapshot(), seen[i], `Back to step ${i}`));
        }
        for (let i = 1; i < seen.length; i++) {
            await page.goForward();
            await waitFor(`Forward to step ${i}`, async () => JSON.stringify(await snapshot()) === JSON.stringify(seen[i]))
                .catch(async () => assert.deepEqual(await snapshot(), seen[i], `Forward to step ${i}`));
        }
        // Opening and closing the dialog leave the steps as they were.
        await page.click('#board .issue-card .issue-card-title a');
        await page.waitForSelector('#modal-body strong');
        await page.keyboard.press('Escape');
        await waitFor('the list entry', () => new URL(page.url()).searchParams.get('issue') === null);
        assert.equal(await length(), first + seen.length);
        await page.goBack();
        await waitFor('Back past the dialog', async () => JSON.stringify(await snapshot()) === JSON.stringify(seen.at(-2)));
        await closePage(page);
    });

    test('the tab names the open issue; a link the page cannot read shows the defaults and says so once; the icon', async () => {
        const page = await openPage(undefined, { query: '?status=bogus&view=kanban&priority=9&sort=nothing' });
        assert.equal(await page.textContent('#error-message'), 'Not understood in the link: status=bogus, priority=9, sort=nothing, view=kanban. The defaults are shown instead.');
        assert.equal(new URL(page.url()).search, '', 'the URL says what is shown');
        const defaults = await page.evaluate(() => [Array.from(document.getElementById('filter-status').selectedOptions, (o) => o.value), document.getElementById('filter-priority').value, document.querySelector('.view-switch [aria-pressed="true"]').id]);
        assert.deepEqual(defaults, [['open'], '', 'view-all']);
        const openIds = (await (await fetch(`${ws.url}/api/issues`)).json()).filter((i) => i.status === 'open').map((i) => i.id);
        assert.deepEqual((await rowIds(page)).sort(byNumber), openIds.sort(byNumber));
        // Once: neither the next step nor a reload says it again.
        await page.evaluate(() => document.getElementById('error-message').classList.remove('active'));
        await page.selectOption('#filter-priority', '1');
        await page.goBack();
        await page.reload();
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        assert.equal(await page.$eval('#error-message', (n) => n.classList.contains('active')), false);
        // A readable name beside an unreadable one is kept.
        await page.goto(ws.url + '/?status=closed,bogus');
        await page.waitForSelector(`#issues-tbody tr[data-issue-id="${ids.notes}"]`);
        assert.equal(await page.textContent('#error-message'), 'Not understood in the link: status=closed,bogus. The defaults are shown instead.');
        assert.equal(new URL(page.url()).search, '?status=closed');

        await page.click(`#issues-tbody tr[data-issue-id="${ids.notes}"]`);
        await page.waitForSelector('#modal-body strong');
        assert.equal(await page.title(), `${ids.notes}: Write release notes - vx monitor - Issue Tracker`);
        await page.keyboard.press('Escape');
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');

        assert.equal(await page.getAttribute('link[rel="icon"]', 'href'), '/favicon.ico');
        await closePage(page);
        const icon = await fetch(`${ws.url}/favicon.ico`);
        assert.deepEqual([icon.status, icon.headers.get('content-type')], [200, 'image/vnd.microsoft.icon']);
        // In a context without request routes: with any route set, Playwright fails /favicon.ico itself.
        const plain = await dashboard.browser.newContext();
        const viewer = await plain.newPage();
        await viewer.goto(`${ws.url}/favicon.ico`);
        const drawn = await viewer.evaluate(async () => {
            const image = new Image();
            image.src = location.href;
            await image.decode();
            return [image.naturalWidth, image.naturalHeight];
        });
        assert.deepEqual(drawn, [32, 32]);
        await plain.close();
    });

    test('the daemon stopped under a running veyra: one warning state within 5 s, said plainly, and nothing moves', async () => {
        const page = await openPage(undefined, { clock: true });
        assert.match(await page.textContent('#last-update'), /^Updated /);
        // What moves, apart from the indicator's own line whose words change and the floating notices.
        await page.evaluate(() => {
            window.shifted = [];
            new PerformanceObserver((list) => {
                for (const entry of list.getEntries()) {
                    for (const { node } of entry.sources) {
                        const element = node && (node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement);
                        if (element && !element.closest('.header, .notices')) window.shifted.push(element.id || element.className || element.tagName);
                    }
                }
            }).observe({ type: 'layout-shift' });
        });
        const listTop = () => page.$eval('#issues-table', (table) => table.getBoundingClientRect().top);
        const top = await listTop();

        await ws.stopDaemon();
        // No message comes from a stopped daemon: the page's own check has to notice, within 5 s.
        await page.clock.runFor(5000);
        await page.waitForFunction(() => document.getElementById('connection-status').classList.contains('degraded'), null, { timeout: 3000 });
        const state = await page.evaluate(() => ({
            indicator: [document.getElementById('connection-status').className, document.getElementById('connection-dot').className, document.getElementById('connection-text').textContent],
            header: document.querySelector('.header').textContent.includes('Connected'),
            colour: getComputedStyle(document.getElementById('connection-status')).backgroundColor,
            notice: document.getElementById('daemon-notice').hidden ? null : document.getElementById('daemon-notice').textContent,
            freshness: document.getElementById('last-update').textContent,
            stale: document.getElementById('stats-grid').classList.contains('stale'),
        }));
        assert.deepEqual(state.indicator, ['connection-status degraded', 'connection-dot degraded', 'Daemon connection lost']);
        assert.equal(state.header, false, 'no "Connected" beside the warning');
        assert.equal(state.colour, 'rgb(255, 243, 205)');
        assert.equal(state.notice, 'The tracker daemon connection was lost. Restart veyra to reconnect.');
        assert.match(state.freshness, /^Data from /);
        assert.equal(state.stale, true);
        await screenshot(page, 'features-daemon-lost-desktop-1280x800.png', { fullPage: false });

        // An issue clicked now: the dialog says why in the notice's words and shows the list's copy, marked.
        await page.click(`#issues-tbody tr[data-issue-id="${ids.session}"]`);
        await page.waitForSelector('#modal-body .detail-stale');
        const held = await page.evaluate(() => ({
            title: document.getElementById('modal-title').textContent,
            tab: document.title,
            notice: Array.from(document.querySelectorAll('#modal-body .detail-stale p'), (p) => p.textContent),
            fields: Array.from(document.querySelectorAll('#modal-body > p'), (p) => p.textContent).slice(0, 4),
            description: document.querySelector('#modal-body pre')?.textContent,
            banner: document.getElementById('error-message').textContent,
        }));
        assert.equal(held.title, `${ids.session}: Session store`);
        assert.equal(held.tab, `${ids.session}: Session store - vx monitor - Issue Tracker`);
        assert.equal(held.notice[0], state.notice);
        assert.match(held.notice[1], /^Shown below is this issue as the page last loaded it \(.+\); it may be out of date\.$/);
        assert.deepEqual(held.fields, ['Status: Open', 'Priority: P2', 'Type: task', 'Assignee: bob']);
        assert.equal(held.description, 'Keep sessions in SQLite.');
        assert.equal(held.banner, 'Failed to load issue details: the tracker daemon connection was lost');
        await screenshot(page, 'features-daemon-lost-dialog-desktop-1280x800.png', { fullPage: false });
        await audit(page, 'the dialog from held data');
        await page.keyboard.press('Escape');
        // One the page never had: the same words, and nothing to show.
        await page.evaluate(() => showIssueDetail('demo-404'));
        await page.waitForSelector('#modal-body .empty-state');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('modal-title').textContent, Array.from(document.querySelectorAll('#modal-body .empty-state p'), (p) => p.textContent)]),
            ['Could not load demo-404', [state.notice, 'This page holds nothing of demo-404 yet.']]);
        await page.keyboard.press('Escape');
        // The dialog floats above the page too; what it may have moved is not counted, and its banner goes.
        await page.evaluate(() => { window.shifted = []; });
        await page.clock.runFor(5000);
        await page.waitForFunction(() => !document.getElementById('error-message').classList.contains('active'));

        // A reload fails too: its banner floats over the page instead of pushing it down.
        await page.click('#reload-button');
        await page.waitForSelector('#error-message.active');
        assert.equal(await listTop(), top);
        assert.deepEqual(await page.evaluate(() => window.shifted), []);
        await page.setViewportSize({ width: 390, height: 844 });
        await screenshot(page, 'features-daemon-lost-phone-390x844.png', { fullPage: false });

        await closePage(page);
    });
});
