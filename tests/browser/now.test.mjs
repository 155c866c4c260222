// The Now view in a browser, against a real vx with three actors: ann and
// bob by hand, agent-7 fast like a coding agent. The lanes, a claim turning
// stale on the page's fake clock, a double claim flagged, a session
// replayed forward and back, the evidence marks and the is: qualifiers,
// axe at both widths in both themes, and screenshots of each.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { outputDir } from './support/env.mjs';
import { DESKTOP, PHONE, axeAtRest, closePage, useDashboard } from './support/fixture.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const ids = {};

const dashboard = useDashboard((ws) => {
    const as = (actor, ...args) => ws.vx(...args, '--actor', actor);
    ids.login = ws.create('Login page', '--actor', 'ann');
    as('ann', 'update', ids.login, '--status', 'in_progress', '--assignee', 'ann');
    ids.search = ws.create('Search index', '--actor', 'bob');
    as('bob', 'update', ids.search, '--status', 'in_progress', '--assignee', 'bob');
    // The agent: many changes in a row, one of them on ann's claim.
    ids.fixed = ws.create('Crash on save', '--actor', 'agent-7');
    as('agent-7', 'update', ids.fixed, '--status', 'in_progress');
    as('agent-7', 'close', ids.fixed, '--reason', 'Fixed in 1a2b3c4d, make test passes');
    ids.bare = ws.create('Typo in footer', '--actor', 'agent-7');
    as('agent-7', 'close', ids.bare);
    as('agent-7', 'comment', ids.login, 'I looked at this one too');
    ids.review = ws.create('Docs for the API', '--actor', 'agent-7', '--assignee', 'ann');
    ws.vx('label', 'add', ids.review, 'needs-review', '--actor', 'agent-7');
});

const shot = async (page, name, fullPage = true) => {
    await page.screenshot({ path: path.join(outputDir, name), fullPage });
    console.log(`screenshot: tests/browser/output/${name}`);
};

async function openNow(page, { clock = null } = {}) {
    if (clock !== null) await page.clock.install({ time: clock });
    await dashboard.visit(page, '?view=now');
    await page.locator('.now-lane').first().waitFor();
}

const laneActors = (page) => page.$$eval('.now-lanes .now-lane', (lanes) => lanes.map((l) => l.dataset.actor));
const laneOf = (page, actor) => page.locator(`.now-lane[data-actor="${actor}"]`);

