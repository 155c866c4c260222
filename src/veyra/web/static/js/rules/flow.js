// How work flowed, from the issue list and its history: cumulative flow
// (issues per status at the end of each day), cycle times (created ->
// closed, in progress -> closed) with median and 85th percentile, and
// throughput (moves into "closed" per week). Pure; days and weeks (from
// Monday) are local. Filters come as a predicate on the issue as listed,
// so a past view passes the list of that moment (rollback.js).

import { historyIndex, timeOf } from './rollback.js';
import { firstWhere } from './search.js';

export const STATUS_ORDER = ['open', 'in_progress', 'blocked', 'closed'];
export const DAY_MS = 86400000;
const everything = () => true;

// Local midnight of the day `ms` falls in, and of the day `days` later
// (days of 23 or 25 hours included).
export function startOfDay(ms, days = 0) {
    const d = new Date(ms);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime();
}

export function startOfWeek(ms) {
    const back = (new Date(ms).getDay() + 6) % 7;
    return startOfDay(ms, -back);
}

// The start of a range ending at `nowMs`: "30" and "90" days, or "all"
// (the earliest issue's creation).
export function rangeStart(range, issues, nowMs) {
    if (range === 'all') {
        let first = nowMs;
        for (const issue of issues) first = Math.min(first, timeOf(issue.created_at) || first);
        return startOfDay(first);
    }
    return startOfDay(nowMs, -Number(range) + 1);
}

// Per issue: its creation time and its statuses as [fromMs, status]
// spans, oldest first, read back from its status rows.
export function statusSpans(issue, rows, index = historyIndex(rows)) {
    const list = index.byIssue.get(issue.id) || [];
    const spans = [];
    let status = String(issue.status || 'open');
    let created = timeOf(issue.created_at);
    for (let k = list.length - 1; k >= 0; k--) {
        const row = rows[list[k]];
        if (row.field === 'status') {
            spans.push([index.ms[list[k]], status]);
            status = row.old_value;
        } else if (row.field === 'created' || row.field === 'imported') {
            created = index.ms[list[k]];
        }
    }
    // Closed since it arrived, and no row says when (an import written by a
    // tracker that recorded no closing): closed at its closed_at.
    const closedAt = timeOf(issue.closed_at);
    if (spans.length === 0 && status === 'closed' && closedAt > created) spans.push([closedAt, 'closed'], [created, 'open']);
    else spans.push([created, status]);
    return { created, spans: spans.reverse() };
}

// The first position in the ascending `list` at or after `ms`.
function lowerBound(list, ms) {
    return firstWhere(list.length, (i) => list[i] >= ms);
}

// { days: [midnight ms], statuses: [...], counts: { status: [n a day] } }:
// the issues in each status at the end of each day from `fromMs` to
// `nowMs` (today: at `nowMs`).
export function cumulativeFlow(issues, rows, { fromMs, nowMs = Date.now(), predicate = everything } = {}) {
    const index = historyIndex(rows);
    const days = [];
    const samples = [];
    for (let day = startOfDay(fromMs ?? nowMs); day <= nowMs; day = startOfDay(day, 1)) {
        days.push(day);
        samples.push(Math.min(startOfDay(day, 1) - 1, nowMs));
    }
    const diffs = new Map();
    const diffOf = (status) => {
        let diff = diffs.get(status);
        if (!diff) diffs.set(status, (diff = new Int32Array(samples.length + 1)));
        return diff;
    };
    for (const issue of issues) {
        if (!predicate(issue)) continue;
        const { spans } = statusSpans(issue, rows, index);
        for (let k = 0; k < spans.length; k++) {
            const lo = lowerBound(samples, spans[k][0]);
            const hi = k + 1 < spans.length ? lowerBound(samples, spans[k + 1][0]) : samples.length;
            if (lo >= hi) continue;
            const diff = diffOf(spans[k][1]);
            diff[lo]++;
            diff[hi]--;
        }
    }
    const statuses = [...STATUS_ORDER, ...[...diffs.keys()].filter((s) => !STATUS_ORDER.includes(s)).sort()];
    const counts = {};
    for (const status of statuses) {
        const diff = diffs.get(status) || new Int32Array(samples.length + 1);
        const line = new Array(samples.length);
        let running = 0;
        for (let i = 0; i < samples.length; i++) line[i] = running += diff[i];
        counts[status] = line;
    }
    return { days, statuses, counts };
}

