// What the page shows of the tracker's history: the words of each kind of
// change, the dialog's Activity (comments among the changes, "Show all",
// long texts on demand), the timeline's bursts, its actor choice and its
// fetch of what is newer after a WebSocket message, and the page of a
// daemon without history (a 501). One workspace and one browser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, closePage, useDashboard } from './support/fixture.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const UNAVAILABLE = 'History is not available from this tracker daemon';

let ids;
const dashboard = useDashboard((ws) => {
    const as = (who) => ['--actor', who];
    ids = {
        login: ws.create('Login page crashes on submit', '-p', '2', '-t', 'bug', '-d', 'Crashes.', ...as('ann')),
        session: ws.create('Session store', '-p', '2', ...as('ann')),
    };
    ws.vx('update', ids.login, '--status', 'in_progress', ...as('ann'));
    ws.vx('update', ids.login, '--priority', '0', ...as('bob'));
    ws.vx('label', 'add', ids.login, 'regression', ...as('bob'));
    ws.vx('dep', 'add', ids.login, ids.session, ...as('bob'));
    ws.vx('comment', ids.login, 'Seen on staging.', '--author', 'eve', ...as('eve'));
    ws.vx('update', ids.login, '--description', 'Crashes when the password is empty.', ...as('ann'));
    // A burst: twelve issues by one actor, then more changes to one issue.
    ws.vxScript('for i in $(seq 1 12); do "$VX_BINARY" create "Filler $i" -p 3 --actor carol >/dev/null || exit 1; done');
    ws.vxScript(`for p in 1 2 3 4 1 2 3 4; do "$VX_BINARY" update ${ids.session} --priority $p --actor dave >/dev/null || exit 1; done`);
});
const { ws } = dashboard;

async function openPage(viewport = DESKTOP, { colorScheme = 'light', routes = async () => {} } = {}) {
    const context = await dashboard.newContext({ viewport, colorScheme });
    await routes(context);
    const page = await dashboard.newPage({ context });
    page.history = [];
    page.on('request', (request) => {
        const url = new URL(request.url());
        if (url.pathname === '/api/history') page.history.push(url.searchParams);
    });
    page.frames = 0;
    page.on('websocket', (socket) => socket.on('framereceived', () => { page.frames++; }));
    await dashboard.visit(page, '?status=');
    await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
    return page;
}

async function audit(page, label) {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(() => window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    }));
    const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || ['region', 'landmark-one-main'].includes(v.id))
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(severe, [], label);
}

async function screenshot(page, name) {
    const dir = process.env.SHOTS_DIR || outputDir;
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: path.join(dir, name), fullPage: false });
    console.log(`screenshot: ${path.join(dir, name)}`);
}

// The timeline's lines, newest first.
const timeline = (page) => page.$$eval('#activity-list > li:not(.scroll-spacer)', (lis) => lis.map((li) => li.querySelector('.activity-line').textContent));
// The dialog's activity lines, newest first.
const dialogLines = (page) => page.$$eval('.issue-activity-list > li:not(.scroll-spacer)', (lis) => lis.map((li) => li.querySelector('.change-line').textContent));
// Lines of changes made by the setup, which may be a minute old by now.
const untimed = async (lines) => (await lines).map((line) => line.replace(/ · (just now|\d+ min ago)$/, ' · T'));

const activityShown = (page) => page.waitForFunction(() => {
    const section = document.querySelector('.issue-activity');
    return section && !section.hidden;
});

async function openIssue(page, id) {
    await page.click(`#issues-tbody tr[data-issue-id="${id}"]`);
    await activityShown(page);
}

