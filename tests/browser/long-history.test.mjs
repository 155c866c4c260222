// The long-history workspace: its changelog reader on a small fixture, and
// a workspace built with the real vx: ten years of imported issues, then
// the changes of two people and an agent, the same for the same seed.
import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Workspace } from './support/env.mjs';
import { parseChangelog } from './support/changelogs.mjs';
import { buildLongHistory, YEARS } from './support/long_history.mjs';
import { AGENT, PEOPLE } from './support/long_history_changes.mjs';

describe('changelog reader', () => {
    test('entries with their items, groups, dates and authors', () => {
        const text = [
            'pkg (1.2-1) unstable; urgency=high',
            '',
            '  [ Ann Example ]',
            '  * Fix the crash when the file is empty,',
            '    reported twice. (Closes: #123456)',
            '    - a sub-item',
            '',
            '  [ Bob Example ]',
            '  * Update symbols.',
            '',
            ' -- Cho Example <cho@example.org>  Sat, 29 Jul 2023 01:46:35 +0200',
            '',
            'pkg (1.1-1) experimental; urgency=medium',
            '',
            '  * First upload.',
            '',
            ' -- Cho Example <cho@example.org>  Mon, 02 Jan 2017 13:06:21 -0500',
            'pkg (1.0-1) unstable; urgency=low',
            '  * An entry whose date cannot be read is left out.',
            ' -- Cho Example <cho@example.org>  sometime',
        ].join('\n');
        const entries = parseChangelog(text);
        assert.deepEqual(entries.map((e) => [e.pkg, e.version, e.dist, e.urgency, e.author, new Date(e.dateMs).toISOString()]), [
            ['pkg', '1.2-1', 'unstable', 'high', 'Cho Example', '2023-07-28T23:46:35.000Z'],
            ['pkg', '1.1-1', 'experimental', 'medium', 'Cho Example', '2017-01-02T18:06:21.000Z'],
        ]);
        assert.deepEqual(entries[0].items, [
            { by: 'Ann Example', lines: ['Fix the crash when the file is empty,', 'reported twice. (Closes: #123456)', '- a sub-item'] },
            { by: 'Bob Example', lines: ['Update symbols.'] },
        ]);
        assert.deepEqual(entries[1].items, [{ by: 'Cho Example', lines: ['First upload.'] }]);
        assert.ok(!JSON.stringify(entries).includes('@'), 'no addresses are kept');
    });
});

describe('long-history workspace', () => {
    const spaces = [];
    after(async () => { for (const ws of spaces) await ws.close(); });

    const nowMs = Date.now();
    function build(seed) {
        const ws = new Workspace();
        spaces.push(ws);
        const plan = buildLongHistory({ vx: (...args) => ws.vx(...args), root: ws.root, seed, nowMs });
        const exported = ws.vx('export').split('\n').map((line) => JSON.parse(line));
        const history = JSON.parse(ws.vx('history', '--json'));
        return { ws, plan, exported, history };
    }

    test('ten years of real issues, then about 75 changes by two people and an agent, the same for the same seed', () => {
        const a = build(7);
        assert.ok(a.exported.length >= 90 && a.exported.length <= 110, `${a.exported.length} issues`);
        const created = a.exported.map((i) => Date.parse(i.created_at)).sort((x, y) => x - y);
        assert.ok(nowMs - created[0] > (YEARS - 1) * 365 * 86400000, `the oldest from ${a.exported.find((i) => Date.parse(i.created_at) === created[0]).created_at}`);
        const closed = a.exported.filter((i) => i.status === 'closed');
        assert.ok(closed.length > 30 && a.exported.length - closed.length > 15, `${closed.length} closed`);
        assert.ok(a.exported.every((i) => i.title.length >= 16), 'titles are sentences');
        assert.ok(a.exported.some((i) => (i.dependencies || []).length), 'some wait on others');

        const later = a.history.filter((row) => row.actor !== 'debian-import');
        const actors = new Set(later.map((row) => row.actor));
        assert.deepEqual([...actors].sort(), [AGENT, ...PEOPLE].sort());
        assert.ok(a.plan.changes.length >= 65 && a.plan.changes.length <= 80, `${a.plan.changes.length} changes`);
        // Every planned change was made: one write each (rows of one moment).
        const writes = new Set(later.map((row) => `${row.issue_id} ${row.actor} ${row.changed_at}`));
        assert.equal(writes.size, a.plan.changes.length);
        const agentRows = later.filter((row) => row.actor === AGENT);
        assert.ok(agentRows.some((row) => row.field === 'comment' && /[0-9a-f]{7}/.test(row.new_value)), 'a close names a commit');
        assert.ok(later.some((row) => row.field === 'status' && row.old_value === 'closed' && row.actor === 'ines'), 'ines reopens one');

        const b = build(7);
        // All but the stamps of the changes, which are the moments they were made.
        const imported = new Set(a.plan.issues.map((i) => i.id));
        const stable = (list) => list.map((i) => ({
            ...i, updated_at: undefined, closed_at: undefined, created_at: imported.has(i.id) ? i.created_at : undefined,
            comments: (i.comments || []).map((c) => [c.author, c.text]),
            dependencies: (i.dependencies || []).map((d) => [d.depends_on_id, d.type]),
        }));
        assert.deepEqual(stable(b.exported), stable(a.exported));
        const c = build(8);
        assert.notDeepEqual(stable(c.exported).map((i) => i.title), stable(a.exported).map((i) => i.title));
    });
});
