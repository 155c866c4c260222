// The page on a real project: a workspace of about a hundred issues made
// of real text with ten years of history, then a burst of changes by two
// people and a fast agent (support/long_history.mjs). What a new user meets
// first: the time control, the Flow view over years, the default that
// hides no work, readable titles, the dialog's activity, toasts and the
// palette, formatted text and dates. One workspace, one browser.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { Workspace, launchBrowser, outputDir, waitFor } from './support/env.mjs';
import { axeAtRest } from './support/fixture.mjs';
import { buildLongHistory } from './support/long_history.mjs';

const CDN = 'https://cdn.jsdelivr.net/**';
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };
const YEAR_MS = 365 * 86400000;

let ws;
let browser;
let plan;
let epic;
let kept;
let dropped;

before(async () => {
    ws = new Workspace();
    plan = buildLongHistory({ vx: (...args) => ws.vx(...args), root: ws.root, seed: 3 });
    // An epic whose children come and go.
    epic = ws.vx('create', 'Bookworm point release', '-t', 'epic').match(/\bdeb-\d+\b/)[0];
    [kept, dropped] = plan.roles.unfinished.slice(2, 4);
    for (const child of [kept, dropped]) ws.vx('dep', 'add', child, epic, '--type', 'parent-child', '--actor', 'marek');
    ws.vx('dep', 'remove', dropped, epic, '--actor', 'marek');
    ws.vx('comment', plan.roles.hubs[1], 'Fails here too:\n\n```\n$ grep -rn CipherString /usr/lib/ssl/openssl.cnf /etc/ssl/openssl.cnf.d/system-wide-defaults.cnf\n```', '--author', 'ines');
    ws.startDaemon();
    await ws.startVeyra();
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    await ws?.close();
});

// `hold(url)`: a request for /api/history the test answers later (see held).
async function openPage(url = '/', { viewport = DESKTOP, colorScheme = 'light', hold = () => false } = {}) {
    const context = await browser.newContext({ viewport, colorScheme, timezoneId: 'UTC' });
    // Offline: the page must look the same without the CDN's stylesheet.
    await context.route(CDN, (route) => route.abort('internetdisconnected'));
    const page = await context.newPage();
    page.held = [];
    await page.route('**/api/history?**', (route) => {
        if (hold(new URL(route.request().url()))) page.held.push(route);
        else route.continue();
    });
    page.pageErrors = [];
    page.on('pageerror', (error) => page.pageErrors.push(error));
    await page.goto(ws.url + url);
    await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
    return page;
}

async function closePage(page) {
    assert.deepEqual(page.pageErrors.map(String), [], 'uncaught errors in the page');
    await page.context().close();
}

async function audit(page, label) {
    await page.addScriptTag({ content: axeSource });
    // On the page at rest: a row's flash of a live change is not its colour.
    const result = await axeAtRest(page, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    });
    const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(severe, [], label);
}

// SHOTS_DIR and SHOTS_TAG keep a run's screenshots apart (before / after).
async function screenshot(page, name, options = {}) {
    const dir = process.env.SHOTS_DIR || outputDir;
    mkdirSync(dir, { recursive: true });
    const file = path.join(dir, `${name}${process.env.SHOTS_TAG ? '-' + process.env.SHOTS_TAG : ''}.png`);
    await page.screenshot({ path: file, ...options });
    console.log(`screenshot: ${file}`);
}

