// The Now view's rules in node: stale and double claims, sessions and
// their gaps, and closes with evidence, on small histories as /api/history
// gives them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './support/page_modules.mjs';

const { claims, doubleClaims, isStaleClaim, DEFAULT_STALE_MS } = await pageModule('rules/claims');
const { sessions, sessionsByActor } = await pageModule('rules/sessions');
const { evidenceIn, closes, lastCloses, closedCounts } = await pageModule('rules/evidence');
const { nowLanes, waitingOn } = await pageModule('rules/now-lanes');
const { relationsIn } = await pageModule('rules/relations');

const NOW = Date.UTC(2027, 0, 3, 12, 0, 0);
const MIN = 60000;
// The store's stamps carry nanoseconds.
const at = (minutesAgo) => new Date(NOW - minutesAgo * MIN).toISOString().replace('Z', '456789Z');
const row = (issue, field, oldValue, newValue, actor, minutesAgo) => ({
    issue_id: issue, field, old_value: oldValue, new_value: newValue, actor, changed_at: at(minutesAgo),
});
const issue = (id, status, minutesAgo = 60, extra = {}) => ({ id, title: id, status, updated_at: at(minutesAgo), created_at: at(600), ...extra });
const start = (id, actor, minutesAgo) => row(id, 'status', 'open', 'in_progress', actor, minutesAgo);
const comment = (id, actor, minutesAgo, text = 'note') => row(id, 'comment', '', text, actor, minutesAgo);

describe('claims', () => {
    test('stale when the last change is older than the threshold', () => {
        // [name, issue, rows, threshold (min), stale]
        const cases = [
            ['changed 31 min ago', issue('d-1', 'in_progress', 31), [start('d-1', 'ann', 31)], 30, true],
            ['changed 29 min ago', issue('d-1', 'in_progress', 29), [start('d-1', 'ann', 29)], 30, false],
            ['changed exactly 30 min ago', issue('d-1', 'in_progress', 30), [start('d-1', 'ann', 30)], 30, false],
            ['a longer threshold', issue('d-1', 'in_progress', 31), [start('d-1', 'ann', 31)], 60, false],
            ['a later comment keeps it fresh', issue('d-1', 'in_progress', 50), [start('d-1', 'ann', 50), comment('d-1', 'ann', 10)], 30, false],
            ['updated_at later than any row', issue('d-1', 'in_progress', 5), [start('d-1', 'ann', 50)], 30, false],
            ['no rows: updated_at alone', issue('d-1', 'in_progress', 45), [], 30, true],
            ['a change after the moment asked about does not count', issue('d-1', 'in_progress', 45), [start('d-1', 'ann', 45), comment('d-1', 'ann', -5)], 30, true],
            ['rows of another issue do not count', issue('d-1', 'in_progress', 45), [comment('d-2', 'ann', 1)], 30, true],
            ['an unreadable updated_at: the rows alone', issue('d-1', 'in_progress', 0, { updated_at: 'soon' }), [start('d-1', 'ann', 40)], 30, true],
            ['neither rows nor a time: never stale', issue('d-1', 'in_progress', 0, { updated_at: undefined }), [], 30, false],
            ['not in progress', issue('d-1', 'open', 45), [start('d-1', 'ann', 45)], 30, false],
        ];
        for (const [name, held, rows, minutes, stale] of cases) {
            const moment = { nowMs: NOW, thresholdMs: minutes * MIN };
            const [claim] = claims([held], rows, moment);
            assert.equal(claim?.stale ?? false, stale, name);
            // The one issue's own judgement, as a list's row asks it, agrees.
            assert.equal(isStaleClaim(held, rows, moment), stale, name);
        }
        assert.equal(DEFAULT_STALE_MS, 30 * MIN);
    });

    test('only issues in progress, held since their last start, by the assignee or the starter', () => {
        const issues = [
            issue('d-1', 'in_progress', 2, { assignee: 'bob' }),
            issue('d-2', 'in_progress', 40),
            issue('d-3', 'open', 100),
            issue('d-4', 'in_progress', 90),
        ];
        const rows = [
            start('d-1', 'ann', 50),
            row('d-1', 'status', 'in_progress', 'open', 'ann', 40),
            start('d-1', 'agent-1', 20),
            comment('d-1', 'ann', 2),
            start('d-2', 'agent-1', 40),
            start('d-3', 'ann', 120),
            row('d-3', 'status', 'in_progress', 'open', 'ann', 100),
        ];
        const found = claims(issues, rows, { nowMs: NOW });
        assert.deepEqual(found.map((c) => [c.id, c.holder, c.sinceMs, c.lastActor, c.stale]), [
            ['d-1', 'bob', NOW - 20 * MIN, 'ann', false],
            ['d-2', 'agent-1', NOW - 40 * MIN, 'agent-1', true],
            ['d-4', '', null, '', true],
        ]);
        assert.equal(found[0].lastChangeMs, NOW - 2 * MIN);
    });

    test('on one history, moment after moment and rows appended: each as if asked of that history alone', () => {
        const issues = [issue('d-1', 'in_progress', 2), issue('d-2', 'in_progress', 40), issue('d-3', 'open', 100)];
        const rows = [start('d-1', 'ann', 50), row('d-1', 'status', 'in_progress', 'open', 'ann', 40), start('d-1', 'agent-1', 20), start('d-2', 'bob', 40)];
        const alone = (nowMs) => claims(issues, [...rows], { nowMs });
        for (const nowMs of [NOW - 45 * MIN, NOW - 30 * MIN, NOW - 10 * MIN, NOW]) assert.deepEqual(claims(issues, rows, { nowMs }), alone(nowMs), `${(NOW - nowMs) / MIN} min ago`);
        rows.push(comment('d-2', 'cho', 1), start('d-3', 'cho', 1));
        assert.deepEqual(claims(issues, rows, { nowMs: NOW }), alone(NOW));
        assert.equal(claims(issues, rows, { nowMs: NOW })[1].lastActor, 'cho');
    });
});

