// A long history for the page benchmarks: rows shaped like /api/history's
// (id, issue_id, field, old_value, new_value, actor, changed_at,
// recorded_at), ids in commit order, which here is time order, and the
// issues left as the last row of each says. Seeded through `rand`.
//
//   const rows = longHistory(issues, count, { rand, createdMs, fromMs, toMs, tail })
//
// `issues` hold their first state and are moved to their last; each gets a
// "created" row at createdMs(i); the other rows are spread evenly over
// [fromMs, toMs), each on an issue created before it, and `tail` (events
// { ms, issue, change(issue) -> [field, old, new] } of the caller's, which
// apply their change) follows, in time order.
// `/api/history` pages are served by historyServer below.

const STATUSES = ['open', 'in_progress', 'blocked', 'closed'];
const PEOPLE = ['alice', 'bob', 'carol', 'dave', 'erin'];
const LABELS = ['ui', 'backend', 'perf', 'docs', 'needs-triage'];

// One update of `issue`: [field, old, new] as history words them, applied.
function change(issue, rand, ms) {
    const r = rand();
    const pick = (list) => list[Math.floor(rand() * list.length)];
    if (r < 0.4) {
        const next = pick(STATUSES.filter((s) => s !== issue.status));
        const old = issue.status;
        issue.status = next;
        if (next === 'closed') issue.closed_at = new Date(ms).toISOString();
        else delete issue.closed_at;
        return ['status', old, next];
    }
    if (r < 0.6) {
        const old = issue.priority;
        issue.priority = (old + 1 + Math.floor(rand() * 4)) % 5;
        return ['priority', String(old), String(issue.priority)];
    }
    if (r < 0.75) {
        const old = issue.assignee || '';
        const next = pick(['', ...PEOPLE].filter((p) => p !== old));
        if (next) issue.assignee = next;
        else delete issue.assignee;
        return ['assignee', old, next];
    }
    if (r < 0.9) {
        const label = pick(LABELS);
        const labels = issue.labels || [];
        if (labels.includes(label)) {
            issue.labels = labels.filter((l) => l !== label);
            if (issue.labels.length === 0) delete issue.labels;
            return ['labels', label, ''];
        }
        issue.labels = [...labels, label].sort();
        return ['labels', '', label];
    }
    const old = issue.title;
    issue.title = `${old.split(' (')[0]} (${Math.floor(rand() * 1000)})`;
    return ['title', old, issue.title];
}

export function longHistory(issues, count, { rand, createdMs, fromMs, toMs, tail = [] }) {
    const n = issues.length;
    const updates = Math.max(0, count - n - tail.length);
    // Events in time order: creations and spread updates merged, then the tail.
    const events = [];
    let next = 0;
    for (let k = 0; k < updates; k++) {
        const ms = fromMs + Math.floor((k / updates) * (toMs - fromMs));
        for (; next < n && createdMs(next) <= ms; next++) events.push({ ms: createdMs(next), issue: next, field: 'created' });
        if (next > 0) events.push({ ms, issue: Math.floor(rand() * next) });
    }
    for (; next < n; next++) events.push({ ms: createdMs(next), issue: next, field: 'created' });
    for (const event of tail) events.push(event);
    events.sort((a, b) => a.ms - b.ms);

    const rows = new Array(events.length);
    events.forEach((event, k) => {
        const issue = issues[event.issue];
        const at = new Date(event.ms).toISOString();
        let field = event.field;
        let old = '';
        let value = issue.title;
        if (field === 'created') {
            // Nothing before its creation: what it was given then.
        } else if (event.change) {
            [field, old, value] = event.change(issue);
        } else {
            [field, old, value] = change(issue, rand, event.ms);
        }
        issue.updated_at = at;
        rows[k] = { id: k + 1, issue_id: issue.id, field, old_value: old, new_value: value, actor: PEOPLE[k % PEOPLE.length], changed_at: at, recorded_at: at };
    });
    return rows;
}

// /api/history over `rows` (ids 1.. in order, times ascending) as veyra
// pages it: `after` an id, `since` a millisecond, `issue` one issue's.
export function historyServer(rows) {
    const byIssue = new Map();
    const ms = Float64Array.from(rows, (row) => Date.parse(row.changed_at));
    for (const row of rows) {
        let list = byIssue.get(row.issue_id);
        if (!list) byIssue.set(row.issue_id, (list = []));
        list.push(row);
    }
    const firstWhere = (length, after) => {
        let lo = 0;
        let hi = length;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (after(mid)) hi = mid;
            else lo = mid + 1;
        }
        return lo;
    };
    return (query) => {
        const limit = Number(query.get('limit') || 1000);
        const list = query.has('issue') ? byIssue.get(query.get('issue')) || [] : rows;
        // `after` the cursor, `since` a filter; in time order both are a start.
        let from = 0;
        if (query.has('after')) from = firstWhere(list.length, (k) => list[k].id > Number(query.get('after')));
        if (query.has('since')) {
            const since = Number(query.get('since'));
            from = Math.max(from, list === rows ? firstWhere(rows.length, (k) => ms[k] > since)
                : firstWhere(list.length, (k) => Date.parse(list[k].changed_at) > since));
        }
        return JSON.stringify(list.slice(from, from + limit));
    };
}