describe('the time control on ten years of history', () => {
    test('usable at once, minutes near now and years back, its value spoken with the date', async () => {
        // The whole history (its first page: from the start, by time or by the id cursor) is held back until the test lets it through.
        const whole = (url) => !url.searchParams.has('since') && !url.searchParams.has('issue') && (url.searchParams.get('after') ?? '0') === '0';
        const page = await openPage('/', { hold: whole });
        const slider = page.locator('#time-slider');
        await slider.focus();
        await waitFor('the whole history to be asked for', () => page.held.length > 0);
        // While it loads, the slider reaches what is held and says the rest is coming.
        assert.equal(await slider.isDisabled(), false);
        assert.match(await page.locator('.time-note').innerText(), /Older history is loading; until then the slider reaches back to \d+ \w{3}/);
        await screenshot(page, 'time-control-loading', { clip: await page.locator('#activity').boundingBox() });
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
        assert.equal(await slider.inputValue(), '998');
        // Two steps back from now on a week's reach: minutes, said with the date.
        const spoken = await slider.getAttribute('aria-valuetext');
        assert.match(spoken, /^today, \d{1,2} \w{3}, \d\d:\d\d$/);
        for (const route of page.held.splice(0)) await route.continue();
        await page.waitForFunction(() => document.querySelector('.time-note').textContent === '');
        // The whole history: the far end is ten years back, a step near now still under two minutes.
        const ends = await page.evaluate(async () => {
            const moment = await import('/static/js/rules/moment.js');
            const slider = document.getElementById('time-slider');
            const set = (v) => { slider.value = String(v); slider.dispatchEvent(new Event('input')); return slider.getAttribute('aria-valuetext'); };
            const field = () => Date.parse(document.getElementById('time-at').value);
            const far = set(0);
            const farMs = field();
            const near = [set(999), set(998)];
            return { far, farMs, near, step: moment.sliderMoment(999, farMs, Date.now()) - moment.sliderMoment(998, farMs, Date.now()) };
        });
        assert.ok(Date.now() - ends.farMs > 9 * YEAR_MS, `reaches back to ${new Date(ends.farMs).toISOString()}`);
        assert.match(ends.far, /^\d{1,2} \w{3} 20\d\d, \d\d:\d\d$/);
        assert.ok(ends.step > 0 && ends.step < 2 * 60000, `a step near now is ${ends.step} ms`);
        assert.ok(ends.near.every((words) => /^today, /.test(words)), ends.near.join(' | '));
        await page.keyboard.press('End');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('Enter');
        await screenshot(page, 'time-control', { clip: await page.locator('#activity').boundingBox() });
        await closePage(page);
    });

    test('a moment after now shows now and says so', async () => {
        const page = await openPage('/?at=2030-01-01T00:00:00Z');
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
        assert.equal(new URL(page.url()).searchParams.get('at'), null);
        assert.match(await page.locator('#error-message').textContent(), /as it was 1 Jan 2030, 00:00, which is after now; showing now/);
        await closePage(page);
    });
});

describe('flow over ten years', () => {
    // The figures of each chart as its hidden table gives them.
    const charts = (page) => page.$$eval('.flow-view figure', (figures) => figures.map((f) => ({
        title: f.querySelector('.flow-chart-title').textContent,
        summary: f.querySelector('.flow-summary').textContent,
        axis: [...f.querySelectorAll('.flow-axis-text')].map((t) => t.textContent),
        rows: [...f.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((c) => c.textContent)),
    })));

    test('axes with the year, every chart counting the same closes, today in every chart', async () => {
        const page = await openPage('/?view=flow&span=all&status=');
        await page.waitForFunction(() => document.querySelectorAll('.flow-view figure').length === 4);
        await screenshot(page, 'flow-ten-years', { fullPage: true });
        const [cfd, lead, cycle, through] = await charts(page);
        // Years on the axes of the charts over time, never a day without its year.
        for (const chart of [cfd, through]) {
            const labels = chart.axis.filter((t) => !/^\d+$/.test(t) || t.length === 4);
            assert.ok(labels.length >= 2 && labels.every((t) => /\b20\d\d\b/.test(t)), `${chart.title}: ${chart.axis}`);
        }
        // Every chart counts the same closes.
        const leadCount = Number(lead.summary.match(/^(\d+) issues?:/)[1]);
        const cycleCount = Number(cycle.summary.match(/^(\d+) issues?:/)?.[1] ?? 0);
        const unstarted = Number(cycle.summary.match(/(\d+) closed issues? ha(?:s|ve) no in-progress record/)?.[1] ?? 0);
        const thrown = through.rows.reduce((n, row) => n + Number(row[1]), 0);
        const cfdClosed = Number(cfd.summary.match(/(\d+) more closed/)[1]);
        assert.ok(unstarted > 0, `imported closes without an in-progress record are said: ${cycle.summary}`);
        assert.deepEqual([cycleCount + unstarted, thrown, cfdClosed], [leadCount, leadCount, leadCount]);
        const closedNow = JSON.parse(ws.vx('list', '--json', '--status', 'closed')).length;
        assert.equal(leadCount, closedNow, 'every issue closed now, once');
        assert.doesNotMatch(cycle.summary, /\b0 min\b/);
        // Today is the last day of the flow and within the last bucket of the throughput.
        const today = new Date();
        const month = today.toLocaleString('en-GB', { month: 'short' });
        assert.equal(cfd.rows.at(-1)[0], `${today.getDate()} ${month} ${today.getFullYear()}`);
        assert.equal(through.rows.at(-1)[0], `${month} ${today.getFullYear()}`);
        const closedToday = plan.changes.filter((c) => c.args[0] === 'close').length;
        assert.ok(Number(through.rows.at(-1)[1]) >= 1 && closedToday >= 1, 'today\'s closes are in the chart');
        await closePage(page);
    });
});

