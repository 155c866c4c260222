// The long-history workspace's issues, as vx import reads them, from
// changelog entries: each issue is one change of an upload, titled by its
// first sentence, described in Markdown (the change, the upload's version
// block, now and then a code block or a table), closed at the upload's date
// and created some time before it; the newest stay open, some in progress,
// some blocked, with a few waiting on others.

const DAY_MS = 86400000;
const YEAR_MS = 365.25 * DAY_MS;

// Changes that say nothing an issue could be about.
const BOILERPLATE = /^(non[- ]maintainer upload|team upload|rebuild|no[- ]change|upload to|release to|source[- ]only|new upstream (stable |security |point |bugfix )?(release|version)\.?$|(bump|update)( the)? standards[- ]version|standards-version|acknowledge|changes? (was|were) )/i;
const CVE_ITEM = /^- (CVE-\d{4}-\d+): (.+?)\.?(?: Reported by.*)?$/;
const CLOSES = /\s*\(?\b(closes|lp):\s*#?\d+(?:,\s*#?\d+)*\)?\.?/gi;
const MAX_TITLE = 110;
const MAX_DESCRIPTION_LINES = 14;

function shuffled(rand, list) {
    const out = [...list];
    for (let i = out.length - 1; i > 0; i--) {
        const j = Math.floor(rand() * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
}

// The first sentence of an item, without its bug numbers, capitalised
// unless it begins with a name (a file, a path, a command). A wrapped line
// goes on when the next begins in lower case.
function titleOf(lines) {
    let text = lines[0];
    for (let k = 1; k < lines.length && !/[.:]$/.test(text.trim()) && /^[a-z0-9(]/.test(lines[k].trim()); k++) text += ' ' + lines[k].trim();
    // A short line that introduces a list takes the list's first item.
    if (/:$/.test(text.trim()) && text.length < 40 && lines[1]) text = `${text.trim()} ${lines[1].trim().replace(/^[-+*] /, '')}`;
    text = text.replace(CLOSES, '').replace(/\s+/g, ' ').trim().replace(/[.;,:]$/, '');
    const end = text.search(/\.\s/);
    if (end > 20) text = text.slice(0, end);
    if (text.length > MAX_TITLE) text = text.slice(0, text.lastIndexOf(' ', MAX_TITLE - 1)) + '…';
    return /^[a-z]+(\s|$)/.test(text) ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

// [{ entry, item, title, lines, cve }]: the items worth an issue; a
// "new upstream release" lists its security fixes, each one a candidate.
function candidates(entries) {
    const found = [];
    for (const entry of entries) {
        for (const item of entry.items) {
            if (!BOILERPLATE.test(item.lines[0].trim())) {
                found.push({ entry, item, title: titleOf(item.lines), lines: item.lines, cve: /CVE-\d/.test(item.lines[0]) });
                continue;
            }
            for (const line of item.lines) {
                const m = line.trim().match(CVE_ITEM);
                if (m) found.push({ entry, item, title: `${m[1]}: ${m[2]}`, lines: [line.trim().slice(2)], cve: true });
            }
        }
    }
    return found.filter((c) => c.title.length >= 16);
}

// `count` candidates spread over the years of the window, at most a sixth
// of them security fixes, no title twice; oldest first.
function choose(all, { rand, fromMs, toMs, count }) {
    const seen = new Set();
    const byYear = new Map();
    for (const c of shuffled(rand, all)) {
        if (c.entry.dateMs < fromMs || c.entry.dateMs >= toMs) continue;
        const key = c.title.toLowerCase();
        if (seen.has(key)) continue;
        seen.add(key);
        const year = new Date(c.entry.dateMs).getUTCFullYear();
        if (!byYear.has(year)) byYear.set(year, []);
        byYear.get(year).push(c);
    }
    const chosen = [];
    let cves = 0;
    const years = [...byYear.keys()].sort();
    while (chosen.length < count && years.some((y) => byYear.get(y).length)) {
        for (const year of years) {
            const pool = byYear.get(year);
            let c = pool.shift();
            while (c && c.cve && cves >= count / 6) c = pool.shift();
            if (!c || chosen.length >= count) continue;
            if (c.cve) cves++;
            chosen.push(c);
        }
    }
    return chosen.sort((a, b) => a.entry.dateMs - b.entry.dateMs || a.title.localeCompare(b.title));
}

function typeOf(c) {
    const text = c.lines.join(' ');
    if (c.cve || /\b(fix|fixes|fixed|bug|regression|crash|ftbfs|fail|broken|wrong)/i.test(text)) return 'bug';
    if (/^(add|support|enable|implement|install|provide|build|ship|introduce)/i.test(c.title)) return 'feature';
    if (/^(update|bump|drop|remove|refresh|move|switch|use|set|mark|clean)/i.test(c.title) || /symbols|copyright|lintian/i.test(text)) return 'chore';
    return 'task';
}

function labelsOf(c) {
    const text = c.lines.join(' ');
    const labels = [c.entry.pkg];
    if (c.cve || /security/i.test(text)) labels.push('security');
    if (/upstream/i.test(text)) labels.push('upstream');
    if (/\b(debian\/|d\/|debhelper|lintian|symbols|copyright|salsa|control)/i.test(text)) labels.push('packaging');
    if (/\b(man ?page|manual|documentation|readme|\.\d\b)/i.test(text)) labels.push('docs');
    return labels.slice(0, 3);
}

const PRIORITY = { emergency: 0, critical: 0, high: 1, medium: 2, low: 3 };
const priorityOf = (c, type) => (c.cve ? 1 : type === 'chore' ? 3 : PRIORITY[c.entry.urgency] ?? 2);

// The item as Markdown: its text (sub-items as a list, the rest cut), the
// upload's version block with its single line breaks, and now and then
// the command that fetches the source, a long line for a code block.
function descriptionOf(c, rand) {
    const lines = c.lines.map((l) => l.replace(/^(\s*)[+*] /, '$1- '));
    const shown = lines.slice(0, MAX_DESCRIPTION_LINES);
    if (lines.length > shown.length) shown.push(`- … and ${lines.length - shown.length} more`);
    const { pkg, version, dist, urgency } = c.entry;
    const parts = [shown.join('\n'), `Package: ${pkg}\nVersion: ${version}\nDistribution: ${dist}\nUrgency: ${urgency}`];
    if (rand() < 0.15) {
        const pool = `https://deb.debian.org/debian/pool/main/${pkg.startsWith('lib') ? pkg.slice(0, 4) : pkg[0]}/${pkg}`;
        parts.push('To reproduce:\n\n```sh\n$ dget -x ' + `${pool}/${pkg}_${version.replace(/^\d+:/, '')}.dsc` + '\n```');
    }
    return parts.join('\n\n');
}

const escapeCell = (text) => text.replace(/\|/g, '\\|');

// Comments: the upload's other changes, by whoever made them, one as a
// list and, for a larger upload, one as a table.
function commentsOf(c, createdMs, closedMs, rand) {
    const others = c.entry.items.filter((it) => it !== c.item && !BOILERPLATE.test(it.lines[0].trim()));
    if (others.length === 0 || closedMs === null) return [];
    const between = () => new Date(createdMs + Math.floor(rand() * Math.max(1, closedMs - createdMs))).toISOString();
    const comments = [];
    const first = others[0];
    comments.push({ author: first.by, text: `In the same upload:\n\n- ${titleOf(first.lines)}`, created_at: between() });
    if (others.length >= 3 && rand() < 0.5) {
        const rows = others.slice(0, 6).map((it) => `| ${escapeCell(titleOf(it.lines))} | ${escapeCell(it.by)} |`);
        comments.push({ author: c.entry.author, text: `Everything in ${c.entry.version}:\n\n| Change | By |\n|---|---|\n${rows.join('\n')}`, created_at: between() });
    }
    return comments.sort((a, b) => a.created_at.localeCompare(b.created_at));
}

// When work on a change began: some time since the package's previous
// upload, at least an hour before its own.
function createdBefore(c, previousMs, rand) {
    const gap = Math.min(Math.max(c.entry.dateMs - previousMs, 2 * 3600000), 120 * DAY_MS);
    return c.entry.dateMs - Math.max(3600000, Math.floor(gap * (0.2 + 0.8 * rand())));
}

// Which of the chosen stay unfinished: the younger, the likelier, as
// open issues pile up in a real tracker; of those, some are in progress
// and some blocked.
const OPEN_CHANCE = [[60 * DAY_MS, 1], [YEAR_MS, 0.95], [3 * YEAR_MS, 0.7], [6 * YEAR_MS, 0.35], [Infinity, 0.08]];
function statusesOf(chosen, nowMs, rand) {
    return chosen.map((c) => {
        const age = nowMs - c.entry.dateMs;
        if (rand() >= OPEN_CHANCE.find(([upTo]) => age < upTo)[1]) return 'closed';
        const r = rand();
        return r < 0.15 ? 'in_progress' : r < 0.23 ? 'blocked' : 'open';
    });
}

// { issues, roles }: the import records, oldest first, and which issue
// plays which part in the changes (see long_history_changes.mjs).
export function issueRecords(entries, { rand, nowMs, count, prefix, years }) {
    const fromMs = nowMs - years * YEAR_MS;
    const chosen = choose(candidates(entries), { rand, fromMs, toMs: nowMs - 3600000, count });
    const statuses = statusesOf(chosen, nowMs, rand);
    const previous = new Map();
    const issues = chosen.map((c, k) => {
        const id = `${prefix}-${k + 1}`;
        const status = statuses[k];
        const closed = status === 'closed';
        const createdMs = closed ? createdBefore(c, previous.get(c.entry.pkg) ?? fromMs, rand) : c.entry.dateMs;
        previous.set(c.entry.pkg, c.entry.dateMs);
        const closedMs = closed ? c.entry.dateMs : null;
        const type = typeOf(c);
        const comments = commentsOf(c, createdMs, closedMs, rand);
        const lastMs = Math.max(closedMs ?? createdMs, ...comments.map((m) => Date.parse(m.created_at)));
        const record = {
            id, title: c.title, description: descriptionOf(c, rand), status, priority: priorityOf(c, type), issue_type: type,
            assignee: closed || rand() < 0.5 ? c.item.by : '', labels: labelsOf(c), comments,
            created_at: new Date(createdMs).toISOString(), updated_at: new Date(lastMs).toISOString(),
        };
        if (closed) record.closed_at = new Date(closedMs).toISOString();
        return record;
    });
    const roles = addDependencies(issues, rand);
    return { issues, roles };
}

// Two issues in progress with three open issues waiting on each, and two
// open ones waiting on blocked ones. Only open issues wait, on issues that
// are not open, so no cycle can form.
function addDependencies(issues, rand) {
    const inProgress = issues.filter((i) => i.status === 'in_progress');
    const open = issues.filter((i) => i.status === 'open');
    const blocked = issues.filter((i) => i.status === 'blocked');
    const hubs = inProgress.slice(0, 2);
    const waiting = shuffled(rand, open.filter((i) => !hubs.includes(i)));
    const waits = (issue, on) => {
        issue.dependencies = [...(issue.dependencies || []), { depends_on_id: on.id, type: 'blocks', created_at: issue.created_at }];
    };
    const held = [];
    for (const hub of hubs) {
        for (const w of waiting.splice(0, 3)) {
            waits(w, hub);
            held.push(w.id);
        }
    }
    for (const b of blocked.slice(0, 2)) {
        const w = waiting.shift();
        if (!w) break;
        waits(w, b);
        held.push(w.id);
    }
    const ready = open.filter((i) => !i.dependencies).map((i) => i.id);
    const unfinished = issues.filter((i) => i.status !== 'closed').map((i) => i.id);
    return { hubs: hubs.map((h) => h.id), held, ready, unfinished, inProgress: inProgress.map((i) => i.id), blocked: blocked.map((i) => i.id) };
}
