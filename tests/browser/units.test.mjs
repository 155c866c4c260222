// The page's pure modules in node, without a browser: the palette's fuzzy
// scorer, the saved views store and its file import, the change detector
// behind watching and the one wording of a change, the view matcher and the announcer's throttle.
import { describe, test, mock } from 'node:test';
import assert from 'node:assert/strict';

const js = (name) => `../../src/veyra/web/static/js/${name}`;
const { fuzzyMatch, rankItems } = await import(js('rules/fuzzyrank.js'));
const { createViewStore, parseViewsFile, normalizeQuery, viewLink } = await import(js('personal/views/savedviews.js'));
const { createWatchStore } = await import(js('personal/watch/watches.js'));
const { fieldChanges, heldByViews, messageText, watchMessages } = await import(js('personal/watch/watchchanges.js'));
const { describeRow } = await import(js('rules/history-text.js'));
const { changeLine, issueChange } = await import(js('rules/changes.js'));
const { viewPredicate } = await import(js('rules/view-predicate.js'));
const { createAnnouncer, gathered } = await import(js('ui/announcer.js'));
const { store } = await import(js('state/store.js'));

// A Storage on a map; `full` makes every write fail as a full quota does.
function memoryStorage() {
    const map = new Map();
    return {
        full: false,
        getItem: (k) => (map.has(k) ? map.get(k) : null),
        setItem(k, v) {
            if (this.full) throw new Error('QuotaExceededError');
            map.set(k, String(v));
        },
        removeItem: (k) => map.delete(k),
        map,
    };
}

describe('fuzzy scorer', () => {
    test('what matches and what does not', () => {
        const cases = [
            ['', 'anything', true],
            ['login', 'Login page crashes on submit', true],
            ['lgn', 'Login page crashes on submit', true], // letters in order
            ['crash login', 'Login page crashes on submit', true], // words in any order
            ['ngl', 'Login page', false], // letters out of order
            ['login x', 'Login page', false], // every word must be there
            ['demo-12', 'demo-12', true],
            ['İst', 'İstanbul office', true],
        ];
        for (const [query, text, matches] of cases) {
            assert.equal(fuzzyMatch(query, text) !== null, matches, `${query} in ${text}`);
        }
    });

    test('positions are the letters matched, in the text', () => {
        assert.deepEqual(fuzzyMatch('rsl', 'Refactor storage layer').positions, [0, 9, 17]);
        assert.deepEqual(fuzzyMatch('page', 'Login page').positions, [6, 7, 8, 9]);
        assert.deepEqual(fuzzyMatch('ist', 'İstanbul').positions, [0, 1, 2]);
    });

    test('rankings: the better match comes first', () => {
        // [query, better, worse]
        const cases = [
            ['demo-1', 'demo-1', 'demo-12'], // exact over longer
            ['demo-1', 'demo-1 Login page', 'demo-12 Login page'], // the whole ID over the start of another
            ['12', 'demo-12', 'demo-112'], // at a word start over mid-word
            ['board', 'Switch to the board', 'Keyboard shortcuts'], // a word over the inside of one
            ['theme', 'Toggle the theme', 'The moment of truth'], // together over apart
            ['tt', 'Toggle theme', 'Shortcut list'], // initials over letters mid-word
            ['sto', 'Storage layer', 'Last oops'], // prefix over scattered
            ['open', 'Open issues', 'Reopen the file'],
        ];
        for (const [query, better, worse] of cases) {
            const a = fuzzyMatch(query, better);
            const b = fuzzyMatch(query, worse);
            assert.ok(a && b, `${query} matches both`);
            assert.ok(a.score > b.score, `${query}: "${better}" (${a.score}) over "${worse}" (${b.score})`);
        }
    });

    test('rankItems: best first, ties in the given order, limited, the best text counts', () => {
        const items = [
            { label: 'Show the shortcuts', keywords: 'help keys' },
            { label: 'Switch to the board', keywords: '' },
            { label: 'Switch to ready work', keywords: '' },
            { label: 'Reload all data', keywords: 'refresh' },
        ];
        const texts = (i) => [i.label, i.keywords];
        assert.deepEqual(rankItems('switch', items, texts).map((r) => r.item.label), ['Switch to the board', 'Switch to ready work']);
        assert.deepEqual(rankItems('refresh', items, texts).map((r) => [r.item.label, r.text]), [['Reload all data', 'refresh']]);
        assert.equal(rankItems('s', items, texts, 2).length, 2);
        assert.equal(rankItems('zzz', items, texts).length, 0);
    });
});

