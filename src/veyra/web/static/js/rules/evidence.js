// Closes "with evidence": a close is evidenced when a comment by the same
// actor on the same issue, written with the close or in the ten minutes
// before it, names a commit hash, a URL or a test run (`vx close --reason`
// writes its reason as such a comment, at the moment of the close). Pure,
// and deterministic: the rules are the patterns below, nothing learnt.

import { MINUTE_MS, actionOf, byTime } from './actions.js';

export const EVIDENCE_WINDOW_MS = 10 * MINUTE_MS;

const URL = /\bhttps?:\/\/[^\s<>"'`]+[^\s<>"'`.,;:!?)\]]/i;
// 7 to 40 hex digits as a word, with a digit and a letter among them (so
// neither "1234567" nor "defaced" reads as a commit).
const HEX = /(?<![\w-])[0-9a-f]{7,40}(?![\w-])/gi;
const isHash = (word) => /\d/.test(word) && /[a-f]/i.test(word);
// Test runs: a test command, a count of passing tests, or tests, CI or a
// build said to pass; not when the words before deny it.
const TEST_RUNS = [
    /\b(?:make|ctest|npm|yarn|pnpm|cargo|go|mvn|gradle|tox|dotnet)(?:\s+run)?\s+(?:test|tests|check)\b/i,
    /\b(?:ctest|pytest|jest|vitest|phpunit|rspec)\b/i,
    /\b\d+\s+(?:tests?\s+|specs?\s+)?(?:passed|passing|pass|ok)\b/i,
    /\b(?:(?:all|the|unit|integration|browser|e2e)\s+)*tests?\s+(?:now\s+)?(?:pass|passed|passes|passing|green|succeed|succeeded)\b/i,
    /\btest\s+run\s+#?\d+/i,
    /\b(?:ci|build|pipeline|checks)\s+(?:is\s+|are\s+|now\s+)?(?:green|passed|passes|passing)\b/i,
];
const DENIED = /\b(?:not|no|never|don't|doesn't|didn't|isn't|aren't|won't|can't|cannot|until|if|unless|once)\s+(?:\w+\s+){0,2}$/i;

// What `text` names as evidence: { kind: 'commit' | 'url' | 'test', match },
// or null. A URL is looked for first, so a hash inside a link counts as the link.
export function evidenceIn(text) {
    const source = String(text || '');
    const url = source.match(URL);
    if (url) return { kind: 'url', match: url[0] };
    for (const m of source.matchAll(HEX)) if (isHash(m[0])) return { kind: 'commit', match: m[0] };
    for (const pattern of TEST_RUNS) {
        const m = source.match(pattern);
        if (m && !DENIED.test(source.slice(Math.max(0, m.index - 40), m.index))) return { kind: 'test', match: m[0] };
    }
    return null;
}

// Every close in the history, oldest first: { issueId, actor, atMs, row,
// evidence } where evidence is { kind, match, comment } (the comment's row
// position) or null.
export function closes(rows, { windowMs = EVIDENCE_WINDOW_MS } = {}) {
    const { order, ms } = byTime(rows);
    const comments = new Map();
    const found = [];
    for (const i of order) {
        const row = rows[i];
        const action = actionOf(row);
        if (action === 'comment') {
            const key = `${row.issue_id}\n${row.actor || ''}`;
            let list = comments.get(key);
            if (!list) comments.set(key, (list = []));
            list.push(i);
        } else if (action === 'closed') {
            found.push({ issueId: row.issue_id, actor: row.actor || '', atMs: ms[i], row: i, evidence: null });
        }
    }
    for (const close of found) {
        const list = comments.get(`${close.issueId}\n${close.actor}`) || [];
        // The comment nearest the close speaks for it.
        for (let k = list.length - 1; k >= 0 && !close.evidence; k--) {
            const at = ms[list[k]];
            if (at > close.atMs || close.atMs - at > windowMs) continue;
            const named = evidenceIn(rows[list[k]].new_value);
            if (named) close.evidence = { ...named, comment: list[k] };
        }
    }
    return found;
}

// The last close of each issue closed now: Map id -> close, for the
// marks of the dialog and list and for is:evidenced / is:unevidenced.
export function lastCloses(issues, closeList) {
    const closed = new Set(issues.filter((issue) => issue.status === 'closed').map((issue) => issue.id));
    const last = new Map();
    for (const close of closeList) if (closed.has(close.issueId)) last.set(close.issueId, close);
    return last;
}

// { closed, evidenced } of the issues whose last close falls in
// [fromMs, toMs] and that are still closed ("closed this week: 31, 22 with
// evidence"): an issue closed twice counts once, by its last close.
export function closedCounts(issues, closeList, fromMs, toMs) {
    const last = new Map();
    for (const close of closeList) last.set(close.issueId, close);
    const inSpan = new Map();
    for (const [id, close] of last) if (close.atMs >= fromMs && close.atMs <= toMs) inSpan.set(id, close);
    let closed = 0;
    let evidenced = 0;
    // One pass over the list, asking only of the issues closed in the span.
    for (const issue of issues) {
        const close = inSpan.size > 0 && issue.status === 'closed' ? inSpan.get(issue.id) : undefined;
        if (!close) continue;
        inSpan.delete(issue.id);
        closed++;
        if (close.evidence) evidenced++;
    }
    return { closed, evidenced };
}
