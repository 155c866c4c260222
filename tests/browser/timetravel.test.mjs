// The page's modules for looking back: the issue list rolled back to a
// moment (against a real vx, and against building forward on random
// histories), the history loader, what changed between two moments and its
// words, the last visit, the flow figures and their charts.
process.env.TZ = 'UTC';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { generateHistory } from './support/history_gen.mjs';
import { pageModule, webRoot } from './support/page_modules.mjs';
import { clockPast, launchBrowser, outputDir, waitFor } from './support/env.mjs';
import { axeAtRest, closePage, withDashboard } from './support/fixture.mjs';

const { stateAt, buildForward, historyIndex, timeOf } = await pageModule('rules/rollback');
const { loadHistory } = await pageModule('data/history');
const { changesBetween, changesSince, changesWritten, changeLine, summary, momentWords } = await pageModule('rules/changes');
const { readLastVisit, writeLastVisit, lastVisitKey } = await pageModule('past/lastvisit');
const flow = await pageModule('rules/flow');
const { relationsIn } = await pageModule('rules/relations');
const moment = await pageModule('rules/moment');

const byId = (list) => [...list].sort((a, b) => (a.id < b.id ? -1 : 1));
const HOUR = 3600000;
const DAY = 24 * HOUR;

describe('rollback against what vx records', { skip: !process.env.VX_BINARY && 'VX_BINARY is not set' }, () => {
    test('the list at the moment after each write is the list vx gave then', () => {
        const dir = mkdtempSync(path.join(tmpdir(), 'veyra-rollback-'));
        try {
            const env = { ...process.env, VORLO_ACTOR: 'ann' };
            const vx = (...args) => execFileSync(process.env.VX_BINARY, args, { cwd: dir, env, encoding: 'utf8' });
            // The list with each issue's comments, as the dialog shows them.
            const snapshot = () => JSON.parse(vx('list', '--json') || '[]')
                .map((issue) => ({ ...issue, comments: JSON.parse(vx('show', issue.id, '--json')).comments || [] }));
            vx('init', '--prefix', 'tt');
            const record = path.join(dir, 'old.jsonl');
            // Arrives closed, created and closed in the past.
            writeFileSync(record, JSON.stringify({
                id: 'tt-90', title: 'From elsewhere', status: 'closed', priority: 3, issue_type: 'bug',
                created_at: '2026-01-02T10:00:00Z', updated_at: '2026-01-05T09:30:00.5Z', closed_at: '2026-01-05T09:30:00.5Z',
                labels: ['old'],
            }) + '\n');
            const moments = [];
            const step = (...args) => {
                const out = vx(...args).trim();
                const rows = JSON.parse(vx('history', '--json'));
                moments.push({ step: args.join(' '), atMs: timeOf(rows[rows.length - 1].changed_at), list: snapshot() });
                return out;
            };
            step('import', record);
            const a = step('create', 'First', '-p', '1', '-l', 'ui', '-d', 'words');
            const b = step('create', 'Second', '-t', 'bug', '-a', 'bob');
            step('update', a, '--status', 'in_progress', '--assignee', 'ann', '--estimate', '30');
            step('label', 'add', a, 'perf');
            step('label', 'remove', a, 'ui');
            step('dep', 'add', a, b);
            step('dep', 'add', a, b, '--type', 'related');
            step('dep', 'add', b, 'tt-90', '--actor', 'cho');
            step('comment', a, 'a note');
            step('close', a);
            step('update', a, '--title', 'First renamed', '--notes', 'n');
            step('reopen', a);
            step('dep', 'remove', b, 'tt-90');
            step('comment', a, 'a note');
            step('update', b, '--priority', '0', '--type', 'feature', '--assignee', '');
            step('close', a);
            step('reopen', 'tt-90');
            const rows = JSON.parse(vx('history', '--json'));
            const now = moments[moments.length - 1].list;
            for (const { step, atMs, list } of moments) {
                assert.deepEqual(byId(stateAt(now, rows, atMs)), byId(list), `after "${step}"`);
            }
            // Before the first row no issue existed; the import's own times come first.
            assert.deepEqual(stateAt(now, rows, timeOf(rows[0].changed_at) - 1), []);
            const imported = stateAt(now, rows, Date.parse('2026-01-03T00:00:00Z'));
            assert.deepEqual(imported.map((i) => [i.id, i.status, i.closed_at]), [['tt-90', 'open', undefined]]);
        } finally {
            rmSync(dir, { recursive: true, force: true });
        }
    });
});

describe('rollback and building forward agree', () => {
    test('on random histories, at every row time, just before it and between', () => {
        for (let seed = 1; seed <= 24; seed++) {
            const h = generateHistory({ seed, issues: 5 + (seed % 7) * 6, writes: 100 + seed * 17 });
            const index = historyIndex(h.rows);
            const moments = new Set([h.fromMs - 1, h.toMs, h.toMs + DAY]);
            for (let i = 0; i < index.length; i += 1 + (seed % 3)) {
                moments.add(index.ms[i]);
                moments.add(index.ms[i] - 1);
                moments.add(index.ms[i] + 0.5);
            }
            // The model's list is the store's; built forward it must come out the same.
            assert.deepEqual(byId(buildForward(h.rows, h.toMs, h.seeds)), byId(h.issues), `seed ${seed}: forward to now`);
            // Held in commit order, where some issues' rows were written after
            // all the others (an import of old records): the same lists.
            const late = new Set(h.issues.filter((_, i) => i % 3 === seed % 3).map((i) => i.id));
            const committed = [...h.rows.filter((r) => !late.has(r.issue_id)), ...h.rows.filter((r) => late.has(r.issue_id))];
            for (const at of moments) {
                const then = byId(buildForward(h.rows, at, h.seeds));
                assert.deepEqual(byId(stateAt(h.issues, h.rows, at)), then, `seed ${seed} at ${at}`);
                assert.deepEqual(byId(stateAt(h.issues, committed, at)), then, `seed ${seed} at ${at}, in commit order`);
            }
        }
    });

    test('issues nothing changed since are handed back as they are, and the input is left alone', () => {
        const h = generateHistory({ seed: 7, issues: 30, writes: 200 });
        const before = structuredClone(h.issues);
        const at = historyIndex(h.rows).ms[Math.floor(h.rows.length / 2)];
        const then = stateAt(h.issues, h.rows, at);
        assert.deepEqual(h.issues, before);
        const touched = new Set(h.rows.filter((r) => timeOf(r.changed_at) > at).map((r) => r.issue_id));
        for (const issue of then) assert.equal(issue === h.issues.find((i) => i.id === issue.id), !touched.has(issue.id), issue.id);
        // Rows appended later (a live page) extend the index rather than
        // leaving it stale.
        const rows = h.rows.slice(0, 10);
        stateAt(h.issues, rows, at);
        rows.push(...h.rows.slice(10));
        assert.deepEqual(byId(stateAt(h.issues, rows, at)), byId(then));
    });
});

