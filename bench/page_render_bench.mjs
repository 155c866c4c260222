// Dashboard rendering with a large workspace, in headless chromium:
//
//   node bench/page_render_bench.mjs [--issues 10000] [--history 10000] [--runs 9] [--baseline DIR]
//
// --baseline DIR measures a second copy of the page tree (a checkout of an
// earlier web/ folder) beside this one in one run, the two pages taking turns
// run by run, and prints each figure as this tree's time over the baseline's.
//
// The page is the real one from src/veyra/web; its HTTP and WebSocket traffic
// is answered by Playwright routes (a generated /api/issues of N issues and a
// mock /ws), so no veyra or daemon is involved and only the page is measured.
//
// Times are medians over the runs, in milliseconds, each ending when the next
// frame after the change has been produced (requestAnimationFrame, then a
// task), so style, layout and paint are included:
//   first render   list in hand (parsed) -> the list or board in the page, on an empty one
//   1-issue update one changed issue in a freshly parsed list -> shown and highlighted
//   scroll         a page down from a third of the way down the list: its
//                  scroll event -> the rows near it rendered and laid out (a
//                  long list is windowed; the wait for the frame not counted)
//   JSON.parse     the issue-list response, for scale (not part of the two above)
//   end to end     WebSocket message -> stats and list fetched through the routes,
//                  parsed, rendered (includes Playwright's route overhead)
//   history        --history changes: the timeline's and the dialog's activity
//                  from the rows parsed to painted, the timeline scrolled, and
//                  the dialog's "Show all" (--history-only measures just these;
//                  --baseline takes turns with them too)
// Needs the browser suite's node modules (npm ci in tests/browser) and chromium.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { option } from './args.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const current = path.join(root, 'src', 'veyra', 'web');
const ORIGIN = 'http://veyra.bench';

const N = option('--issues', 10000);
const HISTORY = option('--history', 10000);
const RUNS = option('--runs', 9);
const baselineAt = process.argv.indexOf('--baseline');
const baseline = baselineAt > 0 ? path.resolve(process.argv[baselineAt + 1]) : null;

