// The dashboard in headless chromium against a real veyra and vx daemon.
// One browser and one workspace for the whole file; the tests run in order
// and those that change issues put back what later tests rely on.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CDN, DESKTOP, closePage, nextFrame, useDashboard } from './support/fixture.mjs';
import { outputDir, waitFor } from './support/env.mjs';
import { HOSTILE_DESCRIPTION, HOSTILE_LABEL, HOSTILE_TITLE } from './support/hostile-text.mjs';

let ids;
const dashboard = useDashboard((ws) => {
    ids = {
        bug: ws.create('Login page crashes on submit', '-p', '1', '-t', 'bug', '-a', 'alice', '-l', 'ui', '-l', 'auth',
            '-d', 'Submitting the form\nwith an empty password crashes.', '--design', 'Validate before posting.',
            '--notes', 'Seen on staging only.'),
        feature: ws.create('Add dark mode', '-p', '2', '-t', 'feature', '-a', 'bob', '-d', 'Follow the system setting.'),
        task: ws.create('Write release notes', '-p', '3', '-t', 'task'),
        chore: ws.create('Flaky CI job', '-p', '0', '-t', 'chore'),
        epic: ws.create('Refactor storage layer', '-p', '4', '-t', 'epic', '-a', 'carol'),
        hostile: ws.create(HOSTILE_TITLE, '-p', '2', '-t', 'bug', '-d', HOSTILE_DESCRIPTION, '-l', HOSTILE_LABEL),
    };
    ws.vx('update', ids.feature, '--status', 'in_progress');
    ws.vx('close', ids.task);
    ws.vx('update', ids.chore, '--status', 'blocked');
});
const { ws } = dashboard;

async function openPage(viewport = DESKTOP, { waitForLoad = true } = {}) {
    const page = await dashboard.newPage({ viewport });
    page.consoleLines = [];
    page.on('console', (message) => page.consoleLines.push(message.text()));
    page.counts = traffic(page);
    if (waitForLoad) {
        await page.goto(ws.url + '/');
        await page.waitForFunction(() => document.getElementById('stat-total').textContent !== '-');
        await page.waitForSelector('#issues-tbody tr[data-issue-id]', { state: 'attached' });
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
    }
    return page;
}

const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));
const cardIds = (page) => page.$$eval('#issues-card-view .issue-card', (cards) => cards.map((c) => c.dataset.issueId));
const visible = (page, selector) => page.$eval(selector, (node) => getComputedStyle(node).display !== 'none' && node.getBoundingClientRect().height > 0);
const modalShown = (page) => page.$eval('#issue-modal', (node) => getComputedStyle(node).display === 'block');

async function screenshot(page, name, { fullPage = true } = {}) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file, fullPage });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

// Counts what the page asks for and what the WebSocket brings.
function traffic(page) {
    // `paired`: list requests made together with a statistics request (a
    // reload asks for both in one go); a lone statistics request is the
    // page's check of an API that has been quiet.
    const counts = { stats: 0, issues: 0, paired: 0, frames: 0, lastFrameAt: 0 };
    let previous = '';
    page.on('request', (request) => {
        const { pathname } = new URL(request.url());
        if (pathname === '/api/stats') counts.stats++;
        if (pathname === '/api/issues') {
            counts.issues++;
            if (previous === '/api/stats') counts.paired++;
        }
        if (pathname === '/api/stats' || pathname === '/api/issues') previous = pathname;
    });
    page.on('websocket', (socket) => socket.on('framereceived', () => {
        counts.frames++;
        counts.lastFrameAt = Date.now();
    }));
    return counts;
}

// Waits until no WebSocket message has arrived for more than a poll period,
// so the reloads they caused have finished.
async function quiet(counts) {
    await waitFor('the WebSocket to fall quiet', () => Date.now() - counts.lastFrameAt > 2500, 30000, 100);
}