describe('double claims', () => {
    const assign = (id, from, to, actor, minutesAgo) => row(id, 'assignee', from, to, actor, minutesAgo);
    const close = (id, actor, minutesAgo) => row(id, 'status', 'in_progress', 'closed', actor, minutesAgo);
    const reopen = (id, actor, minutesAgo) => row(id, 'status', 'closed', 'in_progress', actor, minutesAgo);
    // [name, status now, rows of d-7, threshold (min), [[kind, text]] most recent first]
    const cases = [
        ['two actors within the threshold', 'in_progress', [start('d-7', 'ann', 25), comment('d-7', 'agent-3', 5)], 30,
            [['shared', 'ann and agent-3 both changed d-7 in the last 25 min']]],
        ['the earlier start falls outside; later changes count', 'in_progress',
            [start('d-7', 'ann', 40), comment('d-7', 'ann', 10), comment('d-7', 'agent-3', 5)], 30,
            [['shared', 'ann and agent-3 both changed d-7 in the last 10 min']]],
        ['three actors', 'in_progress', [start('d-7', 'ann', 20), comment('d-7', 'bob', 9), comment('d-7', 'cho', 1)], 30,
            [['shared', 'ann, bob and cho all changed d-7 in the last 20 min']]],
        ['one actor only', 'in_progress', [start('d-7', 'ann', 20), comment('d-7', 'ann', 2)], 30, []],
        ['an unknown actor is nobody to compare', 'in_progress', [start('d-7', 'ann', 20), comment('d-7', '', 2)], 30, []],
        ['no longer in progress', 'closed', [start('d-7', 'ann', 20), close('d-7', 'bob', 5)], 30, []],
        ['a second actor only before the threshold', 'in_progress', [comment('d-7', 'bob', 45), start('d-7', 'ann', 20)], 30, []],
        ['a new assignee while in progress', 'in_progress',
            [start('d-7', 'ann', 20), assign('d-7', '', 'ann', 'ann', 20), assign('d-7', 'ann', 'agent-2', 'ann', 4)], 30,
            [['reassigned', 'd-7 passed from ann to agent-2 while in progress, 4 min ago']]],
        ['the first assignee is the claim', 'in_progress', [start('d-7', 'ann', 20), assign('d-7', '', 'ann', 'ann', 3)], 30, []],
        ['a new assignee while open', 'open', [assign('d-7', 'ann', 'bob', 'ann', 3)], 30, []],
        ['a close and a reopen', 'in_progress', [close('d-7', 'ann', 15), reopen('d-7', 'bob', 3)], 30,
            [['reopened', 'ann closed d-7 and bob reopened it 12 min later'], ['shared', 'ann and bob both changed d-7 in the last 15 min']]],
        ['closed and reopened by the same actor', 'in_progress', [close('d-7', 'ann', 15), reopen('d-7', 'ann', 3)], 30,
            [['reopened', 'ann closed d-7 and reopened it 12 min later']]],
        ['the close before the threshold', 'in_progress', [close('d-7', 'ann', 50), reopen('d-7', 'ann', 5)], 30, []],
        ['the same with a longer threshold', 'in_progress', [close('d-7', 'ann', 50), reopen('d-7', 'ann', 5)], 60,
            [['reopened', 'ann closed d-7 and reopened it 45 min later']]],
        ['a reopen and then a close', 'closed', [reopen('d-7', 'ann', 15), close('d-7', 'ann', 3)], 30, []],
    ];
    for (const [name, status, rows, minutes, expected] of cases) {
        test(name, () => {
            const flags = doubleClaims([issue('d-7', status, 1), issue('d-8', 'in_progress', 1)], [start('d-8', 'cho', 50), ...rows], { nowMs: NOW, thresholdMs: minutes * MIN });
            assert.deepEqual(flags.map((f) => [f.kind, f.text]), expected);
            for (const flag of flags) assert.equal(flag.issueId, 'd-7');
        });
    }
});