describe('loading history', () => {
    const reply = (status, body) => ({ status, ok: status >= 200 && status < 300, json: async () => body, text: async () => String(body) });
    const row = (ms) => ({ issue_id: 'a-1', field: 'title', old_value: '', new_value: String(ms), actor: '', changed_at: new Date(ms).toISOString().replace('Z', '999999Z') });

    test('a daemon without ids: pages on from the last millisecond until a page comes back empty', async () => {
        const asked = [];
        const pages = [[row(1000), row(2000)], [row(3000)], []];
        const progress = [];
        const result = await loadHistory({
            // As veyra answers `after` for a daemon from before ids.
            fetchFn: async (url) => { asked.push(url); return url.includes('after=') ? reply(501, 'History is not available') : reply(200, pages.shift()); },
            onProgress: (n) => progress.push(n),
        });
        assert.deepEqual(asked, ['/api/history?limit=10000&after=0', '/api/history?limit=10000', '/api/history?limit=10000&since=2000', '/api/history?limit=10000&since=3000']);
        assert.deepEqual(result.rows.map((r) => r.new_value), ['1000', '2000', '3000']);
        assert.deepEqual([result.available, result.incomplete], [true, false]);
        assert.deepEqual(progress, [2, 3]);
    });

    test('a daemon without history is "not available"; other failures throw its words', async () => {
        assert.deepEqual(await loadHistory({ fetchFn: async () => reply(501, 'History is not available') }), { available: false });
        await assert.rejects(loadHistory({ sinceMs: 5, fetchFn: async () => reply(500, 'Error fetching history via RPC: gone\n') }),
            { message: 'Failed to load history: Error fetching history via RPC: gone' });
        await assert.rejects(loadHistory({ fetchFn: async () => reply(200, [{ changed_at: 'garbage' }]) }), /without a readable time/);
    });
});

test('loading history through veyra: every row vx has, page by page', { skip: !process.env.VEYRA_BINARY && 'VEYRA_BINARY is not set' }, async () => {
    await withDashboard((ws) => {
        // Three records created in one millisecond: a page of two ends inside it, and the id cursor goes on from there.
        const records = [1, 2, 3].map((n) => JSON.stringify({ id: `demo-${50 + n}`, title: `Old ${n}`, status: 'open', priority: 2,
            issue_type: 'task', created_at: '2026-01-02T10:00:00.123Z', updated_at: '2026-01-02T10:00:00.123Z' })).join('\n');
        writeFileSync(path.join(ws.root, 'old.jsonl'), records + '\n');
        ws.vx('import', 'old.jsonl');
        const a = ws.create('First', '-l', 'ui');
        ws.vx('update', a, '--status', 'in_progress', '--priority', '0');
        ws.vx('label', 'add', a, 'perf');
        ws.vx('close', a);
    }, async ({ ws }) => {
        const fetchFn = (url, options) => fetch(ws.url + url, options);
        const expected = JSON.parse(ws.vx('history', '--json'));
        const whole = await loadHistory({ fetchFn, pageSize: 4 });
        assert.deepEqual([whole.rows, whole.incomplete], [expected, false]);
        assert.ok(expected.every((row) => Number.isSafeInteger(row.id)));
        const cut = await loadHistory({ fetchFn, pageSize: 2 });
        assert.deepEqual([cut.rows, cut.incomplete], [expected, false]);
    }, { browser: false });
});

describe('what changed', () => {
    const issue = (id, extra = {}) => ({ id, title: `T ${id}`, description: '', status: 'open', priority: 2, issue_type: 'task', ...extra });

    test('new, closed and updated issues, each with its line, and the summary', () => {
        const same = issue('a-0');
        const before = [same, issue('a-1'), issue('a-2', { labels: ['ui'] }), issue('a-3', { description: 'x' }), issue('a-4')];
        const after = [
            same,
            issue('a-1', { status: 'closed', assignee: 'ann' }),
            issue('a-2', { status: 'in_progress', labels: ['perf'], dependencies: [{ depends_on_id: 'a-1', type: 'blocks' }], comments: [{ text: 'c' }] }),
            issue('a-3', { description: 'y', priority: 0 }),
            issue('a-4'),
            issue('a-5', { status: 'closed' }),
        ];
        const changes = changesBetween(before, after);
        assert.deepEqual(changes.map(changeLine), [
            'a-1 closed: assigned to ann',
            'a-2 updated: status open → in progress, label added: perf, label removed: ui, blocked by a-1 · added, 1 comment',
            'a-3 updated: priority P2 → P0, description changed',
            'a-5 new: T a-5',
        ]);
        const now = Date.parse('2026-12-21T09:00:00Z');
        assert.equal(summary(changes, Date.parse('2026-12-20T17:40:00Z'), now), '4 changes since yesterday, 20 Dec, 17:40: 1 closed, 1 new, 2 updated');
        assert.equal(summary([], Date.parse('2026-12-21T08:05:00Z'), now), 'No changes since today, 21 Dec, 08:05');
        assert.equal(summary(changes.slice(0, 1), now - 3 * DAY, now), '1 change since Friday, 18 Dec, 09:00: 1 closed');
    });

    test('moments in words', () => {
        const now = Date.parse('2026-12-21T09:00:00Z');
        assert.deepEqual([now - 60000, now - 10 * HOUR, now - 6 * DAY, now - 7 * DAY, now - 400 * DAY].map((ms) => momentWords(ms, now)),
            ['today, 21 Dec, 08:59', 'yesterday, 20 Dec, 23:00', 'Tuesday, 15 Dec, 09:00', '14 Dec, 09:00', '16 Nov 2025, 09:00']);
    });

    test('changes since a moment come from the rolled-back lists', () => {
        const h = generateHistory({ seed: 3, issues: 20, writes: 150 });
        const mid = historyIndex(h.rows).ms[100];
        const changes = changesSince(h.issues, h.rows, mid);
        const touched = new Set(h.rows.filter((r) => timeOf(r.changed_at) > mid).map((r) => r.issue_id));
        assert.ok(changes.length > 0);
        for (const change of changes) assert.ok(touched.has(change.id), change.id);
        assert.deepEqual(changesSince(h.issues, h.rows, h.toMs), []);
    });

    test('changes written after a visit: by when each was written, whatever moment it took effect at', () => {
        const visitMs = Date.parse('2026-12-20T12:00:00Z');
        const written = new Date(visitMs + HOUR).toISOString();
        const row = (id, issue, field, old_value, new_value, changed_at) => ({ id, issue_id: issue, field, old_value, new_value, actor: 'ann', changed_at, recorded_at: written });
        // Of now: a record restored from an old export, one dated 2099 that
        // was there at the visit and is edited since, and one left alone.
        const now = [
            { id: 'old', title: 'Restored', status: 'closed', created_at: '2020-03-01T00:00:00Z', updated_at: '2020-04-01T00:00:00Z', closed_at: '2020-04-01T00:00:00Z' },
            { id: 'future', title: 'Dated ahead', status: 'open', priority: 0, created_at: '2099-01-01T00:00:00Z', updated_at: '2099-01-02T00:00:00Z' },
            { id: 'alone', title: 'Alone', status: 'open', created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z' },
        ];
        const rows = [
            row(41, 'old', 'imported', '', 'Restored', '2020-03-01T00:00:00Z'),
            row(42, 'old', 'status', 'open', 'closed', '2020-04-01T00:00:00Z'),
            row(43, 'future', 'priority', '2', '0', '2099-01-02T00:00:00Z'),
        ];
        assert.deepEqual(changesWritten(now, rows).map((c) => [c.id, c.kind, c.fields.map((f) => `${f.field} ${f.from}>${f.to}`).join()]),
            [['old', 'new', ''], ['future', 'updated', 'priority 2>0']]);
        assert.deepEqual(changesWritten(now, []), []);
    });
});

test('the last visit is kept per workspace, and storage that refuses is forgotten', () => {
    const kept = new Map();
    const storage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) };
    assert.equal(readLastVisit('/w/one', storage), null);
    assert.equal(writeLastVisit('/w/one', 1234.9, storage), true);
    writeLastVisit('/w/two', 99, storage);
    assert.deepEqual([readLastVisit('/w/one', storage), readLastVisit('/w/two', storage)], [1234, 99]);
    kept.set(lastVisitKey('/w/three'), 'soon');
    assert.equal(readLastVisit('/w/three', storage), null);
    const refusing = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('quota'); } };
    assert.equal(readLastVisit('/w/one', refusing), null);
    assert.equal(writeLastVisit('/w/one', 1, refusing), false);
});

