// The page's rules and history client at the sizes and shapes that used to
// stop it, in node, for one page tree or two side by side:
//
//   node bench/page_limits_bench.mjs [--tree DIR]... (default: this tree)
//
// A tree is a checkout's root (git archive of another branch, say); each is
// measured in the same run, so their figures read against each other. Each
// row is one synchronous task the page runs (a history load is many), with
// what it reached:
//   history N        the history client loading N rows from a scripted
//                    daemon (pages of 10,000 by the id cursor, a tenth of
//                    the rows written out of time order): rows held, of
//                    them distinct, requests, ms
//   newer            one row more, afterwards: requests
//   return visit     a visit that saw 400,000 rows, 100 written since:
//                    requests and rows fetched
//   past view        100,000 imported issues rolled back to a moment:
//                    issues and closed issues shown that differ from the truth
//   lead time        100,000 issues imported closed, 30 days each: median
//                    (days) with and without a row for each closing
//   markdown SHAPE   longest parse (ms) and whether it threw, through the
//                    tree's budget when it has one
//   graph SHAPE      analysis and layout of what the tree lays out (ms),
//                    whether it threw, and how many issues it left out
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const trees = [];
for (let i = 2; i < process.argv.length; i++) if (process.argv[i] === '--tree') trees.push(path.resolve(process.argv[++i]));
if (trees.length === 0) trees.push(here);

const DAY = 86400000;
const START = Date.parse('2026-01-01T00:00:00Z');

async function page(root, name) {
    try {
        return await import(pathToFileURL(path.join(root, 'src/veyra/web/static', name)).href);
    } catch {
        return null;
    }
}

function timed(task) {
    const t0 = performance.now();
    let error = '';
    let value;
    try {
        value = task();
    } catch (e) {
        error = e.message.split('\n')[0].slice(0, 40);
    }
    return { ms: performance.now() - t0, error, value };
}

// `n` rows in commit order; the last tenth dated a day before the rest.
function historyRows(n) {
    const rows = new Array(n);
    for (let i = 0; i < n; i++) {
        const back = i >= n * 0.9 ? DAY : 0;
        rows[i] = { id: i + 1, issue_id: 'x' + (i % 5000), field: 'priority', old_value: '2', new_value: String(i % 4), actor: 'ann',
            changed_at: new Date(START + 2 * DAY + Math.floor(i / 50) - back).toISOString() };
    }
    return rows;
}

// As the daemon answers, by id with `after`, else by time.
function daemon(rows) {
    const byTime = rows.slice().sort((a, b) => Date.parse(a.changed_at) - Date.parse(b.changed_at) || a.id - b.id);
    const stats = { requests: 0, rows: 0 };
    const firstAfter = (list, holds) => {
        let lo = 0, hi = list.length;
        while (lo < hi) { const mid = (lo + hi) >> 1; if (holds(list[mid])) hi = mid; else lo = mid + 1; }
        return lo;
    };
    const fetchFn = async (url) => {
        stats.requests++;
        const q = new URL(url, 'http://page').searchParams;
        const limit = Number(q.get('limit'));
        const since = q.has('since') ? Number(q.get('since')) : -Infinity;
        let out = [];
        if (q.has('after')) {
            const after = Number(q.get('after'));
            for (let i = firstAfter(rows, (r) => r.id > after); i < rows.length && out.length < limit; i++) {
                if (Date.parse(rows[i].changed_at) > since) out.push(rows[i]);
            }
        } else {
            const from = firstAfter(byTime, (r) => Date.parse(r.changed_at) > since);
            out = byTime.slice(from, from + limit);
            if (out.length === limit && from + limit < byTime.length) {
                const last = out[out.length - 1].changed_at;
                const cut = out.findIndex((r) => r.changed_at === last);
                if (cut > 0) out = out.slice(0, cut);
            }
        }
        stats.rows += out.length;
        return { ok: true, status: 200, json: async () => out.map((r) => ({ ...r })), text: async () => '' };
    };
    return { fetchFn, stats };
}

async function historyFigures(root, out) {
    const { createHistory } = await page(root, 'js/data/history.js');
    for (const n of [0, 1, 130000, 2000000]) {
        const rows = historyRows(n);
        const server = daemon(rows);
        const history = createHistory({ fetchFn: server.fetchFn });
        const t0 = performance.now();
        let error = '';
        try { await history.ensureFrom(-1); } catch (e) { error = e.message.slice(0, 40); }
        const ms = performance.now() - t0;
        const distinct = new Set(history.held.rows.map((r) => r.id)).size;
        out.push([`history ${n}`, `${history.held.rows.length} held, ${distinct} distinct, ${server.stats.requests} requests, ${ms.toFixed(0)} ms ${error}`]);
        if (n === 130000) {
            rows.push({ ...rows[0], id: n + 1, changed_at: new Date(START + 10 * DAY).toISOString() });
            const before = server.stats.requests;
            await history.newer();
            out.push(['newer (130,000 held)', `${server.stats.requests - before} requests`]);
        }
    }
    // A return: the last visit saw 400,000 rows; 100 were written since.
    const rows = historyRows(400100);
    const server = daemon(rows);
    const visit = createHistory({ fetchFn: server.fetchFn });
    if (visit.rowsAfter) await visit.rowsAfter(400000);
    else await visit.ensureFrom(-1);
    out.push(['return visit (400,000 seen, 100 new)', `${server.stats.requests} requests, ${server.stats.rows} rows fetched`]);
}

