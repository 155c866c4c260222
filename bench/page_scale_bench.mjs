// The page on a large workspace, in headless chromium (1280x800), driven as
// a user drives it (real clicks and keys, nothing of the page's internals):
//
//   node bench/page_scale_bench.mjs [--sizes 10000,100000] [--runs 3]
//                                   [--history ROWS]
//                                   [--baseline DIR | --baseline-ref REF]
//
// --baseline DIR serves a second copy of the page (a web/ folder of an
// earlier commit; --baseline-ref extracts it with git archive) beside this
// one: the two take turns run by run, so each figure of this tree has one of
// the earlier tree taken beside it on the same machine at the same time.
//
// The workspace is generated (seeded): every fourth issue blocked by the one
// before, the newest 20 created within the last hour, and 30 history updates
// in that hour; with --history, that many rows in all (history_rows.mjs: a
// creation row per issue and updates over the year before). It is served
// on loopback by a small HTTP server of this script, /ws by a Playwright WebSocket route, so only the page is measured.
//
// Each session: navigation -> first rows, and the longest task until the
// list settled; a search typed key by key (the worst key's Event Timing
// duration, and last key -> the count and the first screen settled); sort,
// and sort by what unblocks the most; board; dialog; Graph (click -> first node drawn,
// and -> the critical path said); Flow (click -> charts, and again with
// the history held); a live update
// (WebSocket message -> the row shows it); the JS heap after a GC and the
// DOM's elements. Then `?at=` an hour ago: the list of now loaded -> the past
// list with its banner (and to the whole history loaded, which that list
// need not wait for), then its time control arrowed back a dozen steps
// and dragged (the worst Event Timing entry and the longest task of each,
// and last key -> the list settled). Across the session: the worst Event Timing entry and
// the longest main-thread task. Figures are medians over the runs, in ms.
// SCALE_DEBUG=1 shows the page's console and requests. Needs the browser
// suite's node modules (npm ci in tests/browser).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { textOption as option } from './args.mjs';
import { historyServer, longHistory } from './history_rows.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const current = path.join(root, 'src', 'veyra', 'web');

const SIZES = option('--sizes', '10000,100000').split(',').map(Number);
const HISTORY = Number(option('--history', '0'));
const RUNS = Number(option('--runs', '3'));
const VIEWPORT = { width: 1280, height: 800 };
const HOUR = 3600000;
const RECENT = 20;
const UPDATES = 30;
const SEARCH = 'cache tim';

const progress = (line) => process.stderr.write(`page_scale_bench: ${process.env.SCALE_DEBUG ? `${(performance.now() / 1000).toFixed(3)} ` : ""}${line}\n`);

// Deterministic issues shaped like /api/issues' (xorshift, fixed seed).
export function generate(n, nowMs, history = 0) {
    let seed = 0x2545f491;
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
    // Spread over a year, the newest RECENT within the last hour.
    const oldSpan = 365 * 24 * HOUR;
    const issues = [];
    for (let i = 1; i <= n; i++) {
        const ms = i > n - RECENT ? nowMs - HOUR + (i - (n - RECENT)) * 60000
            : nowMs - 2 * HOUR - oldSpan + Math.floor((i / n) * oldSpan);
        const created = new Date(ms).toISOString();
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
        if (issue.status === 'closed') issue.closed_at = created;
        const who = pick(people);
        if (who) issue.assignee = who;
        if (rand() < 0.6) issue.labels = [pick(labels), pick(labels)].filter((v, k, a) => a.indexOf(v) === k);
        if (i % 4 === 0) issue.dependencies = [{ issue_id: issue.id, depends_on_id: `bench-${i - 1}`, type: 'blocks', created_at: created, created_by: 'bench' }];
        issues.push(issue);
    }
    // UPDATES changes within the last hour, the issues of now carrying them;
    // before them, with `history`, that many rows in all over the year.
    const tail = [];
    for (let k = 0; k < UPDATES; k++) {
        const ms = nowMs - HOUR + 30000 + k * 90000;
        tail.push({ ms, issue: Math.floor(rand() * (n - RECENT)), change: (issue) => {
            const [field, next] = k % 3 === 0 ? ['status', 'in_progress'] : k % 3 === 1 ? ['priority', String((issue.priority + 1) % 5)] : ['title', `${issue.title} (renamed)`];
            const old = field === 'priority' ? String(issue.priority) : issue[field];
            issue[field] = field === 'priority' ? Number(next) : next;
            return [field, old, next];
        } });
    }
    if (history > 0) {
        const createdMs = (k) => Date.parse(issues[k].created_at);
        return { issues, rows: longHistory(issues, history, { rand, createdMs, fromMs: createdMs(0), toMs: nowMs - 2 * HOUR, tail }) };
    }
    const rows = [];
    for (const { ms, issue: k, change } of tail) {
        const issue = issues[k];
        const at = new Date(ms).toISOString();
        const [field, old, next] = change(issue);
        if (old === next) continue;
        rows.push({ id: rows.length + 1, issue_id: issue.id, field, old_value: old, new_value: next, actor: 'bench', changed_at: at, recorded_at: at });
        issue.updated_at = at;
    }
    return { issues, rows };
}

