// Saved views, watching and the command palette on the real dashboard:
// views surviving a reload and applied from the menu, the palette driven by
// keyboard only, a watched issue changed by vx raising a toast and a
// notification (intercepted, with the permission granted) and counting in
// a hidden tab's title, an unwatched change raising nothing, changes close
// together folded into one toast and a phone's stack kept to its foot, a
// watched view telling its own issues' changes only when asked, the theme
// toggle over the system's preference, and the audit at both widths.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, PHONE, axeAtRest, closePage as closeContext, freezeClock, useDashboard } from './support/fixture.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TOKENS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src/veyra/web/static/css/tokens.css');

// Notifications recorded instead of shown; the permission is the context's.
// document.hidden follows setHidden().
const INIT = `(() => {
    window.__notes = [];
    const Real = window.Notification;
    class Recorded {
        constructor(title, options = {}) { window.__notes.push({ title, body: options.body }); }
        static get permission() { return Real.permission; }
        static requestPermission() { return Real.requestPermission(); }
        addEventListener() {}
        close() {}
    }
    window.Notification = Recorded;
    window.__hidden = false;
    Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__hidden, configurable: true });
    Object.defineProperty(Document.prototype, 'hasFocus', { value: () => !window.__hidden, configurable: true });
    window.setHidden = (hidden) => {
        window.__hidden = hidden;
        document.dispatchEvent(new Event('visibilitychange'));
    };
})();`;

let ids;
const dashboard = useDashboard((ws) => {
    ids = {
        login: ws.create('Login page crashes on submit', '-p', '1', '-t', 'bug'),
        session: ws.create('Session store', '-p', '2', '-t', 'task'),
        notes: ws.create('Write release notes', '-p', '3', '-t', 'task'),
    };
});
const { ws } = dashboard;

async function newContext({ viewport = DESKTOP, colorScheme = 'light' } = {}) {
    const context = await dashboard.newContext({ viewport, colorScheme, permissions: ['notifications'] });
    await context.grantPermissions(['notifications'], { origin: ws.url });
    await context.addInitScript(INIT);
    return context;
}

// `clock`: the page's clock is the test's to move (page.clock).
async function openPage(context, query = '', { clock = false } = {}) {
    const page = await dashboard.newPage({ context });
    if (clock) await page.clock.install();
    await dashboard.visit(page, query);
    await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id], #issues-tbody .empty-state'));
    await page.waitForSelector('.views-button');
    return page;
}

const params = (page) => Object.fromEntries(new URL(page.url()).searchParams);
const rowIds = (page) => page.$$eval('#issues-tbody tr[data-issue-id]', (rows) => rows.map((r) => r.dataset.issueId));
const toasts = (page) => page.$$eval('.toast', (nodes) => nodes.map((n) => n.querySelector('.toast-text').textContent));
// Each toast as [issue ID, what changed, its button's words].
const toastParts = (page) => page.$$eval('.toast', (nodes) => nodes.map((n) => [n.dataset.issueId, n.querySelector('.toast-change').textContent, n.querySelector('.toast-open').textContent]));

// Resolves once `check(toastParts)` holds; a timeout names the toasts shown.
const toastsUntil = (page, what, check) => waitFor(what, async () => check(await toastParts(page)), 15000)
    .catch(async (error) => { throw new Error(`${error.message}: ${JSON.stringify(await toastParts(page))}`); });

async function watchIssue(page, id) {
    await page.evaluate((issue) => window.showIssueDetail(issue), id);
    await page.waitForFunction((issue) => document.getElementById('modal-title').textContent.startsWith(issue + ':'), id);
    await page.click('#modal-actions .watch-button');
    await page.waitForFunction(() => document.querySelector('#modal-actions .watch-button').getAttribute('aria-pressed') === 'true');
    await page.keyboard.press('Escape');
}

