// The Now view's rules and lanes, in headless chromium, on a generated
// history of 20 actors (a few of them fast, like coding agents):
//
//   node bench/now_bench.mjs [--rows 100000] [--actors 20] [--runs 9]
//
// The page's own modules run in a blank page served by Playwright routes;
// no veyra or daemon is involved. Medians over the runs, in milliseconds:
//   view       a history not seen before: the lanes, the double claims and
//              the sessions of every actor, computed and the lanes drawn
//   live       one more row arrives (a new claim): the lanes again, drawn
//              and painted, beside the frame of the display (16.7 ms); the
//              sessions, worked out after the lanes are drawn, apart
// Targets: the view within 100 ms, a live change within a frame.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { rng } from '../tests/browser/support/history_gen.mjs';
import { option } from './args.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'src', 'veyra', 'web');
const ORIGIN = 'http://veyra.bench';

const ROWS = option('--rows', 100000);
const ACTORS = option('--actors', 20);
const RUNS = option('--runs', 9);
const TARGET_VIEW_MS = 100;
const FRAME_MS = 1000 / 60;
const MIN = 60000;

const progress = (line) => process.stderr.write(`now_bench: ${line}\n`);

// ROWS rows over 30 days up to now: each actor holds up to three issues
// at a time, starting open ones, commenting on and closing what they hold;
// one in four (the agents) writes ten times as often as the others.
function tracker(nowMs) {
    const random = rng(7);
    const actors = Array.from({ length: ACTORS }, (_, i) => ({ name: i % 4 === 0 ? `agent-${i}` : `person-${i}`, weight: i % 4 === 0 ? 10 : 1, held: [] }));
    const total = actors.reduce((sum, a) => sum + a.weight, 0);
    const issues = [];
    const open = [];
    const rows = [];
    const spanMs = 30 * 24 * 60 * MIN;
    let t = nowMs - spanMs;
    const iso = (ms) => new Date(ms).toISOString();
    const write = (issue, field, oldValue, newValue, actor) => {
        rows.push({ issue_id: issue.id, field, old_value: oldValue, new_value: newValue, actor, changed_at: iso(t) });
        issue.updated_at = iso(t);
    };
    while (rows.length < ROWS) {
        t += (spanMs / ROWS) * 2 * random();
        let w = random() * total;
        const actor = actors.find((a) => (w -= a.weight) < 0) || actors[0];
        const pick = random();
        if (pick < 0.15 || open.length === 0) {
            const issue = { id: `bench-${issues.length + 1}`, title: `Issue ${issues.length + 1}`, status: 'open', created_at: iso(t) };
            issues.push(issue);
            open.push(issue);
            write(issue, 'created', '', '', actor.name);
        } else if (actor.held.length < 3 && (pick < 0.45 || actor.held.length === 0)) {
            const issue = open.splice(Math.floor(random() * open.length), 1)[0];
            issue.status = 'in_progress';
            issue.assignee = actor.name;
            actor.held.push(issue);
            write(issue, 'status', 'open', 'in_progress', actor.name);
        } else {
            const k = Math.floor(random() * actor.held.length);
            const issue = actor.held[k];
            if (pick < 0.75) {
                write(issue, 'comment', '', random() < 0.3 ? 'fixed in 1a2b3c4d' : 'note', actor.name);
            } else {
                actor.held.splice(k, 1);
                issue.status = 'closed';
                write(issue, 'status', 'in_progress', 'closed', actor.name);
            }
        }
    }
    return { issues, rows };
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function open(browser, data) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/') {
            return route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><head><link rel="stylesheet" href="/static/css/styles.css"></head><body><main id="out" class="container"></main></body></html>' });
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
        const names = ['rules/now-lanes', 'rules/claims', 'rules/sessions', 'views/now/lanes'];
        const [lanes, claims, sessions, draw] = await Promise.all(names.map((m) => import(`/static/js/${m}.js`)));
        const data = await (await fetch('/data.json')).json();
        window.bench = { lanes, claims, sessions, draw, ...data };
    });
    return { context, page };
}

