// Looking back, in headless chromium: the issue list rolled back to a
// moment, and each flow chart computed and drawn, on a generated tracker:
//
//   node bench/timetravel_bench.mjs [--issues 10000] [--rows 100000] [--runs 9]
//
// The page's own modules (src/veyra/web/static/js) run in a blank page served
// by Playwright routes; no veyra or daemon is involved. Times are medians
// over the runs, in milliseconds:
//   state, first   a history array not seen before (its index built) -> the list at the moment
//   state, again   the same history, another moment (a slider moved)
//   charts         figures computed from the list and history, chart built, in the page and painted
// each at three moments: near the start (nearly everything undone), the
// middle and near the end. Targets: the state within 200 ms, a chart within
// 300 ms. Needs the browser suite's node modules (npm ci in tests/browser).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { generateHistory } from '../tests/browser/support/history_gen.mjs';
import { option } from './args.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'src', 'veyra', 'web');
const ORIGIN = 'http://veyra.bench';

const ISSUES = option('--issues', 10000);
const ROWS = option('--rows', 100000);
const RUNS = option('--runs', 9);
const TARGET_STATE_MS = 200;
const TARGET_CHART_MS = 300;

const progress = (line) => process.stderr.write(`timetravel_bench: ${line}\n`);

// About ISSUES issues and ROWS rows: a write adds 1.3 rows or so, and one
// in twenty is a new issue.
function tracker() {
    let writes = Math.round((ROWS - ISSUES) / 1.3);
    for (;;) {
        // Spread over about a year.
        const h = generateHistory({
            seed: 42, issues: Math.max(1, Math.round(ISSUES - 0.05 * writes)), writes,
            longGapMs: Math.round((2 * 365 * 86400000) / (0.2 * writes)),
        });
        if (h.rows.length >= ROWS || writes > ROWS) return h;
        writes = Math.round(writes * (ROWS / h.rows.length)) + 1;
    }
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function open(browser, viewport, data) {
    const context = await browser.newContext({ viewport });
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/') {
            return route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><head><link rel="stylesheet" href="/static/css/styles.css"><link rel="stylesheet" href="/static/css/flow.css"></head><body><main id="out" class="container"></main></body></html>' });
        }
        if (pathname === '/data.json') return route.fulfill({ contentType: 'application/json', body: data });
        try {
            const body = readFileSync(path.join(web, path.normalize(pathname)));
            return route.fulfill({ contentType: pathname.endsWith('.css') ? 'text/css' : 'text/javascript', body });
        } catch {
            return route.fulfill({ status: 404, body: 'not found' });
        }
    });
    const page = await context.newPage();
    page.on('pageerror', (error) => { throw error; });
    await page.goto(`${ORIGIN}/`);
    await page.evaluate(async () => {
        const [rollback, flow, charts] = await Promise.all(['rules/rollback', 'rules/flow', 'views/flow/plots'].map((m) => import(`/static/js/${m}.js`)));
        const data = await (await fetch('/data.json')).json();
        window.bench = { rollback, flow, charts, ...data };
    });
    return { context, page };
}

