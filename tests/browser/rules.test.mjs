// The page's rules in node: one view predicate for the lists and for saved
// views, the one history client against a scripted server, the issue list
// read in slices as it arrives, and the budget of Markdown formatting
// against the vendored parser.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';

const js = (name) => `../../src/veyra/web/static/js/${name}`;
const { filterTest, listSource, textMatches, viewPredicate } = await import(js('rules/view-predicate.js'));
const { relationsIn } = await import(js('rules/relations.js'));
const { changedIds } = await import(js('rules/list-diff.js'));
const { stateFromQuery } = await import(js('rules/view-state.js'));
const { createHistory, loadHistory } = await import(js('data/history.js'));
const { FORMAT_BUDGET, formatWithin } = await import(js('rules/format-budget.js'));
const { readList } = await import(js('data/list-body.js'));
const { Marked } = await import('../../src/veyra/web/static/vendor/marked/marked.esm.js');

const issue = (id, fields = {}) => ({ id, title: 'Title of ' + id, status: 'open', priority: 2, issue_type: 'task', ...fields });
const blockedBy = (id) => ({ depends_on_id: id, type: 'blocks' });

const ISSUES = [
    issue('a', { priority: 1, issue_type: 'bug', labels: ['ui'], assignee: 'ann', title: 'Crash on login' }),
    issue('b', { status: 'in_progress', labels: ['docs'], assignee: 'bob' }),
    issue('c', { status: 'blocked', priority: 0, issue_type: 'feature' }),
    issue('d', { status: 'closed', priority: 1, issue_type: 'bug', labels: ['ui'], description: 'crash fixed' }),
    issue('e', { priority: 3, dependencies: [blockedBy('f')] }),
    issue('f'),
    issue('g', { priority: undefined, title: 'Docs typo' }),
    issue('h', { dependencies: [blockedBy('d')] }),
];
// What the daemon's /api/ready gives for them: open, and no open blocker.
const READY = ISSUES.filter((i) => ['a', 'f', 'g', 'h'].includes(i.id));

// What the page's list shows for a URL query: its source through the filters.
function listShows(query) {
    const state = stateFromQuery(query);
    const relations = relationsIn(ISSUES);
    const passes = filterTest(state);
    return listSource(state.list, { all: ISSUES, ready: READY }).filter((i) => passes(i, relations)).map((i) => i.id);
}

function savedViewShows(query) {
    const test = viewPredicate(query);
    return ISSUES.filter((i) => test(i, ISSUES)).map((i) => i.id);
}

test('text matches key by key (narrowing, backspace, another list) agree with the search itself', () => {
    const list = ['Crash on login', 'Crass docs', 'Cache of rashes', 'Rash', 'no match'].map((title, k) => issue(`t${k}`, { title }));
    const other = list.map((i) => ({ ...i, title: i.title + ' crashes' }));
    const steps = [[list, 'c'], [list, 'cr'], [list, 'cra'], [list, 'crash'], [list, 'cras'], [list, 'rash'],
        [other, 'rash'], [other, 'rashes'], [list, 'rashes'], [list, 'ca'], [list, 'cache o'], [list, 'he of r']];
    for (const [issues, text] of steps) {
        const passes = filterTest(stateFromQuery('?status=&q=' + encodeURIComponent(text)));
        const relations = relationsIn(issues);
        const marks = textMatches(issues, text);
        assert.deepEqual(issues.filter((_, i) => marks[i]).map((i) => i.id), issues.filter((i) => passes(i, relations)).map((i) => i.id), text);
    }
});