test('the moment in the URL and in the time control', () => {
    assert.deepEqual(['2026-12-20T17:40:00Z', '2026-12-20T18:40:00.250+01:00', '2026-12-20 17:40:00z', '2026-02-30T00:00:00Z',
        '2026-12-20T24:00:00Z', '2026-12-20', 'yesterday', '', null].map(moment.parseAt),
    [Date.UTC(2026, 11, 20, 17, 40), Date.UTC(2026, 11, 20, 17, 40, 0, 250), Date.UTC(2026, 11, 20, 17, 40), null, null, null, null, null, null]);
    assert.equal(moment.formatAt(Date.UTC(2026, 11, 20, 17, 40, 5, 999)), '2026-12-20T17:40:05Z');
    assert.equal(moment.localFieldValue(Date.UTC(2026, 11, 20, 17, 40, 5)), '2026-12-20T17:40');
    assert.equal(moment.parseLocalField('2026-12-20T17:40'), Date.UTC(2026, 11, 20, 17, 40));
    assert.equal(moment.parseLocalField('2026-12-32T17:40'), null);
    const range = { fromMs: 1000, toMs: 5000 };
    assert.deepEqual([500, 2000, 6000, null].map((ms) => moment.clampMoment(ms, range, 6000)), [1000, 2000, null, null]);
    assert.equal(moment.sliderMoment(moment.sliderValue(3500, 1000, 6000), 1000, 6000), 3500);
    // The scale is of how long ago: [span, the step next to now under, the step at the far end over].
    const MIN = 60000;
    for (const [span, nearUnder, farOver] of [[10 * 365 * DAY, MIN, 7 * DAY], [30 * DAY, MIN, 3 * HOUR], [DAY, MIN, 2 * MIN]]) {
        const nowMs = Date.UTC(2027, 0, 3, 12);
        const fromMs = nowMs - span;
        const at = (v) => moment.sliderMoment(v, fromMs, nowMs);
        assert.deepEqual([at(0), at(1000)], [fromMs, nowMs], `${span}: the ends`);
        assert.ok(at(1000) - at(999) < nearUnder && at(1) - at(0) > farOver, `${span}: steps ${at(1000) - at(999)} and ${at(1) - at(0)}`);
        for (const v of [1, 250, 500, 900, 999]) {
            assert.ok(at(v) > at(v - 1), `${span}: later to the right at ${v}`);
            assert.equal(moment.sliderValue(at(v), fromMs, nowMs), v, `${span}: ${v} and back`);
        }
    }
});

// A blank page of the page tree's styles, in which a test places a part.
async function blankPage(browser, viewport) {
    const context = await browser.newContext({ viewport, timezoneId: 'UTC' });
    const styles = ['styles', 'flow', 'moment'].map((n) => `<link rel="stylesheet" href="/static/css/${n}.css">`).join('');
    await context.route('http://charts.test/**', (route) => {
        const file = new URL(route.request().url()).pathname;
        if (file === '/') return route.fulfill({ contentType: 'text/html', body: `<!doctype html><html><head>${styles}</head><body><main id="out" class="container"></main></body></html>` });
        return route.fulfill({ contentType: file.endsWith('.css') ? 'text/css' : 'text/javascript', body: readFileSync(path.join(webRoot, file)) });
    });
    return context;
}