// The issue "Unblocks the most" puts first: the generator's links are
// single steps (each fourth issue waits on the one before), so the first
// not-closed issue that a not-closed issue waits on.
function topUnblocker(issues) {
    const open = (issue) => issue.status !== 'closed';
    const at = issues.findIndex((issue, i) => open(issue) && issues[i + 1] && open(issues[i + 1])
        && issues[i + 1].dependencies?.some((d) => d.depends_on_id === issue.id));
    return issues[at].id;
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length === 0 ? NaN : sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.svg': 'image/svg+xml' };

// A loopback server of one page tree over the shared `state`.
function serve(web, state) {
    const server = createServer((req, res) => {
        const url = new URL(req.url, 'http://x');
        const json = (body) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(body); };
        const p = url.pathname;
        if (p === '/api/issues') return json(state.issuesBody);
        if (p === '/api/stats') return json(state.statsBody);
        if (p === '/api/ready' || p === '/api/mutations') return json('[]');
        if (p === '/api/workspace') return json('{"name":"bench","path":"/bench"}');
        if (p === '/api/history') return json(state.historyPage(url.searchParams));
        if (p.startsWith('/api/issues/')) {
            const issue = state.byId.get(decodeURIComponent(p.slice('/api/issues/'.length)));
            return issue ? json(JSON.stringify({ ...issue, comments: [] })) : (res.writeHead(404), res.end('{"error":"not found"}'));
        }
        const file = p === '/' ? 'index.html' : path.normalize(p.replace(/^\/+/, ''));
        try {
            const body = readFileSync(path.join(web, file));
            res.writeHead(200, { 'content-type': CONTENT_TYPES[path.extname(file)] || 'application/octet-stream' });
            res.end(body);
        } catch {
            res.writeHead(404);
            res.end('not found');
        }
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// In the page from its start: Event Timing and long tasks, the time of each
// key, click and change, and when the list last changed.
const OBSERVE = `(() => {
    const b = window.__bench = { events: [], tasks: [], keys: [], clicks: [], changes: [], listChangedAt: 0, listPaintedAt: 0 };
    new PerformanceObserver((l) => { for (const e of l.getEntries()) b.events.push({ name: e.name + ' ' + b.what(e.target), start: e.startTime, duration: e.duration, id: e.interactionId || 0 }); })
        .observe({ type: 'event', buffered: true, durationThreshold: 16 });
    // What an entry's event was aimed at, for the report: "#id" or "tag.class".
    b.what = (t) => !t ? '' : t.id ? '#' + t.id : t.tagName.toLowerCase() + (t.classList[0] ? '.' + t.classList[0] : '');
    new PerformanceObserver((l) => { for (const e of l.getEntries()) b.tasks.push({ start: e.startTime, duration: e.duration }); })
        .observe({ type: 'longtask', buffered: true });
    addEventListener('keydown', (e) => b.keys.push(e.timeStamp), true);
    addEventListener('click', (e) => b.clicks.push(e.timeStamp), true);
    addEventListener('change', (e) => b.changes.push(e.timeStamp), true);
    document.addEventListener('DOMContentLoaded', () => {
        // The frame after a change of the count or the rows: when it was seen.
        const watch = new MutationObserver(() => {
            const at = b.listChangedAt = performance.now();
            requestAnimationFrame(() => setTimeout(() => { if (b.listChangedAt === at) b.listPaintedAt = performance.now(); }, 0));
        });
        for (const id of ['issues-count', 'issues-tbody']) {
            const node = document.getElementById(id);
            if (node) watch.observe(node, { childList: true, subtree: true, characterData: true });
        }
    });
})();`;

// Resolves in the page after the next frame has been produced.
const FRAME = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// Waits in the page for `condition`, then for a frame; the time then.
async function paintedWhen(page, condition, arg, timeout = 180000) {
    await page.waitForFunction(condition, arg, { polling: 'raf', timeout });
    return page.evaluate(async (frame) => { await (0, eval)(frame)(); return performance.now(); }, `(${FRAME})`);
}

// The list settled: nothing changed in the count or the rows for `quietMs`.
async function listSettled(page, quietMs = 400) {
    await page.waitForFunction((quiet) => performance.now() - window.__bench.listChangedAt > quiet && window.__bench.listPaintedAt >= window.__bench.listChangedAt,
        quietMs, { polling: 100, timeout: 180000 });
}

const rowsShown = () => document.querySelector('#issues-tbody [data-issue-id], #issues-card-view [data-issue-id]') !== null;

async function session(browser, origin, data, n) {
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(OBSERVE);
    let socket = null;
    await context.routeWebSocket(/\/ws$/, (ws) => { socket = ws; });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    if (process.env.SCALE_DEBUG) page.on('console', (m) => progress(`console: ${m.text().slice(0, 200)}`));
    if (process.env.SCALE_DEBUG) page.on('request', (q) => progress(`request ${q.url().slice(0, 100)}`));
    const r = {};
    const clickAt = () => page.evaluate(() => window.__bench.clicks[window.__bench.clicks.length - 1]);

    await page.goto(`${origin}/?status=`);
    r.firstRows = await paintedWhen(page, `(${rowsShown})()`);
    await page.waitForFunction((total) => document.getElementById('issues-count').textContent.startsWith(`${total} `), n, { timeout: 180000 });
    await listSettled(page);
    r.domLoad = await page.evaluate(() => document.getElementsByTagName('*').length);
    r.loadTask = await page.evaluate(() => Math.max(0, ...window.__bench.tasks.map((t) => t.duration)));

    // Search, typed key by key.
    await page.click('#issue-search');
    const typingFrom = await page.evaluate(() => performance.now());
    await page.keyboard.type(SEARCH, { delay: 60 });
    await page.waitForFunction(() => document.getElementById('issues-count').textContent.includes(' of '), null, { timeout: 180000 });
    await listSettled(page);
    const typing = await page.evaluate((from) => {
        const b = window.__bench;
        const keys = b.events.filter((e) => e.start >= from && /^key|input/.test(e.name));
        const tasks = b.tasks.filter((t) => t.start >= from);
        return { lastKey: b.keys[b.keys.length - 1], worstKey: Math.max(0, ...keys.map((e) => e.duration)), task: Math.max(0, ...tasks.map((t) => t.duration)) };
    }, typingFrom);
    r.keystroke = typing.worstKey;
    r.typingTask = typing.task;
    r.searchSettled = await page.evaluate(() => window.__bench.listPaintedAt) - typing.lastKey;
    await page.fill('#issue-search', '');
    await page.waitForFunction((total) => document.getElementById('issues-count').textContent.startsWith(`${total} `), n, { timeout: 180000 });
    await listSettled(page);

    // Sort: the newest first puts the last issue on top.
    await page.selectOption('#sort-select', 'created:desc');
    const sortAt = await page.evaluate(() => window.__bench.changes[window.__bench.changes.length - 1]);
    r.sort = await paintedWhen(page, (id) => document.querySelector('#issues-tbody [data-issue-id]')?.dataset.issueId === id, `bench-${n}`) - sortAt;

    // Sort by what unblocks the most: the first issue an open one waits on goes on top.
    await page.selectOption('#sort-select', 'unblocks:desc');
    const unblocksAt = await page.evaluate(() => window.__bench.changes[window.__bench.changes.length - 1]);
    r.sortUnblocks = await paintedWhen(page, (id) => document.querySelector('#issues-tbody [data-issue-id]')?.dataset.issueId === id, data.topUnblocker) - unblocksAt;
    await page.selectOption('#sort-select', '');
    await listSettled(page);

    // Board, and back.
    await page.click('#view-board');
    r.board = await paintedWhen(page, () => !document.getElementById('board').hidden && document.querySelector('#board [data-issue-id]') !== null) - await clickAt();
    await page.click('#view-all');
    await page.waitForFunction(`(${rowsShown})()`, null, { timeout: 180000 });
    await listSettled(page);

    // The dialog of the first row.
    const firstId = await page.evaluate(() => document.querySelector('#issues-tbody [data-issue-id]').dataset.issueId);
    await page.click(`#issues-tbody [data-issue-id="${firstId}"] td:nth-child(2)`);
    r.dialog = await paintedWhen(page, (id) => document.getElementById('issue-modal').style.display === 'block'
        && document.getElementById('modal-title').textContent.startsWith(`${id}:`) && document.getElementById('modal-body').childElementCount > 1, firstId) - await clickAt();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('issue-modal').style.display !== 'block');

    // Graph: the first node drawn, then the critical path said.
    await page.click('#view-graph');
    const graphAt = await clickAt();
    r.graph = await paintedWhen(page, () => document.querySelector('#graph .graph-node') !== null) - graphAt;
    r.critical = await paintedWhen(page, () => /^Critical path: (\d|no open work)/.test(document.querySelector('#graph .graph-critical')?.textContent || '')) - graphAt;
    await page.click('#view-all');
    await page.waitForFunction(`(${rowsShown})()`, null, { timeout: 180000 });
    await listSettled(page);

    // Flow: the charts, the first time with the history's load, then again
    // with the history held.
    for (const key of ['flow', 'flowAgain']) {
        await page.click('#view-flow');
        r[key] = await paintedWhen(page, () => document.querySelector('#flow .flow-charts svg') !== null) - await clickAt();
        await page.click('#view-all');
        await page.waitForFunction(`(${rowsShown})()`, null, { timeout: 180000 });
        await listSettled(page);
    }

    // Live: the first row's title changed on the server, a WebSocket message.
    const liveId = await page.evaluate(() => document.querySelector('#issues-tbody [data-issue-id]').dataset.issueId);
    const issue = data.byId.get(liveId);
    const title = `${issue.title} live ${Date.now()}`;
    const changed = { ...issue, title, updated_at: new Date().toISOString() };
    data.issuesBody = JSON.stringify(data.issues.map((i) => (i.id === liveId ? changed : i)));
    if (!socket) throw new Error('the page opened no WebSocket');
    // The page's clock just before the message goes out (Playwright's socket
    // route stands in for the page's WebSocket, so its arrival is not seen).
    const sentAt = await page.evaluate(() => performance.now());
    socket.send(JSON.stringify({ Type: 'update', IssueID: liveId, Timestamp: new Date().toISOString() }));
    const shownAt = await paintedWhen(page, ({ id, title }) => document.querySelector(`#issues-tbody [data-issue-id="${id}"]`)?.textContent.includes(title), { id: liveId, title });
    r.live = shownAt - sentAt;
    data.issuesBody = data.baseBody;
    await listSettled(page);

    // Memory, and the session's worst.
    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    r.heapMB = (await cdp.send('Runtime.getHeapUsage')).usedSize / 1e6;
    r.domNodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    if (process.env.SCALE_DEBUG) progress(await page.evaluate(() => ['board', 'graph', 'flow', 'issues-tbody', 'issues-card-view', 'activity', 'issue-modal', 'sidebar'].map((id) => `${id} ${document.getElementById(id)?.getElementsByTagName('*').length}`).join(', ')));
    const worst = await page.evaluate(() => ({
        event: window.__bench.events.filter((e) => e.id > 0).reduce((a, e) => (e.duration > a.duration ? e : a), { name: '-', duration: 0 }),
        task: Math.max(0, ...window.__bench.tasks.map((t) => t.duration)),
    }));
    r.worstEvent = worst.event.duration;
    r.worstEventName = worst.event.name;
    r.longestTask = worst.task;
    await context.close();
    if (errors.length) throw errors[0];
    return r;
}

// `?at=` an hour ago: the list of now arrived -> the past list with its banner.
async function pastSession(browser, origin, n, nowMs) {
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.addInitScript(OBSERVE);
    await context.routeWebSocket(/\/ws$/, () => {});
    const page = await context.newPage();
    // The hour before the workspace was generated: before its newest issues and its updates.
    const at = new Date(nowMs - HOUR).toISOString();
    await page.goto(`${origin}/?status=&at=${encodeURIComponent(at)}`);
    const shown = await paintedWhen(page, (count) => {
        const banner = document.querySelector('.past-banner');
        return banner && !banner.hidden && document.getElementById('issues-count').textContent.startsWith(`${count} `)
            && document.querySelector('#issues-tbody [data-issue-id]') !== null;
    }, n - RECENT);
    const loaded = await page.evaluate(() => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === '/api/issues')?.responseEnd ?? 0);
    // The list shown may stand on the recent rows; then the whole history.
    const whole = await paintedWhen(page, () => !/Loading history/.test(document.querySelector('.past-banner').textContent));
    await listSettled(page);
    const r = { past: shown - loaded, pastWhole: whole - loaded, pastNav: shown, ...(await arrowing(page)), ...(await dragging(page)) };
    await context.close();
    return r;
}

// The worst Event Timing entry and the longest task from `from` on.
const worstSince = (page, from) => page.evaluate((since) => {
    const b = window.__bench;
    return {
        event: Math.max(0, ...b.events.filter((e) => e.start >= since).map((e) => e.duration)),
        task: Math.max(0, ...b.tasks.filter((t) => t.start + t.duration >= since).map((t) => t.duration)),
    };
}, from);

// The time control arrowed back step by step at a key's repeat rate, each
// step a moment chosen; then the list follows the last.
async function arrowing(page) {
    await page.focus('#time-slider');
    const from = await page.evaluate(() => performance.now());
    for (let k = 0; k < 12; k++) {
        await page.keyboard.press('ArrowLeft');
        await page.waitForTimeout(40);
    }
    await listSettled(page);
    const worst = await worstSince(page, from);
    const lastKey = await page.evaluate(() => window.__bench.keys[window.__bench.keys.length - 1]);
    // A list the last steps did not change (a short history) was painted
    // before them: nothing waited for.
    const painted = await page.evaluate(() => window.__bench.listPaintedAt);
    return { arrowEvent: worst.event, arrowTask: worst.task, arrowSettled: Math.max(0, painted - lastKey) };
}

// The slider's thumb dragged a fifth of its width back and let go.
async function dragging(page) {
    const box = await page.locator('#time-slider').boundingBox();
    const value = await page.evaluate(() => Number(document.getElementById('time-slider').value) / Number(document.getElementById('time-slider').max));
    const x = box.x + 8 + (box.width - 16) * value;
    const y = box.y + box.height / 2;
    const from = await page.evaluate(() => performance.now());
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - box.width / 5, y, { steps: 20 });
    await page.mouse.up();
    await listSettled(page);
    const worst = await worstSince(page, from);
    return { dragEvent: worst.event, dragTask: worst.task };
}