describe('history on the page', () => {
    test('each kind of change in words, and bursts folded', async () => {
        const page = await openPage();
        const now = Date.now();
        const row = (field, old_value, new_value, extra = {}) => ({ issue_id: 'demo-5', field, old_value, new_value, actor: 'ann', changed_at: new Date(now).toISOString(), ...extra });
        const cases = [
            [row('status', 'open', 'in_progress'), 'status open → in progress'],
            [row('priority', '2', '0'), 'priority P2 → P0'],
            [row('issue_type', 'task', 'bug'), 'type task → bug'],
            [row('assignee', '', 'bob'), 'assigned to bob'],
            [row('assignee', 'bob', ''), 'unassigned (was bob)'],
            [row('assignee', 'bob', 'ann'), 'assignee bob → ann'],
            [row('estimated_minutes', '', '90'), 'estimate none → 1 h 30 min'],
            [row('labels', '', 'regression'), 'label added: regression'],
            [row('labels', 'regression', ''), 'label removed: regression'],
            [row('dependencies', '', 'blocks demo-3'), 'blocked by demo-3 · added'],
            [row('dependencies', 'parent-child demo-9', ''), 'child of demo-9 · removed'],
            [row('dependencies', 'related demo-3', 'blocks demo-3'), 'related to → blocked by demo-3'],
            [row('title', 'Old', 'New'), 'title “Old” → “New”'],
            [row('title', 'x'.repeat(80), 'y'), 'title changed'],
            [row('description', 'a', 'b'), 'description changed'],
            [row('acceptance_criteria', '', 'b'), 'acceptance criteria changed'],
            [row('comment', '', 'Seen.'), 'comment added'],
            [row('created', '', 'A title'), 'created'],
            [row('imported', '', 'A title'), 'imported'],
        ];
        const texts = await page.evaluate(async (rows) => {
            const { describeRow } = await import('/static/js/rules/history-text.js');
            return rows.map((r) => describeRow(r).text);
        }, cases.map(([r]) => r));
        assert.deepEqual(texts, cases.map(([, text]) => text));

        // Bursts: one kind, one actor, each within a few seconds of the last.
        const at = (s) => new Date(now - 160000 + s * 1000).toISOString();
        const imported = Array.from({ length: 1205 }, (_, i) => ({ issue_id: `demo-${i + 1}`, field: 'imported', old_value: '', new_value: 't', actor: 'ann', changed_at: at(i / 1000) }));
        const table = [
            [[...imported], ['1,205 issues imported · ann · 2 min ago']],
            // Another actor, another kind, a pause, and the same issue twice break a burst.
            [[
                { issue_id: 'demo-1', field: 'status', old_value: 'open', new_value: 'closed', actor: 'ann', changed_at: at(0) },
                { issue_id: 'demo-2', field: 'status', old_value: 'open', new_value: 'closed', actor: 'ann', changed_at: at(1) },
                { issue_id: 'demo-3', field: 'status', old_value: 'open', new_value: 'closed', actor: 'bob', changed_at: at(2) },
                { issue_id: 'demo-4', field: 'priority', old_value: '1', new_value: '4', actor: 'bob', changed_at: at(3) },
                { issue_id: 'demo-5', field: 'priority', old_value: '1', new_value: '4', actor: 'bob', changed_at: at(30) },
                { issue_id: 'demo-5', field: 'priority', old_value: '4', new_value: '1', actor: 'bob', changed_at: at(31) },
                { issue_id: 'demo-5', field: 'priority', old_value: '4', new_value: '1', actor: 'bob', changed_at: at(32) },
            ], [
                'demo-5 · priority P4 → P1 · bob · 2 min ago',
                'demo-5 · priority P4 → P1 · bob · 2 min ago',
                'demo-5 · priority P1 → P4 · bob · 2 min ago',
                'demo-4 · priority P1 → P4 · bob · 2 min ago',
                'demo-3 · status open → closed · bob · 2 min ago',
                '2 issues · status open → closed · ann · 2 min ago',
            ]],
        ];
        for (const [rows, expect] of table) {
            const context = page.context();
            // Asked for what came after the last row, the answer is empty.
            const after = (url) => rows.filter((r) => !url.searchParams.has('since') || Date.parse(r.changed_at) > Number(url.searchParams.get('since')));
            await context.route('**/api/history?*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(after(new URL(route.request().url()))) }));
            const fresh = await context.newPage();
            await fresh.goto(ws.url + '/?status=');
            await waitFor('the timeline', async () => (await timeline(fresh)).length === expect.length);
            assert.deepEqual(await timeline(fresh), expect);
            await fresh.close();
            await context.unroute('**/api/history?*');
        }
        await closePage(page);
    });

    test('a burst expands; the timeline narrows to one actor; a change over the WebSocket is asked for from the newest held', async () => {
        const page = await openPage();
        await waitFor('the timeline', async () => (await timeline(page)).length > 0);
        const lines = await untimed(timeline(page));
        assert.ok(lines.includes('12 issues created · carol · T'), lines.join('\n'));
        assert.equal(lines[0], `${ids.session} · priority P3 → P4 · dave · T`);

        await page.click('#activity-list .activity-burst .activity-expand');
        await waitFor('the burst open', async () => (await timeline(page)).filter((l) => / · created · carol · /.test(l)).length === 12);
        assert.deepEqual(await page.evaluate(() => [document.activeElement.className, document.activeElement.getAttribute('aria-expanded')]), ['link-button activity-expand', 'true']);
        await page.click('#activity-list .activity-burst .activity-expand');
        await waitFor('the burst closed', async () => (await timeline(page)).filter((l) => / · created · carol · /.test(l)).length === 0);

        const actors = await page.$$eval('#activity-actor option', (os) => os.map((o) => o.textContent));
        assert.deepEqual(actors, ['Everyone', 'ann', 'bob', 'carol', 'dave', 'eve']);
        await page.selectOption('#activity-actor', 'bob');
        assert.deepEqual(await untimed(timeline(page)), [
            `${ids.login} · blocked by ${ids.session} · added · bob · T`,
            `${ids.login} · label added: regression · bob · T`,
            `${ids.login} · priority P2 → P0 · bob · T`,
        ]);

        // Live: what comes after the newest row held (by its id), one request at a time.
        const newest = await page.evaluate(async () => {
            const { pageHistory } = await import('/static/js/data/history.js');
            return pageHistory.held.rows.reduce((most, row) => Math.max(most, row.id), -1);
        });
        const asked = page.history.length;
        let inFlight = 0;
        let most = 0;
        page.on('request', (r) => { if (r.url().includes('/api/history')) most = Math.max(most, ++inFlight); });
        const done = (r) => { if (r.url().includes('/api/history')) inFlight--; };
        page.on('requestfinished', done);
        page.on('requestfailed', done);
        await page.route('**/api/history?*', async (route) => { await new Promise((r) => setTimeout(r, 300)); await route.continue(); });
        const frames = page.frames;
        // The close is shown before the two labels are added, one right after the other.
        ws.vx('close', ids.session, '--actor', 'bob');
        await waitFor('the close', async () => (await timeline(page))[0] === `${ids.session} · status open → closed · bob · just now`);
        ws.vxScript(`"$VX_BINARY" label add ${ids.session} ui --actor bob && "$VX_BINARY" label add ${ids.session} db --actor bob`);
        await waitFor('the live changes', async () => page.frames >= frames + 3 && (await timeline(page)).length === 6);
        assert.deepEqual((await timeline(page)).slice(0, 3), [
            `${ids.session} · label added: db · bob · just now`,
            `${ids.session} · label added: ui · bob · just now`,
            `${ids.session} · status open → closed · bob · just now`,
        ]);
        const live = page.history.slice(asked);
        assert.equal(live[0].get('after'), String(newest));
        // At most a load a message, each ending on the empty page after its rows.
        assert.ok(live.length <= 6, `${live.length} requests for three messages`);
        assert.equal(most, 1, 'history requests overlapped');
        await page.selectOption('#activity-actor', '');
        assert.ok((await timeline(page)).length > 6);
        await closePage(page);
    });

    test('the dialog\'s activity: history and comments, newest first, ten and then all, long texts on demand', async () => {
        const page = await openPage();
        await openIssue(page, ids.login);
        const first = await untimed(dialogLines(page));
        assert.deepEqual(first, [
            'description changed · ann · T',
            'commented (comment 1) · eve · T',
            `blocked by ${ids.session} · added · bob · T`,
            'label added: regression · bob · T',
            'priority P2 → P0 · bob · T',
            'status open → in progress · ann · T',
            'created · ann · T',
        ]);
        // The comment is shown once, under Comments; Activity leads to it.
        assert.equal(await page.locator('.issue-activity-list').getByText('Seen on staging.').count(), 0);
        await page.click('.issue-activity-list .change-comment-link');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'comment-1');
        assert.equal(await page.isVisible('.issue-activity .issue-activity-more'), false);
        // The Comments section stays as it was.
        assert.equal(await page.textContent('#modal-body .comment-text'), 'Seen on staging.');
        assert.equal(await page.isVisible('.change-texts pre'), false);
        await page.click('.change-texts summary');
        assert.deepEqual(await page.$$eval('.change-texts pre', (ps) => ps.map((p) => p.textContent)), ['Crashes.', 'Crashes when the password is empty.']);
        await page.$eval('.issue-activity', (s) => s.scrollIntoView());
        await screenshot(page, 'history-dialog-texts-desktop-1280x800.png');
        // The link in a change opens the other issue.
        await page.click(`.issue-activity-list a[data-issue-id="${ids.session}"]`);
        await page.waitForFunction((id) => document.getElementById('modal-title').textContent.startsWith(id + ':'), ids.session);
        await activityShown(page);
        assert.equal((await dialogLines(page)).length, 10);
        assert.equal(await page.textContent('.issue-activity-more'), 'Show all');
        await page.click('.issue-activity-more');
        const all = await untimed(dialogLines(page));
        assert.equal(all.length, 12);
        assert.equal(all[all.length - 1], 'created · ann · T');
        assert.equal(await page.isVisible('.issue-activity-more'), false);
        await closePage(page);
    });

    test('an import made now is told now, as one entry, whatever its records\' dates; a comment names its author', async () => {
        const page = await openPage();
        await waitFor('the timeline', async () => (await timeline(page)).length > 0);
        const records = Array.from({ length: 40 }, (_, i) => JSON.stringify({
            id: `demo-${9001 + i}`, title: `Restored ${i}`, status: i < 10 ? 'closed' : 'open', priority: 2, issue_type: 'task',
            created_at: '2020-02-01T00:00:00Z', updated_at: i < 10 ? '2020-03-01T00:00:00Z' : '2020-02-01T00:00:00Z',
            ...(i < 10 ? { closed_at: '2020-03-01T00:00:00Z' } : {}),
        }));
        const file = path.join(ws.dir, 'restore.jsonl');
        writeFileSync(file, records.join('\n') + '\n');
        ws.vx('import', file, '--actor', 'erin');
        await waitFor('the import told', async () => (await timeline(page))[0]?.startsWith('40 issues imported'));
        assert.equal((await timeline(page))[0], '40 issues imported · erin · just now');
        ws.vx('comment', ids.session, 'Looked at it.', '--author', 'bob', '--actor', 'ann');
        await waitFor('the comment told', async () => (await timeline(page))[0]?.startsWith(ids.session + ' · comment'));
        assert.equal((await timeline(page))[0], `${ids.session} · comment added · bob · just now`);
        await closePage(page);
    });

    test('a daemon without history: the timeline shows events as before, the dialog no activity', async () => {
        const page = await openPage(undefined, {
            routes: (context) => context.route('**/api/history?*', (route) => route.fulfill({ status: 501, contentType: 'text/plain', body: UNAVAILABLE })),
        });
        await waitFor('the events', async () => (await timeline(page)).length > 0);
        assert.match((await timeline(page))[0], / \w[\w ]* · /);
        assert.equal(await page.isVisible('#activity-actor'), false);
        const frames = page.frames;
        ws.vx('reopen', ids.session, '--actor', 'bob');
        await waitFor('the live change', async () => page.frames > frames && (await timeline(page))[0] === `${ids.session} reopened · just now`);
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.waitForSelector('#modal-body .comment');
        assert.equal(await page.evaluate(() => { const s = document.querySelector('.issue-activity'); return !s || s.hidden; }), true);
        await closePage(page);
    });

    test('screenshots and the accessibility audit of the dialog and the timeline, phone and desktop, light and dark', async () => {
        for (const scheme of ['light', 'dark']) {
            for (const [name, viewport] of [['desktop-1280x800', { width: 1280, height: 800 }], ['phone-390x844', { width: 390, height: 844 }]]) {
                const page = await openPage(viewport, { colorScheme: scheme });
                const phone = viewport.width <= 768;
                await waitFor('the timeline', async () => (await timeline(page)).length > 0);
                if (phone) {
                    await page.click('#activity-button');
                    await page.waitForFunction(() => getComputedStyle(document.getElementById('activity')).transform === 'none');
                }
                await page.click('#activity-list .activity-burst .activity-expand');
                // The list scrolls inside the panel or the drawer, never past the screen.
                const list = await page.$eval('#activity-list', (l) => [l.getBoundingClientRect().bottom <= innerHeight + 1, l.scrollHeight > l.clientHeight]);
                assert.deepEqual(list, [true, true], name);
                await screenshot(page, `history-timeline-${name}-${scheme}.png`);
                await audit(page, `timeline, ${name}, ${scheme}`);
                if (phone) await page.keyboard.press('Escape');
                await page.click(phone ? `.issue-card[data-issue-id="${ids.session}"]` : `#issues-tbody tr[data-issue-id="${ids.session}"]`);
                await activityShown(page);
                await page.click('.issue-activity-more');
                await page.$eval('.issue-activity', (s) => s.scrollIntoView());
                await screenshot(page, `history-dialog-${name}-${scheme}.png`);
                await audit(page, `dialog, ${name}, ${scheme}`);
                await closePage(page);
            }
        }
    });
});