// Nearest rank: the smallest value with at least `p` of them at or below.
export function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length, Math.max(1, Math.ceil(p * sorted.length))) - 1];
}

function distribution(values) {
    const sorted = Float64Array.from(values).sort();
    return { values: Array.from(sorted), count: sorted.length, median: percentile(sorted, 0.5), p85: percentile(sorted, 0.85) };
}

// Of the issues closed at `nowMs` whose last close falls after `fromMs`:
// { lead, work } distributions in milliseconds, lead from creation and
// work from the first move into "in_progress" (issues that never were in
// progress have no work time).
export function cycleTimes(issues, rows, { fromMs = -Infinity, nowMs = Date.now(), predicate = everything } = {}) {
    const index = historyIndex(rows);
    const lead = [];
    const work = [];
    for (const issue of issues) {
        if (!predicate(issue)) continue;
        const { created, spans } = statusSpans(issue, rows, index);
        let closedAt = NaN;
        let started = NaN;
        for (const [from, status] of spans) {
            if (from > nowMs) break;
            if (status === 'in_progress' && Number.isNaN(started)) started = from;
            closedAt = status === 'closed' ? (Number.isNaN(closedAt) ? from : closedAt) : NaN;
        }
        if (Number.isNaN(closedAt) || closedAt <= fromMs) continue;
        lead.push(closedAt - created);
        if (started <= closedAt) work.push(closedAt - started);
    }
    return { lead: distribution(lead), work: distribution(work) };
}

// Up to `most` equal bins from 0 covering the values, the width a whole
// number of hours or days: [{ fromMs, toMs, count }].
const WIDTHS = [1, 2, 4, 6, 12, 24, 48, 72, 168, 336, 720, 1440, 2160, 4320, 8760].map((h) => h * 3600000);
export function histogram(values, most = 12) {
    if (values.length === 0) return [];
    let top = -Infinity;
    for (const v of values) if (v > top) top = v;
    const width = WIDTHS.find((w) => w * most > top) ?? Math.ceil((top + 1) / most);
    const count = Math.max(1, Math.floor(top / width) + 1);
    const bins = Array.from({ length: count }, (_, i) => ({ fromMs: i * width, toMs: (i + 1) * width, count: 0 }));
    for (const v of values) bins[Math.min(count - 1, Math.floor(v / width))].count++;
    return bins;
}

// [{ weekMs, closed }]: moves into "closed" per week from `fromMs` to
// `nowMs`, every move counted (an issue closed, reopened and closed again
// is finished twice).
export function throughput(issues, rows, { fromMs, nowMs = Date.now(), predicate = everything } = {}) {
    const index = historyIndex(rows);
    const weeks = [];
    for (let week = startOfWeek(fromMs ?? nowMs); week <= nowMs; week = startOfDay(week, 7)) weeks.push(week);
    const closed = new Array(weeks.length).fill(0);
    for (const issue of issues) {
        if (!predicate(issue)) continue;
        const { spans } = statusSpans(issue, rows, index);
        for (let k = 0; k < spans.length; k++) {
            const [from, status] = spans[k];
            if (status !== 'closed' || (k > 0 && spans[k - 1][1] === 'closed') || from > nowMs) continue;
            if (from < weeks[0]) continue;
            closed[lowerBound(weeks, from + 1) - 1]++;
        }
    }
    return weeks.map((weekMs, i) => ({ weekMs, closed: closed[i] }));
}