// name, key, target at 100,000 (ms unless said).
const STEPS = [
    ['navigation -> first rows', 'firstRows', 1000],
    ['longest task, first load', 'loadTask', 50],
    ['worst keystroke (Event Timing)', 'keystroke', 100],
    ['last key -> count, first screen', 'searchSettled', 100],
    ['longest task while typing', 'typingTask', 50],
    ['Graph: click -> first drawing', 'graph', 1000],
    ['Graph: click -> critical path said', 'critical', 2000],
    ['Flow: click -> charts', 'flow', 300],
    ['Flow again (history held) -> charts', 'flowAgain', 300],
    ['?at= hour ago: list of now -> past', 'past', 500],
    ['?at=: list of now -> history loaded', 'pastWhole', null],
    ['slider arrowed: worst key (Event T.)', 'arrowEvent', 100],
    ['slider arrowed: longest task', 'arrowTask', 50],
    ['slider arrowed: last key -> list', 'arrowSettled', null],
    ['slider dragged: worst event (Event T.)', 'dragEvent', 100],
    ['slider dragged: longest task', 'dragTask', 50],
    ['board: click -> cards', 'board', 200],
    ['sort: change -> rows', 'sort', 200],
    ['sort "Unblocks the most" -> rows', 'sortUnblocks', 200],
    ['dialog: click -> issue shown', 'dialog', 200],
    ['live: message -> row shows it', 'live', 500],
    ['worst interaction (Event Timing)', 'worstEvent', 100],
    ['longest main-thread task', 'longestTask', null],
    ['JS heap after GC, MB', 'heapMB', 300],
    ['DOM elements, list after load', 'domLoad', 3000],
    ['DOM elements, end of session', 'domNodes', 3000],
];