test('a list against the one before it: what changed, as JSON gives both', () => {
    const base = { id: 'c-1', title: 'T', priority: 0, labels: ['a', 'b'], dependencies: [{ depends_on_id: 'c-2', type: 'blocks' }], closed_at: null };
    // [name, the issue as it comes next, changed]
    const cases = [
        ['the same values, new objects', {}, false],
        ['a field that changed', { title: 'U' }, true],
        ['zero against false', { priority: false }, true],
        ['a field that appeared', { assignee: 'ann' }, true],
        ['a field that went away', { closed_at: undefined }, true],
        ['one field gone, another come', { closed_at: undefined, notes: null }, true],
        ['null against an object', { closed_at: {} }, true],
        ['labels in another order', { labels: ['b', 'a'] }, true],
        ['a label more', { labels: ['a', 'b', 'c'] }, true],
        ['an array against an object of its keys', { labels: { 0: 'a', 1: 'b' } }, true],
        ['a dependency of another kind', { dependencies: [{ depends_on_id: 'c-2', type: 'related' }] }, true],
    ];
    for (const [name, change, changed] of cases) {
        const next = JSON.parse(JSON.stringify({ ...base, ...change }));
        assert.deepEqual([...changedIds([JSON.parse(JSON.stringify(base))], [next], new Set())], changed ? ['c-1'] : [], name);
    }
    assert.deepEqual([...changedIds([base], [base], new Set(['c-1']))], ['c-1'], 'named by a message');
});