describe('the "Open" default hides no work', () => {
    const notClosed = () => JSON.parse(ws.vx('list', '--json')).filter((i) => i.status !== 'closed');

    test('the graph and what unblocks the most show every issue not closed, until statuses are chosen', async () => {
        const page = await openPage('/?view=graph');
        await page.waitForFunction(() => document.querySelectorAll('#graph .graph-node').length > 0);
        const drawn = await page.$$eval('#graph .graph-node', (nodes) => nodes.map((n) => n.dataset.graphId ?? n.getAttribute('data-id')));
        const open = notClosed();
        assert.equal(drawn.length, open.length);
        // The two in-progress issues others wait on lead the ranking.
        const ranked = await page.$$eval('.graph-ranking [data-graph-id]', (items) => items.map((i) => i.dataset.graphId));
        for (const hub of plan.roles.hubs) assert.ok(ranked.slice(0, 4).includes(hub), `${hub} in ${ranked}`);
        assert.match(await page.locator('#filter-status-note').innerText(), /Every issue not closed/);
        // Chosen statuses are kept, in the URL too.
        await page.selectOption('#filter-status', ['open']);
        await page.waitForFunction((n) => document.querySelectorAll('#graph .graph-node').length < n, open.length);
        assert.equal(new URL(page.url()).searchParams.get('status'), 'open');
        await closePage(page);
    });

    test('held up: the card and the view count the same, and each issue says what holds it', async () => {
        const page = await openPage('/?view=blocked');
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
        const card = Number(await page.locator('#stat-blocked').innerText());
        assert.equal(await page.locator('#issues-count').innerText(), `${card} held-up issues`);
        assert.doesNotMatch(await page.locator('#filter-summary').innerText(), /hidden/);
        const rows = await page.$$eval('#issues-tbody tr[data-issue-id]', (trs) => trs.map((tr) => [tr.dataset.issueId, tr.querySelector('.held-by').textContent]));
        const byId = new Map(JSON.parse(ws.vx('list', '--json')).map((i) => [i.id, i]));
        for (const [id, words] of rows) {
            const issue = byId.get(id);
            const waits = (issue.dependencies || []).filter((d) => d.type === 'blocks' && byId.get(d.depends_on_id)?.status !== 'closed').map((d) => d.depends_on_id);
            const expected = [issue.status === 'blocked' ? 'marked blocked' : '', waits.length ? `waits on ${waits.join(', ')}` : ''].filter(Boolean).join(', ');
            assert.equal(words, expected, id);
        }
        assert.ok(rows.some(([, w]) => w.startsWith('marked blocked')) && rows.some(([, w]) => w.startsWith('waits on')), JSON.stringify(rows));
        await closePage(page);
    });
});

// How many characters of each title its row shows (the rest is cut with an ellipsis).
const shownTitles = (page) => page.$$eval('#issues-tbody tr[data-issue-id] .row-link', (links) => links.map((link) => {
    const text = link.textContent;
    const right = link.getBoundingClientRect().right - (link.scrollWidth > link.clientWidth ? 12 : 0);
    const range = document.createRange();
    let shown = 0;
    for (let walker = document.createTreeWalker(link, NodeFilter.SHOW_TEXT), node = walker.nextNode(), at = 0; node; node = walker.nextNode()) {
        for (let i = 0; i < node.length; i++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            if (range.getBoundingClientRect().right <= right + 0.5) shown = at + i + 1;
        }
        at += node.length;
    }
    return { text, shown };
}));

describe('titles you can read', () => {
    test('at 1280 px at least 60 characters of a title are shown, labels give way first', async () => {
        const page = await openPage('/?status=');
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, 'list-titles-1280');
        const titles = await shownTitles(page);
        const long = titles.filter((t) => t.text.length >= 60);
        assert.ok(long.length >= 5, 'the workspace has long titles');
        // A typical long title shows 60 characters or more, none fewer than 55.
        const shown = long.map((t) => t.shown).sort((x, y) => x - y);
        assert.ok(shown[Math.floor(shown.length / 2)] >= 60, `median ${shown[Math.floor(shown.length / 2)]} of ${shown}`);
        assert.deepEqual(long.filter((t) => t.shown < 55).map((t) => `${t.shown}: ${t.text}`), []);
        // A title that fits is never cut for its labels.
        assert.ok(titles.filter((t) => t.text.length < 60).every((t) => t.shown === t.text.length));
        await closePage(page);
    });
});