function extractRef(ref) {
    const dir = mkdtempSync(path.join(tmpdir(), 'page-scale-base-'));
    execFileSync('sh', ['-c', `git -C "$1" archive "$2" src/veyra/web | tar -x -C "$3"`, 'sh', root, ref, dir]);
    return { dir, web: path.join(dir, 'src', 'veyra', 'web') };
}

const baseRef = option('--baseline-ref', null);
const extracted = baseRef ? extractRef(baseRef) : null;
const baseline = extracted ? extracted.web : option('--baseline', null) && path.resolve(option('--baseline', null));
const trees = baseline ? [['base', baseline], ['now', current]] : [['now', current]];

const browser = await launchBrowser();
const results = {}; // size -> tree -> key -> values
try {
    for (const n of SIZES) {
        progress(`generating ${n} issues${HISTORY ? ` and ${HISTORY} history rows` : ''}`);
        const nowMs = Date.now();
        const { issues, rows } = generate(n, nowMs, HISTORY);
        const body = JSON.stringify(issues);
        const state = {
            issues, historyPage: historyServer(rows), byId: new Map(issues.map((i) => [i.id, i])), issuesBody: body, baseBody: body, topUnblocker: topUnblocker(issues),
            statsBody: JSON.stringify({ total_issues: n, open_issues: n, in_progress_issues: 0, closed_issues: 0, blocked_issues: 0, ready_issues: 0, epics_eligible_for_closure: 0, average_lead_time_hours: 0 }),
        };
        const servers = [];
        for (const [name, web] of trees) servers.push({ name, ...(await serve(web, state)) });
        results[n] = Object.fromEntries(trees.map(([name]) => [name, {}]));
        for (let run = 0; run < RUNS; run++) {
            for (const { name, origin } of servers) {
                progress(`${n} issues, run ${run + 1}/${RUNS}, ${name}`);
                const r = { ...(await session(browser, origin, state, n)), ...(await pastSession(browser, origin, n, nowMs)) };
                for (const [key, value] of Object.entries(r)) (results[n][name][key] ??= []).push(value);
            }
        }
        for (const { server } of servers) server.close();
    }
} finally {
    await browser.close();
    if (extracted) rmSync(extracted.dir, { recursive: true, force: true });
}