// Deterministic issues shaped like the API's (xorshift, fixed seed).
function generate(n) {
    let seed = 0x9e3779b9;
    const rand = () => {
        seed ^= seed << 13; seed >>>= 0;
        seed ^= seed >>> 17;
        seed ^= seed << 5; seed >>>= 0;
        return seed / 0x100000000;
    };
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const words = ['fix', 'crash', 'when', 'loading', 'the', 'dashboard', 'über', 'naïve', 'résumé', 'timer',
        'socket', 'path', 'stale', 'cache', 'render', 'query', 'index', 'slow', 'table', 'phone', 'login', 'export'];
    const sentence = (k) => Array.from({ length: k }, () => pick(words)).join(' ');
    const statuses = ['open', 'open', 'in_progress', 'blocked', 'closed'];
    const types = ['bug', 'feature', 'task', 'epic', 'chore'];
    const people = ['', '', 'alice', 'bob', 'carol', 'dave', 'erin'];
    const labels = ['ui', 'backend', 'perf', 'docs', 'needs-triage'];
    const base = Date.UTC(2026, 0, 1);
    const issues = [];
    for (let i = 1; i <= n; i++) {
        const created = new Date(base + i * 60000).toISOString();
        const issue = {
            id: `bench-${i}`,
            title: sentence(3 + Math.floor(rand() * 7)),
            description: sentence(10 + Math.floor(rand() * 30)),
            status: pick(statuses),
            priority: Math.floor(rand() * 5),
            issue_type: pick(types),
            created_at: created,
            updated_at: created,
        };
        const who = pick(people);
        if (who) issue.assignee = who;
        if (rand() < 0.6) issue.labels = [pick(labels), pick(labels)].filter((v, k, a) => a.indexOf(v) === k);
        if (i > 1 && rand() < 0.2) {
            const on = `bench-${1 + Math.floor(rand() * (i - 1))}`;
            issue.dependencies = [{ issue_id: issue.id, depends_on_id: on, type: 'blocks', created_at: created, created_by: 'bench' }];
        }
        issues.push(issue);
    }
    return issues;
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

async function openDashboard(browser, viewport, state, query, web, initScript = null) {
    const context = await browser.newContext({ viewport });
    if (initScript) await context.addInitScript(initScript);
    await context.route('https://cdn.jsdelivr.net/**', (route) => route.abort('internetdisconnected'));
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/api/issues') return route.fulfill({ status: 200, contentType: 'application/json', body: state.issuesBody });
        if (pathname === '/api/stats') return route.fulfill({ status: 200, contentType: 'application/json', body: state.statsBody });
        if (pathname === '/api/ready') return route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
        if (pathname === '/api/mutations') return route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
        if (pathname === '/api/history') return historyReply(route, state);
        if (pathname.startsWith('/api/issues/')) return route.fulfill({ status: 200, contentType: 'application/json', body: state.issueBody || 'null' });
        if (pathname === '/api/workspace') return route.fulfill({ status: 200, contentType: 'application/json', body: '{"name":"bench","path":"/bench"}' });
        const file = pathname === '/' ? 'index.html' : pathname.replace(/^\/+/, '');
        try {
            const body = readFileSync(path.join(web, path.normalize(file)));
            return route.fulfill({ status: 200, contentType: CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', body });
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
    });
    // A mock socket: the page sees an open /ws, the bench sends its messages.
    let socket;
    await context.routeWebSocket(`${ORIGIN.replace('http', 'ws')}/ws`, (ws) => { socket = ws; });
    const page = await context.newPage();
    page.on('pageerror', (error) => { throw error; });
    // Every status, so all N issues are listed (the board: all N in its columns).
    await page.goto(`${ORIGIN}/${query}`);
    await page.waitForFunction((n) => document.getElementById('issues-count').textContent === `${n} issues`, N, { timeout: 60000 });
    await page.waitForFunction(() => wsConnected);
    // The page's own module instances (a module is loaded once per page), for
    // the internals measured here.
    await page.evaluate(async () => {
        // By their place in the page's folders, or in a flat tree of before them (a baseline).
        const load = (name) => import(`/static/js/${name}.js`).catch(() => import(`/static/js/${name.split('/').pop()}.js`));
        const [api, controls, list, rows, store] = await Promise.all(['data/api', 'controls', 'views/list/list', 'views/list/rows', 'state/store'].map(load));
        window.bench = { api, controls, list, rows, store: store.store };
    });
    return { context, page, send: (data) => socket.send(data) };
}

// In the page: resolves after the next frame has been produced.
const FRAME = 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))';

async function firstRender(page) {
    return page.evaluate(async (frameSource) => {
        const frame = () => (0, eval)(frameSource);
        const { api, list: shown, rows, store } = window.bench;
        const text = await (await fetch('/api/issues')).text();
        // A page that has not shown a list yet.
        rows.rendered.clear();
        store.issuesLoaded = false;
        store.allIssues = [];
        document.getElementById('issues-tbody').replaceChildren();
        document.getElementById('issues-card-view').replaceChildren();
        await frame();
        const t0 = performance.now();
        const list = JSON.parse(text);
        const t1 = performance.now();
        api.applyIssues(list, new Set());
        const t2 = performance.now();
        await frame();
        const t3 = performance.now();
        if (shown.shownIssues.length !== list.length || !document.querySelector('[data-issue-id]')) throw new Error('the list is not shown');
        return { parse: t1 - t0, script: t2 - t1, total: t3 - t1 };
    }, FRAME);
}