function measure(page) {
    return page.evaluate(async () => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
        const { lanes, claims, sessions, draw, issues, rows, nowMs } = window.bench;
        const thresholdMs = 30 * 60000;
        const out = document.getElementById('out');
        const parts = {};
        const timed = (name, run) => {
            const t = performance.now();
            const value = run();
            parts[name] = performance.now() - t;
            return value;
        };
        // As the page draws it: the sessions of the rows held are worked out
        // after the lanes are drawn (`withSessions` false for a live change).
        const view = (list, at, withSessions = true) => {
            const flags = timed('doubles', () => claims.doubleClaims(issues, list, { nowMs: at, thresholdMs }));
            const doubled = new Set(flags.map((f) => f.issueId));
            const found = timed('lanes', () => lanes.nowLanes(issues, list, { nowMs: at, thresholdMs }));
            timed('draw', () => out.replaceChildren(draw.doublesNode(flags), ...found.map((lane) => draw.laneNode(lane, at, doubled))));
            const byActor = withSessions ? timed('sessions', () => sessions.sessionsByActor(sessions.sessions(list))) : [];
            return { lanes: found.length, actors: byActor.length };
        };
        out.replaceChildren();
        await frame();
        const fresh = rows.slice();
        let t0 = performance.now();
        const shown = view(fresh, nowMs);
        const first = performance.now() - t0;
        await frame();
        // A live change: a new claim, on the rows held.
        const claimed = issues.find((i) => i.status === 'open');
        fresh.push({ issue_id: claimed.id, field: 'status', old_value: 'open', new_value: 'in_progress', actor: 'person-19', changed_at: new Date(nowMs + 1000).toISOString() });
        claimed.status = 'in_progress';
        t0 = performance.now();
        view(fresh, nowMs + 1000, false);
        const computed = performance.now() - t0;
        await frame();
        const painted = performance.now() - t0;
        // The sessions that follow it.
        t0 = performance.now();
        sessions.sessionsByActor(sessions.sessions(fresh));
        const after = performance.now() - t0;
        claimed.status = 'open';
        return { first, computed, painted, after, ...shown, parts: JSON.stringify(parts) };
    });
}

const nowMs = Date.now();
progress(`generating about ${ROWS} history rows by ${ACTORS} actors`);
const h = tracker(nowMs);
progress(`${h.issues.length} issues, ${h.rows.length} rows, ${h.issues.filter((i) => i.status === 'in_progress').length} in progress`);
// Now is a minute after the last row; the live change comes a second later.
const data = JSON.stringify({ issues: h.issues, rows: h.rows, nowMs: Date.parse(h.rows[h.rows.length - 1].changed_at) + MIN });
const browser = await launchBrowser();
try {
    const { context, page } = await open(browser, data);
    const runs = [];
    for (let run = 0; run < RUNS; run++) runs.push(await measure(page));
    await context.close();
    const m = (key) => median(runs.map((r) => r[key]));
    const f = (v) => v.toFixed(1);
    console.log(`Now view: ${h.issues.length} issues, ${h.rows.length} history rows, ${runs[0].actors} actors with sessions, ${runs[0].lanes} lanes, median of ${RUNS} runs (desktop 1280x800)`);
    console.log(`view (lanes, double claims, sessions of every actor, drawn): ${f(m('first'))} ms; target <= ${TARGET_VIEW_MS} ms: ${(m('first') / TARGET_VIEW_MS).toFixed(2)} of it, ${m('first') <= TARGET_VIEW_MS ? 'meets' : 'MISSES'}`);
    console.log(`live change, its parts in the last run: ${runs[runs.length - 1].parts}; the sessions after it: ${f(m('after'))} ms`);
    console.log(`live change (one row more, lanes again): computed and drawn ${f(m('computed'))} ms, painted ${f(m('painted'))} ms; a frame ${f(FRAME_MS)} ms: ${(m('computed') / FRAME_MS).toFixed(2)} of it, ${m('computed') <= FRAME_MS ? 'meets' : 'MISSES'}`);
} finally {
    await browser.close();
}
