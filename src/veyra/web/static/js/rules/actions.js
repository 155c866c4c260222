// What a history row did, in the words the Now view's rules count in, and
// the few time helpers they share. Rows are as /api/history gives them:
// { issue_id, field, old_value, new_value, actor, changed_at } (later rows
// also carry `id` and `recorded_at`, which nothing here needs).

export const MINUTE_MS = 60000;

// Milliseconds of an RFC 3339 text (NaN when absent or unreadable).
export const msOf = (text) => (text ? Date.parse(text) : NaN);
// A row's time: the history client has read it into `ms` once already.
const rowMs = (row) => (typeof row.ms === 'number' ? row.ms : msOf(row.changed_at));

// One of: created, imported, started (into in progress), closed, reopened
// (out of closed), status (another move), assigned, comment, change.
export function actionOf(row) {
    switch (row.field) {
        case 'created':
        case 'imported':
        case 'comment':
            return row.field;
        case 'assignee':
            return 'assigned';
        case 'status': {
            const was = row.old_value || 'open';
            const now = row.new_value || 'open';
            if (was === now) return 'change';
            if (now === 'closed') return 'closed';
            if (was === 'closed') return 'reopened';
            if (now === 'in_progress') return 'started';
            return 'status';
        }
        default:
            return 'change';
    }
}

// Row positions ordered by time, oldest first; rows of the same moment
// keep the order they came in (the order they were written). Kept per
// rows array while its length stays, so the rules of one view read each
// time once; rows added at the end no earlier than the last extend it.
const orders = new WeakMap();

export function byTime(rows) {
    const kept = orders.get(rows);
    if (kept && kept.length === rows.length) return kept;
    const made = (kept && kept.length < rows.length && extended(rows, kept)) || orderByTime(rows);
    orders.set(rows, made);
    return made;
}

// `kept` with the rows after its length, or null when one of them is
// earlier than the newest it holds (the order would have to be sorted again).
function extended(rows, kept) {
    const ms = new Float64Array(rows.length);
    ms.set(kept.ms);
    const order = kept.order.slice();
    let newest = order.length > 0 ? ms[order[order.length - 1]] : -Infinity;
    for (let i = kept.length; i < rows.length; i++) {
        ms[i] = rowMs(rows[i]);
        if (Number.isNaN(ms[i])) continue;
        if (ms[i] < newest) return null;
        newest = ms[i];
        order.push(i);
    }
    return { order, ms, length: rows.length };
}

function orderByTime(rows) {
    const ms = new Float64Array(rows.length);
    for (let i = 0; i < rows.length; i++) ms[i] = rowMs(rows[i]);
    const order = rows.map((_, i) => i).filter((i) => !Number.isNaN(ms[i]));
    let sorted = true;
    for (let k = 1; k < order.length && sorted; k++) sorted = ms[order[k - 1]] <= ms[order[k]];
    if (!sorted) order.sort((a, b) => ms[a] - ms[b] || a - b);
    return { order, ms, length: rows.length };
}

// "4 min", "1 h", "2 h 5 min"; under a minute counts as one.
export function spanWords(ms) {
    const minutes = Math.max(1, Math.round(ms / MINUTE_MS));
    if (minutes < 60) return `${minutes} min`;
    const hours = Math.floor(minutes / 60);
    const rest = minutes % 60;
    return rest ? `${hours} h ${rest} min` : `${hours} h`;
}

// "ann", "ann and bob", "ann, bob and cho".
export function namesWords(names) {
    if (names.length < 2) return names.join('');
    return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export const actorName = (actor) => actor || 'someone';