describe('the graph on a real project', () => {
    // Each node's label as drawn: its text, and its height on the screen.
    const labels = (page) => page.$$eval('#graph .graph-node', (nodes) => nodes.filter((n) => n.style.display !== 'none').map((node) => {
        const texts = [...node.querySelectorAll('text')].filter((t) => getComputedStyle(t).display !== 'none');
        const box = (t) => t.getBoundingClientRect();
        return { id: node.dataset.graphId, texts: texts.map((t) => t.textContent), height: Math.min(...texts.map((t) => box(t).height)) };
    }));

    test('Fit fits both ways and every node keeps a readable label; titles wrap to two lines', async () => {
        const page = await openPage('/?view=graph&status=');
        await page.waitForFunction(() => document.querySelectorAll('#graph .graph-node').length > 0);
        await page.getByRole('button', { name: 'Fit the graph to the view' }).click();
        const fitted = await page.evaluate(() => {
            const canvas = document.querySelector('#graph .graph-canvas').getBoundingClientRect();
            const world = document.querySelector('#graph .graph-nodes').getBoundingClientRect();
            return { canvas: [canvas.left, canvas.top, canvas.right, canvas.bottom], world: [world.left, world.top, world.right, world.bottom] };
        });
        await screenshot(page, 'graph-fit', { clip: await page.locator('#graph .graph-canvas').boundingBox() });
        const [cl, ct, cr, cb] = fitted.canvas;
        const [wl, wt, wr, wb] = fitted.world;
        assert.ok(wl >= cl && wt >= ct && wr <= cr + 1 && wb <= cb + 1, JSON.stringify(fitted));
        const far = await labels(page);
        assert.equal(far.length, JSON.parse(ws.vx('list', '--json')).length, 'every issue is drawn in view');
        assert.deepEqual(far.filter((n) => !n.texts.includes(n.id) || n.height < 9).map((n) => `${n.id} ${n.height}`), []);
        // Up close, in the focused view of an issue with a long title: the title in two lines.
        const hub = plan.roles.hubs[0];
        await page.goto(ws.url + `/?view=graph&focus=${hub}`);
        await page.waitForFunction((id) => document.querySelector(`#graph .graph-node[data-graph-id="${id}"]`), hub);
        const near = await page.$$eval('#graph .graph-node-title', (titles) => titles.map((t) => [...t.querySelectorAll('tspan')].map((s) => s.textContent)));
        const long = near.filter((lines) => lines.length === 2);
        assert.ok(long.length > 0, JSON.stringify(near));
        assert.ok(near.every((lines) => lines.length <= 2 && lines[0].length <= 29), JSON.stringify(near));
        await closePage(page);
    });

    test('the critical path names its issues as links', async () => {
        const page = await openPage('/?view=graph');
        await page.waitForFunction(() => document.querySelector('.graph-critical [data-graph-id]'));
        const ids = await page.$$eval('.graph-critical [data-graph-id]', (links) => links.map((l) => l.textContent));
        assert.match(await page.locator('.graph-critical').innerText(), new RegExp(`: ${ids.join(' → ')}$`));
        await page.locator('.graph-critical [data-graph-id]').first().click();
        await page.waitForFunction((id) => document.activeElement?.dataset?.graphId === id, ids[0]);
        await closePage(page);
    });
});