describe('saved views', () => {
    test('normalised queries drop the open issue, a leading ? and empty names', () => {
        assert.equal(normalizeQuery('?status=open,closed&issue=demo-1&q=a%20b'), 'status=open%2Cclosed&q=a+b');
        assert.equal(normalizeQuery('#view=board'), 'view=board');
        assert.equal(normalizeQuery(''), '');
        assert.equal(viewLink({ query: 'view=board&issue=x' }, 'http://127.0.0.1:8080/?q=old'), 'http://127.0.0.1:8080/?view=board');
        assert.equal(viewLink({ query: '' }, 'http://h/'), 'http://h/');
    });

    test('save, list, rename, default, delete; per workspace; names checked', () => {
        const storage = memoryStorage();
        const views = createViewStore({ storage, workspace: '/home/a/project' });
        const other = createViewStore({ storage, workspace: '/home/a/other' });
        const bugs = views.save('  P1 bugs ', '?priority=1&type=bug&issue=demo-3').view;
        assert.equal(bugs.name, 'P1 bugs');
        assert.equal(bugs.query, 'priority=1&type=bug');
        const board = views.save('Board', 'view=board').view;
        assert.deepEqual(views.list().map((v) => v.name), ['P1 bugs', 'Board']);
        assert.deepEqual(other.list(), []);

        for (const [name, error] of [['', /needs a name/], ['   ', /needs a name/], ['x'.repeat(81), /at most 80/], ['a\nb', /control/], ['p1 BUGS', /already exists/]]) {
            assert.match(views.save(name, 'q=x').error, error, JSON.stringify(name));
        }
        assert.equal(views.save('p1 bugs', 'priority=0', { replace: true }).view.id, bugs.id);
        assert.equal(views.get(bugs.id).query, 'priority=0');

        assert.match(views.rename(board.id, 'P1 Bugs').error, /already exists/);
        assert.equal(views.rename(board.id, 'The board').view.name, 'The board');
        assert.equal(views.setDefault(board.id).error, undefined);
        assert.equal(views.defaultView().id, board.id);
        assert.equal(views.list().filter((v) => v.isDefault).length, 1);
        views.remove(board.id);
        assert.equal(views.defaultView(), null);
        assert.match(views.remove(board.id).error, /no longer kept/);
        assert.match(views.setDefault('nope').error, /no longer kept/);
        // A second store on the same storage (another tab) sees the same views.
        assert.deepEqual(createViewStore({ storage, workspace: '/home/a/project' }).list().map((v) => v.name), ['P1 bugs']);
    });

    test('a refused write keeps what was there and says why', () => {
        const storage = memoryStorage();
        const views = createViewStore({ storage, workspace: 'w' });
        views.save('Kept', 'q=a');
        storage.full = true;
        assert.match(views.save('New', 'q=b').error, /storage is full or turned off/);
        storage.full = false;
        assert.deepEqual(views.list().map((v) => v.name), ['Kept']);
    });

    test('a damaged store reads as empty rather than failing', () => {
        const storage = memoryStorage();
        const views = createViewStore({ storage, workspace: 'w' });
        storage.setItem(views.key, '{not json');
        assert.deepEqual(views.list(), []);
        storage.setItem(views.key, JSON.stringify({ views: [{ id: 'a', name: 'A', query: '' }, { name: 'no id' }, null], defaultId: 'gone' }));
        assert.deepEqual(views.list().map((v) => [v.name, v.isDefault]), [['A', false]]);
    });

    test('views files: bad ones are refused with a clear message', () => {
        const file = (views, extra = {}) => JSON.stringify({ kind: 'veyra-views', version: 1, views, ...extra });
        const cases = [
            ['{', /not JSON/],
            ['[]', /not a views file/],
            ['null', /not a views file/],
            [JSON.stringify({ version: 1, views: [] }), /not a views file/],
            [file([], { version: 2 }), /version 2; this page reads version 1/],
            [file([], { version: undefined }), /version null/],
            [JSON.stringify({ kind: 'veyra-views', version: 1 }), /no list of views/],
            [file(['x']), /View 1 is not an object/],
            [file([{ name: 'ok', query: '' }, { query: 'q=a' }]), /View 2: A view needs a name/],
            [file([{ name: 'A', query: 5 }]), /View 1 \("A"\): its query is not text/],
            [file([{ name: 'A', query: 'q=' + 'x'.repeat(4000) }]), /longer than 4000/],
            [file([{ name: 'A', query: '', default: 'yes' }]), /"default" is true or false/],
            [file([{ name: 'A', query: '', default: true }, { name: 'B', query: '', default: true }]), /more than one view the default/],
            [file(Array.from({ length: 201 }, (_, i) => ({ name: 'v' + i, query: '' }))), /201 views; at most 200/],
            [' '.repeat(256 * 1024 + 1), /larger than 256 KiB/],
        ];
        for (const [text, error] of cases) assert.match(parseViewsFile(text).error ?? '', error, text.slice(0, 80));
        assert.deepEqual(parseViewsFile(file([{ name: ' A ', query: '?view=board&issue=x', default: true }])).views, [{ name: 'A', query: 'view=board', isDefault: true }]);
    });

    test('export and import: nothing lost, clashes renamed, the same view skipped, a bad file changes nothing', () => {
        const storage = memoryStorage();
        const mine = createViewStore({ storage, workspace: '/p/one' });
        mine.save('Bugs', 'type=bug');
        mine.setDefault(mine.save('Board', 'view=board').view.id);
        const text = mine.exportText();
        assert.deepEqual(JSON.parse(text), { kind: 'veyra-views', version: 1, workspace: '/p/one', views: [{ name: 'Bugs', query: 'type=bug' }, { name: 'Board', query: 'view=board', default: true }] });

        const theirs = createViewStore({ storage, workspace: '/p/two' });
        theirs.save('bugs', 'type=bug&priority=1');
        theirs.save('Board', 'view=board');
        const before = theirs.list();
        assert.match(theirs.importText('{"kind":"veyra-views","version":1,"views":[{"name":"x"}]}').error, /query is not text/);
        assert.deepEqual(theirs.list(), before);

        assert.deepEqual(theirs.importText(text), { added: 1, skipped: 1, renamed: [['Bugs', 'Bugs (2)']] });
        assert.deepEqual(theirs.list().map((v) => [v.name, v.query, v.isDefault]), [
            ['bugs', 'type=bug&priority=1', false], ['Board', 'view=board', true], ['Bugs (2)', 'type=bug', false],
        ]);
        // Importing again adds nothing.
        assert.deepEqual(theirs.importText(text), { added: 0, skipped: 2, renamed: [] });
    });
});

