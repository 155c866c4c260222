// Rules for a long history of real issues, in node: the closes the flow
// charts count and their buckets, time axes over years, and the palette's
// fuzzy ranking.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './support/page_modules.mjs';

const { flowSeries, buckets } = await pageModule('rules/flowseries');
const { timeAxis } = await pageModule('rules/timeaxis');
const { fuzzyMatch, rankItems, TIERS } = await pageModule('rules/fuzzyrank');

// Local times, so the tests hold in any zone.
const local = (...parts) => new Date(...parts).getTime();
const iso = (ms) => new Date(ms).toISOString();
const MIN = 60000;
const DAY = 86400000;

describe('flow series', () => {
    const NOW = local(2027, 0, 3, 15, 0);
    const move = (id, from, to, ms) => ({ issue_id: id, field: 'status', old_value: from, new_value: to, actor: 'ann', changed_at: iso(ms) });
    const made = (id, status, createdMs, extra = {}) => ({ id, title: id, status, created_at: iso(createdMs), ...extra });

    test('each issue closed at the end of the span counts once, at its last close', () => {
        const span = { fromMs: local(2026, 11, 1), toMs: NOW };
        const issues = [
            made('worked', 'closed', local(2026, 10, 1)),
            made('twice', 'closed', local(2026, 11, 2)),
            made('reopened', 'open', local(2026, 11, 2)),
            made('before', 'closed', local(2026, 9, 1)),
            made('imported', 'closed', local(2018, 3, 1), { closed_at: iso(local(2026, 11, 20)) }),
            made('today', 'closed', local(2027, 0, 3, 9)),
            made('direct', 'closed', local(2026, 11, 5)),
        ];
        const rows = [
            move('worked', 'open', 'in_progress', local(2026, 11, 10)),
            move('worked', 'in_progress', 'closed', local(2026, 11, 12)),
            move('twice', 'open', 'in_progress', local(2026, 11, 3)),
            move('twice', 'in_progress', 'closed', local(2026, 11, 4)),
            move('twice', 'closed', 'open', local(2026, 11, 6)),
            move('twice', 'open', 'closed', local(2026, 11, 8)),
            move('reopened', 'open', 'closed', local(2026, 11, 3)),
            move('reopened', 'closed', 'open', local(2026, 11, 4)),
            move('before', 'open', 'closed', local(2026, 10, 20)),
            move('today', 'open', 'in_progress', local(2027, 0, 3, 10)),
            move('today', 'in_progress', 'closed', NOW - MIN),
            move('direct', 'open', 'closed', local(2026, 11, 6)),
        ];
        const series = flowSeries(issues, rows, span);
        assert.deepEqual(series.closes.map((c) => [c.id, c.closedMs, c.startedMs]), [
            ['direct', local(2026, 11, 6), null],
            ['twice', local(2026, 11, 8), local(2026, 11, 3)],
            ['worked', local(2026, 11, 12), local(2026, 11, 10)],
            ['imported', local(2026, 11, 20), null],
            ['today', NOW - MIN, local(2027, 0, 3, 10)],
        ]);
        // Every chart counts the same closes.
        const thrown = series.throughput.reduce((n, b) => n + b.closed, 0);
        assert.deepEqual([series.lead.count, series.cycle.count + series.unstarted, thrown], [5, 5, 5]);
        assert.equal(series.unstarted, 2);
        assert.equal(series.unit, 'day');
        assert.deepEqual(series.throughput.at(-1), { fromMs: local(2027, 0, 3), closed: 1 }, 'today is the last bucket');
        assert.equal(series.lead.median, local(2026, 11, 8) - local(2026, 11, 2));
        assert.equal(series.cycle.median, 2 * DAY);
    });

    test('as of a past moment, later moves do not count', () => {
        const issues = [made('a', 'open', local(2026, 11, 1)), made('b', 'closed', local(2026, 11, 1))];
        const rows = [
            move('a', 'open', 'closed', local(2026, 11, 5)),
            move('a', 'closed', 'open', local(2026, 11, 20)),
            move('b', 'open', 'closed', local(2026, 11, 25)),
        ];
        const ids = (toMs) => flowSeries(issues, rows, { fromMs: local(2026, 11, 1), toMs }).closes.map((c) => c.id);
        assert.deepEqual(ids(local(2026, 11, 10)), ['a']);
        assert.deepEqual(ids(local(2026, 11, 22)), []);
        assert.deepEqual(ids(NOW), ['b']);
    });

    test('buckets by span, from the first to the one holding the end', () => {
        // [from, to, unit, first bucket, bucket count]
        const cases = [
            [local(2026, 11, 5, 10), local(2027, 0, 3, 15), 'day', local(2026, 11, 5), 30],
            [local(2026, 5, 3), local(2027, 0, 3, 15), 'week', local(2026, 5, 1), 31], // from its Monday
            [local(2017, 0, 10), local(2027, 0, 3, 15), 'month', local(2017, 0, 1), 121],
        ];
        for (const [fromMs, toMs, unit, first, count] of cases) {
            const b = buckets(fromMs, toMs);
            assert.deepEqual([b.unit, b.starts[0], b.starts.length], [unit, first, count], `${iso(fromMs)}..${iso(toMs)}`);
            assert.ok(b.starts.at(-1) <= toMs);
        }
    });
});

