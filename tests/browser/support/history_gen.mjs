// Random trackers with their history, seeded: a model of the store's writes
// (vx create, import, update, close and reopen, labels, dependencies,
// comments) that keeps the issue list as /api/issues gives it and the
// history rows as /api/history gives them, oldest first. `seeds` holds what
// each issue had when created that history does not record, for
// rollback.js's buildForward.

export function rng(seed) {
    let s = seed >>> 0 || 0x9e3779b9;
    return () => {
        s ^= s << 13; s >>>= 0;
        s ^= s >>> 17;
        s ^= s << 5; s >>>= 0;
        return s / 0x100000000;
    };
}

const STATUSES = ['open', 'in_progress', 'blocked', 'closed'];
const TYPES = ['bug', 'feature', 'task', 'epic', 'chore'];
const PEOPLE = ['', 'ann', 'bob', 'cho', 'dee'];
const LABELS = ['ui', 'backend', 'perf', 'docs', 'triage', 'zeta'];
const DEP_TYPES = ['blocks', 'related', 'parent-child', 'discovered-from'];
const WORDS = ['fix', 'crash', 'slow', 'table', 'über', 'naïve', 'login', 'export', 'cache', 'phone'];

// The store's times: RFC 3339 in UTC with nanoseconds, of which the API's
// readers keep the milliseconds.
const stamp = (ms, rand) => new Date(ms).toISOString().replace('Z', String(Math.floor(rand() * 1e6)).padStart(6, '0') + 'Z');

function settle(issue) {
    const out = { ...issue };
    if (!out.assignee) delete out.assignee;
    if (out.estimated_minutes === undefined) delete out.estimated_minutes;
    if (out.labels.length === 0) delete out.labels;
    else out.labels = [...out.labels].sort();
    if (out.dependencies.length === 0) delete out.dependencies;
    else out.dependencies = [...out.dependencies].sort((a, b) => (a.depends_on_id < b.depends_on_id ? -1 : 1)).map((d) => ({ ...d }));
    if (out.comments) out.comments = out.comments.map((c) => ({ ...c }));
    return out;
}