async function oneIssueUpdate(page, run) {
    return page.evaluate(async ({ frameSource, run }) => {
        const frame = () => (0, eval)(frameSource);
        const { api, store, rows: { rendered } } = window.bench;
        // As from the network: every object new, one issue changed.
        const next = structuredClone(store.allIssues);
        // One of the issues in view, so the change has rows to update.
        const inView = Array.from(document.querySelectorAll('[data-issue-id]'), (node) => node.dataset.issueId)
            .filter((id) => rendered.get(id)?.row.isConnected || rendered.get(id)?.card.isConnected).slice(0, 10);
        const index = next.findIndex((i) => i.id === inView[run % inView.length]);
        const issue = next[index];
        // The assignee: a change that keeps the row where it is, also when sorted by title.
        issue.assignee = `edited-${run}`;
        issue.updated_at = new Date(Date.UTC(2027, 0, 1) + run * 1000).toISOString();
        for (const node of document.querySelectorAll('.changed')) node.classList.remove('changed');
        await frame();
        const t0 = performance.now();
        api.applyIssues(next, new Set([issue.id]));
        const t1 = performance.now();
        await frame();
        const t2 = performance.now();
        const { row, card } = rendered.get(issue.id);
        const node = row.isConnected ? row : card;
        if (!node.isConnected || !node.textContent.includes(issue.assignee) || !node.classList.contains('changed')) throw new Error('the update is not shown');
        if (document.querySelectorAll('[data-issue-id].changed').length !== 1) throw new Error('more than the changed row is marked');
        return { script: t1 - t0, total: t2 - t0 };
    }, { frameSource: FRAME, run });
}

async function endToEnd(page, send, state, run) {
    const issues = JSON.parse(state.issuesBody);
    // One of the issues in view (a long list renders only those).
    const first = await page.evaluate(() => {
        const { list, rows: { rendered } } = window.bench;
        return list.shownIssues.slice(0, 50).map((i) => i.id)
            .filter((id) => rendered.get(id)?.row.isConnected || rendered.get(id)?.card.isConnected).slice(0, 10);
    });
    const index = issues.findIndex((i) => i.id === first[run % first.length]);
    const issue = issues[index];
    issue.title = `live ${run}: ${issue.title}`;
    issue.updated_at = new Date(Date.UTC(2028, 0, 1) + run * 1000).toISOString();
    state.issuesBody = JSON.stringify(issues);
    const done = page.evaluate(async ({ frameSource, id, title }) => {
        const frame = () => (0, eval)(frameSource);
        const { rendered } = window.bench.rows;
        let t0 = 0;
        ws.addEventListener('message', () => { t0 = performance.now(); }, { once: true });
        const deadline = performance.now() + 20000;
        await new Promise((resolve, reject) => {
            const check = () => {
                const entry = rendered.get(id);
                const node = entry && (entry.row.isConnected ? entry.row : entry.card);
                if (node && node.isConnected && node.textContent.includes(title)) resolve();
                else if (performance.now() > deadline) reject(new Error(`the live update of ${id} was not shown`));
                else setTimeout(check, 1);
            };
            check();
        });
        await frame();
        return performance.now() - t0;
    }, { frameSource: FRAME, id: issue.id, title: issue.title });
    // The listener above must be in place before the message goes out.
    await page.evaluate(() => 0);
    send(JSON.stringify({ Type: 'update', IssueID: issue.id, Timestamp: new Date().toISOString() }));
    return done;
}

// In the page: `scroll()` done to `target` (window or an element) -> ms
// from its scroll event to the page's render of it laid out. Frame
// callbacks run in the order asked, so the page's own (asked by a scroll
// listener it added first) run before the one that stops the clock; the
// wait for the frame is not counted, as it depends on where in the frame
// the scroll fell.
const SCROLL_WORK = `(target, scroll) => new Promise((resolve) => {
    target.addEventListener('scroll', () => {
        const t0 = performance.now();
        requestAnimationFrame(() => {
            document.body.getBoundingClientRect();
            resolve(performance.now() - t0);
        });
    }, { once: true });
    scroll();
})`;