describe('watch store', () => {
    test('issues and views per workspace, toggled, a refused write reported', () => {
        const storage = memoryStorage();
        const watches = createWatchStore({ storage, workspace: 'w' });
        let changes = 0;
        watches.onChange(() => changes++);
        watches.setIssue('demo-1', true);
        watches.setIssue('demo-1', true);
        watches.setView('v1', true);
        watches.setView('v2', true);
        assert.deepEqual([watches.issues(), watches.views(), changes], [['demo-1'], ['v1', 'v2'], 3]);
        assert.deepEqual(createWatchStore({ storage, workspace: 'other' }).issues(), []);
        watches.forgetViewsBut(['v2']);
        assert.deepEqual(watches.views(), ['v2']);
        storage.full = true;
        assert.match(watches.setIssue('demo-2', true).error, /storage is full/);
        assert.equal(watches.watchesIssue('demo-2'), false);
        assert.equal(watches.setIssue('demo-1', true), null, 'no write when nothing changes');
    });
});

const issue = (id, fields = {}) => ({ id, title: 'Title of ' + id, status: 'open', priority: 2, issue_type: 'task', ...fields });
const blocks = (id) => ({ issue_id: 'x', depends_on_id: id, type: 'blocks' });

describe('change detector', () => {
    // One change, whichever way the page learns of it and wherever it tells
    // it: the history row itself (timeline, dialog, Now view), a toast from
    // that row, a toast from two versions of the issue, and the past view's
    // line for it. `before`/`after`: the issue's fields on each side, null
    // where two versions of an issue cannot show the change.
    test('a change in the same words from every caller', () => {
        const blocks = (id, type = 'blocks') => ({ dependencies: [{ issue_id: 'demo-1', depends_on_id: id, type }] });
        const cases = [
            [['status', 'open', 'in_progress'], {}, { status: 'in_progress' }, 'status open → in progress'],
            [['priority', '1', '0'], { priority: 1 }, { priority: 0 }, 'priority P1 → P0'],
            [['issue_type', 'task', 'bug'], {}, { issue_type: 'bug' }, 'type task → bug'],
            [['assignee', '', 'ann'], {}, { assignee: 'ann' }, 'assigned to ann'],
            [['assignee', 'ann', ''], { assignee: 'ann' }, {}, 'unassigned (was ann)'],
            [['assignee', 'ann', 'bob'], { assignee: 'ann' }, { assignee: 'bob' }, 'assignee ann → bob'],
            [['labels', '', 'ui'], {}, { labels: ['ui'] }, 'label added: ui'],
            [['labels', 'ui', ''], { labels: ['ui'] }, {}, 'label removed: ui'],
            [['dependencies', '', 'blocks demo-3'], {}, blocks('demo-3'), 'blocked by demo-3 · added'],
            [['dependencies', 'parent-child demo-9', ''], blocks('demo-9', 'parent-child'), {}, 'child of demo-9 · removed'],
            [['dependencies', '', 'demo-3 (blocks)'], null, null, 'blocked by demo-3 · added'],
            [['dependencies', '', 'demo-3'], null, null, 'dependency demo-3 · added'],
            [['title', 'Old', 'New'], { title: 'Old' }, { title: 'New' }, 'title “Old” → “New”'],
            [['title', 'x'.repeat(80), 'New'], { title: 'x'.repeat(80) }, { title: 'New' }, 'title changed'],
            [['estimated_minutes', '', '90'], {}, { estimated_minutes: 90 }, 'estimate none → 1 h 30 min'],
            [['description', 'a', 'b'], { description: 'a' }, { description: 'b' }, 'description changed'],
            [['comment', '', 'Looks good'], null, null, 'comment added'],
            [['imported', '', 'A title'], null, null, 'imported'],
            [['some_new_field', 'a', 'b'], null, null, 'some new field changed'],
        ];
        for (const [[field, old_value, new_value], before, after, words] of cases) {
            const row = { issue_id: 'demo-1', field, old_value, new_value, actor: 'ann', changed_at: '2026-12-21T10:04:00Z' };
            const from = issue('demo-1', before ?? {});
            const to = issue('demo-1', after ?? {});
            const toasts = watchMessages({ previous: [from], next: [to], hints: new Set(['demo-1']), watchedIssues: ['demo-1'], history: [row] });
            const said = { row: describeRow(row).text, toast: toasts[0]?.changes[0] };
            const expected = { row: words, toast: words + ' · ann' };
            if (before !== null) {
                Object.assign(said, { toastFromLists: fieldChanges(from, to), pastLine: changeLine(issueChange(from, to)) });
                Object.assign(expected, { toastFromLists: [words], pastLine: 'demo-1 updated: ' + words });
            }
            assert.deepEqual(said, expected, JSON.stringify(row));
        }
        // What the page has no words for is not told.
        assert.deepEqual(fieldChanges(issue('demo-1'), issue('demo-1')), []);
        assert.deepEqual(fieldChanges(issue('demo-1', { updated_at: '2026-01-01T00:00:00Z' }), issue('demo-1', { updated_at: '2026-01-02T00:00:00Z' })), []);
    });

    test('messages: only what is watched, history first, list next, "changed" last', () => {
        store.allIssues = [];
        const previous = [issue('demo-1'), issue('demo-2', { status: 'in_progress' }), issue('demo-3'), issue('demo-4', { dependencies: [blocks('demo-3')] }), issue('demo-5')];
        const next = [issue('demo-1', { notes: 'x' }), issue('demo-2', { status: 'closed' }), issue('demo-3', { status: 'closed' }), issue('demo-4', { dependencies: [blocks('demo-3')] }), issue('demo-5', { priority: 0 }), issue('demo-6', { priority: 1, labels: ['ui'] })];
        const run = (extra) => watchMessages({ previous, next, watchedIssues: ['demo-1', 'demo-2', 'demo-4', 'demo-9'], ...extra });
        const texts = (messages) => messages.map(messageText);

        // Without history: the list's differences (demo-5 changed but is not watched).
        assert.deepEqual(texts(run({})), [
            'demo-1 Title of demo-1: notes changed',
            'demo-2 Title of demo-2: status in progress → closed',
            'demo-4 Title of demo-4: blocker demo-3 closed',
        ]);
        // With history: its words, with the actor; the list's for issues it does not name.
        const history = [
            { issue_id: 'demo-2', field: 'status', old_value: 'in_progress', new_value: 'closed', actor: 'ann', changed_at: 't' },
            { issue_id: 'demo-5', field: 'priority', old_value: '2', new_value: '0', actor: 'ann', changed_at: 't' },
        ];
        assert.deepEqual(texts(run({ history })).slice(0, 2), ['demo-1 Title of demo-1: notes changed', 'demo-2 Title of demo-2: status in progress → closed · ann']);
        // A change the list does not show, named by a live message: "changed".
        const same = previous.map((i) => ({ ...i }));
        assert.deepEqual(texts(watchMessages({ previous, next: same, hints: new Set(['demo-1', 'demo-5']), watchedIssues: ['demo-1'] })), ['demo-1 Title of demo-1: changed']);
        // Nothing watched changed: nothing to say; the first list: nothing to say.
        assert.deepEqual(watchMessages({ previous, next: same, watchedIssues: ['demo-1'] }), []);
        assert.deepEqual(watchMessages({ previous: null, next, watchedIssues: ['demo-1'] }), []);
        // A watched issue gone from the list.
        assert.deepEqual(texts(watchMessages({ previous, next: next.slice(1), watchedIssues: ['demo-1'] })), ["demo-1 Title of demo-1: no longer in the tracker's list"]);
    });

    test('one change is told once: a later reload naming it again, with nothing new in the history, tells nothing', () => {
        const previous = [issue('demo-1', { priority: 1 })];
        const next = [issue('demo-1', { priority: 0 })];
        const row = { issue_id: 'demo-1', field: 'priority', old_value: '1', new_value: '0', actor: 'ann', changed_at: 't' };
        const hints = new Set(['demo-1']);
        const told = watchMessages({ previous, next, hints, watchedIssues: ['demo-1'], history: [row] }).map(messageText);
        assert.deepEqual(told, ['demo-1 Title of demo-1: priority P1 → P0 · ann']);
        // The message's reload ran again: the lists are equal, the row was told.
        const again = next.map((i) => ({ ...i }));
        assert.deepEqual(watchMessages({ previous: next, next: again, hints, watchedIssues: ['demo-1'], history: [] }), []);
        // Without history a hint is all there is to say.
        assert.deepEqual(watchMessages({ previous: next, next: again, hints, watchedIssues: ['demo-1'] }).map(messageText), ['demo-1 Title of demo-1: changed']);
    });

    test('watched views: issues that come into them, new or not, once each', () => {
        store.allIssues = [];
        const previous = [issue('demo-1'), issue('demo-2', { priority: 1 })];
        const next = [issue('demo-1', { priority: 1 }), issue('demo-2', { priority: 1, title: 'renamed' }), issue('demo-3', { priority: 1 }), issue('demo-4', { priority: 3 })];
        const views = [{ id: 'v', name: 'P1', test: viewPredicate('priority=1') }];
        assert.deepEqual(watchMessages({ previous, next, views }).map(messageText), [
            'demo-1 now in "P1": Title of demo-1',
            'New issue demo-3 in "P1": Title of demo-3',
        ]);
        // An issue watched for itself is told once, for itself.
        assert.deepEqual(watchMessages({ previous, next, views, watchedIssues: ['demo-3'] }).map((m) => [m.kind, m.issueId]), [['issue', 'demo-3'], ['view', 'demo-1']]);
        // Asked for, the changes to an issue already in the view are told too; without, they are not.
        const told = [{ ...views[0], changes: true }];
        assert.deepEqual([...heldByViews(previous, next, views)], []);
        const held = [...heldByViews(previous, next, told)];
        assert.deepEqual(held, ['demo-2']);
        assert.deepEqual(watchMessages({ previous, next, views: told, watchedIssues: held }).map(messageText), [
            'demo-2 renamed: title “Title of demo-2” → “renamed”',
            'demo-1 now in "P1": Title of demo-1',
            'New issue demo-3 in "P1": Title of demo-3',
        ]);
    });
});