// { issues, rows, seeds, fromMs, toMs }: `issues` new issues and `writes`
// later writes from `startMs`, each a few seconds apart, some in the same
// millisecond, a fifth of them up to `longGapMs` apart.
export function generateHistory({ seed = 1, issues: issueCount = 50, writes = 400, startMs = Date.UTC(2026, 10, 1), longGapMs = 3 * 86400000 } = {}) {
    const rand = rng(seed);
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const sentence = (n) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
    const model = new Map();
    const seeds = new Map();
    const rows = [];
    let now = startMs;
    let next = 1;
    const tick = () => {
        const r = rand();
        now += r < 0.1 ? 0 : r < 0.8 ? Math.floor(rand() * 5000) : Math.floor(rand() * longGapMs);
        return stamp(now, rand);
    };
    const row = (id, field, oldValue, newValue, at) => rows.push({
        issue_id: id, field, old_value: String(oldValue), new_value: String(newValue), actor: pick(['ann', 'bob', '']), changed_at: at,
    });

    function create(at) {
        const id = `g-${next++}`;
        const issue = {
            id, title: sentence(3), description: rand() < 0.5 ? sentence(6) : '', status: 'open',
            priority: Math.floor(rand() * 5), issue_type: pick(TYPES), assignee: pick(PEOPLE),
            created_at: at, updated_at: at, labels: [...new Set([pick(LABELS), pick(LABELS)])].slice(0, Math.floor(rand() * 3)),
            dependencies: [],
        };
        if (rand() < 0.3) issue.estimated_minutes = Math.floor(rand() * 600);
        if (rand() < 0.5) issue.comments = [];
        seeds.set(id, settle(issue));
        model.set(id, issue);
        row(id, 'created', '', issue.title, at);
    }

    // An issue from `vx import`, created (and maybe closed) in the past.
    function imported() {
        const id = `g-${next++}`;
        const createdMs = now - Math.floor(rand() * 10 * 86400000);
        const at = stamp(createdMs, rand);
        const issue = {
            id, title: sentence(4), description: '', status: 'open', priority: 2, issue_type: pick(TYPES),
            assignee: pick(PEOPLE), created_at: at, updated_at: at, labels: [pick(LABELS)], dependencies: [],
        };
        seeds.set(id, settle(issue));
        row(id, 'imported', '', issue.title, at);
        if (rand() < 0.5) {
            const closed = stamp(createdMs + Math.floor(rand() * (now - createdMs)), rand);
            issue.status = 'closed';
            issue.closed_at = closed;
            issue.updated_at = closed;
            row(id, 'status', 'open', 'closed', closed);
        }
        model.set(id, issue);
    }

    function update(issue, at) {
        const fields = ['title', 'description', 'status', 'status', 'priority', 'issue_type', 'assignee', 'estimated_minutes', 'notes'];
        const chosen = new Set(Array.from({ length: 1 + Math.floor(rand() * 3) }, () => pick(fields)));
        let changed = false;
        for (const field of chosen) {
            const old = issue[field] ?? '';
            let value;
            if (field === 'status') value = pick(STATUSES);
            else if (field === 'priority') value = Math.floor(rand() * 5);
            else if (field === 'issue_type') value = pick(TYPES);
            else if (field === 'assignee') value = pick(PEOPLE);
            else if (field === 'estimated_minutes') value = rand() < 0.2 ? undefined : Math.floor(rand() * 600);
            else if (field === 'notes') value = rand() < 0.3 ? '' : sentence(5);
            else value = sentence(3);
            if (String(value ?? '') === String(old)) continue;
            if (field === 'status') {
                if (value === 'closed') issue.closed_at = at;
                else delete issue.closed_at;
            }
            if (value === undefined || (field === 'notes' && value === '')) delete issue[field];
            else issue[field] = value;
            row(issue.id, field, old, value ?? '', at);
            changed = true;
        }
        return changed;
    }

    function label(issue, at) {
        const l = pick(LABELS);
        if (issue.labels.includes(l)) {
            issue.labels.splice(issue.labels.indexOf(l), 1);
            row(issue.id, 'labels', l, '', at);
        } else {
            issue.labels.push(l);
            row(issue.id, 'labels', '', l, at);
        }
        return true;
    }

    function dependency(issue, at) {
        const other = `g-${1 + Math.floor(rand() * (next - 1))}`;
        if (other === issue.id) return false;
        const at0 = issue.dependencies.findIndex((d) => d.depends_on_id === other);
        if (at0 >= 0 && rand() < 0.5) {
            const [gone] = issue.dependencies.splice(at0, 1);
            row(issue.id, 'dependencies', `${gone.type} ${other}`, '', at);
            return true;
        }
        const type = pick(DEP_TYPES);
        if (at0 >= 0) {
            const dep = issue.dependencies[at0];
            if (dep.type === type) return false;
            row(issue.id, 'dependencies', `${dep.type} ${other}`, `${type} ${other}`, at);
            dep.type = type;
            return true;
        }
        row(issue.id, 'dependencies', '', `${type} ${other}`, at);
        const last = rows[rows.length - 1];
        issue.dependencies.push({ issue_id: issue.id, depends_on_id: other, type, created_at: at, created_by: last.actor });
        return true;
    }

    function comment(issue, at) {
        const text = rand() < 0.3 ? 'same again' : sentence(4);
        row(issue.id, 'comment', '', text, at);
        if (issue.comments) issue.comments.push({ author: rows[rows.length - 1].actor, text, created_at: at });
        return true;
    }

    for (let i = 0; i < issueCount; i++) {
        if (rand() < 0.2) imported();
        else create(tick());
    }
    const kinds = [update, update, update, label, dependency, comment];
    for (let w = 0; w < writes; w++) {
        if (rand() < 0.05) {
            create(tick());
            continue;
        }
        const issue = model.get(`g-${1 + Math.floor(rand() * (next - 1))}`);
        const at = tick();
        if (pick(kinds)(issue, at)) issue.updated_at = at;
    }
    // As the store orders them: by time, then as written.
    const ms = (r) => Date.parse(r.changed_at);
    const ordered = rows.map((r, i) => [r, i]).sort((a, b) => ms(a[0]) - ms(b[0]) || a[1] - b[1]).map(([r]) => r);
    return {
        issues: [...model.values()].map(settle),
        rows: ordered,
        seeds,
        fromMs: ms(ordered[0]),
        toMs: ms(ordered[ordered.length - 1]),
    };
}