// The current view saved as `name` and watched from the manage dialog,
// with its "Also tell changes" set to `changes`.
async function watchView(page, name, changes) {
    await page.click('.views-button');
    await page.click('.views-menu-item:has-text("Save current view")');
    await page.fill('.views-dialog input', name);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.views-dialog[style*="block"]'));
    await page.click('.views-button');
    await page.click('.views-menu-item:has-text("Manage")');
    const row = page.locator('.views-row', { hasText: name });
    await row.getByRole('button', { name: 'Watch', exact: true }).click();
    const tell = row.getByRole('button', { name: 'Also tell changes' });
    assert.equal(await tell.getAttribute('aria-pressed'), 'false');
    if (changes) await tell.click();
    await page.waitForFunction((on) => [...document.querySelectorAll('.views-row button')]
        .find((b) => b.textContent === 'Also tell changes')?.getAttribute('aria-pressed') === String(on), changes);
    await page.keyboard.press('Escape');
}

async function screenshot(page, name) {
    for (const dir of [outputDir, '/work/shots/palettewire']) {
        try {
            mkdirSync(dir, { recursive: true });
            await page.screenshot({ path: path.join(dir, name) });
        } catch {
            // Only the suite's own output directory is required.
            if (dir === outputDir) throw new Error('could not write ' + name);
        }
    }
    console.log(`screenshot: ${name}`);
}

async function audit(page, label) {
    await page.addScriptTag({ content: axeSource });
    const result = await axeAtRest(page, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    });
    const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' || ['region', 'landmark-one-main'].includes(v.id))
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(severe, [], label);
}