const cell = (values) => {
    const m = values && values.length ? median(values) : NaN;
    return (Number.isNaN(m) ? '-' : m.toFixed(m < 100 ? 1 : 0)).padStart(10);
};
const names = trees.map(([name]) => name);
const header = ['step'.padEnd(38), ...SIZES.flatMap((n) => names.map((t) => `${t} ${n / 1000}k`.padStart(10))), 'target'.padStart(8), baseline ? 'now/base'.padStart(10) : '', ''];
console.log(`the page at scale: ${SIZES.join(' and ')} issues, ${HISTORY || UPDATES} history rows, 1280x800, median of ${RUNS} runs, ms${baseline ? `; base: ${baseRef || baseline}` : ''}`);
console.log(header.join(''));
const big = SIZES[SIZES.length - 1];
for (const [label, key, target] of STEPS) {
    const figures = SIZES.flatMap((n) => names.map((t) => cell(results[n][t][key])));
    const now = median(results[big].now[key] || []);
    const ratio = baseline ? (now / median(results[big].base[key] || [])).toFixed(2).padStart(10) : '';
    const verdict = target === null ? '' : now <= target ? '  ok' : '  OVER';
    console.log(`${label.padEnd(38)}${figures.join('')}${String(target ?? '-').padStart(8)}${ratio}${verdict}`);
}
const worstNames = SIZES.map((n) => `${n}: ${names.map((t) => `${t} ${[...new Set(results[n][t].worstEventName)].join('/')}`).join(', ')}`);
console.log(`worst interaction's event: ${worstNames.join('; ')}`);
console.log('targets are for 100,000 issues, the verdict is of this tree at the largest size; live is the page\'s part');
console.log('(message -> row), to which the server\'s 2 s mutation poll adds; past is from /api/issues received.');