async function pastFigures(root, out) {
    const { stateAt } = await page(root, 'js/rules/rollback.js');
    const flow = await page(root, 'js/rules/flow.js');
    const n = 100000;
    const issues = [];
    const rows = [];
    const noClosing = [];
    for (let i = 0; i < n; i++) {
        const created = START + i * 600000;
        const closed = created + 30 * DAY;
        issues.push({ id: 'x' + i, status: 'closed', created_at: new Date(created).toISOString(), updated_at: new Date(closed).toISOString(), closed_at: new Date(closed).toISOString() });
        const arrival = { id: rows.length + 1, issue_id: 'x' + i, field: 'imported', old_value: '', new_value: 't', changed_at: new Date(created).toISOString() };
        rows.push(arrival, { id: rows.length + 2, issue_id: 'x' + i, field: 'status', old_value: 'open', new_value: 'closed', changed_at: new Date(closed).toISOString() });
        noClosing.push(arrival);
    }
    const atMs = START + 300 * DAY;
    const run = timed(() => stateAt(issues, rows, atMs));
    const then = run.value || [];
    const existed = issues.filter((i) => Date.parse(i.created_at) <= atMs).length;
    const closedThen = issues.filter((i) => Date.parse(i.closed_at) <= atMs).length;
    out.push(['past view (100,000 imported)', `${Math.abs(then.length - existed)} issues and ${Math.abs(then.filter((i) => i.status === 'closed').length - closedThen)} closed wrong, ${run.ms.toFixed(0)} ms ${run.error}`]);
    for (const [label, list] of [['with', rows], ['without', noClosing]]) {
        const lead = timed(() => flow.cycleTimes(issues, list, { nowMs: START + 800 * DAY }).lead);
        out.push([`lead time, ${label} closing rows`, `median ${lead.value ? (lead.value.median / DAY).toFixed(1) : '-'} days, ${lead.ms.toFixed(0)} ms ${lead.error}`]);
    }
}

async function markdownFigures(root, out) {
    const { Marked } = await page(root, 'vendor/marked/marked.esm.js');
    const budget = await page(root, 'js/rules/format-budget.js');
    const marked = new Marked({ gfm: true, async: false });
    const shapes = [
        ['lazy list 100 KB', '- a\n' + 'b\n'.repeat(50000)],
        ['10,000 >', '>'.repeat(10000) + ' x'],
        ['lists 1,000 deep', '- '.repeat(1000) + 'x'],
    ];
    for (const [name, text] of shapes) {
        const run = budget
            ? timed(() => { const r = budget.formatWithin(text, (t) => marked.parse(t)); if (r.note) return r.note; return 'formatted'; })
            : timed(() => { marked.parse(text); return 'formatted'; });
        out.push([`markdown ${name}`, `${run.ms.toFixed(0)} ms, ${run.error ? 'threw ' + run.error : run.value.slice(0, 50)}`]);
    }
}

async function graphFigures(root, out) {
    const model = await page(root, 'js/rules/graph-model.js');
    const layout = await page(root, 'js/rules/graph-layout.js');
    const shapes = [
        ['chain 5,000', 5000, (i) => (i > 0 ? 'x' + (i - 1) : null)],
        ['cycle 10,000', 10000, (i, n) => 'x' + ((i + 1) % n)],
        ['star 50,000', 50000, (i) => (i > 0 ? 'x0' : null)],
    ];
    for (const [name, n, on] of shapes) {
        const issues = Array.from({ length: n }, (_, i) => {
            const other = on(i, n);
            return { id: 'x' + i, title: 't', status: 'open', dependencies: other ? [{ depends_on_id: other, type: 'blocks' }] : [] };
        });
        const analysed = timed(() => model.analyse(model.buildGraph(issues)));
        const laid = timed(() => {
            const graph = model.buildGraph(issues);
            const part = layout.drawablePart ? layout.drawablePart(graph) : { ids: null, leftOut: 0 };
            layout.layoutGraph(part.ids ? model.subgraph(graph, part.ids) : graph);
            return part.leftOut;
        });
        out.push([`graph ${name}`, `analysis ${analysed.ms.toFixed(0)} ms${analysed.error ? ' threw' : ''}, layout ${laid.ms.toFixed(0)} ms${laid.error ? ' threw ' + laid.error : `, ${laid.value} left out`}`]);
    }
}

const columns = [];
for (const root of trees) {
    const out = [];
    await historyFigures(root, out);
    await pastFigures(root, out);
    await markdownFigures(root, out);
    await graphFigures(root, out);
    columns.push(out);
}
console.log(['| what |', ...trees.map((t) => ` ${path.basename(t)} |`)].join(''));
console.log('|---|' + trees.map(() => '---|').join(''));
for (let r = 0; r < columns[0].length; r++) console.log(`| ${columns[0][r][0]} |` + columns.map((c) => ` ${c[r][1]} |`).join(''));