describe('saved views, watching and the palette on the dashboard', () => {
    test('the dark tokens are the same for the system preference and the chosen theme', () => {
        const css = readFileSync(TOKENS, 'utf8');
        const block = (selector) => {
            const at = css.indexOf(selector + ' {');
            assert.ok(at >= 0, selector);
            return css.slice(at, css.indexOf('}', at)).split('\n').slice(1).map((l) => l.trim()).filter(Boolean);
        };
        assert.deepEqual(block(':root:not([data-theme="light"])'), block(':root[data-theme="dark"]'));
    });

    test('a view saved from the menu survives a reload, is applied from the menu, becomes the default', async () => {
        const context = await newContext();
        let page = await openPage(context, '?status=&q=session');
        await page.click('.views-button');
        await page.click('.views-menu-item:has-text("Save current view")');
        await page.fill('.views-dialog input', 'Sessions');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !document.querySelector('.views-dialog[style*="block"]'));
        await page.close();

        page = await openPage(context, '?status=closed');
        assert.deepEqual(await rowIds(page), []);
        await page.click('.views-button');
        await page.click('.views-menu-item:has-text("Sessions")');
        await waitFor('the view', async () => (await rowIds(page)).join() === ids.session);
        assert.deepEqual(params(page), { status: '', q: 'session' });
        assert.equal(await page.inputValue('#issue-search'), 'session');
        // One step of history: Back returns to what was shown before.
        await page.goBack();
        await waitFor('back', async () => params(page).status === 'closed');

        // Made the default in the manage dialog, it shows at a start without a view.
        await page.click('.views-button');
        await page.click('.views-menu-item:has-text("Manage")');
        await page.click('.views-dialog button:has-text("default")');
        await page.keyboard.press('Escape');
        await page.goto(ws.url + '/');
        await waitFor('the default view', async () => params(page).q === 'session' && (await rowIds(page)).join() === ids.session);
        await closeContext(page);
    });

    test('the palette by keyboard: an issue by title words, a list, a saved view, the theme, watching, the shortcuts', async () => {
        const context = await newContext();
        const page = await openPage(context);
        await page.keyboard.press('Control+k');
        assert.equal(await page.evaluate(() => document.activeElement.id), 'palette-input');
        await page.keyboard.type('sesion stor');
        await page.waitForFunction(() => document.querySelector('.palette-option[aria-selected="true"]')?.dataset.commandId === 'issue:demo-2');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.getElementById('modal-title').textContent === 'demo-2: Session store');
        assert.equal(await page.textContent('#modal-actions .watch-button'), 'Watch');

        // Watch the open issue from the palette; the dialog's button follows.
        await page.keyboard.press('Control+k');
        await page.keyboard.type('watch demo-2');
        await page.waitForFunction(() => document.querySelector('.palette-option[aria-selected="true"]')?.dataset.commandId === 'watch:demo-2');
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => document.querySelector('#modal-actions .watch-button').getAttribute('aria-pressed') === 'true');
        await page.keyboard.press('Escape');

        await page.keyboard.press('Control+k');
        await page.keyboard.type('board');
        await page.keyboard.press('Enter');
        await waitFor('the board', async () => params(page).view === 'board');

        // Escape closes and runs nothing.
        await page.keyboard.press('Control+k');
        await page.keyboard.type('ready');
        await page.keyboard.press('Escape');
        assert.equal(params(page).view, 'board');
        assert.equal(await page.isVisible('.palette'), false);

        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(255, 255, 255)');
        await page.keyboard.press('Control+k');
        await page.keyboard.type('theme');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor].join()), 'dark,rgb(22, 24, 29)');

        await page.keyboard.press('Control+k');
        await page.keyboard.type('shortcuts');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#shortcuts-modal dd:has-text("Command palette")');
        await page.keyboard.press('Escape');
        // The picked theme is kept.
        await page.reload();
        await page.waitForSelector('.views-button');
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(22, 24, 29)');
        await closeContext(page);
    });

    test('a watched issue changed by vx raises a toast and a notification naming the change; an unwatched one nothing', async () => {
        const context = await newContext();
        const page = await openPage(context, '?status=');
        await page.click(`#issues-tbody tr[data-issue-id="${ids.login}"]`);
        await page.click('#modal-actions .watch-button');
        assert.equal(await page.getAttribute('#modal-actions .watch-button', 'aria-pressed'), 'true');
        await page.keyboard.press('Escape');

        // Unwatched: the list shows it, nothing else speaks.
        ws.vx('update', ids.notes, '--status', 'in_progress');
        await page.waitForFunction((id) => window.allIssues.find((issue) => issue.id === id).status === 'in_progress', ids.notes);
        await page.evaluate(() => window.setHidden(true));
        ws.vx('update', ids.session, '--title', 'Session store v2');
        await page.waitForFunction((id) => window.allIssues.find((issue) => issue.id === id).title === 'Session store v2', ids.session);
        assert.deepEqual(await toasts(page), []);
        assert.deepEqual(await page.evaluate(() => window.__notes), []);
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');

        // Watched, in a hidden tab: toast, notification, the title counts it.
        ws.vx('update', ids.login, '--status', 'in_progress');
        await page.waitForSelector('.toast');
        const said = await toasts(page);
        assert.equal(said.length, 1);
        assert.match(said[0], new RegExp(`^${ids.login} Login page crashes on submit.*status open → in progress`));
        const notes = await page.evaluate(() => window.__notes);
        assert.equal(notes.length, 1);
        assert.equal(notes[0].title, `vx monitor: ${ids.login}`);
        assert.match(notes[0].body, /status open → in progress/);
        assert.equal(await page.title(), '(1) vx monitor - Issue Tracker');
        await page.evaluate(() => window.setHidden(false));
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');
        // Said politely for screen readers too.
        await page.waitForFunction(() => document.querySelector('.live-announcer').textContent.includes('in progress'));
        ws.vx('update', ids.login, '--status', 'open');
        ws.vx('update', ids.notes, '--status', 'open');
        ws.vx('update', ids.session, '--title', 'Session store');
        await closeContext(page);
    });

    test('changes to one watched issue close together in the page\'s clock are one toast, far apart two; a phone shows the newest two at its foot', async () => {
        const page = await openPage(await newContext({ viewport: PHONE }), '?status=', { clock: true });
        for (const id of [ids.login, ids.session, ids.notes]) await watchIssue(page, id);
        const mergeMs = await page.evaluate(async () => (await import('/static/js/personal/watch/notifier.js')).MERGE_MS);
        // The page's clock moves only when the test moves it, however slow the machine.
        await freezeClock(page);
        const told = (parts, id) => parts.filter(([issue]) => issue === id).map(([, change]) => change);

        // A fast agent's burst: one toast, however the live updates cut it.
        ws.vxScript(`for flag in "--priority 0" "--status in_progress" "--assignee ann"; do "$VX_BINARY" update ${ids.login} $flag --actor agent-7 >/dev/null || exit 1; done`);
        const burst = ['priority P1 → P0', 'status open → in progress', 'assigned to ann'];
        await toastsUntil(page, 'the burst told', (parts) => burst.every((words) => told(parts, ids.login).join().includes(words)));
        assert.deepEqual((await toastParts(page)).map(([id, , button]) => [id, button]), [[ids.login, `Show ${ids.login}`]]);
        // Later by the page's clock, still within its rule: the same toast.
        await page.clock.runFor(mergeMs - 1000);
        ws.vx('update', ids.login, '--priority', '2');
        await toastsUntil(page, 'the later change joined', (parts) => /priority P0 → P2/.test(told(parts, ids.login).join()));
        assert.equal((await toastParts(page)).length, 1);
        // Past it: a toast of its own, the first one still shown.
        await page.clock.runFor(2000);
        ws.vx('update', ids.login, '--priority', '1');
        await toastsUntil(page, 'a second toast', (parts) => told(parts, ids.login).length === 2);
        const [first, second] = told(await toastParts(page), ids.login);
        assert.ok(burst.every((words) => first.includes(words)) && /P0 → P2/.test(first) && !/P2 → P1/.test(first), first);
        assert.match(second, /^priority P2 → P1\b/);

        // Four toasts on a phone: the newest two show, at the foot, below the first cards.
        ws.vx('update', ids.session, '--priority', '1');
        await toastsUntil(page, 'the third toast', (parts) => told(parts, ids.session).length === 1);
        ws.vx('update', ids.notes, '--priority', '1');
        await toastsUntil(page, 'the fourth toast', (parts) => told(parts, ids.notes).length === 1);
        const layout = await page.evaluate(() => {
            const shown = [...document.querySelectorAll('.toast')].filter((t) => getComputedStyle(t).display !== 'none');
            const boxes = shown.map((t) => t.getBoundingClientRect());
            const cards = [...document.querySelectorAll('#issues-card-view .issue-card')].slice(0, 2).map((c) => c.getBoundingClientRect());
            return {
                all: document.querySelectorAll('.toast').length,
                shown: shown.map((t) => t.dataset.issueId),
                top: Math.min(...boxes.map((b) => b.top)),
                bottom: Math.max(...boxes.map((b) => b.bottom)),
                cardsBottom: Math.max(...cards.map((c) => c.bottom)),
                cards: cards.length,
                height: window.innerHeight,
            };
        });
        await screenshot(page, 'toasts-folded-phone-390x844.png');
        assert.deepEqual([layout.all, layout.shown, layout.cards], [4, [ids.session, ids.notes], 2]);
        assert.ok(layout.bottom <= layout.height && layout.bottom >= layout.height - 40 && layout.top >= layout.cardsBottom, JSON.stringify(layout));
        await page.clock.resume();
        ws.vx('update', ids.login, '--status', 'open', '--assignee', '');
        ws.vx('update', ids.session, '--priority', '2');
        ws.vx('update', ids.notes, '--priority', '3');
        await closeContext(page);
    });

    // A watched view of the tasks: one already in it changes, the bug comes
    // into it, then another in it changes (a later list, which must not
    // tell the bug's coming in again).
    const viewChoices = [
        { changes: false, told: (ids) => [[ids.login, 'Now in "Tasks"']] },
        { changes: true, told: (ids) => [[ids.session, 'priority P2 → P1 · ann'], [ids.login, 'Now in "Tasks"'], [ids.notes, 'priority P3 → P2 · ann']] },
    ];
    for (const { changes, told } of viewChoices) {
        test(`a watched view with "Also tell changes" ${changes ? 'on tells changes to the issues in it' : 'off tells only the issues coming into it'}`, async () => {
            const page = await openPage(await newContext(), '?status=&type=task', { clock: true });
            await watchView(page, 'Tasks', changes);
            // No toast goes while the test looks, however slow the machine.
            await freezeClock(page);
            ws.vx('update', ids.session, '--priority', '1', '--actor', 'ann');
            ws.vx('update', ids.login, '--type', 'task', '--actor', 'ann');
            await toastsUntil(page, 'the bug in the view', (parts) => parts.some(([id, words]) => id === ids.login && words.startsWith('Now in "Tasks"')));
            ws.vx('update', ids.notes, '--priority', '2', '--actor', 'ann');
            await page.waitForFunction((id) => window.allIssues.find((issue) => issue.id === id).priority === 2, ids.notes);
            const expected = told(ids);
            await toastsUntil(page, 'what the view tells', (parts) => parts.length === expected.length);
            assert.deepEqual((await toastParts(page)).map(([id, words]) => [id, words]), expected);
            ws.vx('update', ids.session, '--priority', '2');
            ws.vx('update', ids.notes, '--priority', '3');
            ws.vx('update', ids.login, '--type', 'bug');
            await closeContext(page);
        });
    }

    test('screenshots and the audit: menu, palette, toast; desktop and phone, light and dark', async () => {
        for (const scheme of ['light', 'dark']) {
            for (const [name, viewport] of [['desktop-1280x800', { width: 1280, height: 800 }], ['phone-390x844', { width: 390, height: 844 }]]) {
                const context = await newContext({ viewport, colorScheme: scheme });
                const page = await openPage(context, '?status=');
                await page.click('.views-button');
                await page.click('.views-menu-item:has-text("Save current view")');
                await page.fill('.views-dialog input', 'Everything');
                await page.keyboard.press('Enter');
                await page.click('.views-button');
                await page.waitForSelector('.views-menu-list:not([hidden])');
                await screenshot(page, `views-menu-${name}-${scheme}.png`);
                await audit(page, `views menu, ${name}, ${scheme}`);
                await page.keyboard.press('Escape');
                await page.keyboard.press('Control+k');
                await page.keyboard.type('log');
                await screenshot(page, `palette-${name}-${scheme}.png`);
                await audit(page, `palette, ${name}, ${scheme}`);
                await page.keyboard.press('Enter');
                await page.waitForSelector('#modal-actions .watch-button');
                await page.click('#modal-actions .watch-button');
                await screenshot(page, `dialog-watching-${name}-${scheme}.png`);
                await audit(page, `dialog, ${name}, ${scheme}`);
                await page.keyboard.press('Escape');
                ws.vx('update', ids.login, '--priority', '0');
                await page.waitForSelector('.toast');
                // Only this change: the previous round's, seconds before this
                // page watched, is no news.
                assert.deepEqual((await toasts(page)).map((t) => t.match(/priority P\d → P\d/g)), [['priority P1 → P0']]);
                await page.waitForFunction(() => !document.querySelector('.changed'), null, { timeout: 10000 });
                await screenshot(page, `toast-${name}-${scheme}.png`);
                await audit(page, `toast, ${name}, ${scheme}`);
                // The picked theme wins over the system's, either way.
                const other = scheme === 'dark' ? 'light' : 'dark';
                const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
                const systemBackground = await background();
                await page.evaluate((theme) => { document.documentElement.dataset.theme = theme; }, other);
                assert.notEqual(await background(), systemBackground, other + ' over ' + scheme);
                ws.vx('update', ids.login, '--priority', '1');
                await page.waitForFunction((id) => window.allIssues.find((issue) => issue.id === id).priority === 1, ids.login);
                await closeContext(page);
            }
        }
    });
});