// A page down, from a third of the way down the list: its scroll event ->
// the window of rows near it rendered and laid out.
async function scrollPage(page, run) {
    return page.evaluate(async ({ frameSource, workSource, run }) => {
        const frame = () => (0, eval)(frameSource);
        const work = (0, eval)(workSource);
        const from = (document.documentElement.scrollHeight - innerHeight) / 3;
        if (run === 0) {
            window.scrollTo(0, from);
            await frame();
            await frame();
        }
        await frame();
        const ms = await work(window, () => window.scrollTo(0, from + (run + 1) * innerHeight));
        await frame();
        const inView = (node) => node.getBoundingClientRect().bottom > 0 && node.getBoundingClientRect().top < innerHeight;
        const rows = document.querySelectorAll('#issues-tbody > tr[data-issue-id], #issues-card-view > .issue-card');
        if (!document.querySelector('.issues.on-board') && !Array.from(rows).some(inView)) throw new Error('no issue on the screen after a scroll');
        return ms;
    }, { frameSource: FRAME, workSource: SCROLL_WORK, run });
}

async function searchKeystroke(page, run) {
    return page.evaluate(async ({ frameSource, run }) => {
        const frame = () => (0, eval)(frameSource);
        const input = document.getElementById('issue-search');
        const query = ['cache', 'alice', 'bench-12', 'naïve'][run % 4];
        await frame();
        const t0 = performance.now();
        input.value = query;
        input.dispatchEvent(new Event('input'));
        await frame();
        const t1 = performance.now();
        input.value = '';
        input.dispatchEvent(new Event('input'));
        await frame();
        return t1 - t0;
    }, { frameSource: FRAME, run });
}

// The history: /api/history answers (after `state.historyGate`, so that the
// list's own first render is out of the way) with `state.historyBody` for
// the timeline and `state.issueHistoryBody` for one issue's.
async function historyReply(route, state) {
    const query = new URL(route.request().url()).searchParams;
    // Its rows carry no ids: asked by the id cursor, it answers as veyra does
    // for such a daemon, and the page asks by time.
    if (query.has('after')) return route.fulfill({ status: 501, contentType: 'text/plain', body: 'History is not available from this tracker daemon' });
    // A full page makes the page ask for the next one: there is none.
    if (query.has('issue')) return route.fulfill({ status: 200, contentType: 'application/json', body: query.has('since') ? '[]' : state.issueHistoryBody || '[]' });
    // Only the first question is the whole history; later ones ask for what is newer.
    const body = query.has('since') && state.historyServed ? '[]' : state.historyBody || '[]';
    await state.historyGate;
    state.historyServed = true;
    return route.fulfill({ status: 200, contentType: 'application/json', body });
}

// Rows of every kind of change, shaped like /api/history's, oldest first,
// 10 s apart (no burst folds them): `n` entries. One issue's have no
// comment rows (the dialog shows the issue's comments instead).
function historyRows(n, issueId = null) {
    const kinds = [['status', 'open', 'in_progress'], ['priority', '2', '0'], ['labels', '', 'perf'], ['dependencies', '', 'blocks bench-3'],
        ['description', 'Old text of the issue.', 'New text of the issue, longer.'], ['assignee', '', 'alice'], ['comment', '', 'A comment.']];
    const fields = issueId ? kinds.filter(([field]) => field !== 'comment') : kinds;
    const actors = ['alice', 'bob', 'carol', 'dave'];
    const base = Date.now() - n * 10000;
    const rows = [];
    for (let i = 0; i < n; i++) {
        const [field, old_value, new_value] = fields[i % fields.length];
        rows.push({ issue_id: issueId || `bench-${1 + (i % N)}`, field, old_value, new_value, actor: actors[i % actors.length], changed_at: new Date(base + i * 10000).toISOString() });
    }
    return rows;
}

