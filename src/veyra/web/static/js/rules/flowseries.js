// The closes every flow chart counts, counted one way: an issue counts
// once, at its last move into "closed" up to the end of the span, if it is
// still closed then and that move falls in the span. A reopened issue that
// was not closed again does not count; closed, reopened and closed again
// it counts once, at the last close. Lead time runs from creation to that
// close, cycle time from the first move into "in progress" before it; a
// close without an in-progress record has no cycle time and is counted as
// such, not dropped. The buckets reach the one holding the end of the span,
// so today is in every chart. Times are local. Pure.

import { DAY_MS, cumulativeFlow, percentile, startOfDay } from './flow.js';
import { historyIndex } from './rollback.js';

// Each issue's status moves, oldest first: [{ ms, from, to }]; a row
// without a readable time is no move.
function movesByIssue(rows) {
    const { order, ms, length } = historyIndex(rows);
    const moves = new Map();
    for (let k = 0; k < length; k++) {
        const i = order[k];
        const row = rows[i];
        if (row.field !== 'status' || Number.isNaN(ms[i])) continue;
        let list = moves.get(row.issue_id);
        if (!list) moves.set(row.issue_id, (list = []));
        list.push({ ms: ms[i], from: row.old_value || 'open', to: row.new_value || 'open' });
    }
    return moves;
}

// The close an issue counts for at `toMs`: { closedMs, startedMs } (startedMs
// null without an in-progress record), or null when it is not closed then.
// An issue closed without any status row (imported closed) closes at its
// closed_at.
function countedClose(issue, moves, toMs) {
    let status = moves.length ? moves[0].from : issue.status || 'open';
    let closedMs = null;
    let startedMs = null;
    for (const move of moves) {
        if (move.ms > toMs) break;
        if (move.to === 'in_progress' && startedMs === null) startedMs = move.ms;
        if (move.to === 'closed' && status !== 'closed') closedMs = move.ms;
        status = move.to;
    }
    if (moves.length === 0 && status === 'closed') {
        const at = Date.parse(issue.closed_at || '');
        if (!Number.isNaN(at) && at <= toMs) closedMs = at;
    }
    if (status !== 'closed' || closedMs === null) return null;
    return { closedMs, startedMs: startedMs !== null && startedMs <= closedMs ? startedMs : null };
}

function distribution(values) {
    const sorted = Float64Array.from(values).sort();
    return { values: Array.from(sorted), count: sorted.length, median: percentile(sorted, 0.5), p85: percentile(sorted, 0.85) };
}

// Bucket starts from the bucket holding `fromMs` to the one holding
// `toMs`: days up to 92 days, weeks (from Monday) up to two years, months
// beyond.
export function buckets(fromMs, toMs) {
    const span = toMs - fromMs;
    const unit = span <= 92 * DAY_MS ? 'day' : span <= 731 * DAY_MS ? 'week' : 'month';
    const first = new Date(startOfDay(fromMs));
    if (unit === 'week') first.setDate(first.getDate() - ((first.getDay() + 6) % 7));
    if (unit === 'month') first.setDate(1);
    const starts = [];
    for (const d = first; d.getTime() <= toMs;) {
        starts.push(d.getTime());
        if (unit === 'day') d.setDate(d.getDate() + 1);
        else if (unit === 'week') d.setDate(d.getDate() + 7);
        else d.setMonth(d.getMonth() + 1);
    }
    return { unit, starts };
}

// The last position whose start is at or before `ms`.
function bucketOf(starts, ms) {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= ms) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// { closes: [{ id, createdMs, closedMs, startedMs }], lead, cycle, unstarted,
// unit, throughput: [{ fromMs, closed }] } for the issues `predicate` keeps,
// over [fromMs, toMs]. closes.length === cycle.count + unstarted === the
// sum of the throughput === lead.count (every listed issue has its
// created_at).
export function flowSeries(issues, rows, { fromMs, toMs = Date.now(), predicate = () => true } = {}) {
    const moves = movesByIssue(rows);
    const closes = [];
    for (const issue of issues) {
        if (!predicate(issue)) continue;
        const close = countedClose(issue, moves.get(issue.id) || [], toMs);
        if (!close || close.closedMs < fromMs) continue;
        closes.push({ id: issue.id, createdMs: Date.parse(issue.created_at || ''), ...close });
    }
    closes.sort((a, b) => a.closedMs - b.closedMs);
    const lead = closes.filter((c) => !Number.isNaN(c.createdMs)).map((c) => Math.max(0, c.closedMs - c.createdMs));
    const started = closes.filter((c) => c.startedMs !== null);
    const { unit, starts } = buckets(fromMs, toMs);
    const counts = new Array(starts.length).fill(0);
    for (const close of closes) counts[bucketOf(starts, close.closedMs)]++;
    return {
        closes,
        lead: distribution(lead),
        cycle: distribution(started.map((c) => c.closedMs - c.startedMs)),
        unstarted: closes.length - started.length,
        unit,
        throughput: starts.map((start, k) => ({ fromMs: start, closed: counts[k] })),
    };
}

// All the Flow view draws for a span: the cumulative flow, and the series
// with its closes counted (`closed`) rather than listed.
export function flowFigures(issues, rows, { fromMs, toMs = Date.now(), predicate = () => true } = {}) {
    const { closes, lead, cycle, unstarted, unit, throughput } = flowSeries(issues, rows, { fromMs, toMs, predicate });
    const cfd = cumulativeFlow(issues, rows, { fromMs, nowMs: toMs, predicate });
    return { cfd, closed: closes.length, lead, cycle, unstarted, unit, throughput };
}
