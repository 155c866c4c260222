// The command palette, the "Views" menu and the watch notifier in a real
// browser, before they are wired into the dashboard: a small test page on
// veyra's origin loads the modules from the tree veyra serves and wires
// them to a few fake issues. Notifications are intercepted with the
// permission granted; the palette is driven by keyboard only.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { outputDir, waitFor } from './support/env.mjs';
import { DESKTOP, closePage as closeContext, useDashboard } from './support/fixture.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const HOSTILE = '<img src=x onerror="window.__pwned=1">';

// The test page: what the dashboard will give the modules, in a few lines.
const PAGE = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8"><meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>vx monitor - Issue Tracker</title>
<link rel="stylesheet" href="/static/css/styles.css">
<link rel="stylesheet" href="/static/css/palette.css">
<link rel="stylesheet" href="/static/css/views.css">
<link rel="stylesheet" href="/static/css/watch.css">
</head>
<body>
<header class="header"><h1>vx monitor</h1><div id="views-slot"></div></header>
<div class="notices"></div>
<main id="main">
  <label>Search <input id="issue-search" type="search"></label>
  <p id="shown">all</p>
  <div id="watch-slot"></div>
</main>
<script type="module">
import { createPalette, isPaletteShortcut } from '/static/js/personal/palette/palette.js';
import { issueCommands, pageCommands, savedViewCommands } from '/static/js/personal/palette/palettecommands.js';
import { createViewStore } from '/static/js/personal/views/savedviews.js';
import { createViewsMenu } from '/static/js/personal/views/viewsmenu.js';
import { createWatchStore } from '/static/js/personal/watch/watches.js';
import { createNotifier } from '/static/js/personal/watch/notifier.js';
import { createWatching } from '/static/js/personal/watch/watching.js';
import { toggleTheme } from '/static/js/personal/theme.js';