// In the page, from the history's arrival (its JSON parsed) to the next
// frame after `selector` appeared: the timeline's or the dialog's first render.
// A page that keeps the text (for a worker) parses it itself: the arrival is
// when that text is parsed.
const ARRIVAL = `(() => {
    const json = Response.prototype.json;
    Response.prototype.json = async function () {
        const value = await json.call(this);
        if (this.url.includes('/api/history')) window.historyArrived = performance.now();
        return value;
    };
    const text = Response.prototype.text;
    let historyText = null;
    Response.prototype.text = async function () {
        const value = await text.call(this);
        if (this.url.includes('/api/history')) historyText = value;
        return value;
    };
    const parse = JSON.parse;
    JSON.parse = function (source, reviver) {
        const value = parse(source, reviver);
        if (historyText !== null && source === historyText) {
            historyText = null;
            window.historyArrived = performance.now();
        }
        return value;
    };
})();`;

async function renderedSince(page, selector) {
    return page.evaluate(async ({ frameSource, selector }) => {
        const frame = () => (0, eval)(frameSource);
        const deadline = performance.now() + 30000;
        while (!document.querySelector(selector)) {
            if (performance.now() > deadline) throw new Error(`${selector} was not shown`);
            await new Promise((resolve) => setTimeout(resolve, 1));
        }
        await frame();
        return performance.now() - window.historyArrived;
    }, { frameSource: FRAME, selector });
}

// A fresh page whose timeline receives HISTORY rows once its list is shown.
async function timelineRun(browser, viewport, web, issues) {
    let open;
    const state = { issuesBody: issues, statsBody: '{}', historyBody: JSON.stringify(historyRows(HISTORY)), historyGate: new Promise((r) => { open = r; }) };
    const { context, page } = await openDashboard(browser, viewport, state, '?status=', web, ARRIVAL);
    // The drawer of narrow screens opens first, so its animation is not measured.
    if (viewport.width < 1200) {
        await page.click('#activity-button');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('activity')).transform === 'none');
    }
    open();
    const ms = await renderedSince(page, '#activity-list li.activity-item');
    const shown = await page.$$eval('#activity-list li.activity-item', (lis) => lis.length);
    const entries = await page.evaluate(async () => (await import('/static/js/timeline/timeline-history.js')
        .catch(() => import('/static/js/timeline-history.js'))).historyEntries());
    if (entries < HISTORY || shown > 200) throw new Error(`timeline: ${entries} entries, ${shown} in the page`);
    const scroll = await page.evaluate(async ({ frameSource, workSource }) => {
        const frame = () => (0, eval)(frameSource);
        const work = (0, eval)(workSource);
        const list = document.getElementById('activity-list');
        const from = list.scrollHeight / 3;
        list.scrollTop = from;
        await frame();
        await frame();
        const times = [];
        for (let k = 1; k <= 5; k++) {
            await frame();
            times.push(await work(list, () => { list.scrollTop = from + k * list.clientHeight; }));
        }
        const box = list.getBoundingClientRect();
        const inView = Array.from(list.querySelectorAll('li.activity-item')).some((li) => li.getBoundingClientRect().bottom > box.top && li.getBoundingClientRect().top < box.bottom);
        if (!inView) throw new Error('no timeline entry in view after a scroll');
        return times.sort((a, b) => a - b)[2];
    }, { frameSource: FRAME, workSource: SCROLL_WORK });
    await context.close();
    return { ms, scroll };
}

// The dialog of an issue with HISTORY changes: its first ten, then "Show all".
async function dialogRun(browser, viewport, web, issues) {
    const issue = { ...JSON.parse(issues)[0], comments: [] };
    const state = { issuesBody: issues, statsBody: '{}', issueBody: JSON.stringify(issue), issueHistoryBody: JSON.stringify(historyRows(HISTORY, issue.id)) };
    const { context, page } = await openDashboard(browser, viewport, state, '?status=', web, ARRIVAL);
    await page.evaluate((id) => window.showIssueDetail(id), issue.id);
    const first = await renderedSince(page, '.issue-activity:not([hidden]) .change-item');
    const all = await page.evaluate(async (frameSource) => {
        const frame = () => (0, eval)(frameSource);
        await frame();
        const t0 = performance.now();
        document.querySelector('.issue-activity-more').click();
        await frame();
        return performance.now() - t0;
    }, FRAME);
    const shown = await page.$$eval('.issue-activity-list .change-item', (lis) => lis.length);
    if (shown <= 10 || shown > 200) throw new Error(`dialog: ${shown} changes in the page`);
    await context.close();
    return { first, all };
}

