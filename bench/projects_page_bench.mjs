// The "All projects" page against a dashboard of one workspace, in headless
// chromium:
//
//   node bench/projects_page_bench.mjs [--projects 10] [--issues 10000] [--runs 7]
//
// The page is the real one from src/veyra/web; its traffic is answered by
// Playwright routes, so only the page is measured: PROJECTS projects of
// ISSUES issues each at "/" (as a veyra of several serves them, each
// project's list under p/NAME/api/issues), and one workspace of PROJECTS ×
// ISSUES issues. Each run opens the page with every status shown and ends
// when the list says it holds all the issues; the two take turns run by
// run, and the figure is the ratio of the medians. Also the time from a
// change message on one project's socket to its new issue in the list.
// Needs the browser suite's node modules (npm ci in tests/browser) and chromium.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { option } from './args.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'src', 'veyra', 'web');
const ORIGIN = 'http://veyra.bench';

const PROJECTS = option('--projects', 10);
const ISSUES = option('--issues', 10000);
const RUNS = option('--runs', 7);
const TOTAL = PROJECTS * ISSUES;

// Issues shaped like the API's (xorshift, fixed seed), `prefix`-1 onwards.
function generate(n, prefix, seed0) {
    let seed = seed0 >>> 0 || 1;
    const rand = () => {
        seed ^= seed << 13; seed >>>= 0;
        seed ^= seed >>> 17;
        seed ^= seed << 5; seed >>>= 0;
        return seed / 0x100000000;
    };
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const words = ['fix', 'crash', 'when', 'loading', 'the', 'dashboard', 'über', 'naïve', 'timer', 'socket', 'stale', 'cache', 'render', 'slow', 'phone', 'login'];
    const sentence = (k) => Array.from({ length: k }, () => pick(words)).join(' ');
    const statuses = ['open', 'open', 'in_progress', 'blocked', 'closed'];
    const base = Date.UTC(2026, 0, 1);
    const issues = [];
    for (let i = 1; i <= n; i++) {
        const created = new Date(base + i * 60000).toISOString();
        const issue = {
            id: `${prefix}-${i}`, title: sentence(3 + Math.floor(rand() * 7)), description: sentence(20),
            status: pick(statuses), priority: Math.floor(rand() * 5), issue_type: pick(['bug', 'feature', 'task']),
            created_at: created, updated_at: created,
        };
        if (rand() < 0.6) issue.labels = [pick(['ui', 'backend', 'perf', 'docs'])];
        if (i > 1 && rand() < 0.2) {
            issue.dependencies = [{ issue_id: issue.id, depends_on_id: `${prefix}-${1 + Math.floor(rand() * (i - 1))}`, type: 'blocks', created_at: created, created_by: 'bench' }];
        }
        issues.push(issue);
    }
    return issues;
}