describe('lanes', () => {
    const lanesOf = (issues, rows, thresholdMinutes = 30) => nowLanes(issues, rows, { nowMs: NOW, thresholdMs: thresholdMinutes * MIN })
        .map((l) => [l.actor, l.held.map((c) => `${c.id}${c.stale ? ' stale' : ''}`), l.last && l.last.text]);

    test('a lane per holder or recent actor, by their own last change, most recent first', () => {
        const issues = [issue('d-1', 'in_progress', 40), issue('d-2', 'in_progress', 5, { assignee: 'bob' }), issue('d-3', 'closed', 3)];
        const rows = [
            start('d-1', 'ann', 40),
            start('d-2', 'bob', 20),
            // Another's comment on bob's claim moves the claim, not bob's lane.
            comment('d-2', 'agent-3', 5),
            row('d-3', 'status', 'in_progress', 'closed', 'agent-3', 3),
            // Older than an hour and holding nothing: no lane.
            comment('d-3', 'cho', 90),
            // After the moment shown: not yet happened.
            comment('d-1', 'dan', -5),
        ];
        assert.deepEqual(lanesOf(issues, rows), [
            ['agent-3', [], 'closed d-3 · 3 min ago'],
            ['bob', ['d-2'], 'started d-2 · 20 min ago'],
            ['ann', ['d-1 stale'], 'started d-1 · 40 min ago'],
        ]);
        assert.deepEqual(lanesOf(issues, rows, 60).at(-1), ['ann', ['d-1'], 'started d-1 · 40 min ago']);
    });

    test('a holder whose last change is long ago keeps a lane and says it', () => {
        const lanes = lanesOf([issue('d-1', 'in_progress', 300)], [start('d-1', 'ann', 300), comment('d-9', 'bob', 10)]);
        assert.deepEqual(lanes, [['bob', [], 'commented on d-9 · 10 min ago'], ['ann', ['d-1 stale'], 'started d-1 · 5 h ago']]);
    });

    test('what waits on me', () => {
        const issues = [
            issue('mine', 'open', 10, { assignee: 'ann' }),
            issue('held', 'open', 10, { assignee: 'ann', dependencies: [{ depends_on_id: 'blocker', type: 'blocks' }] }),
            issue('blocker', 'open', 10),
            issue('started', 'in_progress', 10, { assignee: 'ann' }),
            issue('review', 'in_progress', 10, { labels: ['needs-review'] }),
            issue('done-review', 'closed', 10, { labels: ['needs-review'] }),
            issue('stuck', 'blocked', 10),
            issue('my-block', 'blocked', 10),
        ];
        const rows = [row('stuck', 'status', 'in_progress', 'blocked', 'agent-3', 10), row('my-block', 'status', 'open', 'blocked', 'ann', 10)];
        const waiting = (me, options) => waitingOn(me, issues, rows, relationsIn(issues), options).map((w) => [w.id, w.why]);
        assert.deepEqual(waiting('ann'), [
            ['mine', 'assigned to you, ready'],
            ['review', 'labelled needs-review'],
            ['stuck', 'left blocked by agent-3'],
        ]);
        assert.deepEqual(waiting('ann', { reviewLabel: 'qa' }).map(([id]) => id), ['mine', 'stuck']);
        assert.deepEqual(waiting(''), []);
    });
});