// Each tree in `webs` in turn, run by run, as measure() does.
async function measureHistory(browser, webs) {
    const issues = JSON.stringify(generate(N));
    const results = [];
    for (const [label, viewport] of [['desktop 1280x800', { width: 1280, height: 800 }], ['phone 390x844', { width: 390, height: 844 }]]) {
        progress(`history, ${label}`);
        const rs = webs.map((web, i) => ({ web, label: webs.length > 1 && i === 0 ? `${label} base` : label, timeline: [], scroll: [], first: [], all: [] }));
        for (let run = 0; run < RUNS; run++) {
            for (const r of rs) {
                const t = await timelineRun(browser, viewport, r.web, issues);
                r.timeline.push(t.ms);
                r.scroll.push(t.scroll);
                const d = await dialogRun(browser, viewport, r.web, issues);
                r.first.push(d.first);
                r.all.push(d.all);
            }
        }
        results.push(...rs);
    }
    return results;
}

const progress = (line) => process.stderr.write(`page_render_bench: ${line}\n`);

// One view of each tree in `webs`, run by run in turn, so that every figure
// of the baseline has one of this tree taken beside it.
async function measure(browser, label, viewport, query, webs) {
    progress(`${label}: opening the page`);
    const issues = generate(N);
    const pages = [];
    for (const web of webs) {
        const state = {
            issuesBody: JSON.stringify(issues),
            statsBody: JSON.stringify({ total_issues: N, open_issues: N, in_progress_issues: 0, closed_issues: 0, blocked_issues: 0, ready_issues: 0, epics_eligible_for_closure: 0, average_lead_time_hours: 0 }),
        };
        pages.push({ state, ...(await openDashboard(browser, viewport, state, query, web)), r: { first: [], parse: [], update: [], sortedUpdate: [], search: [], scroll: [], live: [] } });
    }
    const each = async (fn) => { for (const p of pages) await fn(p); };
    progress(`${label}: first render`);
    for (let run = 0; run < RUNS; run++) {
        await each(async ({ page, r }) => {
            const f = await firstRender(page);
            r.first.push(f.total);
            r.parse.push(f.parse);
        });
    }
    progress(`${label}: updates`);
    for (let run = 0; run < RUNS * 2; run++) await each(async ({ page, r }) => r.update.push((await oneIssueUpdate(page, run)).total));
    await each(({ page }) => page.evaluate(() => window.bench.controls.sortBy('title')));
    for (let run = 0; run < RUNS; run++) await each(async ({ page, r }) => r.sortedUpdate.push((await oneIssueUpdate(page, 100 + run)).total));
    await each(({ page }) => page.evaluate(() => { window.bench.controls.sortBy('title'); window.bench.controls.sortBy('title'); }));
    progress(`${label}: search`);
    for (let run = 0; run < RUNS; run++) await each(async ({ page, r }) => r.search.push(await searchKeystroke(page, run)));
    progress(`${label}: scroll`);
    for (let run = 0; run < RUNS * 2; run++) await each(async ({ page, r }) => r.scroll.push(await scrollPage(page, run)));
    // Back to the top, its rows rendered, for the updates that follow.
    await each(({ page }) => page.evaluate(async (frameSource) => {
        window.scrollTo(0, 0);
        await (0, eval)(frameSource);
        await (0, eval)(frameSource);
    }, FRAME));
    progress(`${label}: end to end`);
    for (let run = 0; run < RUNS; run++) await each(async ({ page, send, state, r }) => r.live.push(await endToEnd(page, send, state, run)));
    await each(({ context }) => context.close());
    return pages.map(({ r }, i) => ({ label: webs.length > 1 && i === 0 ? `${label} base` : label, ...r }));
}