describe('flow', () => {
    const at = (day, hour = 12) => new Date(Date.UTC(2026, 11, day, hour)).toISOString();
    const status = (id, from, to, when) => ({ issue_id: id, field: 'status', old_value: from, new_value: to, actor: '', changed_at: when });
    const created = (id, when) => ({ issue_id: id, field: 'created', old_value: '', new_value: id, actor: '', changed_at: when });
    // Dec 1 (Tue) .. Dec 10: a is worked and closed on the 3rd, b closed on
    // the 8th after a day in progress, c reopened and open, d a bug still open.
    const issues = [
        { id: 'a', status: 'closed', issue_type: 'task', created_at: at(1), closed_at: at(3) },
        { id: 'b', status: 'closed', issue_type: 'task', created_at: at(2), closed_at: at(8) },
        { id: 'c', status: 'open', issue_type: 'task', created_at: at(2) },
        { id: 'd', status: 'open', issue_type: 'bug', created_at: at(9) },
    ];
    const rows = [
        created('a', at(1)), status('a', 'open', 'in_progress', at(2)),
        created('b', at(2)), created('c', at(2)), status('a', 'in_progress', 'closed', at(3)),
        status('c', 'open', 'closed', at(4)), status('c', 'closed', 'open', at(5)),
        status('b', 'open', 'in_progress', at(7)), status('b', 'in_progress', 'closed', at(8)),
        created('d', at(9)),
    ];
    const nowMs = Date.parse(at(10, 6));

    test('issues per status at the end of each day', () => {
        const cfd = flow.cumulativeFlow(issues, rows, { fromMs: Date.parse(at(1)), nowMs });
        assert.equal(cfd.days.length, 10);
        assert.deepEqual(cfd.statuses, ['open', 'in_progress', 'blocked', 'closed']);
        assert.deepEqual(cfd.counts.open, [1, 2, 2, 1, 2, 2, 1, 1, 2, 2]);
        assert.deepEqual(cfd.counts.in_progress, [0, 1, 0, 0, 0, 0, 1, 0, 0, 0]);
        assert.deepEqual(cfd.counts.closed, [0, 0, 1, 2, 1, 1, 1, 2, 2, 2]);
        assert.deepEqual(cfd.counts.blocked, new Array(10).fill(0));
        const bugs = flow.cumulativeFlow(issues, rows, { fromMs: Date.parse(at(8)), nowMs, predicate: (i) => i.issue_type === 'bug' });
        assert.deepEqual(bugs.counts.open, [0, 1, 1]);
        assert.equal(flow.rangeStart('all', issues, nowMs), Date.parse('2026-12-01T00:00:00Z'));
        assert.equal(flow.rangeStart('30', issues, nowMs), Date.parse('2026-11-11T00:00:00Z'));
    });

    test('cycle times with median and 85th percentile, and throughput per week', () => {
        const times = flow.cycleTimes(issues, rows, { nowMs });
        assert.deepEqual(times.lead.values, [2 * DAY, 6 * DAY]);
        assert.deepEqual([times.lead.median, times.lead.p85], [2 * DAY, 6 * DAY]);
        assert.deepEqual(times.work.values, [1 * DAY, 1 * DAY]);
        // Closed before the span: left out.
        assert.equal(flow.cycleTimes(issues, rows, { fromMs: Date.parse(at(5)), nowMs }).lead.count, 1);
        assert.deepEqual([[1], [1, 2], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]].map((v) => [flow.percentile(v, 0.5), flow.percentile(v, 0.85)]),
            [[1, 1], [1, 2], [5, 9]]);
        const weeks = flow.throughput(issues, rows, { fromMs: Date.parse(at(1)), nowMs });
        // Weeks from Monday: Nov 30 (a and c closed), Dec 7 (b).
        assert.deepEqual(weeks.map((w) => [new Date(w.weekMs).toISOString().slice(0, 10), w.closed]), [['2026-11-30', 2], ['2026-12-07', 1]]);
        assert.deepEqual(flow.histogram([0, 5 * HOUR, 30 * HOUR], 4).map((b) => [b.fromMs / HOUR, b.count]), [[0, 2], [12, 0], [24, 1]]);
        // A week whose start the clock moves across still starts at midnight.
        process.env.TZ = 'Europe/Berlin';
        assert.equal(new Date(flow.startOfWeek(Date.parse('2026-03-31T12:00:00Z'))).getHours(), 0);
        assert.equal(flow.startOfDay(Date.parse('2026-03-29T12:00:00Z'), 1) - flow.startOfDay(Date.parse('2026-03-29T12:00:00Z')), 23 * HOUR);
        process.env.TZ = 'UTC';
    });

    test('100,000 closed issues, imported: lead times from creation to closing, whether or not a row records the closing', () => {
        const n = 100000;
        const startMs = Date.parse('2026-01-01T00:00:00Z');
        for (const closingRow of [true, false]) {
            const many = [];
            const written = [];
            for (let i = 0; i < n; i++) {
                const created = new Date(startMs + i * 60000).toISOString();
                const closed = new Date(startMs + i * 60000 + 30 * DAY).toISOString();
                many.push({ id: 'x' + i, status: 'closed', created_at: created, closed_at: closed, updated_at: closed });
                // In commit order: each record's arrival, then its closing.
                written.push({ id: written.length + 1, issue_id: 'x' + i, field: 'imported', old_value: '', new_value: 't', changed_at: created });
                if (closingRow) written.push({ id: written.length + 1, issue_id: 'x' + i, field: 'status', old_value: 'open', new_value: 'closed', changed_at: closed });
            }
            const times = flow.cycleTimes(many, written, { nowMs: startMs + 400 * DAY });
            assert.deepEqual([times.lead.count, times.lead.median, times.lead.p85], [n, 30 * DAY, 30 * DAY], `closing row ${closingRow}`);
            assert.equal(flow.histogram(times.lead.values).reduce((sum, b) => sum + b.count, 0), n);
        }
    });

    test('the charts: drawn, summarised, with their figures as tables, on a phone and a desktop', async () => {
        const cfd = flow.cumulativeFlow(issues, rows, { fromMs: Date.parse(at(1)), nowMs });
        const times = flow.cycleTimes(issues, rows, { nowMs });
        const weeks = flow.throughput(issues, rows, { fromMs: Date.parse(at(1)), nowMs });
        const browser = await launchBrowser();
        try {
            for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
                const context = await blankPage(browser, viewport);
                const page = await context.newPage();
                const errors = [];
                page.on('pageerror', (e) => errors.push(String(e)));
                await page.goto('http://charts.test/');
                const shown = await page.evaluate(async ({ cfd, times, weeks }) => {
                    const charts = await import('/static/js/views/flow/plots.js');
                    const out = document.getElementById('out');
                    out.append(charts.cumulativeFlowChart(cfd), charts.cycleTimeChart(times.lead, 'Lead time'), charts.throughputChart(weeks));
                    return [...out.querySelectorAll('figure')].map((f) => ({
                        summary: f.querySelector('.flow-summary').textContent,
                        head: [...f.querySelectorAll('thead th')].map((th) => th.textContent),
                        firstRow: [...(f.querySelector('tbody tr')?.children || [])].map((c) => c.textContent),
                        rows: f.querySelectorAll('tbody tr').length,
                        shapes: f.querySelectorAll('svg polygon, svg rect').length,
                        hidden: f.querySelector('svg').getAttribute('aria-hidden'),
                        fills: [...f.querySelectorAll('svg polygon, svg rect')].map((s) => getComputedStyle(s).fill),
                        width: f.querySelector('svg').getBoundingClientRect().width,
                    }));
                }, { cfd, times, weeks });
                assert.deepEqual(errors, []);
                assert.deepEqual(shown.map((s) => s.summary), [
                    'On 10 Dec: 2 open, 2 closed. Since 1 Dec: 1 open then, 2 more closed.',
                    '2 issues: median 2 days, 85th percentile 6 days.',
                    '3 closed in 2 weeks, 1.5 a week; most in the week of 30 Nov (2).',
                ]);
                assert.deepEqual(shown.map((s) => [s.head, s.firstRow, s.rows]), [
                    [['Day', 'Open', 'In progress', 'Blocked', 'Closed'], ['1 Dec', '1', '0', '0', '0'], 10],
                    [['Time', 'Issues'], ['0 min to 24 h', '0'], 7],
                    [['Week', 'Closed'], ['Week of 30 Nov', '2'], 2],
                ]);
                // Closed, in progress and open areas; a bar a bin; a bar a week.
                assert.deepEqual(shown.map((s) => s.shapes), [3, 7, 2]);
                assert.ok(shown.every((s) => s.hidden === 'true' && s.width > 300 && s.width <= viewport.width));
                // The status colours, not the default black.
                assert.ok(shown.every((s) => s.fills.every((f) => f !== 'rgb(0, 0, 0)')), JSON.stringify(shown.map((s) => s.fills)));
                // Nothing through the filters, nothing closed: said in words, no empty axes.
                const none = flow.cumulativeFlow(issues, rows, { fromMs: Date.parse(at(1)), nowMs, predicate: () => false });
                const empty = await page.evaluate(async ({ none, times, weeks }) => {
                    const charts = await import('/static/js/views/flow/plots.js');
                    const out = document.getElementById('out');
                    const figs = [charts.cumulativeFlowChart(none), charts.cycleTimeChart({ ...times.lead, values: [], count: 0 }, 'Lead time'),
                        charts.throughputChart(weeks.map((w) => ({ ...w, closed: 0 })))];
                    out.append(...figs);
                    return figs.map((f) => [f.querySelectorAll('svg, table').length, f.querySelector('.flow-summary').textContent, f.querySelector('.flow-empty')?.textContent]);
                }, { none, times, weeks });
                const word = 'No data to draw for this span and these filters.';
                assert.deepEqual(empty, [[0, 'No issues in this span.', word], [0, 'No closed issues in this span.', word], [0, 'No issues closed in this span.', word]]);
                mkdirSync(outputDir, { recursive: true });
                const shot = path.join(outputDir, `flow-charts-${viewport.width}.png`);
                await page.screenshot({ path: shot, fullPage: true });
                console.log(`screenshot: ${shot}`);
                await context.close();
            }
        } finally {
            await browser.close();
        }
    });
});