describe('sessions', () => {
    const seconds = (m, s) => m + s / 60;
    test('gaps under ten minutes join changes; ten minutes or more start a new session', () => {
        const rows = [
            row('d-1', 'created', '', 'A', 'ann', 100),
            row('d-1', 'status', 'open', 'in_progress', 'ann', seconds(90, 1)), // 9:59 later
            row('d-2', 'created', '', 'B', 'agent-1', 89),
            comment('d-1', 'ann', 80), // 10:01 later
            row('d-2', 'status', 'open', 'closed', 'agent-1', 88),
            row('d-3', 'status', 'closed', 'open', 'agent-1', 87),
            comment('d-2', 'agent-1', 87),
            row('d-2', 'labels', '', 'ui', 'ann', 70), // exactly 10:00 later
            row('d-9', 'imported', '', 'Old', '', 60),
        ];
        // Arrival order does not matter; time does.
        const shuffled = [rows[3], rows[0], rows[6], rows[1], rows[8], rows[2], rows[5], rows[4], rows[7]];
        for (const given of [rows, shuffled]) {
            const found = sessions(given).map((s) => [s.actor, Math.round((NOW - s.startMs) / 1000), Math.round((NOW - s.endMs) / 1000),
                s.issues.join(' '), s.created, s.imported, s.closed, s.reopened, s.comments, s.rows.length]);
            assert.deepEqual(found, [
                ['ann', 6000, 5401, 'd-1', 1, 0, 0, 0, 0, 2],
                ['agent-1', 5340, 5220, 'd-2 d-3', 1, 0, 1, 1, 1, 4],
                ['ann', 4800, 4800, 'd-1', 0, 0, 0, 0, 1, 1],
                ['ann', 4200, 4200, 'd-2', 0, 0, 0, 0, 0, 1],
                ['', 3600, 3600, 'd-9', 0, 1, 0, 0, 0, 1],
            ]);
        }
        const byActor = sessionsByActor(sessions(rows));
        assert.deepEqual(byActor.map((a) => [a.actor, a.sessions.map((s) => (NOW - s.startMs) / 1000)]), [
            ['', [3600]],
            ['ann', [4200, 4800, 6000]],
            ['agent-1', [5340]],
        ]);
    });

    test('rows added to the same array, later or earlier, count as in a fresh copy', () => {
        const rows = [start('d-1', 'ann', 50), comment('d-1', 'ann', 45)];
        sessions(rows);
        // [name, row added]
        const cases = [['later', comment('d-2', 'ann', 5)], ['earlier', comment('d-3', 'ann', 48)], ['unreadable time', { ...comment('d-4', 'ann', 1), changed_at: '' }]];
        for (const [name, added] of cases) {
            rows.push(added);
            const brief = (list) => list.map((s) => [s.startMs, s.endMs, s.issues.join(), s.comments]);
            assert.deepEqual(brief(sessions(rows)), brief(sessions(rows.slice())), name);
        }
    });

    test('a custom gap', () => {
        const rows = [comment('d-1', 'ann', 30), comment('d-1', 'ann', 12)];
        assert.equal(sessions(rows).length, 2);
        assert.equal(sessions(rows, { gapMs: 20 * MIN }).length, 1);
    });
});