const views = [
    ['desktop 1280x800 (table)', { width: 1280, height: 800 }, '?status='],
    ['phone 390x844 (cards)', { width: 390, height: 844 }, '?status='],
    ['desktop 1280x800 (board)', { width: 1280, height: 800 }, '?status=&view=board'],
    ['phone 390x844 (board)', { width: 390, height: 844 }, '?status=&view=board'],
];
const browser = await launchBrowser();
try {
    const results = [];
    if (!process.argv.includes('--history-only')) for (const [label, viewport, query] of views) results.push(...(await measure(browser, label, viewport, query, baseline ? [baseline, current] : [current])));
    const fmt = (values) => median(values).toFixed(1).padStart(8);
    const columns = ['first', 'update', 'sortedUpdate', 'search', 'scroll', 'parse', 'live'];
    console.log(`dashboard rendering, ${N} issues, median of ${RUNS} runs (${RUNS * 2} for updates and scroll), ms`);
    console.log(`${'viewport'.padEnd(31)}${'first'.padStart(8)}${'update'.padStart(8)}${'sorted'.padStart(8)}${'search'.padStart(8)}${'scroll'.padStart(8)}${'parse'.padStart(8)}${'e2e'.padStart(8)}`);
    for (const r of results) console.log(`${r.label.padEnd(31)}${columns.map((c) => fmt(r[c])).join('')}`);
    if (baseline) {
        console.log('this tree ÷ baseline (median ÷ median):');
        for (let i = 0; i < results.length; i += 2) {
            const [b, r] = [results[i], results[i + 1]];
            console.log(`${r.label.padEnd(31)}${columns.map((c) => (median(r[c]) / median(b[c])).toFixed(2).padStart(8)).join('')}`);
        }
    }
    console.log('first: parsed list -> all rows painted; update: one changed issue -> painted; sorted: the same with the');
    console.log('table sorted by title; search: one query typed -> painted; scroll: a page down from a third of');
    console.log('the way, its scroll event -> its rows rendered and laid out; parse: JSON.parse of /api/issues;');
    console.log('e2e: WebSocket message -> fetch, parse, render, painted (through Playwright routes)');
    const history = await measureHistory(browser, baseline ? [baseline, current] : [current]);
    const within = (values) => `${fmt(values)} ${median(values) <= 100 ? 'ok' : 'OVER'}`;
    console.log(`history, ${HISTORY} changes beside ${N} issues, median of ${RUNS} runs, ms (target 100)`);
    console.log(`${'viewport'.padEnd(31)}${'timeline'.padStart(11)}${'scroll'.padStart(11)}${'dialog'.padStart(11)}${'show all'.padStart(11)}`);
    for (const r of history) console.log(`${r.label.padEnd(31)}${within(r.timeline)}${within(r.scroll)}${within(r.first)}${within(r.all)}`);
    if (baseline) {
        console.log('this tree ÷ baseline (median ÷ median):');
        for (let i = 0; i < history.length; i += 2) {
            const [b, r] = [history[i], history[i + 1]];
            console.log(`${r.label.padEnd(31)}${['timeline', 'scroll', 'first', 'all'].map((c) => (median(r[c]) / median(b[c])).toFixed(2).padStart(11)).join('')}`);
        }
    }
    console.log('timeline: the history parsed -> its entries painted; scroll: the timeline scrolled a screen');
    console.log('down, its scroll event -> rendered and laid out (median of five); dialog: an issue\'s history parsed -> its first ten');
    console.log('painted; show all: "Show all" pressed -> the rest painted (both lists windowed)');
} finally {
    await browser.close();
}
