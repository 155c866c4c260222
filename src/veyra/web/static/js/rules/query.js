// The search box: free text plus qualifiers (status:, priority: or p: with
// 1, <2, <=2, >1, >=1, type:, label:, assignee: with none for nobody,
// is:ready, is:blocked, and from the history is:stale, is:evidenced and
// is:unevidenced; project: where issues carry one), each a test every
// shown issue passes. Values may be
// lists (label:ui,docs means either) or quoted (label:"needs triage"); a
// quoted phrase is text ("a:b" searches for a:b). A status: or priority:
// qualifier decides that filter while it is in the search. A word:value
// the page cannot read (p:high, stauts:open) is left out of the search and
// said in plain words, with the forms that are accepted.

import { assigneeOf, priorityOf, statusOf, typeOf } from './issue.js';
import { STATUSES } from './view-state.js';

// What status: reads, aliases included.
const STATUS_NAMES = { open: 'open', in_progress: 'in_progress', inprogress: 'in_progress', blocked: 'blocked', closed: 'closed' };
const lower = (value) => String(value).toLowerCase();
const listOf = (value) => value.split(',').map((v) => v.trim()).filter(Boolean);

const QUALIFIERS = {
    status(value) {
        const wanted = listOf(lower(value).replaceAll('-', '_')).map((v) => STATUS_NAMES[v]);
        if (wanted.length === 0 || wanted.includes(undefined)) return null;
        const test = (issue) => wanted.includes(statusOf(issue));
        test.statuses = STATUSES.filter((s) => wanted.includes(s));
        return test;
    },
    priority(value) {
        const m = /^(<=|>=|<|>|=)?p?(\d+)$/i.exec(value);
        if (!m) return null;
        const n = Number(m[2]);
        const op = m[1] || '=';
        const compare = { '<': (p) => p < n, '<=': (p) => p <= n, '>': (p) => p > n, '>=': (p) => p >= n, '=': (p) => p === n }[op];
        const test = (issue) => compare(priorityOf(issue));
        // "<2" or "1": what the filter line and the sidebar say.
        test.priority = (op === '=' ? '' : op) + n;
        return test;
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
    // Whether an issue is ready or held up depends on the list it is in.
    is(value) {
        const word = lower(value);
        if (word === 'ready') return (issue, relations) => relations.isReady(issue);
        if (word === 'blocked') return (issue, relations) => relations.isBlocked(issue);
        // The marks the history gives the list (views/now/marks.js), when the page holds them.
        if (word === 'stale') return (issue, relations) => relations.marks?.stale.has(issue.id) === true;
        if (word === 'evidenced' || word === 'unevidenced') {
            const wanted = word === 'evidenced';
            return (issue, relations) => {
                const close = relations.marks?.closes.get(issue.id);
                return close !== undefined && Boolean(close.evidence) === wanted;
            };
        }
        return null;
    },
    // Issues of several projects carry theirs (rules/projects.js).
    project(value) {
        const wanted = listOf(lower(value));
        if (wanted.length === 0) return null;
        return (issue) => issue.project !== undefined && wanted.includes(lower(issue.project));
    },
};
QUALIFIERS.p = QUALIFIERS.priority;

// What a qualifier takes, said when its value cannot be read.
const FORMS = {
    status: 'status: takes open, in_progress, blocked or closed, or several with commas (status:open,closed)',
    priority: 'priority: or p: takes a number, or one after <, <=, > or >= (p:1, p:<2, priority:>=3)',
    type: 'type: takes a type, or several with commas (type:bug)',
    label: 'label: takes a label, or several with commas (label:ui, label:"needs triage")',
    assignee: 'assignee: takes a name, or none for nobody (assignee:alice, assignee:none)',
    is: 'is: takes ready, blocked, stale, evidenced or unevidenced (is:ready, is:stale)',
    project: 'project: takes a project\'s name, or several with commas (project:api,web)',
};
FORMS.p = FORMS.priority;
const KNOWN = 'The search knows status:, priority: (or p:), type:, label:, assignee:, is: and project:; put text with a colon in quotes ("a:b").';

// key:value, key:"quoted value", a quoted phrase, or a word.
const TOKEN = /([A-Za-z]+):(?:"([^"]*)"|(\S+))|"([^"]*)"|\S+/g;

// { text: lower-case free text, shownText: as typed, tests: [(issue,
//   relations of its list (relations.js)) -> bool],
//   statuses: the statuses a status: qualifier lets through, or null,
//   statusWord, priority: "1" or "<2" from a priority: qualifier, or null,
//   priorityWord: those qualifiers as typed,
//   problems: [sentence] for what was left out }
export function parseQuery(raw) {
    const query = String(raw).trim();
    const tests = [];
    const words = [];
    const problems = [];
    let statuses = null;
    let statusWord = '';
    let priority = null;
    let priorityWord = '';
    let quoted = false;
    for (const m of query.matchAll(TOKEN)) {
        if (m[4] !== undefined) {
            quoted = true;
            if (m[4] !== '') words.push(m[4]);
            continue;
        }
        if (m[1] === undefined) {
            words.push(m[0]);
            continue;
        }
        const key = lower(m[1]);
        if (!Object.hasOwn(QUALIFIERS, key)) {
            problems.push('“' + m[0] + '” was left out of the search: ' + m[1] + ': is not a qualifier. ' + KNOWN);
            continue;
        }
        const test = QUALIFIERS[key](m[2] ?? m[3]);
        if (!test) {
            problems.push('“' + m[0] + '” was left out of the search: ' + FORMS[key] + '.');
            continue;
        }
        tests.push(test);
        if (test.statuses) {
            statuses = statuses ? statuses.filter((s) => test.statuses.includes(s)) : test.statuses;
            statusWord = statusWord ? statusWord + ' ' + m[0] : m[0];
        }
        if (test.priority !== undefined) {
            priority = priority === null ? test.priority : priority + ' ' + test.priority;
            priorityWord = priorityWord ? priorityWord + ' ' + m[0] : m[0];
        }
    }
    // Without qualifiers or quotes the query is one phrase, as typed.
    const shownText = tests.length === 0 && problems.length === 0 && !quoted ? query : words.join(' ');
    return { text: shownText.toLowerCase(), shownText, tests, statuses, statusWord, priority, priorityWord, problems };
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
