// The search box: free text plus qualifiers (status:, priority: or p: with
// 1, <2, <=2, >1, >=1, type:, label:, assignee: with none for nobody,
// is:ready, is:blocked), each a test every shown issue passes. Values may be
// lists (label:ui,docs means either) or quoted (label:"needs triage"). A word
// that is not a known qualifier with a valid value is text, never an error.

import { assigneeOf, priorityOf, statusOf, typeOf } from './issue.js';
import { isBlocked, isReady } from './relations.js';

const STATUSES = { open: 'open', in_progress: 'in_progress', inprogress: 'in_progress', blocked: 'blocked', closed: 'closed' };
const lower = (value) => String(value).toLowerCase();
const listOf = (value) => value.split(',').map((v) => v.trim()).filter(Boolean);

const QUALIFIERS = {
    status(value) {
        const wanted = listOf(lower(value).replaceAll('-', '_')).map((v) => STATUSES[v]);
        if (wanted.length === 0 || wanted.includes(undefined)) return null;
        return (issue) => wanted.includes(statusOf(issue));
    },
    priority(value) {
        const m = /^(<=|>=|<|>|=)?p?(\d+)$/i.exec(value);
        if (!m) return null;
        const n = Number(m[2]);
        const op = m[1] || '=';
        const compare = { '<': (p) => p < n, '<=': (p) => p <= n, '>': (p) => p > n, '>=': (p) => p >= n, '=': (p) => p === n }[op];
        return (issue) => compare(priorityOf(issue));
    },
    type(value) {
        const wanted = listOf(lower(value));
        if (wanted.length === 0) return null;
        return (issue) => wanted.includes(lower(typeOf(issue)));
    },
    label(value) {
        const wanted = listOf(lower(value));
        if (wanted.length === 0) return null;
        return (issue) => Array.isArray(issue.labels) && issue.labels.some((l) => wanted.includes(lower(l)));
    },
    assignee(value) {
        const wanted = listOf(lower(value));
        if (wanted.length === 0) return null;
        return (issue) => {
            const who = lower(assigneeOf(issue));
            return wanted.some((w) => (w === 'none' ? who === '' : who === w));
        };
    },
    is(value) {
        const test = { ready: isReady, blocked: isBlocked }[lower(value)];
        return test || null;
    },
};
QUALIFIERS.p = QUALIFIERS.priority;

// key:value, key:"quoted value", or a word.
const TOKEN = /([A-Za-z]+):(?:"([^"]*)"|(\S+))|\S+/g;

// { text: lower-case free text, shownText: as typed, tests: [issue -> bool] }
export function parseQuery(raw) {
    const query = String(raw).trim();
    const tests = [];
    const words = [];
    for (const m of query.matchAll(TOKEN)) {
        const make = m[1] !== undefined && Object.hasOwn(QUALIFIERS, lower(m[1])) ? QUALIFIERS[lower(m[1])] : null;
        const test = make ? make(m[2] ?? m[3]) : null;
        if (test) tests.push(test);
        else words.push(m[0]);
    }
    // Without qualifiers the query is one phrase, as typed.
    const shownText = tests.length === 0 ? query : words.join(' ');
    return { text: shownText.toLowerCase(), shownText, tests };
}

// `node` gets `text` with each case-insensitive occurrence of `needle` in a <mark>.
export function markMatches(node, text, needle) {
    if (!needle) {
        node.textContent = text;
        return;
    }
    const parts = [];
    const escaped = needle.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    let last = 0;
    for (const m of text.matchAll(new RegExp(escaped, 'giu'))) {
        if (m[0] === '') break;
        if (m.index > last) parts.push(text.slice(last, m.index));
        const mark = document.createElement('mark');
        mark.textContent = m[0];
        parts.push(mark);
        last = m.index + m[0].length;
    }
    if (parts.length === 0) {
        node.textContent = text;
        return;
    }
    if (last < text.length) parts.push(text.slice(last));
    node.replaceChildren(...parts);
}