describe('the dialog\'s activity', () => {
    const lines = (page) => page.$$eval('.issue-activity-list .change-line', (items) => items.map((i) => i.textContent));

    test('comments once, Activity refers to them; an import says both dates; the closed date', async () => {
        const issue = JSON.parse(ws.vx('show', plan.roles.hubs[0], '--json'));
        const page = await openPage(`/?issue=${issue.id}`);
        await page.waitForFunction(() => document.querySelectorAll('.issue-activity-list .change-line').length > 0);
        const shown = await lines(page);
        await page.locator('.issue-activity').scrollIntoViewIfNeeded();
        await screenshot(page, 'dialog-activity');
        const text = issue.comments[0].text.split('\n')[0];
        assert.equal(await page.locator('.modal-content').getByText(text, { exact: false }).count(), 1, 'the comment once');
        assert.ok(shown.some((l) => /^commented \(comment 1\) · ines · /.test(l)), shown.join('\n'));
        const thisYear = new Date().getFullYear();
        const imported = shown.find((l) => l.includes('imported'));
        assert.match(imported, new RegExp(`^created \\d+ \\w{3} 20\\d\\d · imported \\d+ \\w{3} ${thisYear} · debian-import · `));
        // A closed issue shows when it was closed, in the page's date style.
        const closed = JSON.parse(ws.vx('list', '--json', '--status', 'closed'))[0];
        await page.goto(ws.url + `/?issue=${closed.id}`);
        await page.waitForFunction(() => document.querySelector('#modal-body p strong'));
        assert.match(await page.locator('#modal-body').innerText(), /Closed: \d{1,2} \w{3}( 20\d\d)?, \d\d:\d\d/);
        await closePage(page);
    });

    test('an epic lists the children added and removed', async () => {
        const page = await openPage(`/?issue=${epic}`);
        await page.waitForFunction(() => document.querySelectorAll('.issue-activity-list .change-line').length > 1);
        const shown = (await lines(page)).map((l) => l.replace(/ · marek · .*$/, ''));
        assert.deepEqual(shown.filter((l) => l.startsWith('child ')), [`child ${dropped} removed`, `child ${dropped} added`, `child ${kept} added`]);
        await closePage(page);
    });
});

describe('formatted text from real issues', () => {
    test('single line breaks are kept and code blocks scroll sideways, on a phone', async () => {
        const id = plan.roles.hubs[1];
        const issue = JSON.parse(ws.vx('show', id, '--json'));
        const block = issue.description.split('\n').filter((line) => /^(Package|Version): /.test(line));
        assert.equal(block.length, 2, 'the description has a version block');
        const page = await openPage(`/?issue=${id}`, { viewport: PHONE });
        await page.evaluate(() => localStorage.setItem('veyra.formatted', 'on'));
        await page.reload();
        await page.waitForFunction(() => document.querySelector('#modal-body .formatted pre'));
        const description = await page.locator('#modal-body .formatted').first().innerText();
        assert.ok(description.includes(block.join('\n')), description);
        const code = await page.$eval('#modal-body .comment .formatted pre', (pre) => ({
            lines: Math.round(pre.querySelector('code').getBoundingClientRect().height / parseFloat(getComputedStyle(pre).lineHeight)),
            scrolls: pre.scrollWidth > pre.clientWidth,
            inside: pre.getBoundingClientRect().right <= document.documentElement.clientWidth,
            focusable: pre.tabIndex === 0,
        }));
        assert.deepEqual(code, { lines: 1, scrolls: true, inside: true, focusable: true });
        await closePage(page);
    });
});

describe('toasts and the palette', () => {
    test('a fast agent\'s changes to one issue are one toast, at the foot of a phone, "Show <ID>"', async () => {
        const id = plan.roles.unfinished[5];
        const page = await openPage(`/?issue=${id}`, { viewport: PHONE });
        await page.click('#issue-modal .watch-button');
        await page.waitForFunction(() => document.querySelector('#issue-modal .watch-button').getAttribute('aria-pressed') === 'true');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('issue-modal').style.display === 'none');
        ws.vxScript(`"$VX_BINARY" update ${id} --priority 0 --actor agent-7 && "$VX_BINARY" label add ${id} triage --actor agent-7 && "$VX_BINARY" comment ${id} "Looking." --actor agent-7`);
        // However the live updates cut the burst, its three changes end in one toast.
        const said = () => page.$$eval('.toast .toast-change', (nodes) => nodes.map((n) => n.textContent).join(' | '));
        await waitFor('the three changes told', async () => /P0/.test(await said()) && /triage/.test(await said()) && /comment/i.test(await said()), 15000)
            .catch(async (error) => { throw new Error(`${error.message}: ${await said()}`); });
        const toasts = await page.$$eval('.toast', (nodes) => nodes.map((t) => [t.dataset.issueId, t.querySelector('.toast-open').textContent]));
        assert.deepEqual(toasts, [[id, `Show ${id}`]]);
        const place = await page.evaluate(() => ({
            stack: document.querySelector('.toasts').getBoundingClientRect().top,
            firstCard: document.querySelector('#issues-card-view .issue-card')?.getBoundingClientRect().bottom ?? 0,
        }));
        assert.ok(place.stack >= place.firstCard, JSON.stringify(place));
        await page.click('.toast .toast-open');
        await page.waitForFunction((n) => document.getElementById('modal-title').textContent.startsWith(n), id);
        await closePage(page);
    });

    test('the palette ranks word starts before scattered letters', async () => {
        const page = await openPage('/?status=');
        await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id]'));
        // Two words of a real title by their first letters, as one types them.
        const issue = JSON.parse(ws.vx('list', '--json', '--status', 'closed')).find((i) => /^\w{5,} \w{4,}/.test(i.title));
        const [one, two] = issue.title.split(' ');
        await page.keyboard.press('Control+k');
        await page.keyboard.type(`${one.slice(0, 4)} ${two.slice(0, 3)}`.toLowerCase());
        await page.waitForFunction(() => document.querySelector('#palette-list [role="option"]'));
        const first = await page.$eval('#palette-list [role="option"] .palette-title', (n) => n.textContent);
        assert.equal(first, `${issue.id} ${issue.title}`);
        await closePage(page);
    });
});

