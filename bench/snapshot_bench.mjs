// The snapshot file at 10,000 issues and 100,000 history rows, opened from
// disk in headless chromium: its size and how soon it is interactive, with
// the data gzip-packed (as veyra writes it) and as plain JSON, side by side:
//
//   node bench/snapshot_bench.mjs --pack build/bench/bench/snapshot_pack [--issues 10000] [--rows 100000] [--runs 7]
//
// The data is generated (tests/browser/support/history_gen.mjs, every issue
// given a description of about 300 bytes); snapshot_pack writes both files.
// Opened alternately, each run measures in the page, from the start of
// navigation: the first rows shown, and "interactive": a search typed the
// moment the rows are there has filtered the list. Medians, in ms. Targets:
// the written file at most 10 MB, interactive within 2 s.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../tests/browser/support/env.mjs';
import { generateHistory, rng } from '../tests/browser/support/history_gen.mjs';
import { textOption as option } from './args.mjs';

const PACK = option('--pack', '');
const ISSUES = Number(option('--issues', 10000));
const ROWS = Number(option('--rows', 100000));
const RUNS = Number(option('--runs', 7));
const TARGET_BYTES = 10 * 1000 * 1000;
const TARGET_INTERACTIVE_MS = 2000;
if (!PACK) throw new Error('--pack: the snapshot_pack binary is needed');

const progress = (line) => process.stderr.write(`snapshot_bench: ${line}\n`);
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// As timetravel_bench.mjs: about ISSUES issues and ROWS rows over a year or two.
function tracker() {
    let writes = Math.round((ROWS - ISSUES) / 1.3);
    for (;;) {
        const h = generateHistory({
            seed: 42, issues: Math.max(1, Math.round(ISSUES - 0.05 * writes)), writes,
            longGapMs: Math.round((2 * 365 * 86400000) / (0.2 * writes)),
        });
        if (h.rows.length >= ROWS || writes > ROWS) return h;
        writes = Math.round(writes * (ROWS / h.rows.length)) + 1;
    }
}

const WORDS = ['when', 'the', 'dashboard', 'loads', 'über', 'résumé', 'socket', 'stale', 'cache', 'render', 'query', 'index', '<b>', '&', '"q"'];
function describe(issues) {
    const rand = rng(7);
    for (const issue of issues) {
        const words = [];
        while (words.join(' ').length < 300) words.push(WORDS[Math.floor(rand() * WORDS.length)]);
        issue.description = words.join(' ');
    }
}

// In the page from its first script on: the time the first rows show, then
// a search typed at once and the time the list has been filtered by it.
function measureInPage() {
    const tick = () => {
        const rows = document.querySelectorAll('#issues-tbody tr[data-issue-id]');
        const bench = window.__bench;
        if (!bench.rowsMs && rows.length > 0) {
            bench.rowsMs = performance.now();
            bench.countBefore = document.getElementById('issues-count').textContent;
            const search = document.getElementById('issue-search');
            search.value = 'naïve';
            search.dispatchEvent(new Event('input', { bubbles: true }));
        } else if (bench.rowsMs && !bench.interactiveMs && document.getElementById('issues-count').textContent !== bench.countBefore) {
            bench.interactiveMs = performance.now();
        }
        if (!bench.interactiveMs) requestAnimationFrame(tick);
    };
    window.__bench = {};
    requestAnimationFrame(tick);
}

async function openOnce(browser, file) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const url = 'file://' + file + '?status=';
    let refused = 0;
    await context.route(() => true, (route) => (route.request().url() === url ? route.continue() : (refused++, route.abort())));
    await context.addInitScript(measureInPage);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    await page.goto(url);
    await page.waitForFunction(() => window.__bench && window.__bench.interactiveMs, null, { timeout: 60000 });
    const result = await page.evaluate(() => window.__bench);
    await context.close();
    if (errors.length > 0) throw errors[0];
    if (refused > 0) throw new Error(`${refused} requests left the file`);
    return result;
}

const work = mkdtempSync(path.join(tmpdir(), 'veyra-snapshot-bench-'));
try {
    progress(`generating ${ISSUES} issues and about ${ROWS} history rows`);
    const h = tracker();
    describe(h.issues);
    const dataFile = path.join(work, 'data.json');
    writeFileSync(dataFile, JSON.stringify({ workspace: 'bench', at: new Date(h.toMs).toISOString(), issues: h.issues, history: h.rows }));
    progress(`${h.issues.length} issues, ${h.rows.length} rows; packing`);
    const packed = Object.fromEntries(execFileSync(PACK, [dataFile, work], { encoding: 'utf8' }).trim().split('\n').map((l) => l.split('=')));
    const files = { gzip: path.join(work, 'gzip.html'), json: path.join(work, 'json.html') };
    const browser = await launchBrowser();
    const runs = { gzip: [], json: [] };
    try {
        for (let run = 0; run < RUNS; run++) {
            for (const kind of run % 2 ? ['json', 'gzip'] : ['gzip', 'json']) runs[kind].push(await openOnce(browser, files[kind]));
        }
    } finally {
        await browser.close();
    }
    const mb = (bytes) => (bytes / 1e6).toFixed(2).padStart(8);
    const ms = (v) => v.toFixed(0).padStart(12);
    const line = (kind) => {
        const rows = median(runs[kind].map((r) => r.rowsMs));
        const interactive = median(runs[kind].map((r) => r.interactiveMs));
        return { kind, bytes: statSync(files[kind]).size, render: Number(packed[`${kind}_render_ms`]), rows, interactive };
    };
    const gzip = line('gzip');
    const json = line('json');
    console.log(`snapshot file: ${h.issues.length} issues, ${h.rows.length} history rows, the page itself ${(Number(packed.page_bytes) / 1e6).toFixed(2)} MB; median of ${RUNS} openings each, alternating (desktop 1280x800)`);
    console.log('packing       MB   written ms   rows shown ms   interactive ms');
    for (const r of [gzip, json]) console.log(`${r.kind.padEnd(7)} ${mb(r.bytes)} ${r.render.toFixed(0).padStart(12)} ${ms(r.rows).padStart(15)} ${ms(r.interactive).padStart(16)}`);
    console.log(`gzip / json: size ${(gzip.bytes / json.bytes).toFixed(2)}, interactive ${(gzip.interactive / json.interactive).toFixed(2)}`);
    console.log(`targets (as written, gzip): size ${mb(gzip.bytes).trim()} MB <= 10 MB ${gzip.bytes <= TARGET_BYTES ? 'ok' : 'MISSED'}; interactive ${gzip.interactive.toFixed(0)} ms <= ${TARGET_INTERACTIVE_MS} ms ${gzip.interactive <= TARGET_INTERACTIVE_MS ? 'ok' : 'MISSED'}`);
} finally {
    rmSync(work, { recursive: true, force: true });
}