test('the time control, the banner of a past view and the flow view, on a phone and a desktop', async () => {
    const h = generateHistory({ seed: 11, issues: 60, writes: 600 });
    const browser = await launchBrowser();
    try {
        for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
            const context = await blankPage(browser, viewport);
            const page = await context.newPage();
            const errors = [];
            page.on('pageerror', (e) => errors.push(String(e)));
            await page.goto('http://charts.test/');
            const nowMs = h.toMs + 3600000;
            await page.evaluate(async ({ h, nowMs }) => {
                const [tc, fv, rollback, changes] = await Promise.all(['past/timecontrol', 'views/flow/flowview', 'rules/rollback', 'rules/changes'].map((m) => import(`/static/js/${m}.js`)));
                window.chosen = [];
                const control = tc.createTimeControl({ onChange: (ms) => window.chosen.push(ms) });
                const banner = tc.createPastBanner({ onBack: () => window.chosen.push('back') });
                const ranges = [];
                const view = fv.createFlowView({ onRange: (r) => ranges.push(r) });
                window.ranges = ranges;
                document.getElementById('out').append(banner.node, control.node, view.node);
                const range = rollback.historyRange(h.rows);
                const at = h.fromMs + (h.toMs - h.fromMs) / 2;
                control.update({ range, nowMs, atMs: at });
                banner.show(at, nowMs);
                const then = rollback.stateAt(h.issues, h.rows, at);
                // Two issues changed in the present while the past is shown.
                const later = then.slice(0, 2).map((i) => ({ ...i, title: i.title + ' (edited)' }));
                banner.setArrived(changes.changesBetween(then, [...later, ...then.slice(2)]));
                view.render({ issues: then, history: { available: true, rows: h.rows }, range: 'all', nowMs: at, predicate: (i) => i.issue_type !== 'epic' });
                window.parts = { control, view };
            }, { h, nowMs });
            const texts = await page.evaluate(() => ({
                banner: document.querySelector('.past-banner').innerText.replace(/\s+/g, ' '),
                slider: document.querySelector('.time-slider').getAttribute('aria-valuetext'),
                figures: document.querySelectorAll('.flow-view figure').length,
                checked: document.querySelector('.flow-ranges input:checked').value,
                tables: document.querySelectorAll('.flow-view .visually-hidden table').length,
                height: document.documentElement.scrollHeight,
            }));
            assert.match(texts.banner, /^Showing the tracker as it was [\w ,]+ \d\d:\d\d\. 2 changes since you looked back Back to now$/);
            assert.equal(texts.slider, texts.banner.match(/as it was (.+)\. 2 changes/)[1]);
            assert.deepEqual([texts.figures, texts.tables, texts.checked], [4, 4, 'all']);
            // The hidden tables take no room.
            assert.ok(texts.height < 3200, `page height ${texts.height}`);
            mkdirSync(outputDir, { recursive: true });
            const shot = path.join(outputDir, `time-control-flow-${viewport.width}.png`);
            await page.screenshot({ path: shot, fullPage: true });
            console.log(`screenshot: ${shot}`);
            // The shortcuts, the field (local time, here UTC), the slider's end, Now, Back, a span.
            await page.getByRole('button', { name: '1 day ago' }).click();
            await page.getByRole('button', { name: '1 week ago' }).click();
            await page.getByLabel('Date and time').fill('2026-11-02T10:30');
            await page.getByLabel('Moment').fill('1000');
            await page.getByRole('button', { name: 'Now', exact: true }).click();
            await page.getByRole('button', { name: 'Back to now' }).click();
            await page.getByLabel('Last 90 days').check();
            const chosen = await page.evaluate(() => [window.chosen, window.ranges]);
            const fromMs = h.fromMs;
            assert.deepEqual(chosen, [[nowMs - 86400000, Math.max(fromMs, nowMs - 7 * 86400000),
                Math.max(fromMs, Date.UTC(2026, 10, 2, 10, 30)), null, null, 'back'], ['90']]);
            assert.deepEqual(errors, []);
            await context.close();
        }
    } finally {
        await browser.close();
    }
});

// The start of the whole second after `ms`; a moment as ?at= takes it, in whole seconds.
const nextSecond = (ms) => Math.floor(ms / 1000) * 1000 + 1000;
const wholeSecond = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, 'Z');