// In the page: the times of one moment, `fraction` of the way through the history.
function measureMoment(page, fraction) {
    return page.evaluate(async (fraction) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const { rollback, flow, charts, issues, rows, fromMs, toMs } = window.bench;
        const at = fromMs + (toMs - fromMs) * fraction;
        const fresh = rows.slice();
        let t0 = performance.now();
        const then = rollback.stateAt(issues, fresh, at);
        const first = performance.now() - t0;
        t0 = performance.now();
        const again = rollback.stateAt(issues, fresh, at - 60000);
        const second = performance.now() - t0;
        if (then.length === 0 || again.length === 0) throw new Error('no issues at the moment');
        // The charts of the moment, as the flow view would draw them.
        const upTo = fresh.slice(0, rollback.firstAfter(rollback.historyIndex(fresh).ms, fresh.length, at));
        rollback.historyIndex(upTo);
        const out = document.getElementById('out');
        const chart = async (build) => {
            out.replaceChildren();
            await frame();
            const start = performance.now();
            out.append(build());
            await frame();
            return performance.now() - start;
        };
        const fromAll = flow.rangeStart('all', then, at);
        const from90 = flow.rangeStart('90', then, at);
        return {
            first, second, size: then.length, rowsBefore: upTo.length,
            cfd90: await chart(() => charts.cumulativeFlowChart(flow.cumulativeFlow(then, upTo, { fromMs: from90, nowMs: at }))),
            cfdAll: await chart(() => charts.cumulativeFlowChart(flow.cumulativeFlow(then, upTo, { fromMs: fromAll, nowMs: at }))),
            cycle: await chart(() => charts.cycleTimeChart(flow.cycleTimes(then, upTo, { fromMs: fromAll, nowMs: at }).lead, 'Lead time')),
            throughput: await chart(() => charts.throughputChart(flow.throughput(then, upTo, { fromMs: fromAll, nowMs: at }))),
        };
    }, fraction);
}

progress(`generating ${ISSUES} issues and about ${ROWS} history rows`);
const h = tracker();
const data = JSON.stringify({ issues: h.issues, rows: h.rows, fromMs: h.fromMs, toMs: h.toMs });
progress(`${h.issues.length} issues, ${h.rows.length} rows over ${Math.round((h.toMs - h.fromMs) / 86400000)} days`);
const browser = await launchBrowser();
try {
    const { context, page } = await open(browser, { width: 1280, height: 800 }, data);
    const lines = [];
    for (const [label, fraction] of [['near the start', 0.02], ['the middle', 0.5], ['near the end', 0.98]]) {
        progress(`moment: ${label}`);
        const runs = [];
        for (let run = 0; run < RUNS; run++) runs.push(await measureMoment(page, fraction));
        const m = (key) => median(runs.map((r) => r[key]));
        lines.push({ label, size: runs[0].size, rowsAfter: h.rows.length - runs[0].rowsBefore, first: m('first'), second: m('second'),
            cfd90: m('cfd90'), cfdAll: m('cfdAll'), cycle: m('cycle'), throughput: m('throughput') });
    }
    await context.close();
    const f = (v) => v.toFixed(1).padStart(9);
    console.log(`looking back: ${h.issues.length} issues, ${h.rows.length} history rows, median of ${RUNS} runs, ms (desktop 1280x800)`);
    console.log(`${'moment'.padEnd(16)}${'issues'.padStart(8)}${'undone'.padStart(8)}${'state'.padStart(9)}${'again'.padStart(9)}${'cfd 90d'.padStart(9)}${'cfd all'.padStart(9)}${'cycle'.padStart(9)}${'thruput'.padStart(9)}`);
    for (const l of lines) {
        console.log(`${l.label.padEnd(16)}${String(l.size).padStart(8)}${String(l.rowsAfter).padStart(8)}${f(l.first)}${f(l.second)}${f(l.cfd90)}${f(l.cfdAll)}${f(l.cycle)}${f(l.throughput)}`);
    }
    const worstState = Math.max(...lines.map((l) => l.first));
    const worstChart = Math.max(...lines.flatMap((l) => [l.cfd90, l.cfdAll, l.cycle, l.throughput]));
    console.log(`target: state at a moment <= ${TARGET_STATE_MS} ms: worst ${worstState.toFixed(1)} ms ${worstState <= TARGET_STATE_MS ? 'meets' : 'MISSES'}`);
    console.log(`target: each flow chart <= ${TARGET_CHART_MS} ms: worst ${worstChart.toFixed(1)} ms ${worstChart <= TARGET_CHART_MS ? 'meets' : 'MISSES'}`);
    console.log('state: a history not seen before (index built) -> the list; again: the same history, a minute earlier;');
    console.log('undone: rows after the moment; charts: figures computed, chart built, added and painted');
} finally {
    await browser.close();
}