describe('view matcher', () => {
    test('a saved view\'s query as the list applies it', () => {
        const open = issue('demo-1', { labels: ['ui'], assignee: 'ann', description: 'Crash on submit' });
        const closed = issue('demo-2', { status: 'closed', issue_type: 'bug', priority: 1 });
        const blocker = issue('demo-3');
        const waiting = issue('demo-4', { dependencies: [blocks('demo-3')] });
        store.allIssues = [open, closed, blocker, waiting];
        const cases = [
            ['', ['demo-1', 'demo-3', 'demo-4']], // the default: open
            ['status=', ['demo-1', 'demo-2', 'demo-3', 'demo-4']], // every status
            ['status=closed,open&type=bug', ['demo-2']],
            ['status=&priority=1', ['demo-2']],
            ['label=ui&assignee=ann', ['demo-1']],
            ['q=crash', ['demo-1']],
            ['status=&q=type%3Abug', ['demo-2']],
            ['view=ready', ['demo-1', 'demo-3']],
            ['view=blocked', ['demo-4']],
        ];
        for (const [query, ids] of cases) {
            const test = viewPredicate(query);
            assert.deepEqual(store.allIssues.filter((i) => test(i, store.allIssues)).map((i) => i.id), ids, query);
        }
    });
});

describe('announcer', () => {
    test('at most one announcement per interval; what arrives between is said together', () => {
        let clock = 0;
        const timers = [];
        const region = { ownerDocument: { createElement: () => ({}) }, said: [], replaceChildren(line) { this.said.push(line.textContent); } };
        const announcer = createAnnouncer({
            region, intervalMs: 5000, now: () => clock,
            schedule: (f, ms) => { timers.push({ f, at: clock + ms }); return timers.length; },
            cancel: () => {},
        });
        const runTimers = () => { while (timers.length && timers[0].at <= clock) timers.shift().f(); };
        announcer.announce('one');
        announcer.announce('two');
        clock = 1000;
        announcer.announce('three');
        assert.deepEqual(region.said, ['one']);
        clock = 4999;
        runTimers();
        assert.deepEqual(region.said, ['one']);
        clock = 5000;
        runTimers();
        assert.deepEqual(region.said, ['one', '2 changes: two; three']);
        clock = 7000;
        announcer.announce('four');
        clock = 10000;
        runTimers();
        assert.deepEqual(region.said, ['one', '2 changes: two; three', 'four']);
        clock = 20000;
        announcer.announce('five');
        assert.equal(region.said.at(-1), 'five', 'after a quiet interval it speaks at once');
        assert.equal(gathered(['a', 'b', 'c', 'd', 'e']), '5 changes: a; b; c; and 2 more');
    });
});