test('the page at a moment and the Flow view, against veyra', { skip: !process.env.VEYRA_BINARY && 'VEYRA_BINARY is not set' }, async () => {
    let a;
    let b;
    let atMs;
    await withDashboard(async (ws) => {
        a = ws.create('Old title', '-p', '1');
        atMs = timeOf(JSON.parse(ws.vx('history', '--json')).at(-1).changed_at);
        // In the next second, so that ?at= (whole seconds) falls between.
        await clockPast(nextSecond(atMs));
        ws.vx('update', a, '--title', 'New title', '--status', 'in_progress');
        b = ws.create('Later issue');
    }, async (dashboard) => {
        const { ws } = dashboard;
        for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
            const page = await dashboard.newPage({ viewport });
            const at = wholeSecond(nextSecond(atMs));
            await page.goto(`${ws.url}/?status=&at=${at}`);
            const listed = () => page.$$eval('#issues-tbody [data-issue-id], #issues-card-view [data-issue-id]', (nodes) => [...new Set(nodes.filter((n) => n.offsetParent).map((n) => n.dataset.issueId + ' ' + n.textContent.includes('Old title')))]);
            await page.waitForFunction(() => !document.querySelector('.past-banner').hidden && document.querySelectorAll('#issues-tbody [data-issue-id]').length > 0);
            await page.waitForFunction(() => !document.querySelector('.past-banner').textContent.includes('Loading'));
            assert.deepEqual(await listed(), [`${a} true`]);
            assert.match(await page.locator('.past-banner').innerText(), /Showing the tracker as it was today, [\w ]+, \d\d:\d\d/);
            // A change now is counted, and the past stays.
            ws.vx('update', b, '--priority', '0');
            await page.waitForFunction(() => document.querySelector('.past-banner').textContent.includes('1 change since you looked back'), null, { timeout: 15000 });
            assert.deepEqual(await listed(), [`${a} true`]);
            const shot = path.join(outputDir, `past-view-${viewport.width}.png`);
            await page.screenshot({ path: shot });
            console.log(`screenshot: ${shot}`);
            await page.getByRole('button', { name: 'Back to now' }).click();
            await page.waitForFunction(() => document.querySelector('.past-banner').hidden);
            assert.equal(new URL(page.url()).searchParams.get('at'), null);
            assert.deepEqual((await listed()).sort(), [`${a} false`, `${b} false`].sort());
            await page.click('#view-flow');
            await page.waitForFunction(() => document.querySelectorAll('#flow figure').length === 4);
            assert.equal(new URL(page.url()).searchParams.get('view'), 'flow');
            assert.equal(await page.locator('#issues-table').isVisible(), false);
            assert.ok(await page.evaluate((w) => document.documentElement.scrollWidth <= w, viewport.width), 'no sideways scrolling');
            // Nothing closed yet: the cycle time and throughput charts say so.
            assert.equal(await page.locator('#flow .flow-empty').count(), 3);
            await auditBothThemes(page, `flow view, ${viewport.width}`);
            const flowShot = path.join(outputDir, `flow-view-${viewport.width}.png`);
            await page.screenshot({ path: flowShot, fullPage: true });
            console.log(`screenshot: ${flowShot}`);
            ws.vx('update', b, '--priority', '1');
            await closePage(page);
        }
    });
});

test('a recent moment is shown from the recent rows held while the whole history is still on its way', { skip: !process.env.VEYRA_BINARY && 'VEYRA_BINARY is not set' }, async () => {
    let a;
    let atMs;
    await withDashboard(async (ws) => {
        a = ws.create('Old title');
        atMs = timeOf(JSON.parse(ws.vx('history', '--json')).at(-1).changed_at);
        await clockPast(nextSecond(atMs));
        ws.vx('update', a, '--title', 'New title');
    }, async (dashboard) => {
        const { ws } = dashboard;
        const page = await dashboard.newPage({ viewport: { width: 1280, height: 800 } });
        // The whole history (from the start, no `since`) waits until the test lets it through.
        const held = [];
        await page.route('**/api/history?**', (route) => {
            const query = new URL(route.request().url()).searchParams;
            if (!query.has('since') && !query.has('issue') && (query.get('after') ?? '0') === '0') held.push(route);
            else route.continue();
        });
        await page.goto(`${ws.url}/?status=&at=${wholeSecond(nextSecond(atMs))}`);
        const row = () => page.$eval(`#issues-tbody [data-issue-id="${a}"]`, (node) => node.textContent);
        await page.waitForFunction((id) => !document.querySelector('.past-banner').hidden && document.querySelector(`#issues-tbody [data-issue-id="${id}"]`), a);
        assert.match(await row(), /Old title/);
        assert.match(await page.locator('.past-banner').innerText(), /Loading history/);
        await waitFor('the whole history to be asked for', () => held.length > 0);
        for (const route of held.splice(0)) await route.continue();
        await page.waitForFunction(() => !document.querySelector('.past-banner').textContent.includes('Loading'));
        assert.match(await row(), /Old title/);
        await closePage(page);
    });
});

const axeSource = readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules/axe-core/axe.min.js'), 'utf8');