describe('closes with evidence', () => {
    test('what a reason text names', () => {
        // [text, kind or null]
        const cases = [
            ['Fixed in 3f2c1ab', 'commit'],
            ['merged a1b2c3d4e5f60718293a4b5c6d7e8f9012345678', 'commit'],
            ['see owner/repo@9fceb02 for the change', 'commit'],
            ['Done, deployed', null],
            ['1234567 rows imported', null], // digits alone are a number
            ['defaced the page', null], // letters alone are a word
            ['ticket 12ab34', null], // too short for a commit
            ['uuid 0f3c9a1e-77b2-4c1d', null], // part of a longer token
            ['https://ci.example.org/run/88', 'url'],
            ['details at http://localhost:8080/x.', 'url'],
            ['not a link: https://', null],
            ['all tests pass', 'test'],
            ['Tests passed on CI', 'test'],
            ['make test is green', 'test'],
            ['ran npm run test locally', 'test'],
            ['pytest -k export: ok', 'test'],
            ['128 passed, 0 failed', 'test'],
            ['CI is green', 'test'],
            ['test run #4411', 'test'],
            ['tests do not pass yet', null],
            ['not all tests pass', null],
            ["will close once tests pass", null],
            ['needs a test run', null],
            ['should add tests', null],
            ['the tests fail on arm64', null],
        ];
        for (const [text, kind] of cases) {
            const found = evidenceIn(text);
            assert.equal(found ? found.kind : null, kind, text);
        }
    });

    test('a comment by the closer within ten minutes before the close, or with it', () => {
        const closeRow = (actor) => row('d-1', 'status', 'in_progress', 'closed', actor, 0);
        const evidence = 'Fixed in 3f2c1ab';
        // [name, rows, evidenced]
        const cases = [
            ['the reason, with the close', [comment('d-1', 'agent-1', 0, evidence), closeRow('agent-1')], true],
            ['ten minutes before', [comment('d-1', 'agent-1', 10, evidence), closeRow('agent-1')], true],
            ['a moment more than ten minutes before', [comment('d-1', 'agent-1', 10 + 1 / 60000, evidence), closeRow('agent-1')], false],
            ['after the close', [closeRow('agent-1'), comment('d-1', 'agent-1', -1, evidence)], false],
            ['by another actor', [comment('d-1', 'ann', 2, evidence), closeRow('agent-1')], false],
            ['on another issue', [row('d-2', 'comment', '', evidence, 'agent-1', 2), closeRow('agent-1')], false],
            ['a comment that names nothing', [comment('d-1', 'agent-1', 2, 'done'), closeRow('agent-1')], false],
            ['the latest comment names nothing, an earlier one does', [comment('d-1', 'agent-1', 8, evidence), comment('d-1', 'agent-1', 1, 'done'), closeRow('agent-1')], true],
        ];
        for (const [name, rows, evidenced] of cases) {
            const found = closes(rows);
            assert.equal(found.length, 1, name);
            assert.equal(found[0].evidence !== null, evidenced, name);
        }
    });

    test('an issue counts by its last close, and only while closed', () => {
        const rows = [
            row('d-1', 'status', 'open', 'closed', 'ann', 90), comment('d-1', 'ann', 90, 'see https://x.example/1'),
            row('d-1', 'status', 'closed', 'open', 'bob', 80),
            row('d-1', 'status', 'open', 'closed', 'ann', 70), // closed again, naming nothing
            comment('d-2', 'bob', 60, 'CI is green'), row('d-2', 'status', 'open', 'closed', 'bob', 60),
            row('d-3', 'status', 'open', 'closed', 'bob', 50), row('d-3', 'status', 'closed', 'open', 'bob', 40),
            comment('d-4', 'cho', 200, '3f2c1ab'), row('d-4', 'status', 'open', 'closed', 'cho', 200),
        ];
        const issues = [issue('d-1', 'closed'), issue('d-2', 'closed'), issue('d-3', 'open'), issue('d-4', 'closed')];
        const list = closes(rows);
        const last = lastCloses(issues, list);
        assert.deepEqual(Object.fromEntries([...last].map(([id, c]) => [id, c.evidence && c.evidence.kind])), { 'd-1': null, 'd-2': 'test', 'd-4': 'commit' });
        assert.deepEqual(closedCounts(issues, list, NOW - 120 * MIN, NOW), { closed: 2, evidenced: 1 });
    });
});