const log = window.log = [];
const workspace = '/tmp/project';
const issues = window.issues = [
    { id: 'demo-1', title: 'Login page crashes on submit', status: 'open', priority: 1 },
    { id: 'demo-2', title: 'Session store', status: 'in_progress', priority: 2 },
    { id: 'demo-3', title: ${JSON.stringify(HOSTILE)}, status: 'open', priority: 2 },
];
const views = createViewStore({ storage: localStorage, workspace });
const watches = createWatchStore({ storage: localStorage, workspace });
const notifier = createNotifier({ container: document.querySelector('.notices'), openIssue: (id) => log.push('open ' + id) });
const watching = window.watching = createWatching({ watches, views, notifier });
const applyView = (state) => {
    history.replaceState(null, '', state.query ? '?' + state.query : location.pathname);
    document.getElementById('shown').textContent = state.query || 'all';
    log.push('apply ' + state.query);
};
const menu = window.menu = createViewsMenu({
    container: document.getElementById('views-slot'), views, watching,
    currentQuery: () => location.search, stateFromQuery: (query) => ({ query }), applyView,
});
let openIssue = null;
window.setOpenIssue = (id) => {
    openIssue = id;
    document.getElementById('watch-slot').replaceChildren(watching.watchButton(id));
};
const palette = window.palette = createPalette({
    commands: () => [
        ...pageCommands({
            showList: (name) => log.push('list ' + name),
            lists: ['all', 'ready', 'blocked', 'board'].map((name) => ({ name, label: name })),
            openIssueId: () => openIssue,
            watchesIssue: (id) => watching.watchesIssue(id),
            setIssueWatched: (id, on) => watching.setIssueWatched(id, on),
            toggleTheme: () => log.push('theme ' + toggleTheme()),
            showShortcuts: () => log.push('shortcuts'),
            saveView: () => menu.openSave(),
        }),
        ...savedViewCommands(views.list(), (view) => applyView({ query: view.query })),
        ...issueCommands(issues, (id) => log.push('open ' + id)),
    ],
});
document.addEventListener('keydown', (event) => {
    if (isPaletteShortcut(event)) {
        event.preventDefault();
        palette.open();
    }
});
document.addEventListener('visibilitychange', () => notifier.onVisibilityChange());
window.ready = true;
</script>
</body>
</html>`;

// Notifications recorded instead of shown; the permission is the browser's
// (granted for the context). document.hidden follows window.__hidden.
const INIT = `(() => {
    window.__notes = [];
    window.__asked = 0;
    const Real = window.Notification;
    class Recorded {
        constructor(title, options = {}) { window.__notes.push({ title, body: options.body }); }
        static get permission() { return Real.permission; }
        static requestPermission() { window.__asked++; return Real.requestPermission(); }
        addEventListener() {}
        close() {}
    }
    window.Notification = Recorded;
    window.__hidden = false;
    Object.defineProperty(Document.prototype, 'hidden', { get: () => window.__hidden, configurable: true });
    window.setHidden = (hidden) => {
        window.__hidden = hidden;
        document.dispatchEvent(new Event('visibilitychange'));
    };
})();`;

const dashboard = useDashboard();
const { ws } = dashboard;

async function openPage({ viewport = DESKTOP, colorScheme = 'light', context = null } = {}) {
    const ctx = context || await dashboard.newContext({ viewport, colorScheme });
    await ctx.route((url) => url.origin === ws.url && url.pathname === '/test/extras.html', (route) => route.fulfill({ body: PAGE, contentType: 'text/html; charset=utf-8' }));
    await ctx.addInitScript(INIT);
    const page = await dashboard.newPage({ context: ctx });
    await page.goto(ws.url + '/test/extras.html');
    await page.waitForFunction(() => window.ready === true);
    return page;
}

async function closePage(page) {
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'markup from data never runs');
    await closeContext(page);
}

async function screenshot(page, name) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

async function audit(page, label) {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(() => window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    }));
    const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(severe, [], label);
}

const active = (page) => page.evaluate(() => {
    const node = document.activeElement;
    return node.id || node.className || node.tagName;
});
const options = (page) => page.$$eval('#palette-list [role="option"]', (nodes) => nodes.map((n) => n.querySelector('.palette-title').textContent));
const selected = (page) => page.evaluate(() => {
    const input = document.getElementById('palette-input');
    const option = document.getElementById(input.getAttribute('aria-activedescendant'));
    const marked = document.querySelectorAll('#palette-list [aria-selected="true"]');
    return marked.length === 1 && marked[0] === option ? option.querySelector('.palette-title').textContent : `mismatch (${marked.length})`;
});
const log = (page) => page.evaluate(() => window.log);

describe('palette, views menu and watching (before wiring)', () => {
    test('the palette by keyboard only: Ctrl+K from the search, fuzzy results, arrows and Enter, Escape gives the focus back', async () => {
        const page = await openPage();
        await page.focus('#issue-search');
        await page.keyboard.press('Control+K');
        assert.equal(await active(page), 'palette-input', 'its own input, not the search box');
        const roles = await page.evaluate(() => {
            const dialog = document.querySelector('.palette');
            const input = document.getElementById('palette-input');
            return [dialog.getAttribute('role'), dialog.getAttribute('aria-modal'), input.getAttribute('role'), document.getElementById(input.getAttribute('aria-controls')).getAttribute('role'), document.getElementById('main').inert];
        });
        assert.deepEqual(roles, ['dialog', 'true', 'combobox', 'listbox', true]);
        // Nothing typed: the actions, no issues.
        assert.deepEqual(await options(page), ['Show all issues', 'Show ready work', 'Show held-up issues', 'Show the board', 'Save current view…', 'Toggle the theme', 'Show the keyboard shortcuts']);
        await audit(page, 'the open palette');

        await page.keyboard.type('lgn');
        assert.equal((await options(page))[0], 'demo-1 Login page crashes on submit');
        assert.equal(await selected(page), 'demo-1 Login page crashes on submit');
        assert.deepEqual(await page.$$eval('#palette-list [role="option"]:first-child mark', (marks) => marks.map((m) => m.textContent)), ['L', 'g', 'n']);
        await page.keyboard.press('Enter');
        assert.deepEqual(await log(page), ['open demo-1']);
        assert.equal(await page.isVisible('.palette'), false);
        assert.equal(await active(page), 'issue-search', 'the focus back where it was');

        // IDs, arrows (wrapping), markup in a title shown as text.
        await page.keyboard.press('Control+K');
        await page.keyboard.type('demo');
        // Found alike, the shorter text first.
        assert.deepEqual(await options(page), ['demo-2 Session store', 'demo-1 Login page crashes on submit', `demo-3 ${HOSTILE}`]);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.equal(await selected(page), `demo-3 ${HOSTILE}`);
        await page.keyboard.press('ArrowDown');
        assert.equal(await selected(page), 'demo-2 Session store');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Enter');
        assert.deepEqual((await log(page)).at(-1), 'open demo-3');

        await page.keyboard.press('Control+K');
        await page.keyboard.type('zzzz');
        assert.deepEqual(await options(page), []);
        assert.equal(await page.isVisible('.palette-empty'), true);
        await page.keyboard.press('Enter');
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('.palette'), false);
        assert.equal(await active(page), 'issue-search');

        // Tab stays in the palette; its keys do not reach the page.
        await page.keyboard.press('Control+K');
        await page.keyboard.press('Tab');
        assert.equal(await active(page), 'palette-input');
        await page.keyboard.type('board');
        assert.equal(await selected(page), 'Show the board');
        await page.keyboard.press('Enter');
        await page.keyboard.press('Control+K');
        await page.keyboard.type('theme');
        await page.keyboard.press('Enter');
        assert.deepEqual((await log(page)).slice(-2), ['list board', 'theme dark']);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
        await page.keyboard.press('Control+K');
        await page.keyboard.type('s');
        await screenshot(page, 'palette-desktop-dark.png');
        await audit(page, 'the palette, dark');
        await page.keyboard.press('Escape');

        // Watch the open issue from the palette.
        await page.evaluate(() => window.setOpenIssue('demo-2'));
        await page.keyboard.press('Control+K');
        await page.keyboard.type('watch');
        assert.equal(await selected(page), 'Watch demo-2');
        await page.keyboard.press('Enter');
        assert.equal(await page.getAttribute('.watch-button', 'aria-pressed'), 'true', 'the dialog\'s button follows');
        await page.keyboard.press('Control+K');
        await page.keyboard.type('watch');
        assert.equal(await selected(page), 'Stop watching demo-2');
        await page.keyboard.press('Escape');
        await closePage(page);
    });

    test('the palette on a phone', async () => {
        const page = await openPage({ viewport: { width: 390, height: 844 } });
        await page.evaluate(() => window.palette.open());
        await page.keyboard.type('se');
        const box = await page.$eval('.palette-box', (node) => node.getBoundingClientRect().toJSON());
        assert.ok(box.left >= 0 && box.right <= 390 && box.width >= 350, JSON.stringify(box));
        await screenshot(page, 'palette-phone.png');
        await closePage(page);
    });

    test('dark by the system: the menu, a dialog and a toast take the dark values and pass the audit', async () => {
        const page = await openPage({ viewport: { width: 390, height: 844 }, colorScheme: 'dark' });
        await page.evaluate(() => window.watching.setIssueWatched('demo-2', true));
        await page.evaluate(() => {
            const previous = window.issues.map((i) => ({ ...i }));
            return window.watching.onIssues(previous, previous.map((i) => (i.id === 'demo-2' ? { ...i, status: 'closed' } : i)));
        });
        await page.click('.views-button');
        const colours = await page.evaluate(() => [document.querySelector('.views-menu-list'), document.querySelector('.toast')].map((n) => getComputedStyle(n).backgroundColor));
        assert.deepEqual(colours, ['rgb(28, 31, 37)', 'rgb(35, 39, 46)']);
        await screenshot(page, 'views-menu-toast-phone-dark.png');
        await audit(page, 'dark: menu and toast');
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.menu.openSave());
        await audit(page, 'dark: the save dialog');
        await closePage(page);
    });

    test('views: saved from the menu by keyboard, kept over a reload, applied, renamed, made default, copied, exported, imported', async () => {
        const context = await dashboard.newContext();
        await context.grantPermissions(['clipboard-read', 'clipboard-write']);
        const page = await openPage({ context });
        await page.evaluate(() => history.replaceState(null, '', '?status=closed&label=ui&view=board&issue=demo-1'));
        await page.focus('.views-button');
        await page.keyboard.press('Enter');
        assert.equal(await page.getAttribute('.views-button', 'aria-expanded'), 'true');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Save current view…');
        await page.keyboard.press('Enter');
        await page.keyboard.type('Closed UI');
        await page.keyboard.press('Enter');
        assert.equal(await page.isVisible('.views-dialog'), false);
        assert.equal(await page.evaluate(() => document.activeElement.className), 'views-button', 'the focus back on the menu button');

        // The same name again is refused until confirmed.
        await page.keyboard.press('Enter');
        await page.keyboard.press('Enter');
        await page.keyboard.type('closed ui');
        await page.keyboard.press('Enter');
        assert.match(await page.textContent('.views-error'), /A view named "Closed UI" already exists/);
        await page.keyboard.press('Escape');

        await page.reload();
        await page.waitForFunction(() => window.ready === true);
        await page.focus('.views-button');
        await page.keyboard.press('ArrowDown');
        const items = await page.$$eval('[role="menuitem"]', (nodes) => nodes.map((n) => n.textContent));
        assert.deepEqual(items, ['Save current view…', 'Closed UI', 'Manage views…', 'Export views', 'Import views…']);
        await screenshot(page, 'views-menu-desktop.png');
        await audit(page, 'the open views menu');
        const focused = () => page.evaluate(() => document.activeElement.textContent);
        await page.keyboard.press('m');
        assert.equal(await focused(), 'Manage views…', 'a letter moves to the item it starts');
        await page.keyboard.press('End');
        assert.equal(await focused(), 'Import views…');
        await page.keyboard.press('ArrowDown');
        assert.equal(await focused(), 'Save current view…', 'the arrows wrap');
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('.views-menu-list'), false);
        assert.equal(await page.evaluate(() => document.activeElement.className), 'views-button');
        await page.keyboard.press('ArrowUp');
        assert.equal(await focused(), 'Import views…', 'ArrowUp on the button opens at the last item');
        await page.keyboard.press('Home');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        assert.deepEqual(await log(page), ['apply status=closed&label=ui&view=board'], 'applied, without the open issue');
        await audit(page, 'the page with the views menu');

        // Manage: rename, make default, copy the link.
        await page.evaluate(() => window.menu.openManage());
        await page.click('.views-row button:text-is("Rename")');
        await page.fill('.views-name-form input', 'Closed UI board');
        await page.keyboard.press('Enter');
        await page.click('.views-row button:text-is("Default")');
        assert.equal(await page.getAttribute('.views-row button:text-is("Default")', 'aria-pressed'), 'true');
        assert.equal(await page.textContent('.views-row-name'), 'Closed UI board');
        await page.click('.views-row button:text-is("Copy link")');
        await waitFor('the link note', () => page.isVisible('.views-row-note'));
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ws.url + '/test/extras.html?status=closed&label=ui&view=board');
        await screenshot(page, 'views-manage-desktop.png');
        await audit(page, 'the manage dialog');

        // Export, then import: a bad file changes nothing and says why; the good one adds nothing new.
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('.views-dialog button:text-is("Export views")')]);
        const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
        assert.deepEqual(exported.views, [{ name: 'Closed UI board', query: 'status=closed&label=ui&view=board', default: true }]);
        const picker = page.locator('.views-menu input[type="file"]');
        await picker.setInputFiles({ name: 'bad.json', mimeType: 'application/json', buffer: Buffer.from('{"kind":"veyra-views","version":7,"views":[]}') });
        await waitFor('the import error', async () => /Nothing was imported: The file is of version 7/.test(await page.textContent('.views-dialog [class="views-error"]')));
        await picker.setInputFiles({ name: 'views.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify({ ...exported, views: [...exported.views, { name: 'P1', query: 'priority=1' }] })) });
        await waitFor('the import note', async () => (await page.textContent('.views-dialog p[role="status"]')) === 'Imported 1 view; 1 already kept.');
        assert.deepEqual(await page.$$eval('.views-row-name', (nodes) => nodes.map((n) => n.textContent)), ['Closed UI board', 'P1']);

        // Delete, asked first.
        await page.click('.views-row[data-view-id] >> nth=1 >> button:text-is("Delete")');
        assert.equal(await page.textContent('.views-confirm'), 'Delete "P1"?');
        await page.click('.views-row .views-danger');
        assert.deepEqual(await page.$$eval('.views-row-name', (nodes) => nodes.map((n) => n.textContent)), ['Closed UI board']);
        await page.setViewportSize({ width: 390, height: 844 });
        await screenshot(page, 'views-manage-phone.png');
        await page.keyboard.press('Escape');
        assert.equal(await page.isVisible('.views-dialog'), false);
        await closePage(page);
    });

    test('watching: a watched change makes a toast, a notification and an announcement, the hidden tab counts them; nothing else does', async () => {
        const context = await dashboard.newContext();
        await context.grantPermissions(['notifications'], { origin: ws.url });
        let historyStatus = 501;
        let historyAsked = 0;
        // The row stands at the first question after the tracker has history; asked after it, nothing more.
        let rowAt = null;
        const rowsAfter = (since) => (since !== null && Number(since) >= Date.parse(rowAt) ? []
            : [{ issue_id: 'demo-1', field: 'priority', old_value: '1', new_value: '0', actor: 'ann', changed_at: rowAt }]);
        await context.route(ws.url + '/api/history?*', (route) => (++historyAsked, historyStatus === 501
            ? route.fulfill({ status: 501, body: 'History is not available from this tracker daemon' })
            : (rowAt ??= new Date().toISOString(), route.fulfill({ contentType: 'application/json', body: JSON.stringify(rowsAfter(new URL(route.request().url()).searchParams.get('since'))) }))));
        const page = await openPage({ context });
        await page.evaluate(() => window.setOpenIssue('demo-2'));
        await page.click('.watch-button');
        assert.equal(await page.getAttribute('.watch-button', 'aria-pressed'), 'true');
        assert.equal(await page.evaluate(() => window.__asked), 0, 'granted already: not asked again');

        const feed = (change) => page.evaluate(async (c) => {
            const previous = window.issues.map((i) => ({ ...i }));
            const next = previous.map((i) => ({ ...i, ...(c[i.id] || {}) }));
            window.issues = next;
            return (await window.watching.onIssues(previous, next)).length;
        }, change);

        // Not watched: nothing.
        assert.equal(await feed({ 'demo-1': { status: 'closed' } }), 0);
        assert.equal(await page.$$eval('.toast', (n) => n.length), 0);

        // Watched, in view: a toast and the announcer, no notification.
        assert.equal(await feed({ 'demo-2': { status: 'closed' } }), 1);
        assert.deepEqual(await page.$eval('.toast-text', (node) => [node.querySelector('strong').textContent, node.querySelector('.toast-change').textContent]), ['demo-2', 'status in progress → closed']);
        assert.equal(await page.textContent('.live-announcer'), 'demo-2 Session store: status in progress → closed');
        assert.equal(await page.evaluate(() => window.__notes.length), 0);
        await screenshot(page, 'watch-toast-desktop.png');
        await audit(page, 'a toast');
        await page.setViewportSize({ width: 390, height: 844 });
        await screenshot(page, 'watch-toast-phone.png');
        await page.setViewportSize({ width: 1280, height: 800 });

        // Hidden: a notification and the title's count, gone when back in view.
        await page.evaluate(() => window.setHidden(true));
        await feed({ 'demo-2': { status: 'open', assignee: 'bob' } });
        assert.deepEqual(await page.evaluate(() => window.__notes), [{ title: 'vx monitor: demo-2', body: 'demo-2 Session store: status closed → open, assigned to bob' }]);
        assert.equal(await page.title(), '(1) vx monitor - Issue Tracker');
        await feed({ 'demo-2': { priority: 0 } });
        assert.equal(await page.title(), '(2) vx monitor - Issue Tracker');
        // Within a few seconds of the last announcement the next ones wait, then are said together.
        assert.equal(await page.textContent('.live-announcer'), 'demo-2 Session store: status in progress → closed');
        await page.waitForFunction(() => /^2 changes: /.test(document.querySelector('.live-announcer').textContent), null, { timeout: 10000 });
        await page.evaluate(() => window.setHidden(false));
        assert.equal(await page.title(), 'vx monitor - Issue Tracker');

        // Once by the id cursor, once by time (as for a daemon from before ids), and never again.
        assert.equal(historyAsked, 2, 'a tracker without history is asked in one load');

        // History, where the tracker has it, says more (and who); watches outlive a reload.
        historyStatus = 200;
        await page.reload();
        await page.waitForFunction(() => window.ready === true);
        assert.equal(await page.evaluate(() => window.watching.watchesIssue('demo-2')), true);
        await page.evaluate(() => window.watching.setIssueWatched('demo-1', true));
        await feed({ 'demo-1': { priority: 0 } });
        assert.equal(await page.textContent('.toast:last-child .toast-change'), 'priority P1 → P0 · ann');
        // The toast's button opens the issue.
        await page.click('.toast:last-child .toast-open');
        assert.equal((await log(page)).at(-1), 'open demo-1');
        await closePage(page);
    });
});