describe('time axis', () => {
    test('labels by span, naming the year when the span crosses one', () => {
        // [from, to, labels]
        const cases = [
            [local(2017, 0, 10), local(2027, 0, 3, 12), ['2018', '2020', '2022', '2024', '2026']],
            [local(2026, 9, 5), local(2027, 0, 3, 12), ['5 Oct 2026', '2 Nov 2026', '30 Nov 2026', '28 Dec 2026']],
            [local(2026, 2, 1), local(2026, 2, 31), ['1 Mar', '8 Mar', '15 Mar', '22 Mar', '29 Mar']],
            [local(2025, 5, 1), local(2027, 0, 3), ['Jul 2025', 'Jan 2026', 'Jul 2026', 'Jan 2027']],
            [local(2027, 0, 2, 12), local(2027, 0, 3, 12), ['12:00', '18:00', '3 Jan', '06:00', '12:00']],
            [local(2026, 11, 31, 20), local(2027, 0, 1, 8), ['21:00', '1 Jan 2027', '03:00', '06:00']],
        ];
        for (const [fromMs, toMs, labels] of cases) {
            const ticks = timeAxis(fromMs, toMs);
            assert.deepEqual(ticks.map((t) => t.text), labels, `${iso(fromMs)}..${iso(toMs)}`);
            for (const t of ticks) assert.ok(t.ms >= fromMs && t.ms <= toMs);
        }
    });
});

describe('palette ranking', () => {
    test('what matches and what does not', () => {
        const cases = [
            ['', 'anything', true],
            ['login', 'Login page crashes on submit', true],
            ['lgn', 'Login page crashes on submit', true],
            ['crash login', 'Login page crashes on submit', true],
            ['ngl', 'Login page', false],
            ['login x', 'Login page', false],
            ['İst', 'İstanbul office', true],
        ];
        for (const [query, text, matches] of cases) assert.equal(fuzzyMatch(query, text) !== null, matches, `${query} in ${text}`);
    });

    test('how each word is found', () => {
        // [query, text, tier of the worst-found word]
        const cases = [
            ['binary', 'Binary files', 'word'],
            ['bin', 'Binary files', 'prefix'],
            ['nary', 'Binary files', 'inside'],
            ['rsl', 'Refactor storage layer', 'initials'],
            ['stola', 'Refactor storage layer', 'initials'],
            ['sortr', 'Using --sortr path', 'word'],
            ['path', 'sortPath option', 'word'],
            ['binary det', '--glob excluding a directory', 'scattered'],
            ['binary det', 'Binary detection fails', 'prefix'],
        ];
        for (const [query, text, tier] of cases) assert.equal(TIERS[fuzzyMatch(query, text).tier], tier, `${query} in ${text}`);
    });

    test('the better match comes first', () => {
        // [query, better, worse]
        const cases = [
            ['binary det', 'Binary detection fails on UTF-16 files', '--glob excluding a directory'],
            ['binary det', 'Searching a binary file: detect it early', '--glob excluding a directory binary'],
            ['rsl', 'Refactor storage layer', 'results list'],
            ['demo-1', 'demo-1', 'demo-12'],
            ['demo-1', 'demo-1 Login page', 'demo-12 Login page'],
            ['12', 'demo-12', 'demo-112'],
            ['board', 'Switch to the board', 'Keyboard shortcuts'],
            ['theme', 'Toggle the theme', 'The moment of truth'],
            ['tt', 'Toggle theme', 'Shortcut list'],
            ['sto', 'Storage layer', 'Last oops'],
            ['open', 'Open issues', 'Reopen the file'],
            ['login', 'Login', 'Login page crashes on submit'],
        ];
        for (const [query, better, worse] of cases) {
            const a = fuzzyMatch(query, better);
            const b = fuzzyMatch(query, worse);
            assert.ok(a && b, `${query} matches both`);
            assert.ok(a.score > b.score, `${query}: "${better}" (${a.score}) over "${worse}" (${b.score})`);
        }
    });

    test('ranked items: best first, ties in the given order, limited, the best text counts', () => {
        const items = [
            { label: '--glob excluding a directory', keywords: '' },
            { label: 'Option to skip binary detection', keywords: '' },
            { label: 'Show the shortcuts', keywords: 'help keys' },
            { label: 'Binary detection is slow', keywords: '' },
            { label: 'Binary detection is slow', keywords: '' },
        ];
        const texts = (item) => [item.label, item.keywords];
        assert.deepEqual(rankItems('binary det', items, texts).map((r) => r.index), [3, 4, 1, 0]);
        assert.deepEqual(rankItems('binary det', items, texts, 2).map((r) => r.index), [3, 4]);
        const [help] = rankItems('help', items, texts);
        assert.deepEqual([help.index, help.text, help.textIndex, help.positions], [2, 'help keys', 1, [0, 1, 2, 3]]);
    });
});