describe('one view predicate', () => {
    const LISTS = ['all', 'ready', 'blocked', 'board'];
    const STATUS_SETS = [null, '', 'closed', 'open,in_progress', 'blocked'];
    const SEARCHES = ['', 'status:closed', 'status:open,blocked', 'p:1', 'p:<2', 'label:ui', 'assignee:bob', 'assignee:none',
        'is:ready', 'is:blocked', 'crash', 'type:bug crash', 'docs'];
    const queryOf = (list, statuses, search) => {
        const params = new URLSearchParams();
        if (statuses !== null) params.set('status', statuses);
        if (search !== '') params.set('q', search);
        if (list !== 'all') params.set('view', list);
        return '?' + params;
    };

    test('every list × status set × qualifier: the list and a saved view with its query agree', () => {
        for (const list of LISTS) {
            for (const statuses of STATUS_SETS) {
                for (const search of SEARCHES) {
                    const query = queryOf(list, statuses, search);
                    assert.deepEqual(savedViewShows(query), listShows(query), query);
                }
            }
        }
    });

    test('what they agree on', () => {
        const cases = [
            ['?q=status%3Aclosed', ['d']], // the qualifier takes the place of the statuses
            ['?view=board', ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h']], // the board shows every status
            ['?view=board&q=p%3A1', ['a', 'd']],
            ['?view=ready', ['a', 'f', 'g', 'h']],
            ['?view=blocked&status=', ['c', 'e']],
            ['?q=is%3Ablocked', ['e']],
            ['?status=&q=crash', ['a', 'd']],
            ['?priority=2', ['f', 'h']], // compared as sent: g has none
            ['?status=&assignee=bob', ['b']],
        ];
        for (const [query, ids] of cases) assert.deepEqual(listShows(query), ids, query);
    });

    test('ready and held up are judged within the list the issue came in', () => {
        const test = viewPredicate('?view=ready');
        const waiting = issue('w', { dependencies: [blockedBy('x')] });
        assert.equal(test(waiting, [waiting, issue('x')]), false);
        assert.equal(test(waiting, [waiting, issue('x', { status: 'closed' })]), true);
    });
});

// A scripted /api/history over `rows` (in commit order), as the daemon
// answers: with `after`, the rows of greater id changed after `since`, in id
// order; without, those changed after `since` by time, a page ending early
// before a millisecond it cannot give whole. Pages hold at most `limit`
// rows. Without `ids` the rows carry none and `after` is a 501, as from a
// daemon from before ids.
function scriptedHistory(rows, { ids = false, failAt = -1, status = 200 } = {}) {
    const asked = [];
    const byTime = rows.map((r, i) => [r, i]).sort((a, b) => Date.parse(a[0].changed_at) - Date.parse(b[0].changed_at) || a[1] - b[1]).map(([r]) => r);
    const reply = (code, body) => ({ ok: code === 200, status: code, text: async () => (typeof body === 'string' ? body : JSON.stringify(body)), json: async () => body });
    const fetchFn = async (url) => {
        asked.push(url);
        const params = new URL(url, 'http://page').searchParams;
        if (status !== 200) return reply(status, 'History is not available');
        if (asked.length - 1 === failAt) return reply(500, 'Error fetching history via RPC: gone\n');
        if (params.has('issue')) throw new Error('not scripted');
        const limit = Number(params.get('limit'));
        const since = params.has('since') ? Number(params.get('since')) : -Infinity;
        const changed = (r) => Date.parse(r.changed_at) > since;
        let page;
        if (params.has('after')) {
            if (!ids) return reply(501, 'History is not available from this tracker daemon');
            const after = Number(params.get('after'));
            page = rows.filter((r) => r.id > after && changed(r)).slice(0, limit);
        } else {
            const rest = byTime.filter(changed);
            page = rest.slice(0, limit);
            if (page.length === limit && rest.length > limit) {
                // Never inside a millisecond: the page ends before the last one begins.
                const lastMs = page[page.length - 1].changed_at;
                const cut = page.findIndex((r) => r.changed_at === lastMs);
                if (cut > 0) page = page.slice(0, cut);
            }
        }
        return reply(200, page.map(({ id, ...row }) => (ids ? { id, ...row } : row)));
    };
    return { fetchFn, asked };
}

// `perMs` rows in each millisecond from `startMs`.
function historyRows(n, perMs, startMs = Date.parse('2026-12-01T00:00:00Z')) {
    const rows = [];
    for (let i = 0; i < n; i++) {
        rows.push({ id: i + 1, issue_id: 'demo-' + (i % 7), field: 'priority', old_value: '2', new_value: String(i % 4), actor: 'ann',
            changed_at: new Date(startMs + Math.floor(i / perMs)).toISOString() });
    }
    return rows;
}

describe('the history client', () => {
    test('pages that end early at a millisecond: every row, by since or by after', async () => {
        const rows = historyRows(23, 3);
        for (const ids of [false, true]) {
            const server = scriptedHistory(rows, { ids });
            const result = await loadHistory({ fetchFn: server.fetchFn, pageSize: 5 });
            assert.deepEqual(result.rows.map((r) => r.new_value + r.changed_at), rows.map((r) => r.new_value + r.changed_at), 'ids ' + ids);
            assert.equal(result.incomplete, false);
            // By time, pages of 3 (cut before the millisecond that would not fit): more pages than 23 / 5.
            if (!ids) assert.ok(server.asked.length > 6, server.asked.join(' '));
            // Without ids, only the first asks by id (answered 501), then by time.
            assert.deepEqual(server.asked.map((url) => url.includes('after=')), server.asked.map((_, i) => ids || i === 0), server.asked.join(' '));
        }
    });

    test('the rows held grow by what is newer, following the last row', async () => {
        const rows = historyRows(12, 2);
        const server = scriptedHistory(rows, { ids: true });
        const history = createHistory({ fetchFn: server.fetchFn, pageSize: 4 });
        const shown = rows.slice(0, 7);
        rows.length = 7;
        await history.ensureFrom(-1);
        assert.deepEqual(history.held.rows.map((r) => r.id), shown.map((r) => r.id));
        rows.push(...historyRows(12, 2).slice(7));
        // Asked twice before it ran: one load answers both.
        const before = server.asked.length;
        await Promise.all([history.newer(), history.newer()]);
        assert.deepEqual(history.held.rows.map((r) => r.id), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
        assert.match(server.asked[before], /after=7$/);
        const since = history.held.rows[9].ms;
        assert.deepEqual(history.rowsSince(since).map((r) => r.id), [11, 12]);
        // An import written now of a change long ago is news since then too.
        rows.push({ id: 13, issue_id: 'demo-1', field: 'imported', old_value: '', new_value: 't', actor: 'ann',
            changed_at: '2020-01-01T00:00:00Z', recorded_at: new Date(since + 1).toISOString() });
        await history.newer();
        assert.deepEqual(history.rowsSince(since).map((r) => r.id), [11, 12, 13]);
    });

    test('a failed load is a failure; a daemon without history is said once for all', async () => {
        const failing = createHistory({ fetchFn: scriptedHistory(historyRows(30, 1), { failAt: 1 }).fetchFn, pageSize: 10 });
        await assert.rejects(failing.ensureFrom(-1), { message: 'Failed to load history: Error fetching history via RPC: gone' });
        assert.deepEqual([failing.held.available, failing.held.fromMs, failing.held.rows.length], [null, null, 0]);

        const none = scriptedHistory([], { status: 501 });
        const without = createHistory({ fetchFn: none.fetchFn });
        await without.newer();
        assert.equal(without.held.available, false);
        const asked = none.asked.length;
        assert.equal(await without.rowsOfIssue('demo-1'), null);
        await without.newer();
        assert.equal(none.asked.length, asked);
    });

    test('0, 1 and 130,000 rows, some written out of time order: each had once, then only what is new', async () => {
        for (const n of [0, 1, 130000]) {
            const rows = historyRows(n, 50);
            // An import of old records: the last tenth written last, dated a day before the rest.
            for (let i = Math.floor(n * 0.9); i < n; i++) rows[i].changed_at = new Date(Date.parse(rows[i].changed_at) - 86400000).toISOString();
            const server = scriptedHistory(rows, { ids: true });
            const history = createHistory({ fetchFn: server.fetchFn });
            await history.ensureFrom(-1);
            assert.equal(history.held.rows.length, n);
            assert.ok(history.held.rows.every((row, i) => row.id === i + 1), `${n}: each row once, in commit order`);
            assert.equal(server.asked.length, Math.ceil(n / 10000) + 1, `${n}: ${server.asked.length} requests`);
            assert.equal(history.newestId(), n === 0 ? null : n);
            // Two more, one of them dated before everything held.
            rows.push({ ...historyRows(1, 1)[0], id: n + 1 }, { ...historyRows(1, 1, Date.parse('2020-01-01T00:00:00Z'))[0], id: n + 2 });
            const before = server.asked.length;
            await history.newer();
            assert.deepEqual(server.asked.slice(before), [`/api/history?limit=10000&after=${n}`, `/api/history?limit=10000&after=${n + 2}`]);
            assert.deepEqual(history.held.rows.slice(-2).map((r) => r.id), [n + 1, n + 2]);
            // A later visit asks for what came after the newest row it saw.
            const visit = createHistory({ fetchFn: server.fetchFn });
            const asked = server.asked.length;
            assert.deepEqual((await visit.rowsAfter(n)).map((r) => r.id), [n + 1, n + 2]);
            assert.equal(server.asked.length - asked, 2);
            assert.equal(visit.newestId(), n + 2);
        }
    });

    test('two million rows are held', async () => {
        const total = 2000000;
        const startMs = Date.parse('2026-12-01T00:00:00Z');
        const times = new Map();
        const timeOfRow = (i) => {
            const ms = startMs + Math.floor(i / 50);
            if (!times.has(ms)) times.set(ms, new Date(ms).toISOString());
            return times.get(ms);
        };
        // Made as asked for, so that only the client holds them all.
        const fetchFn = async (url) => {
            const params = new URL(url, 'http://page').searchParams;
            const from = Number(params.get('after') ?? 0);
            const page = [];
            for (let id = from + 1; id <= Math.min(total, from + Number(params.get('limit'))); id++) {
                page.push({ id, issue_id: 'demo-1', field: 'status', changed_at: timeOfRow(id) });
            }
            return { ok: true, status: 200, json: async () => page };
        };
        const history = createHistory({ fetchFn, pageSize: 200000 });
        await history.ensureFrom(-1);
        assert.equal(history.held.rows.length, total);
        assert.equal(history.held.rows[total - 1].id, total);
    });
});

describe('the issue list read in slices', () => {
    // A body as the network hands it over: in chunks of `size` bytes, so cuts
    // fall inside characters, inside the text between issues and anywhere else.
    const response = (bytes, size) => new Response(new ReadableStream({
        start(controller) {
            for (let at = 0; at < bytes.length; at += size) controller.enqueue(bytes.slice(at, at + size));
            controller.close();
        },
    }));
    const issue = (id, fields = {}) => ({ id, title: 'Über naïve 🐛 ' + id, status: 'open', ...fields });
    const list = [
        issue('a', { description: 'It says },{"id":"x" and },{\\"id\\":\\"y inside its text' }),
        issue('b', { comments: [{ id: 1, issue_id: 'b', text: 'one' }, { id: 2, issue_id: 'b', text: 'two' }] }),
        issue('c', { dependencies: [{ issue_id: 'c', depends_on_id: 'a', type: 'blocks' }, { issue_id: 'c', depends_on_id: 'b', type: 'blocks' }] }),
        ...Array.from({ length: 40 }, (_, i) => issue('n' + i, { priority: i % 5 })),
    ];
    const BODIES = [
        ['a list as the API writes it', JSON.stringify(list) + '\n'],
        ['one issue', JSON.stringify([issue('a')])],
        ['an empty list', '[]\n'],
        ['null', 'null\n'],
        ['a list written with white space', JSON.stringify(list, null, 2)],
        // Nested records led by a text "id": the cuts inside them do not stand.
        ['records within an issue that look like issues', JSON.stringify([issue('z'), issue('a', { x: [{ id: 'b' }, { id: 'c' }, { id: 'd' }] }), issue('e'), issue('f')])],
        ['such records in the last issue', JSON.stringify([issue('z'), issue('e'), issue('f', { y: [{ id: 'g' }, { id: 'h' }] })])],
        ['an object holding issues', JSON.stringify({ issues: list })],
    ];
    for (const [name, body] of BODIES) {
        test(name, async () => {
            const bytes = new TextEncoder().encode(body);
            for (const size of [1, 7, 200, bytes.length]) {
                const { list: read, bytes: chunks } = await readList(response(bytes, size));
                assert.deepEqual(read, JSON.parse(body), `chunks of ${size}`);
                assert.deepEqual(Buffer.concat(chunks), Buffer.from(bytes), `the bytes, chunks of ${size}`);
            }
        });
    }

    test('a source\'s answer without a body stream gives its JSON', async () => {
        const answer = { ok: true, status: 200, json: async () => list, text: async () => JSON.stringify(list) };
        assert.deepEqual(await readList(answer), { list, bytes: [] });
    });

    test('a body that is not JSON fails as JSON.parse does', async () => {
        for (const body of ['[{"id":"a"},{"id":"b"}', '[{"id":"a"},{"id":"b"}]]', '[{"id":"a"},{"id":"b",}]', 'Bad gateway']) {
            const bytes = new TextEncoder().encode(body);
            for (const size of [3, bytes.length]) await assert.rejects(readList(response(bytes, size)), SyntaxError, body);
        }
    });
});

describe('the Markdown budget', () => {
    const marked = new Marked({ gfm: true, async: false });
    const lazyList = (bytes) => '- a\n' + 'b\n'.repeat(bytes / 2);
    const ordinary = Array.from({ length: 60 }, (_, i) => `## Section ${i}\n\n- item with *emphasis*\n- [link](https://example.org)\n\n> a quote\n\n`).join('');
    const SHAPES = [
        ['a lazy list of 100 KB', lazyList(100000), /^Shown as typed: 100 KB is too long to format \(up to 10 KB are\)\.$/, false],
        ['10,000 quote marks', '>'.repeat(10000) + ' x', /^Shown as typed: 10 KB is too long to format/, false],
        ['lists 1,000 deep', '- '.repeat(1000) + 'x', /^Shown as typed: this text could not be formatted\.$/, true],
        ['ordinary Markdown just under the budget', ordinary.slice(0, FORMAT_BUDGET), null, true],
    ];
    for (const [name, text, note, parsed] of SHAPES) {
        test(name, () => {
            let calls = 0;
            const result = formatWithin(text, (t) => { calls++; return marked.parse(t); });
            assert.equal(calls, parsed ? 1 : 0, 'parsed');
            if (note) assert.match(result.note, note);
            else assert.match(result.value, /<h2>Section 0<\/h2>/);
        });
    }
});