const STATS = JSON.stringify({ total_issues: ISSUES, open_issues: ISSUES, in_progress_issues: 0, closed_issues: 0, blocked_issues: 0, ready_issues: ISSUES, epics_eligible_for_closure: 0, average_lead_time_hours: 0 });
const names = Array.from({ length: PROJECTS }, (_, i) => `p${i}`);
// Every project numbers its issues bench-1, ... as workspaces made alike do.
const projectLists = new Map(names.map((name, i) => [name, JSON.stringify(generate(ISSUES, 'bench', 0x9e3779b9 + i))]));
const singleList = JSON.stringify(generate(TOTAL, 'bench', 0x9e3779b9));
const projectsBody = JSON.stringify(names.map((name) => ({ name, path: '/bench/' + name, state: 'up', reason: '', version: '1', stats: JSON.parse(STATS) })));

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
const json = (route, body) => route.fulfill({ status: 200, contentType: 'application/json', body });
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function open(browser, projects) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.route('https://cdn.jsdelivr.net/**', (route) => route.abort('internetdisconnected'));
    const extra = new Map();  // name -> issues added by the live run
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        const own = /^\/p\/([^/]+)\/(api\/.*)$/.exec(pathname);
        const api = own ? '/' + own[2] : pathname;
        if (api === '/api/workspace') return json(route, projects && !own ? '{"name":"All projects","path":"","projects":true}' : '{"name":"bench","path":"/bench"}');
        if (api === '/api/projects') return json(route, projectsBody);
        if (api === '/api/issues') {
            if (!projects) return json(route, singleList);
            const list = projectLists.get(own[1]);
            const more = extra.get(own[1]);
            return json(route, more ? list.slice(0, -1) + ',' + JSON.stringify(more) + ']' : list);
        }
        if (api === '/api/stats') return json(route, STATS);
        if (api === '/api/ready' || api === '/api/mutations' || api === '/api/history') return json(route, '[]');
        const file = pathname === '/' ? 'index.html' : pathname.replace(/^\/+/, '');
        try {
            return route.fulfill({ status: 200, contentType: CONTENT_TYPES[path.extname(file)] || 'application/octet-stream', body: readFileSync(path.join(web, path.normalize(file))) });
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
    });
    const sockets = new Map();
    await context.routeWebSocket(/\/ws$/, (socket) => sockets.set(new URL(socket.url()).pathname, socket));
    const page = await context.newPage();
    page.on('pageerror', (error) => { throw error; });
    const t0 = performance.now();
    await page.goto(`${ORIGIN}/?status=`);
    await page.waitForFunction((n) => document.getElementById('issues-count').textContent === `${n} issues`, TOTAL, { timeout: 120000, polling: 'raf' });
    return { context, page, ms: performance.now() - t0, sockets, extra };
}

// A change in project p3: its socket says so, its list has one issue more.
async function live(browser) {
    const { context, page, sockets, extra } = await open(browser, true);
    const target = '/p/p3/ws';
    const deadline = Date.now() + 30000;
    while (!sockets.has(target) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    const issue = { id: 'bench-new', title: 'arrived live', status: 'open', priority: 1, issue_type: 'bug', created_at: new Date().toISOString(), updated_at: new Date().toISOString() };
    extra.set('p3', issue);
    const t0 = performance.now();
    sockets.get(target).send(JSON.stringify({ Type: 'create', IssueID: 'bench-new', Timestamp: new Date().toISOString() }));
    // The list is windowed: the count says the issue is in it.
    await page.waitForFunction((n) => document.getElementById('issues-count').textContent === `${n} issues`, TOTAL + 1, { timeout: 60000, polling: 'raf' });
    const ms = performance.now() - t0;
    await context.close();
    return ms;
}

const browser = await launchBrowser();
const single = [];
const several = [];
for (let run = 0; run < RUNS; run++) {
    for (const projects of run % 2 ? [true, false] : [false, true]) {
        const { context, ms } = await open(browser, projects);
        (projects ? several : single).push(ms);
        await context.close();
    }
}
const liveRuns = [];
for (let run = 0; run < 3; run++) liveRuns.push(await live(browser));
await browser.close();

const ratio = median(several) / median(single);
console.log(`\n14c. "All projects" in the page (headless chromium; ms, medians of ${RUNS})`);
console.log(`page                                    to the whole list`);
console.log(`one workspace of ${TOTAL.toLocaleString('en-US')}`.padEnd(40) + median(single).toFixed(0).padStart(8));
console.log(`${PROJECTS} projects × ${ISSUES.toLocaleString('en-US')}`.padEnd(40) + median(several).toFixed(0).padStart(8));
console.log(`change message in one project -> its issue in the list: ${median(liveRuns).toFixed(0)} ms (median of 3)`);
console.log(`figure: "All projects" ÷ one workspace ${ratio.toFixed(2)} (target ≤ 1.5): ${ratio <= 1.5 ? 'meets' : 'DOES NOT MEET'}`);