describe('the Now view', () => {
    test('a lane per actor, most recent first, with what each holds and their last action', async () => {
        const page = await dashboard.newPage();
        await openNow(page);
        assert.deepEqual(await laneActors(page), ['agent-7', 'bob', 'ann']);
        const ann = laneOf(page, 'ann');
        assert.match(await ann.locator(`[data-now-issue="${ids.login}"]`).textContent(), /Login page.*in progress 1 min · last change 1 min ago/s);
        assert.match(await laneOf(page, 'agent-7').locator('.now-lane-last').textContent(), new RegExp(`^(changed|assigned|created) ${ids.review} · 1 min ago$`));
        assert.equal(await laneOf(page, 'agent-7').locator('.now-issue').count(), 0);
        // Reached by its button too, and Back leaves it.
        await page.click('#view-all');
        await page.waitForFunction(() => document.getElementById('now').hidden);
        await page.goBack();
        await page.waitForFunction(() => !document.getElementById('now').hidden);
        // Live: a new claim moves its actor's lane to the top.
        dashboard.ws.vx('update', ids.review, '--status', 'in_progress', '--actor', 'ann');
        await page.waitForFunction((id) => document.querySelector('.now-lanes .now-lane')?.dataset.actor === 'ann'
            && document.querySelector(`.now-lane[data-actor="ann"] [data-now-issue="${id}"]`) !== null, ids.review);
        dashboard.ws.vx('update', ids.review, '--status', 'open', '--actor', 'ann');
        await page.waitForFunction((id) => !document.querySelector(`.now-lane [data-now-issue="${id}"]`), ids.review);
        await closePage(page);
    });

    test('a claim turns stale as the clock passes its threshold, in the view, the list and is:stale', async () => {
        const page = await dashboard.newPage();
        // A saved view of the stale claims, watched.
        await page.addInitScript((root) => {
            localStorage.setItem('veyra.views.v1:' + root, JSON.stringify({ views: [{ id: 'stale', name: 'Stale claims', query: '?status=&q=is:stale' }] }));
            localStorage.setItem('veyra.watches.v1:' + root, JSON.stringify({ issues: [], views: ['stale'] }));
        }, dashboard.ws.root);
        await openNow(page, { clock: Date.now() });
        assert.equal(await page.locator('.now-mark-stale').count(), 0);
        // The threshold is the view's own, kept for the workspace.
        await page.fill('#now-stale-minutes', '45');
        await page.press('#now-stale-minutes', 'Tab');
        await page.clock.fastForward('40:00');
        await page.waitForFunction((id) => /last change 4\d min ago/.test(document.querySelector(`[data-now-issue="${id}"] .now-issue-times`)?.textContent), ids.login);
        assert.equal(await page.locator('.now-mark-stale').count(), 0);
        await page.clock.fastForward('10:00');
        await page.waitForFunction(() => document.querySelectorAll('.now-issue.is-stale').length >= 2);
        const stale = await page.$$eval('.now-issue.is-stale', (items) => items.map((i) => i.dataset.nowIssue).sort());
        assert.deepEqual(stale, [ids.login, ids.search].sort());
        // Each turned stale is told once, as now in the watched view.
        await page.waitForFunction(() => document.querySelectorAll('.toast').length >= 2);
        const toasts = await page.$$eval('.toast', (nodes) => nodes.map((n) => n.textContent));
        assert.equal(toasts.length, 2);
        for (const id of [ids.login, ids.search]) assert.ok(toasts.some((t) => t.includes(id) && t.includes('Now in "Stale claims"')), toasts.join(' | '));
        await page.reload();
        await page.locator('.now-lane').first().waitFor();
        assert.equal(await page.inputValue('#now-stale-minutes'), '45');
        await page.click('#view-all');
        await page.selectOption('#filter-status', ['open', 'in_progress']);
        await page.waitForFunction((id) => document.querySelector(`#issues-tbody tr[data-issue-id="${id}"] .now-mark-stale`), ids.login);
        await page.fill('#issue-search', 'is:stale');
        await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#issues-tbody tr')].map((r) => r.dataset.issueId).sort()) === want, JSON.stringify([ids.login, ids.search].sort()));
        await closePage(page);
    });

    test('two actors on one claim are flagged at the top and on the issue', async () => {
        const page = await dashboard.newPage();
        await openNow(page);
        const flag = page.locator('.now-doubles .now-double').first();
        assert.match(await flag.textContent(), new RegExp(`(ann and agent-7|agent-7 and ann) both changed ${ids.login} in the last \\d+ min`));
        assert.equal(await laneOf(page, 'ann').locator(`[data-now-issue="${ids.login}"] .now-mark-double`).count(), 1);
        await closePage(page);
    });

    test('a session replays a change at a time, forward and back, saying each', async () => {
        const page = await dashboard.newPage();
        await openNow(page);
        await page.selectOption('#now-sessions-actor', 'agent-7');
        await page.locator('.now-replay-button').first().click();
        const said = page.locator('#now-replay-change');
        await said.waitFor();
        assert.match(await said.textContent(), new RegExp(`^Change 1 of \\d+: agent-7 · ${ids.fixed}: created$`));
        assert.match(page.url(), /[?&]at=/);
        // The board of the issues touched, as they were at the change said.
        const columnIs = (status) => page.waitForFunction(([id, status]) => document.querySelector(`.now-replay-board [data-now-issue="${id}"]`)?.closest('.now-replay-column').dataset.status === status, [ids.fixed, status]);
        await columnIs('open');
        await page.click('text=Next change');
        await page.waitForFunction(() => document.getElementById('now-replay-change').textContent.startsWith('Change 2 '));
        await columnIs('in_progress');
        await page.click('text=Next change');
        await columnIs('closed');
        await shot(page, 'now-replay-desktop.png');
        await page.click('text=Previous change');
        await page.waitForFunction(() => document.getElementById('now-replay-change').textContent.startsWith('Change 2 '));
        await columnIs('in_progress');
        await page.setViewportSize(PHONE);
        await shot(page, 'now-replay-phone.png');
        await page.click('text=End replay');
        await page.waitForFunction(() => !document.querySelector('.now-replay') && !/[?&]at=/.test(location.search));
        await closePage(page);
    });

    test('"I am" gives the lane of what waits on you', async () => {
        const page = await dashboard.newPage();
        await openNow(page);
        await page.fill('#now-me', 'ann');
        await page.press('#now-me', 'Tab');
        const waiting = page.locator('.now-waiting');
        await waiting.waitFor();
        assert.match(await waiting.locator(`[data-now-issue="${ids.review}"]`).textContent(), /assigned to you, ready/);
        await closePage(page);
    });

    test('closes with and without evidence: the dialog marks them, the search finds them', async () => {
        const page = await dashboard.newPage({ viewport: DESKTOP });
        const cases = [['is:evidenced', [ids.fixed]], ['is:unevidenced', [ids.bare]]];
        for (const [query, expected] of cases) {
            await dashboard.visit(page, '?status=&q=' + encodeURIComponent(query));
            await page.waitForFunction((want) => JSON.stringify([...document.querySelectorAll('#issues-tbody tr')].map((r) => r.dataset.issueId)) === want, JSON.stringify(expected));
        }
        // Both closes fall in this week; one names its evidence.
        await page.waitForFunction(() => document.getElementById('stat-evidence').textContent === 'Closed this week: 2, 1 with evidence');
        assert.match(await page.getAttribute('.stat-card[data-shows="closed"]', 'title'), /Lists them\. Closed this week: 2, 1 with evidence\.$/);
        await dashboard.visit(page, '?issue=' + ids.fixed);
        const mark = page.locator('#modal-body .now-mark-evidenced');
        await mark.waitFor();
        assert.match(await mark.textContent(), /Closed with evidence: commit 1a2b3c4d/);
        await shot(page, 'now-evidence-desktop.png', false);
        await page.setViewportSize(PHONE);
        await dashboard.visit(page, '?issue=' + ids.bare);
        await page.locator('#modal-body .now-mark-unevidenced').waitFor();
        await shot(page, 'now-evidence-phone.png', false);
        await closePage(page);
    });

    test('axe finds nothing serious at both widths in both themes', async () => {
        for (const [width, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
            for (const colorScheme of ['light', 'dark']) {
                const page = await dashboard.newPage({ viewport, colorScheme });
                await openNow(page);
                await page.waitForFunction(() => document.querySelector('.now-doubles'));
                if (colorScheme === 'light') await shot(page, `now-${width}.png`);
                await page.addScriptTag({ content: axeSource });
                const result = await axeAtRest(page, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa', 'best-practice'] } });
                const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
                    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
                assert.deepEqual(severe, [], `${width} ${colorScheme}`);
                await closePage(page);
            }
        }
    });
});
