// What one row of the tracker's history says, in words ("status open → in
// progress", "label added: regression", "blocked by demo-3 · added"), and the
// folding of bursts (an import, a bulk close) into one entry. Rows are those
// of /api/history: {issue_id, field, old_value, new_value, actor, changed_at},
// values as text, "" for none. The timeline, the dialog's activity, the
// watcher's toasts and what changed in a past view all word a change here,
// so one change reads the same wherever the page tells it.

import { timeMs } from '../ui/clock.js';
import { parseDependency } from './dependency.js';
import { statusWords } from './issue.js';

// Texts that may run long: named as changed, the old and new text on demand.
export const LONG_FIELDS = ['description', 'design', 'acceptance_criteria', 'notes'];
const isLong = (field) => LONG_FIELDS.includes(field);
const SHORT_TITLE = 60;
// A burst: rows of one kind by one actor, each within this of the one before.
export const BURST_MS = 5000;

// What a dependency "<type> <other issue>" means for the issue that has it.
const DEPENDENCY_WORDS = {
    blocks: 'blocked by',
    'parent-child': 'child of',
    related: 'related to',
    'discovered-from': 'discovered from',
};

const FIELD_WORDS = { issue_type: 'type', acceptance_criteria: 'acceptance criteria', estimated_minutes: 'estimate' };

// A field's name in words.
export const fieldWords = (field) => FIELD_WORDS[field] || String(field).replaceAll('_', ' ');
// Mid-sentence, as the filter line says them ("in progress").
const statusText = (status) => statusWords(status || 'open').toLowerCase();

function estimate(value) {
    if (value === '') return 'none';
    const m = Math.round(Number(value));
    if (!Number.isFinite(m)) return value;
    const hours = Math.floor(m / 60);
    const rest = m % 60;
    if (hours === 0) return rest + ' min';
    return rest === 0 ? hours + ' h' : hours + ' h ' + rest + ' min';
}

// "blocks demo-3" -> { words: "blocked by", other: "demo-3" }
function dependency(value) {
    const { type, other } = parseDependency(value) ?? { type: '', other: '' };
    return { words: DEPENDENCY_WORDS[type] || type || 'dependency', other };
}

const change = (from, to) => from + ' → ' + to;

// A row in words: { text, other?, long? }. `other` is an issue the text
// names (for a link); `long` the old and new text behind a disclosure.
// A change seen only as two versions of an issue is worded as the row it
// would have written (changeText).
export function describeRow(row) {
    const field = String(row.field ?? '');
    const was = String(row.old_value ?? '');
    const now = String(row.new_value ?? '');
    if (isLong(field) || (field === 'title' && (was.length > SHORT_TITLE || now.length > SHORT_TITLE))) {
        return { text: fieldWords(field) + ' changed', long: { old: was, new: now } };
    }
    switch (field) {
    case 'created': return { text: 'created' };
    case 'imported': return { text: 'imported' };
    case 'comment': return { text: 'comment added', long: { old: '', new: now } };
    case 'status': return { text: 'status ' + change(statusText(was), statusText(now)) };
    case 'priority': return { text: 'priority ' + change('P' + (was || '2'), 'P' + (now || '2')) };
    case 'issue_type': return { text: 'type ' + change(was || 'task', now || 'task') };
    case 'title': return { text: 'title ' + change('“' + was + '”', '“' + now + '”') };
    case 'estimated_minutes': return { text: 'estimate ' + change(estimate(was), estimate(now)) };
    case 'assignee':
        if (was === '') return { text: 'assigned to ' + now };
        if (now === '') return { text: 'unassigned (was ' + was + ')' };
        return { text: 'assignee ' + change(was, now) };
    case 'labels':
        return now !== '' ? { text: 'label added: ' + now } : { text: 'label removed: ' + was };
    case 'dependencies': {
        if (was === '' || now === '') {
            const d = dependency(was || now);
            return { text: d.words + ' ' + d.other + ' · ' + (was === '' ? 'added' : 'removed'), other: d.other };
        }
        const from = dependency(was);
        const to = dependency(now);
        return { text: change(from.words, to.words) + ' ' + to.other, other: to.other };
    }
    default:
        return { text: fieldWords(field) + ' changed', long: was || now ? { old: was, new: now } : undefined };
    }
}

// The words of one field's change, `from` and `to` as a row carries them.
export const changeText = (field, from, to) => describeRow({ field, old_value: from, new_value: to }).text;

// Rows of one kind say the same apart from their issue: what a burst shares.
function kindOf(row) {
    const field = String(row.field ?? '');
    if (field === 'created' || field === 'imported' || field === 'comment' || isLong(field) || field === 'title') return field;
    return field + '\u0000' + String(row.old_value ?? '') + '\u0000' + String(row.new_value ?? '');
}

const count = (n) => n.toLocaleString('en-US');

// What a burst of `n` issues says: "1,205 issues imported", "3 issues ·
// status open → closed".
export function burstText(first, n) {
    const field = String(first.field ?? '');
    if (field === 'created' || field === 'imported') return count(n) + ' issues ' + field;
    const d = describeRow(first);
    return count(n) + ' issues · ' + (d.other !== undefined ? d.text.replace(' ' + d.other, '') : d.text);
}

// When a row was written (its `recorded_at`; a tracker from before that
// field: when it took effect), read once into `recordedMs` unless the
// history client did.
export function recordedMs(row) {
    row.recordedMs ??= timeMs(row.recorded_at || row.changed_at);
    return row.recordedMs;
}

// Rows (in commit order) as entries (oldest first): { rows, issues, ms,
// actor, kind }, each at the time its rows were written, so that an import
// made now is told now, whatever dates its records carry.
// Consecutive rows of one kind by one actor, each within BURST_MS of the
// last, each of another issue, make one entry; so do the rows an import
// writes beside an issue's arrival (its closing, its comments), which are
// part of that import. `into` continues a previous call's entries, so rows
// that arrive later extend a burst still going.
export function groupRows(rows, into = []) {
    for (const row of rows) {
        const ms = recordedMs(row);
        const actor = String(row.actor ?? '');
        const kind = kindOf(row);
        const last = into[into.length - 1];
        const id = String(row.issue_id ?? '');
        const near = last && last.actor === actor && ms - last.ms <= BURST_MS && ms >= last.ms;
        if (near && last.kind === 'imported' && kind !== 'imported' && (last.issues ? last.issues.has(id) : String(last.rows[0].issue_id ?? '') === id)) {
            last.rows.push(row);
            last.issues ??= new Set([id]);
            last.ms = ms;
            continue;
        }
        if (near && last.kind === kind) {
            // Most entries stay single: their set of issues is made only when a second row comes.
            last.issues ??= new Set([String(last.rows[0].issue_id ?? '')]);
            if (!last.issues.has(id)) {
                last.rows.push(row);
                last.issues.add(id);
                last.ms = ms;
                continue;
            }
        }
        into.push({ rows: [row], issues: null, ms, actor, kind });
    }
    return into;
}