describe('dashboard', () => {
    test('before the script runs, then statistics, table and connection after load', async () => {
        const page = await openPage(undefined, { waitForLoad: false });
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await page.route('**/static/js/app.js', async (route) => {
            await held;
            await route.continue();
        });
        await page.goto(ws.url + '/', { waitUntil: 'commit' });
        await page.waitForSelector('#issue-modal', { state: 'attached' });
        // The style sheet and every file it imports are in (the script is held, not the styles).
        await page.waitForFunction(() => {
            const sheet = document.querySelector('link[href="/static/css/styles.css"]').sheet;
            try {
                return sheet !== null && Array.from(sheet.cssRules).every((rule) => !(rule instanceof CSSImportRule) || (rule.styleSheet && rule.styleSheet.cssRules.length > 0));
            } catch {
                return false;
            }
        });

        const initial = await page.evaluate(() => {
            const status = document.getElementById('connection-status');
            const style = getComputedStyle(status);
            return {
                stats: ['stat-total', 'stat-in-progress', 'stat-open', 'stat-closed'].map((id) => document.getElementById(id).textContent),
                labels: Array.from(document.querySelectorAll('.stat-label'), (n) => n.textContent),
                text: document.getElementById('connection-text').textContent,
                classes: status.className,
                colours: [style.backgroundColor, style.color],
                tableSpinners: document.querySelectorAll('#issues-tbody td[colspan="7"] .spinner').length,
                cardSpinners: document.querySelectorAll('#issues-card-view .spinner').length,
                title: document.title,
                statusOptions: Array.from(document.querySelectorAll('#filter-status option'), (o) => [o.value, o.textContent, o.selected]),
                priorityOptions: Array.from(document.querySelectorAll('#filter-priority option'), (o) => [o.value, o.textContent]),
                reload: [document.getElementById('reload-button').textContent, document.getElementById('reload-button').title],
            };
        });
        assert.deepEqual(initial.stats, ['-', '-', '-', '-']);
        // The four statistics, then Held up (marked blocked or waiting on a blocker) and Ready.
        assert.deepEqual(initial.labels, ['Total Issues', 'In Progress', 'Open', 'Closed', 'Held up', 'Ready']);
        assert.equal(initial.text, 'Connecting...');
        assert.equal(initial.classes, 'connection-status disconnected');
        assert.deepEqual(initial.colours, ['rgb(248, 215, 218)', 'rgb(114, 28, 36)']);
        assert.equal(initial.tableSpinners, 1);
        assert.equal(initial.cardSpinners, 1);
        assert.equal(initial.title, 'vx monitor - Issue Tracker');
        assert.deepEqual(initial.statusOptions, [['open', 'Open', true], ['in_progress', 'In Progress', false], ['closed', 'Closed', false], ['blocked', 'Blocked', false]]);
        assert.deepEqual(initial.priorityOptions, [['', 'All'], ['0', 'P0'], ['1', 'P1'], ['2', 'P2'], ['3', 'P3'], ['4', 'P4']]);
        assert.deepEqual(initial.reload, ['🔄 Reload', 'Reload all data']);

        release();
        await page.waitForFunction(() => document.getElementById('stat-total').textContent !== '-');
        await page.waitForSelector('#issues-tbody tr[data-issue-id]');
        const stats = await page.evaluate(() => ['stat-total', 'stat-in-progress', 'stat-open', 'stat-closed'].map((id) => document.getElementById(id).textContent));
        assert.deepEqual(stats, ['6', '1', '3', '1']);

        // A fresh page shows what its "Open" selection says.
        assert.deepEqual((await rowIds(page)).sort(), [ids.bug, ids.epic, ids.hostile].sort());
        // The title cell also holds the label chips; the last one says when the issue changed.
        const bugRow = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.bug}"]`, (row) =>
            Array.from(row.cells, (c) => [(c.querySelector('.row-link') || c).textContent, c.className]));
        assert.deepEqual(bugRow.slice(0, 6), [
            [ids.bug, ''], ['Login page crashes on submit', ''], ['open', 'status-open'],
            ['P1', 'priority-1'], ['bug', ''], ['alice', ''],
        ]);
        assert.match(bugRow[6][0], /^(just now|\d+ min ago)$/);
        const hostileAssignee = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.hostile}"] td:nth-child(6)`, (c) => c.textContent);
        assert.equal(hostileAssignee, '-');

        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
        const connected = await page.evaluate(() => [
            document.getElementById('connection-status').className,
            document.getElementById('connection-dot').className,
            getComputedStyle(document.getElementById('connection-status')).backgroundColor,
        ]);
        assert.deepEqual(connected, ['connection-status connected', 'connection-dot connected', 'rgb(212, 237, 218)']);
        assert.ok(page.consoleLines.includes('WebSocket connected'));
        await closePage(page);
    });

    test('cards at 768 px, the table at 769 px; screenshots at phone and desktop size', async () => {
        const page = await openPage({ width: 768, height: 900 });
        assert.equal(await visible(page, '#issues-card-view'), true);
        assert.equal(await visible(page, '#issues-table'), false);
        assert.deepEqual(await cardIds(page), await rowIds(page));
        const card = await page.$eval(`.issue-card[data-issue-id="${ids.bug}"]`, (c) => ({
            id: c.querySelector('.issue-card-header .issue-card-id').textContent,
            priority: [c.querySelector('.issue-card-header .priority-1')?.textContent],
            title: c.querySelector('h3.issue-card-title').textContent,
            meta: Array.from(c.querySelector('.issue-card-meta').children, (n) => [n.textContent, n.className]),
        }));
        assert.deepEqual(card, {
            id: ids.bug, priority: ['P1'], title: 'Login page crashes on submit',
            meta: [['● open', 'status-open'], ['Type: bug', ''], ['👤 alice', '']],
        });
        const columns = await page.$eval('.stats-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
        assert.equal(columns, 3);

        await page.setViewportSize({ width: 769, height: 900 });
        assert.equal(await visible(page, '#issues-card-view'), false);
        assert.equal(await visible(page, '#issues-table'), true);

        await page.selectOption('#filter-status', []);
        await page.setViewportSize({ width: 390, height: 844 });
        await screenshot(page, 'dashboard-phone-390x844.png');
        await page.setViewportSize({ width: 1280, height: 800 });
        await screenshot(page, 'dashboard-desktop-1280x800.png');
        await page.click(`#issues-tbody tr[data-issue-id="${ids.bug}"]`);
        await page.waitForSelector('#modal-body strong');
        await screenshot(page, 'dialog-desktop-1280x800.png', { fullPage: false });
        await page.setViewportSize({ width: 390, height: 844 });
        await screenshot(page, 'dialog-phone-390x844.png', { fullPage: false });
        await closePage(page);
    });

    test('status and priority filters', async () => {
        const page = await openPage();
        const cases = [
            { status: [], priority: '', expect: Object.values(ids) },
            { status: ['in_progress'], priority: '', expect: [ids.feature] },
            { status: ['open', 'closed'], priority: '', expect: [ids.bug, ids.task, ids.epic, ids.hostile] },
            { status: ['open'], priority: '1', expect: [ids.bug] },
            { status: [], priority: '0', expect: [ids.chore] },
            { status: ['open'], priority: '0', expect: [] },
            { status: [], priority: '4', expect: [ids.epic] },
            { status: [], priority: '2', expect: [ids.feature, ids.hostile] },
        ];
        for (const c of cases) {
            await page.selectOption('#filter-status', c.status);
            await page.selectOption('#filter-priority', c.priority);
            const label = JSON.stringify([c.status, c.priority]);
            assert.deepEqual((await rowIds(page)).sort(), [...c.expect].sort(), label);
            assert.deepEqual((await cardIds(page)).sort(), [...c.expect].sort(), label);
            if (c.expect.length === 0) {
                // Filters caused it: the empty state says how many they hide.
                const empty = await page.$eval('#issues-tbody', (t) => [t.querySelector('td').colSpan, t.querySelector('.empty-state-icon').textContent, t.querySelector('h3').textContent, t.querySelector('p').textContent]);
                assert.deepEqual(empty, [7, '📋', 'No issues found', '6 issues are hidden by filters. Show all']);
            }
        }
        // The line above the list names the filters and what they hide; Show all lifts them.
        await page.selectOption('#filter-priority', '');
        await page.selectOption('#filter-status', ['open']);
        assert.equal(await page.textContent('#filter-summary'), 'Showing open issues · 3 issues hidden by filters · Show all');
        await page.selectOption('#filter-priority', '0');
        await page.click('#issues-tbody .empty-state [data-action="show-all"]');
        assert.deepEqual((await rowIds(page)).sort(), Object.values(ids).sort());
        assert.equal(await page.textContent('#filter-summary'), 'Showing all issues');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('filter-status').selectedOptions.length, document.getElementById('filter-priority').value]), [0, '']);
        // A search that matches nothing says so, not that the tracker is empty.
        await page.fill('#issue-search', 'no such words');
        assert.equal(await page.textContent('#issues-tbody .empty-state p'), 'Nothing matches “no such words”.');
        await page.fill('#issue-search', '');

        // The blocked chore has no status option of its own: it shows only with no status selected.
        await page.selectOption('#filter-priority', '');
        await page.selectOption('#filter-status', ['open', 'in_progress', 'closed']);
        assert.ok(!(await rowIds(page)).includes(ids.chore));

        // The reload button covers the page while both loads run and keeps the filter.
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await page.route('**/api/stats', async (route) => { await held; await route.continue(); });
        await page.selectOption('#filter-status', ['in_progress']);
        await page.click('#reload-button');
        await page.waitForFunction(() => document.getElementById('loading-overlay').classList.contains('active'));
        assert.equal(await visible(page, '#loading-overlay'), true);
        release();
        await page.waitForFunction(() => !document.getElementById('loading-overlay').classList.contains('active'));
        assert.deepEqual(await rowIds(page), [ids.feature]);
        await closePage(page);
    });

    test('a vx update shows at the next poll without reloading the page, and the filter survives it', async () => {
        const page = await openPage();
        await page.selectOption('#filter-status', ['in_progress']);
        assert.deepEqual(await rowIds(page), [ids.feature]);
        await page.evaluate(() => { window.__samePage = true; });
        await quiet(page.counts);
        const before = { ...page.counts };

        ws.vx('update', ids.epic, '--status', 'in_progress', '--title', 'Refactor storage layer (started)');
        // At the poll's 2 s on a quiet machine (the bench measures it); a loaded one may take longer.
        const started = Date.now();
        await page.waitForFunction((id) => document.querySelector(`#issues-tbody tr[data-issue-id="${id}"]`), ids.epic, { timeout: 15000 });
        console.log(`vx update shown after ${Date.now() - started} ms`);

        assert.equal(await page.evaluate(() => window.__samePage), true, 'the page was reloaded');
        assert.deepEqual((await rowIds(page)).sort(), [ids.feature, ids.epic].sort());
        const title = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.epic}"] td:nth-child(2)`, (c) => c.textContent);
        assert.equal(title, 'Refactor storage layer (started)');
        // What the page exposes follows it: the whole list, unfiltered, and the open socket.
        const exposed = await page.evaluate((id) => ({
            title: window.allIssues.find((issue) => issue.id === id)?.title,
            total: window.allIssues.length,
            open: window.wsConnected && window.ws.readyState === WebSocket.OPEN,
        }), ids.epic);
        assert.deepEqual(exposed, { title: 'Refactor storage layer (started)', total: 6, open: true });
        await page.waitForFunction(() => document.getElementById('stat-in-progress').textContent === '2');
        assert.ok(page.consoleLines.some((line) => new RegExp(`^Mutation: \\S+ ${ids.epic}$`).test(line)), page.consoleLines.join('\n'));
        assert.ok(page.consoleLines.some((line) => line.startsWith('WebSocket message: {')));

        // Each message asks once for statistics and once for the list.
        await quiet(page.counts);
        const frames = page.counts.frames - before.frames;
        const issues = page.counts.issues - before.issues;
        const stats = page.counts.stats - before.stats;
        const paired = page.counts.paired - before.paired;
        assert.ok(frames >= 1 && issues >= 1 && issues <= frames, JSON.stringify({ frames, issues }));
        assert.equal(paired, issues, JSON.stringify({ stats, issues, paired }));

        ws.vx('update', ids.epic, '--status', 'open', '--title', 'Refactor storage layer');
        await page.waitForFunction((id) => !document.querySelector(`#issues-tbody tr[data-issue-id="${id}"]`), ids.epic, { timeout: 5000 });
        assert.deepEqual(await rowIds(page), [ids.feature]);
        await closePage(page);
    });

    test('the detail dialog: fields, sections, labels, keyboard, Escape, close control, backdrop', async () => {
        const page = await openPage();
        const issue = await (await fetch(`${ws.url}/api/issues/${ids.bug}`)).json();

        // Keyboard: Tab reaches the row's link, Enter opens.
        const row = page.locator(`#issues-tbody tr[data-issue-id="${ids.bug}"] a`);
        assert.deepEqual(await row.evaluate((a) => [a.tabIndex, a.getAttribute('aria-haspopup')]), [0, 'dialog']);
        await row.focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector('#modal-body strong');
        assert.equal(await modalShown(page), true);
        const detail = await page.evaluate(() => {
            const body = document.getElementById('modal-body');
            return {
                title: document.getElementById('modal-title').textContent,
                captions: Array.from(body.querySelectorAll('strong'), (s) => s.textContent),
                lines: Array.from(body.querySelectorAll(':scope > p'), (p) => p.textContent),
                sections: Array.from(body.querySelectorAll('h3'), (h) => [h.textContent, h.nextElementSibling.tagName, h.nextElementSibling.textContent]),
                focusInside: document.getElementById('issue-modal').contains(document.activeElement),
            };
        });
        const local = await page.evaluate(async (times) => {
            const { dateTimeText } = await import('/static/js/rules/dates.js');
            return times.map((t) => dateTimeText(Date.parse(t)));
        }, [issue.created_at, issue.updated_at]);
        assert.equal(detail.title, `${ids.bug}: Login page crashes on submit`);
        assert.deepEqual(detail.captions, ['Status:', 'Priority:', 'Type:', 'Assignee:', 'Created:', 'Updated:', 'Labels:']);
        assert.deepEqual(detail.lines, [
            'Status: Open', 'Priority: P1', 'Type: bug', 'Assignee: alice',
            `Created: ${local[0]}`, `Updated: ${local[1]}`, `Labels: ${issue.labels.join(', ')}`,
        ]);
        assert.deepEqual([...issue.labels].sort(), ['auth', 'ui']);
        assert.deepEqual(detail.sections, [
            ['Description', 'PRE', 'Submitting the form\nwith an empty password crashes.'],
            ['Design', 'PRE', 'Validate before posting.'],
            ['Notes', 'PRE', 'Seen on staging only.'],
        ]);
        assert.equal(detail.focusInside, true, 'focus moves into the dialog');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.getElementById('issue-modal').contains(document.activeElement)), true, 'Tab stays in the dialog');

        await page.keyboard.press('Escape');
        assert.equal(await modalShown(page), false);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset?.issueId), ids.bug, 'focus returns to the row');

        // The close control; an issue without assignee, sections or labels; priority 0.
        await page.selectOption('#filter-status', []);
        await page.click(`#issues-tbody tr[data-issue-id="${ids.chore}"]`);
        await page.waitForSelector('#modal-body strong');
        const bare = await page.evaluate(() => ({
            lines: Array.from(document.querySelectorAll('#modal-body > p'), (p) => p.textContent).slice(0, 4),
            sections: document.querySelectorAll('#modal-body h3').length,
            labels: document.getElementById('modal-body').textContent.includes('Labels:'),
        }));
        assert.deepEqual(bare, { lines: ['Status: Blocked', 'Priority: P0', 'Type: chore', 'Assignee: Unassigned'], sections: 0, labels: false });
        assert.equal(await page.$eval('#issue-modal .close', (c) => c.textContent), '×');
        await page.click('#issue-modal .close');
        assert.equal(await modalShown(page), false);

        // Cards: Enter on the card's title link opens; a click on the backdrop closes, a click in the content box does not.
        await page.setViewportSize({ width: 390, height: 844 });
        const card = page.locator(`.issue-card[data-issue-id="${ids.feature}"] .row-link`);
        await card.focus();
        await page.keyboard.press('Enter');
        await page.waitForSelector('#modal-body strong');
        assert.match(await page.textContent('#modal-title'), new RegExp(`^${ids.feature}: Add dark mode$`));
        await page.click('#modal-title');
        assert.equal(await modalShown(page), true);
        await page.mouse.click(5, 5);
        assert.equal(await modalShown(page), false);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset?.issueId), ids.feature);
        await closePage(page);
    });

    test('an unknown issue, and an ID that needs encoding, show the error state and say so in the title', async () => {
        const page = await openPage();
        for (const id of ['demo-99999', 'a/b?c#d %']) {
            const request = page.waitForRequest((r) => new URL(r.url()).pathname.startsWith('/api/issues/'));
            await page.evaluate((issueId) => { showIssueDetail(issueId); }, id);
            assert.equal(new URL((await request).url()).pathname, '/api/issues/' + encodeURIComponent(id));
            await page.waitForSelector('#modal-body .empty-state');
            const state = await page.evaluate(() => ({
                title: document.getElementById('modal-title').textContent,
                icon: document.querySelector('#modal-body .empty-state-icon').textContent,
                text: document.querySelector('#modal-body .empty-state p').textContent,
                banner: document.getElementById('error-message').textContent,
                active: document.getElementById('error-message').classList.contains('active'),
            }));
            assert.deepEqual(state, {
                title: `Issue not found: ${id}`, icon: '⚠️', text: 'Error loading issue details',
                banner: 'Failed to load issue details: Issue not found', active: true,
            });
            assert.equal(await visible(page, '#error-message'), true);
            await page.keyboard.press('Escape');
        }
        assert.ok(page.consoleLines.some((line) => line.startsWith('Error loading issue details:')));
        await closePage(page);
    });

    test('markup and quotes in a title, description and label are shown literally and run nothing', async () => {
        const page = await openPage();
        const inTable = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.hostile}"]`, (row) => ({
            title: row.cells[1].querySelector('.row-link').textContent,
            // A label too long for the title's line is counted in "+1", which names it.
            labels: Array.from(row.querySelectorAll('.label-chip'), (chip) => chip.textContent).concat(
                Array.from(row.querySelectorAll('.label-more'), (more) => more.title.replace(/^Also /, ''))),
            tooltip: row.cells[1].title,
            elements: row.querySelectorAll('img, b, script, i, a:not(.row-link)').length,
        }));
        assert.deepEqual(inTable, { title: HOSTILE_TITLE, labels: [HOSTILE_LABEL], tooltip: `${HOSTILE_TITLE}\nLabels: ${HOSTILE_LABEL}`, elements: 0 });
        await page.setViewportSize({ width: 390, height: 844 });
        const inCard = await page.$eval(`.issue-card[data-issue-id="${ids.hostile}"]`, (card) => ({
            title: card.querySelector('.issue-card-title').textContent,
            elements: card.querySelectorAll('img, b, script, i, a:not(.row-link)').length,
        }));
        assert.deepEqual(inCard, { title: HOSTILE_TITLE, elements: 0 });

        await page.click(`.issue-card[data-issue-id="${ids.hostile}"]`);
        await page.waitForSelector('#modal-body strong');
        const inDialog = await page.evaluate(() => ({
            title: document.getElementById('modal-title').textContent,
            description: document.querySelector('#modal-body pre').textContent,
            labels: Array.from(document.querySelectorAll('#modal-body > p')).pop().textContent,
            elements: document.querySelectorAll('#issue-modal img, #issue-modal b, #issue-modal script, #issue-modal i, #issue-modal a').length,
        }));
        assert.deepEqual(inDialog, {
            title: `${ids.hostile}: ${HOSTILE_TITLE}`,
            description: HOSTILE_DESCRIPTION,
            labels: `Labels: ${HOSTILE_LABEL}`,
            elements: 0,
        });
        // Along the labels' line, over whatever a handler of the label's markup would sit on.
        const line = await page.locator('#modal-body > p:last-of-type').boundingBox();
        await page.mouse.move(line.x, line.y + line.height / 2);
        await page.mouse.move(line.x + line.width, line.y + line.height / 2, { steps: Math.ceil(line.width / 4) });
        await nextFrame(page);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        await closePage(page);
    });

    test('a burst of 200 events causes far fewer reloads and ends on the final state', async () => {
        const page = await openPage();
        await page.selectOption('#filter-status', []);
        const counts = page.counts;
        await quiet(counts);
        const before = { ...counts };

        execBurst(ids.feature, 200);
        await page.waitForFunction((id) => document.querySelector(`#issues-tbody tr[data-issue-id="${id}"] td:nth-child(2)`)?.textContent === 'burst 200', ids.feature, { timeout: 15000 });
        await quiet(counts);

        const frames = counts.frames - before.frames;
        const issues = counts.issues - before.issues;
        const stats = counts.stats - before.stats;
        console.log(`burst: ${frames} WebSocket messages, ${issues} issue-list and ${stats} statistics requests`);
        assert.ok(frames >= 200, `only ${frames} messages arrived`);
        assert.ok(issues >= 1 && issues <= 20, `${issues} issue-list requests for ${frames} messages`);
        assert.ok(stats >= 1 && stats <= 20, `${stats} statistics requests for ${frames} messages`);
        const title = await page.$eval(`#issues-tbody tr[data-issue-id="${ids.feature}"] td:nth-child(2)`, (c) => c.textContent);
        assert.equal(title, 'burst 200');
        ws.vx('update', ids.feature, '--title', 'Add dark mode');
        await closePage(page);
    });

    const require = createRequire(import.meta.url);
    const milligram = readFileSync(require.resolve('milligram/dist/milligram.min.css'));

    // The published file must pass the page's integrity check; one changed byte must not.
    for (const [name, body, applies] of [['the published file', milligram, true], ['a tampered copy', Buffer.concat([milligram, Buffer.from(' ')]), false]]) {
        test(`the CDN base stylesheet: ${name} ${applies ? 'is' : 'is not'} applied`, async () => {
            const context = await dashboard.browser.newContext({ viewport: DESKTOP });
            await context.route(CDN, (route) => route.fulfill({
                status: 200, body, headers: { 'content-type': 'text/css', 'access-control-allow-origin': '*' },
            }));
            const page = await context.newPage();
            await page.goto(ws.url + '/');
            await page.waitForLoadState('load');
            const rules = await page.$eval('link[href*="milligram"]', (link) => (link.sheet ? link.sheet.cssRules.length : 0));
            if (applies) {
                assert.ok(rules > 50, `${rules} rules`);
                await page.waitForSelector('#issues-tbody tr[data-issue-id]');
                await page.selectOption('#filter-status', []);
                await screenshot(page, 'dashboard-milligram-desktop-1280x800.png');
            } else {
                assert.equal(rules, 0);
            }
            await context.close();
        });
    }

    test('a CDN that does not answer holds up neither the first paint nor the data; its styles apply when they come', async () => {
        const context = await dashboard.browser.newContext({ viewport: DESKTOP });
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        let asked = false;
        await context.route(CDN, async (route) => {
            asked = true;
            await held;
            await route.fulfill({ status: 200, body: milligram, headers: { 'content-type': 'text/css', 'access-control-allow-origin': '*' } });
        });
        const page = await context.newPage();
        await page.goto(ws.url + '/', { waitUntil: 'commit' });
        await page.waitForFunction(() => performance.getEntriesByType('paint').some((p) => p.name === 'first-contentful-paint'), null, { timeout: 5000 });
        await page.waitForSelector('#issues-tbody tr[data-issue-id]', { timeout: 5000 });
        assert.equal(asked, true, 'the stylesheet was asked for and is still on its way');
        release();
        await page.waitForFunction(() => {
            const link = document.querySelector('link[href*="milligram"]');
            return link.media === 'all' && link.sheet && link.sheet.cssRules.length > 50;
        });
        await context.close();
    });

    test('stopping veyra: Disconnected, the 30 s fallback reload, and reconnection within about 5 s of a restart', async () => {
        const page = await openPage(undefined, { waitForLoad: false });
        // A controllable clock, so the 30-second fallback can be reached without waiting for it.
        await page.clock.install();
        await page.goto(ws.url + '/');
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
        await page.waitForSelector('#issues-tbody tr[data-issue-id]', { state: 'attached' });

        await ws.stopVeyra();
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Disconnected', null, { timeout: 5000 });
        const down = await page.evaluate(() => [
            document.getElementById('connection-status').className,
            document.getElementById('connection-dot').className,
            getComputedStyle(document.getElementById('connection-dot')).backgroundColor,
        ]);
        assert.deepEqual(down, ['connection-status disconnected', 'connection-dot disconnected', 'rgb(220, 53, 69)']);
        assert.ok(page.consoleLines.includes('WebSocket disconnected'));

        const before = { ...page.counts };
        await page.clock.runFor(30000);
        await page.waitForFunction(() => /^Failed to load (statistics|issues): /.test(document.getElementById('error-message').textContent));
        assert.ok(page.counts.stats > before.stats && page.counts.issues > before.issues, 'the fallback reload ran');
        await page.waitForSelector('#issues-tbody .error-cell', { state: 'attached' });
        assert.equal(await page.textContent('#stat-total'), '6', 'statistics keep their previous value');

        await ws.startVeyra();
        const restarted = Date.now();
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected', null, { timeout: 8000 });
        console.log(`reconnected ${Date.now() - restarted} ms after veyra was serving again`);
        await closePage(page);
    });

    test('a change made while veyra was stopped shows once the page reconnects, with no message needed', async () => {
        const context = await dashboard.newContext();
        // The socket passes through, but no message reaches the page: only the reload on reconnecting can bring the change.
        await context.routeWebSocket(/\/ws$/, (socket) => {
            const server = socket.connectToServer();
            server.onMessage(() => {});
        });
        const page = await dashboard.newPage({ context });
        await page.goto(ws.url + '/?status=');
        await page.waitForSelector(`#issues-tbody tr[data-issue-id="${ids.bug}"]`);
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');

        await ws.stopVeyra();
        await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Disconnected', null, { timeout: 5000 });
        ws.vx('update', ids.bug, '--title', 'Changed while veyra was away');
        await ws.startVeyra();
        await page.waitForFunction((id) => document.querySelector(`#issues-tbody tr[data-issue-id="${id}"] td:nth-child(2) .row-link`).textContent === 'Changed while veyra was away', ids.bug, { timeout: 10000 });
        assert.equal(await page.textContent('#connection-text'), 'Connected');
        ws.vx('update', ids.bug, '--title', 'Login page crashes on submit');
        await closePage(page);
    });

    test('a failing API shows the error banner and the error state of the issue views', async () => {
        const page = await openPage();
        await ws.stopDaemon();
        await page.click('#reload-button');
        await page.waitForSelector('#issues-tbody .error-cell');
        const state = await page.evaluate(() => ({
            cell: [document.querySelector('#issues-tbody td').colSpan, document.querySelector('#issues-tbody td').textContent,
                getComputedStyle(document.querySelector('#issues-tbody td')).color],
            cards: [document.querySelector('#issues-card-view .empty-state-icon').textContent, document.querySelector('#issues-card-view .empty-state p').textContent],
            banner: document.getElementById('error-message').textContent,
            stats: document.getElementById('stat-total').textContent,
        }));
        assert.deepEqual(state.cell, [7, 'Error loading issues', 'rgb(114, 28, 36)']);
        assert.deepEqual(state.cards, ['⚠️', 'Error loading issues']);
        assert.match(state.banner, /^Failed to load (issues: Failed to load issues|statistics: Failed to load statistics)$/);
        assert.equal(state.stats, '6', 'statistics keep their previous value');
        assert.ok(page.consoleLines.some((line) => line.startsWith('Error loading issues:')));
        assert.ok(page.consoleLines.some((line) => line.startsWith('Error loading statistics:')));
        await closePage(page);
    });
});

function execBurst(id, n) {
    ws.vxScript(`for i in $(seq 1 ${n}); do "$VX_BINARY" update '${id}' --title "burst $i" >/dev/null || exit 1; done`);
}