// Serious or critical findings of the audit, in both themes.
async function auditBothThemes(page, label) {
    if (!(await page.evaluate(() => Boolean(window.axe)))) await page.addScriptTag({ content: axeSource });
    for (const colorScheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme });
        const result = await axeAtRest(page, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
        });
        const severe = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
        assert.deepEqual(severe, [], `${label}, ${colorScheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
}

test('a past view\'s figures, ready work, held-up list and dialog are those of then', { skip: !process.env.VEYRA_BINARY && 'VEYRA_BINARY is not set' }, async () => {
    let a;
    let b;
    let c;
    let atMs;
    await withDashboard(async (ws) => {
        a = ws.create('Blocker then', '-p', '1');
        b = ws.create('Waiting then');
        ws.vx('dep', 'add', b, a);
        atMs = timeOf(JSON.parse(ws.vx('history', '--json')).at(-1).changed_at);
        await clockPast(nextSecond(atMs));
        ws.vx('update', a, '--title', 'Blocker now');
        ws.vx('close', a);
        c = ws.create('Newer issue');
    }, async (dashboard) => {
        const { ws } = dashboard;
        const at = wholeSecond(nextSecond(atMs));
        for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
            const page = await dashboard.newPage({ viewport });
            const cards = () => page.$$eval('#stats-grid .stat-value', (nodes) => nodes.map((n) => n.textContent).join(' '));
            const shownIds = () => [...new Set([...document.querySelectorAll('#issues-tbody [data-issue-id], #issues-card-view [data-issue-id]')].filter((n) => n.offsetParent).map((n) => n.dataset.issueId))].sort().join(' ');
            await page.goto(`${ws.url}/?status=&at=${at}`);
            // total, in progress, open, closed, held up, ready
            await page.waitForFunction(() => document.querySelector('#stats-grid').classList.contains('as-of'));
            await page.waitForFunction(() => document.querySelector('#stat-total').textContent === '2');
            assert.equal(await cards(), '2 0 2 0 1 1');
            await page.click('#view-ready');
            await page.waitForFunction(`(${shownIds})() === '${a}'`);
            await page.click('#view-blocked');
            await page.waitForFunction(`(${shownIds})() === '${b}'`);
            // The dialog: the issue as it was, marked so; one created later says it was not there.
            await page.click('#view-all');
            await page.evaluate((a) => window.showIssueDetail(a), a);
            await page.waitForFunction(() => document.querySelector('#modal-body .detail-as-of'));
            assert.equal(await page.locator('#modal-title').innerText(), `${a}: Blocker then`);
            assert.match(await page.locator('#modal-body .detail-as-of').innerText(), /^As it was today, [\w ]+, \d\d:\d\d\.$/);
            assert.match(await page.locator('#modal-body').innerText(), /Open/);
            await auditBothThemes(page, `past dialog, ${viewport.width}`);
            const shot = path.join(outputDir, `past-dialog-${viewport.width}.png`);
            await page.screenshot({ path: shot });
            console.log(`screenshot: ${shot}`);
            await page.evaluate((c) => window.showIssueDetail(c), c);
            await page.waitForFunction(() => /Not created yet/.test(document.querySelector('#modal-body').textContent));
            await page.keyboard.press('Escape');
            await page.getByRole('button', { name: 'Back to now' }).click();
            await page.waitForFunction(() => !document.querySelector('#stats-grid').classList.contains('as-of'));
            await page.waitForFunction(() => document.querySelector('#stat-total').textContent === '3');
            assert.equal(await cards(), '3 0 2 1 0 2');
            await closePage(page);
        }
    });
});

test('what changed since the last visit, and between a past moment and now', { skip: !process.env.VEYRA_BINARY && 'VEYRA_BINARY is not set' }, async () => {
    await withDashboard((ws) => ws.create('Left alone'), async (dashboard) => {
        const { ws } = dashboard;
        for (const viewport of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
            const a = ws.create('To be closed');
            const b = ws.create('To be edited');
            const context = await dashboard.newContext({ viewport });
            const first = await context.newPage();
            await first.goto(`${ws.url}/?status=`);
            // The first visit is recorded, and has nothing to tell; leaving records it again.
            const visit = () => first.evaluate(() => Number(Object.entries(localStorage).find(([k]) => k.startsWith('veyra.lastVisit:'))?.[1] || 0));
            await first.waitForFunction(() => Object.keys(localStorage).some((k) => k.startsWith('veyra.lastVisit:')));
            const arrivedMs = await visit();
            assert.equal(await first.locator('.changes-notice').isHidden(), true);
            // The timeline has shown rows: the newest of them is what the next visit asks after.
            await first.waitForSelector('.activity-item', { state: 'attached' });
            await clockPast(arrivedMs);
            await first.goto('about:blank');
            await first.goto(`${ws.url}/static/css/tokens.css`);
            const visitMs = await visit();
            assert.ok(visitMs > arrivedMs, 'the visit ends when the page is left');
            await first.close();
            // The changes fall in a later second than the visit's end, and so after the moment compared below.
            await clockPast(nextSecond(visitMs));
            const stamp = viewport.width;
            ws.vx('close', a);
            ws.vx('update', b, '--priority', '0', '--title', `Edited ${stamp}`);
            const c = ws.create(`New ${stamp}`);
            const page = await dashboard.newPage({ context });
            const asked = [];
            page.on('request', (request) => { if (request.url().includes('/api/history')) asked.push(new URL(request.url()).search); });
            await page.goto(`${ws.url}/?status=`);
            const notice = page.locator('.changes-notice');
            await notice.waitFor({ state: 'visible' });
            assert.match(await notice.innerText(), /^3 changes since today, [\w ]+, \d\d:\d\d: 1 closed, 1 new, 1 updated\s+Mark all seen$/);
            // Told by the rows written after the newest the last visit saw, never the whole history.
            assert.ok(asked.some((q) => /[?&]after=[1-9]\d*(&|$)/.test(q) && !q.includes('since=')), asked.join(' '));
            assert.ok(asked.every((q) => q.includes('since=') || /[?&]after=[1-9]/.test(q)), asked.join(' '));
            const marks = () => page.$$eval('.changed-since', (nodes) => [...new Set(nodes.filter((n) => n.offsetParent).map((n) => `${n.dataset.issueId}: ${n.title}`))].sort());
            await page.waitForFunction(() => [...document.querySelectorAll('.changed-since')].some((n) => n.offsetParent));
            assert.deepEqual(await marks(), [`${a}: ${a} closed`, `${b}: ${b} updated: title “To be edited” → “Edited ${stamp}”, priority P2 → P0`, `${c}: ${c} new: New ${stamp}`].sort());
            await auditBothThemes(page, `changes since, ${viewport.width}`);
            const shot = path.join(outputDir, `changes-since-${viewport.width}.png`);
            await page.screenshot({ path: shot });
            console.log(`screenshot: ${shot}`);
            // Opened, a row is seen; its dialog names the change.
            await page.evaluate((b) => window.showIssueDetail(b), b);
            await page.waitForFunction(() => document.querySelector('#modal-body .detail-changed'));
            assert.match(await page.locator('#modal-body .detail-changed').innerText(), new RegExp(`^${b} updated: title`));
            await page.keyboard.press('Escape');
            assert.deepEqual((await marks()).map((m) => m.split(':')[0]).sort(), [a, c].sort());
            await page.getByRole('button', { name: 'Mark all seen' }).click();
            assert.deepEqual(await marks(), []);
            assert.equal(await notice.isHidden(), true);
            // The same comparison from a past moment: what changed from then to now.
            const at = wholeSecond(nextSecond(visitMs));
            await page.goto(`${ws.url}/?status=&at=${at}`);
            await page.waitForFunction(() => !document.querySelector('.past-banner').hidden && !document.querySelector('.past-banner').textContent.includes('Loading'));
            await page.getByRole('button', { name: 'Compare with now' }).click();
            assert.match(await notice.innerText(), /^3 changes since today, [\w ]+, \d\d:\d\d: 1 closed, 1 new, 1 updated/);
            await page.waitForFunction(() => [...document.querySelectorAll('.changed-since')].some((n) => n.offsetParent));
            // The past list has no row for the issue created later.
            assert.deepEqual((await marks()).map((m) => m.split(':')[0]).sort(), [a, b].sort());
            await auditBothThemes(page, `compare with now, ${viewport.width}`);
            const compareShot = path.join(outputDir, `compare-with-now-${viewport.width}.png`);
            await page.screenshot({ path: compareShot });
            console.log(`screenshot: ${compareShot}`);
            await closePage(page);
        }
    });
});

describe('the past view\'s worker', () => {
    const withIds = (rows) => rows.map((row, i) => ({ id: i + 1, ...row }));
    const moments = (h) => [h.fromMs - 1, ...[0.1, 0.5, 0.9].map((f) => Math.floor(h.fromMs + f * (h.toMs - h.fromMs))), h.toMs];

    test('fed its rows page by page and its lists in parts and as differences, it answers as the page works it out', async () => {
        const { createPastEngine } = await pageModule('past/past-engine');
        const { flowFigures } = await pageModule('rules/flowseries');
        const h = generateHistory({ seed: 5, issues: 80, writes: 900 });
        const engine = createPastEngine();
        const feed = (load, rows) => { for (let at = 0; at < rows.length; at += 250) engine.page({ load, text: JSON.stringify(rows.slice(at, at + 250)) }); };
        // A load that failed leaves nothing behind; one replaces, the next appends.
        feed(1, h.rows.slice(0, 300));
        engine.dropped({ load: 1 });
        feed(2, h.rows.slice(0, 600));
        assert.equal(engine.taken({ load: 2, taken: 'replace' }), 600);
        feed(3, h.rows.slice(600));
        assert.equal(engine.taken({ load: 3, taken: 'append' }), h.rows.length);
        assert.deepEqual(engine.range(), { fromMs: h.fromMs, toMs: h.toMs });

        const first = h.issues;
        engine.list({ gen: 1, base: null, order: Int32Array.from(first, (_, i) => -(i + 1)), fresh: first.slice(0, 30), more: 2 });
        engine.list({ gen: 1, fresh: first.slice(30, 60), more: 1 });
        engine.list({ gen: 1, fresh: first.slice(60), more: 0 });
        // The next list: one issue gone, two edited, the rest the same objects.
        const edited = [first[3], first[10]].map((issue) => ({ ...issue, title: issue.title + ' (edited)' }));
        const next = first.filter((_, i) => i !== 7).map((issue) => (issue === first[3] ? edited[0] : issue === first[10] ? edited[1] : issue));
        const order = Int32Array.from(next, (issue) => (edited.includes(issue) ? -(edited.indexOf(issue) + 1) : first.indexOf(issue)));
        engine.list({ gen: 2, base: 1, order, fresh: edited, more: 0 });

        for (const atMs of moments(h)) {
            const expected = stateAt(next, h.rows, atMs);
            const answer = engine.moment({ gen: 2, atMs });
            assert.deepEqual(Array.from(answer.order, (k) => (k >= 0 ? next[k] : answer.changed[-k - 1])), expected, `at ${atMs}`);
            // Issues nothing changed since are named by their place, not sent.
            assert.equal(answer.changed.length, expected.filter((issue) => !next.includes(issue)).length);
            // Its ready issues and statistics come counted with it, as the page judges them of that list.
            const { isBlocked, isReady } = relationsIn(expected);
            const counts = (status) => expected.filter((issue) => (issue.status || 'open') === status).length;
            assert.deepEqual(Array.from(answer.counts.ready, (k) => expected[k]), expected.filter(isReady), `ready at ${atMs}`);
            assert.deepEqual(answer.counts.stats, {
                total_issues: expected.length, in_progress_issues: counts('in_progress'), open_issues: counts('open'), closed_issues: counts('closed'),
                blocked_issues: expected.filter(isBlocked).length, ready_issues: expected.filter(isReady).length,
            }, `statistics at ${atMs}`);
            assert.deepEqual(engine.issueAt({ issue: next[5], atMs }), stateAt([next[5]], h.rows, atMs)[0] ?? null);
            // The Flow view's figures, of now and of the moment, through a filter.
            for (const [list, rows, nowMs] of [[next, h.rows, h.toMs], [expected, h.rows.filter((r) => timeOf(r.changed_at) <= atMs), atMs]]) {
                const kept = Uint8Array.from(list, (_, i) => i % 3 !== 0);
                const figures = engine.flow({ gen: 2, kept, range: 'all', nowMs, atMs: list === next ? null : atMs });
                const fromMs = flow.rangeStart('all', list, nowMs);
                assert.deepEqual(figures, flowFigures(list, rows, { fromMs, toMs: nowMs, predicate: (issue) => kept[list.indexOf(issue)] === 1 }));
            }
        }
        assert.throws(() => engine.moment({ gen: 9, atMs: h.toMs }), /no list 9/);
    });

    test('in the browser: the answers of the page\'s own work, changed issues in parts, only the newest ask of a lane', async () => {
        const h = generateHistory({ seed: 9, issues: 8000, writes: 20000 });
        const rows = withIds(h.rows);
        const browser = await launchBrowser();
        try {
            const context = await blankPage(browser, { width: 1280, height: 800 });
            const page = await context.newPage();
            const errors = [];
            page.on('pageerror', (e) => errors.push(String(e)));
            await page.goto('http://charts.test/');
            const result = await page.evaluate(async ({ h, rows, moments }) => {
                const [{ createHistory }, { createPastWork }, { stateAt }, { flowFigures }, { rangeStart }] = await Promise.all(
                    ['data/history', 'past/past-work', 'rules/rollback', 'rules/flowseries', 'rules/flow'].map((m) => import(`/static/js/${m}.js`)));
                const fetchFn = async (url) => {
                    const query = new URL(url, location.href).searchParams;
                    const after = Number(query.get('after') ?? 0);
                    const page = rows.filter((row) => row.id > after).slice(0, Number(query.get('limit')));
                    return new Response(JSON.stringify(page), { status: 200 });
                };
                const history = createHistory({ fetchFn, pageSize: 3000 });
                const work = createPastWork(history, { workerFrom: 0 });
                await history.ensureFrom(-1);
                const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
                const held = history.held.rows;
                const out = { moments: [], flows: [] };
                for (const atMs of moments) {
                    const got = await work.moment(h.issues, atMs);
                    const expected = stateAt(h.issues, held, atMs);
                    out.moments.push({ same: same(got, expected), kept: got.filter((issue, i) => issue === h.issues.find((x) => x.id === issue.id)).length, length: got.length });
                    const predicate = (issue) => issue.issue_type !== 'epic';
                    const answer = await work.flow({ list: expected, from: h.issues, atMs, predicate, range: '30', nowMs: atMs });
                    const figures = flowFigures(expected, held.filter((r) => r.ms <= atMs), { fromMs: rangeStart('30', expected, atMs), toMs: atMs, predicate });
                    out.flows.push(same(answer.figures, figures) && answer.shown === expected.filter(predicate).length);
                }
                // Three steps of a slider asked at once: the last one answers.
                const steps = await Promise.all(moments.slice(1, 4).map((atMs) => work.moment(h.issues, atMs, { lane: 'moment' })));
                out.steps = steps.map((list, i) => (list === null ? null : same(list, stateAt(h.issues, held, moments[i + 1]))));
                out.issueAt = [same(await work.issueAt(h.issues[0], moments[2]), stateAt([h.issues[0]], held, moments[2])[0]),
                    await work.issueAt(h.issues[0], moments[0])];
                // A short history beside a long list: the page works it out
                // itself until the worker holds the whole list, not while it
                // is still being sent (the ask would wait for the sending).
                const short = createPastWork(history, { workerFrom: held.length + 1 });
                out.short = [short.onWorker(h.issues)];
                short.prepare(h.issues);
                out.short.push(short.onWorker(h.issues));
                await short.moment(h.issues, moments[0]);
                out.short.push(short.onWorker(h.issues));
                return out;
            }, { h, rows, moments: moments(h) });
            assert.deepEqual(result.moments.map((m) => m.same), [true, true, true, true, true]);
            // Half way back most issues are other objects, sent in parts; at the end none is.
            assert.ok(result.moments[2].length - result.moments[2].kept > 4000, JSON.stringify(result.moments[2]));
            assert.equal(result.moments[4].kept, result.moments[4].length);
            assert.deepEqual(result.flows, [true, true, true, true, true]);
            assert.deepEqual(result.steps, [null, null, true]);
            // An issue then, and before it was made.
            assert.deepEqual(result.issueAt, [true, null]);
            assert.deepEqual(result.short, [false, false, true]);
            assert.deepEqual(errors, []);
            await context.close();
        } finally {
            await browser.close();
        }
    });
});