describe('the small things', () => {
    test('offline, the page\'s own styles give the controls their look', async () => {
        const page = await openPage('/');
        const looks = await page.$$eval('.time-control button, .past-banner button', (buttons) => buttons.map((b) => {
            const style = getComputedStyle(b);
            return [b.textContent, style.borderTopColor, style.borderTopLeftRadius, style.fontFamily === getComputedStyle(document.body).fontFamily];
        }));
        const accent = await page.evaluate(() => {
            const probe = document.createElement('span');
            probe.style.color = 'var(--color-accent-line)';
            document.body.append(probe);
            return getComputedStyle(probe).color;
        });
        const enabled = looks.filter(([text]) => text !== 'Now');
        assert.ok(enabled.length >= 2 && enabled.every(([, border, radius, font]) => border === accent && radius === '4px' && font), JSON.stringify({ looks, accent }));
        await closePage(page);
    });

    test('the time control is a few Tabs from the Activity heading', async () => {
        const page = await openPage('/');
        await page.focus('#activity-collapse');
        let tabs = 0;
        while (!(await page.evaluate(() => document.activeElement.closest('.time-control') !== null)) && tabs < 10) {
            await page.keyboard.press('Tab');
            tabs++;
        }
        assert.ok(tabs <= 3, `${tabs} Tabs`);
        await closePage(page);
    });

    test('on a phone: the statistics one row, the filters behind a button, three cards in view', async () => {
        const page = await openPage('/', { viewport: PHONE });
        await page.waitForFunction(() => document.querySelectorAll('#issues-card-view .issue-card').length >= 3);
        const layout = await page.evaluate(() => ({
            statTops: new Set([...document.querySelectorAll('.stat-card')].map((c) => Math.round(c.getBoundingClientRect().top))).size,
            statsScroll: document.getElementById('stats-grid').scrollWidth > document.getElementById('stats-grid').clientWidth,
            filters: getComputedStyle(document.getElementById('filter-controls')).display,
            thirdCardTitle: document.querySelectorAll('#issues-card-view .issue-card')[2].querySelector('.issue-card-title a').getClientRects()[0].bottom,
        }));
        assert.deepEqual([layout.statTops, layout.statsScroll, layout.filters], [1, true, 'none']);
        assert.ok(layout.thirdCardTitle <= PHONE.height, `the first line of the third card's title ends at ${layout.thirdCardTitle}`);
        await page.click('#filters-button');
        assert.equal(await page.getAttribute('#filters-button', 'aria-expanded'), 'true');
        assert.ok(await page.isVisible('#filter-status'));
        await screenshot(page, 'phone-filters-open');
        await closePage(page);
    });

    test('axe finds nothing serious at both widths in both themes, on the list, the flow and the graph', async () => {
        for (const viewport of [PHONE, DESKTOP]) {
            for (const colorScheme of ['light', 'dark']) {
                for (const url of ['/?status=', '/?view=flow&span=all', '/?view=graph', `/?issue=${plan.roles.hubs[1]}`]) {
                    const page = await openPage(url, { viewport, colorScheme });
                    await page.waitForFunction(() => document.querySelector('#issues-tbody tr[data-issue-id], .flow-view figure, #graph .graph-node, .graph-list li'));
                    await audit(page, `${url} at ${viewport.width} px, ${colorScheme}`);
                    await closePage(page);
                }
            }
        }
    });
});
