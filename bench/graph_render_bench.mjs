// The dependency graph view in headless chromium:
//
//   node bench/graph_render_bench.mjs [--runs 7]
//
// The view (graph-view.js with its model, layout and the vendored layout
// library, and graph.css) runs on a bare page whose files are answered by
// Playwright routes from src/veyra/web, so only the graph is measured.
// Issues are generated like a planned project: epics of about a dozen
// children, blocking chains mostly inside an epic and some across, the
// statuses of a live tracker, estimates on most issues.
//
// Times are medians over the runs, in milliseconds, each ending when the
// next frame after the change has been produced (requestAnimationFrame, then
// a task), so style, layout and paint are included:
//   draw       issues in hand -> model, layout and SVG of a view never drawn
//   redraw     one issue's status changed in a fresh copy of the list -> drawn
//   relink     one issue gains a blocker inside its epic -> drawn (its epic is laid out again)
// Needs the browser suite's node modules (npm ci in tests/browser) and chromium.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { option } from './args.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'src', 'veyra', 'web');
const ORIGIN = 'http://graph.bench';

const RUNS = option('--runs', 7);

// Deterministic (xorshift, fixed seed): `n` issues and `links` links.
function generate(n, links, seed) {
    let s = seed >>> 0;
    const rand = () => {
        s ^= s << 13; s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5; s >>>= 0;
        return s / 0x100000000;
    };
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const words = ['fix', 'crash', 'when', 'loading', 'the', 'dashboard', 'über', 'naïve', 'timer', 'socket',
        'path', 'stale', 'cache', 'render', 'query', 'index', 'slow', 'table', 'phone', 'login', 'export', '検索'];
    const statuses = ['open', 'open', 'open', 'in_progress', 'blocked', 'closed', 'closed'];
    const issues = [];
    const epicOf = [];
    let epic = 0;
    let count = 0;
    for (let i = 1; i <= n; i++) {
        const issue = {
            id: `demo-${i}`,
            title: Array.from({ length: 3 + Math.floor(rand() * 6) }, () => pick(words)).join(' '),
            status: pick(statuses),
            priority: Math.floor(rand() * 5),
            issue_type: 'task',
            dependencies: [],
        };
        if (rand() < 0.7) issue.estimated_minutes = 30 * (1 + Math.floor(rand() * 16));
        if (epic === 0 || rand() < 1 / 13) {
            epic = i;
            issue.issue_type = 'epic';
        } else {
            issue.dependencies.push({ issue_id: issue.id, depends_on_id: `demo-${epic}`, type: 'parent-child' });
            count++;
        }
        epicOf[i] = epic;
        issues.push(issue);
    }
    while (count < links) {
        const b = 2 + Math.floor(rand() * (n - 1));
        let a;
        if (rand() < 0.85) {
            a = b - 1 - Math.floor(rand() * 6);
            if (a <= epicOf[b]) continue;
        } else {
            a = 1 + Math.floor(rand() * (b - 1));
        }
        if (a < 1 || a >= b || b > n) continue;
        const deps = issues[b - 1].dependencies;
        if (deps.some((d) => d.depends_on_id === `demo-${a}`)) continue;
        deps.push({ issue_id: issues[b - 1].id, depends_on_id: `demo-${a}`, type: 'blocks' });
        count++;
    }
    return issues;
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
const PAGE = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>graph bench</title>
<link rel="stylesheet" href="/static/css/styles.css"><link rel="stylesheet" href="/static/css/graph.css"></head>
<body><main id="stage"></main><script type="module">
import { createGraphView } from '/static/js/views/graph/graph-view.js';
window.createGraphView = createGraphView;
window.benchReady = true;
</script></body></html>`;

async function openPage(browser, viewport) {
    const context = await browser.newContext({ viewport });
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/') return route.fulfill({ status: 200, contentType: CONTENT_TYPES['.html'], body: PAGE });
        try {
            const body = readFileSync(path.join(web, path.normalize(pathname.replace(/^\/+/, ''))));
            return route.fulfill({ status: 200, contentType: CONTENT_TYPES[path.extname(pathname)] || 'text/plain', body });
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
    });
    const page = await context.newPage();
    page.on('pageerror', (error) => { throw error; });
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => window.benchReady === true);
    return { context, page };
}

// In the page: resolves after the next frame has been produced.
const FRAME = 'new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))';

async function draw(page, issues) {
    return page.evaluate(async ({ frameSource, issues }) => {
        const frame = () => (0, eval)(frameSource);
        const stage = document.getElementById('stage');
        stage.replaceChildren();
        await frame();
        const t0 = performance.now();
        const view = window.createGraphView(stage, {});
        view.update(issues);
        await frame();
        const t1 = performance.now();
        if (view.analysis().graph.nodes.size !== issues.length || !stage.querySelector('.graph-node')) throw new Error('the graph is not drawn');
        window.view = view;
        window.issues = issues;
        return t1 - t0;
    }, { frameSource: FRAME, issues });
}

// One change on the drawn view: zoom, pan and the selection must survive it.
async function redraw(page, run, kind) {
    return page.evaluate(async ({ frameSource, run, kind }) => {
        const frame = () => (0, eval)(frameSource);
        const { view } = window;
        const next = structuredClone(window.issues);
        const at = (100 + run * 37) % (next.length - 2);
        const issue = next[at];
        if (kind === 'status') {
            issue.status = issue.status === 'closed' ? 'open' : 'closed';
        } else {
            const epic = issue.dependencies.find((d) => d.type === 'parent-child');
            const sibling = next.slice(0, at).reverse().find((o) => o.dependencies.some((d) => d.type === 'parent-child' && d.depends_on_id === epic?.depends_on_id));
            issue.dependencies.push({ issue_id: issue.id, depends_on_id: (sibling || next[0]).id, type: 'blocks' });
        }
        view.zoomBy(1.5);
        view.select(issue.id);
        const before = view.transform();
        await frame();
        const t0 = performance.now();
        view.update(next);
        await frame();
        const t1 = performance.now();
        const after = view.transform();
        if (after.k !== before.k || after.x !== before.x || view.selected() !== issue.id) throw new Error('the redraw lost zoom, pan or the selection');
        const node = document.querySelector(`.graph-node[data-graph-id="${issue.id}"]`);
        if (kind === 'status' && !node.classList.contains(issue.status === 'closed' ? 'graph-status-closed' : 'graph-status-open')) throw new Error('the change is not drawn');
        window.issues = next;
        return t1 - t0;
    }, { frameSource: FRAME, run, kind });
}

const progress = (line) => process.stderr.write(`graph_render_bench: ${line}\n`);

async function measure(browser, label, viewport, n, links) {
    progress(`${label}: ${n} issues, ${links} links`);
    const { context, page } = await openPage(browser, viewport);
    const drawn = [];
    const status = [];
    const relink = [];
    for (let run = 0; run < RUNS; run++) {
        drawn.push(await draw(page, generate(n, links, 0x2545f491 + run)));
        status.push(await redraw(page, run, 'status'));
        relink.push(await redraw(page, run, 'link'));
    }
    await context.close();
    return { label, n, links, drawn, status, relink };
}

const browser = await launchBrowser();
try {
    const desktop = { width: 1280, height: 800 };
    const results = [
        await measure(browser, 'desktop 1280x800', desktop, 200, 300),
        await measure(browser, 'desktop 1280x800', desktop, 2000, 3000),
        await measure(browser, 'phone 390x844 (list)', { width: 390, height: 844 }, 2000, 3000),
    ];
    const fmt = (values) => median(values).toFixed(1).padStart(9);
    console.log(`dependency graph, median of ${RUNS} runs, ms`);
    console.log(`${'viewport'.padEnd(22)}${'issues'.padStart(7)}${'links'.padStart(7)}${'draw'.padStart(9)}${'redraw'.padStart(9)}${'relink'.padStart(9)}`);
    for (const r of results) {
        console.log(`${r.label.padEnd(22)}${String(r.n).padStart(7)}${String(r.links).padStart(7)}${fmt(r.drawn)}${fmt(r.status)}${fmt(r.relink)}`);
    }
    const [small, large] = results;
    const row = (figure, target, value) => console.log(`${figure.padEnd(48)}${target.padStart(10)}${(value.toFixed(1) + ' ms').padStart(12)}  ${value <= parseFloat(target.replace(/[^0-9.]/g, '')) ? 'yes' : 'no'}`);
    console.log(`${'figure'.padEnd(48)}${'target'.padStart(10)}${'measured'.padStart(12)}  meets?`);
    row('layout and drawing, 200 issues', '≤ 100 ms', median(small.drawn));
    row('layout and drawing, 2,000 issues, 3,000 links', '≤ 1000 ms', median(large.drawn));
    row('live redraw, 2,000 issues (a status)', '≤ 300 ms', median(large.status));
    row('live redraw, 2,000 issues (a new link)', '≤ 300 ms', median(large.relink));
    console.log('draw: issues in hand -> model, layout and SVG painted; redraw: one status changed -> painted;');
    console.log('relink: one issue gains a blocker in its epic -> painted; zoom, pan and selection kept in both');
} finally {
    await browser.close();
}
