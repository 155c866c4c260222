// The flow view's charts, drawn as SVG: cumulative flow as stacked areas,
// cycle times as a histogram, throughput as bars. Each is a <figure> with a
// title, a sentence that says what it shows, and the figures as a table for
// screen readers (the drawing itself is hidden from them). Colours are
// classes styled in css/flow.css; data reaches the page only as text.

import { histogram } from '../../rules/flow.js';
import { MONTHS, dayText } from '../../rules/dates.js';
import { statusWords } from '../../rules/issue.js';
import { timeAxis } from '../../rules/timeaxis.js';
import { el } from '../../ui/dom.js';

const SVG = 'http://www.w3.org/2000/svg';
// The drawing's own units; it scales to the width it is given.
const W = 400;
const H = 200;
const PAD = { left: 34, right: 8, top: 8, bottom: 22 };
// A day of a chart: with its year when the chart's span crosses one.
export const dayWords = (ms, withYear = false) => dayText(ms, ms, withYear);
const crossesYear = (fromMs, toMs) => new Date(fromMs).getFullYear() !== new Date(toMs).getFullYear();

// 40 min, 5 h, 3.2 days; under a minute is said so, not "0 min".
export function durationWords(ms) {
    if (!Number.isFinite(ms)) return '-';
    const minutes = ms / 60000;
    if (minutes > 0 && minutes < 0.5) return 'under a minute';
    if (minutes < 60) return `${Math.round(minutes)} min`;
    if (minutes < 48 * 60) return `${Math.round(minutes / 6) / 10} h`;
    return `${Math.round(minutes / 144) / 10} days`;
}

function svgNode(tag, attrs = {}) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
    return node;
}

function textNode(x, y, text, anchor = 'middle', className = 'flow-axis-text') {
    const node = svgNode('text', { x, y, 'text-anchor': anchor, class: className });
    node.textContent = text;
    return node;
}


// A round number at or above `n` for the axis top (1, 2, 4, 5, 6, 8 x 10^k).
export function niceTop(n) {
    if (n <= 0) return 1;
    const step = 10 ** Math.floor(Math.log10(n));
    return [1, 2, 4, 5, 6, 8, 10].map((m) => m * step).find((v) => v >= n);
}

// The frame every chart shares: the y axis from 0 to `top` and the x
// labels given as [x, text].
function frame(top, xLabels) {
    const svg = svgNode('svg', { viewBox: `0 0 ${W} ${H}`, class: 'flow-svg', 'aria-hidden': 'true', focusable: 'false' });
    const bottom = H - PAD.bottom;
    // Counts: the middle line only where it is a whole number.
    for (const v of Number.isInteger(top / 2) ? [0, top / 2, top] : [0, top]) {
        const y = bottom - (v / top) * (bottom - PAD.top);
        svg.append(svgNode('line', { x1: PAD.left, x2: W - PAD.right, y1: y, y2: y, class: 'flow-grid' }));
        svg.append(textNode(PAD.left - 4, y + 4, String(v), 'end'));
    }
    // Labels near an edge are anchored to stay inside the drawing.
    for (const [x, text] of xLabels) {
        const half = text.length * 3.2;
        const anchor = x - half < 0 ? 'start' : x + half > W ? 'end' : 'middle';
        svg.append(textNode(anchor === 'start' ? Math.max(x - 12, 0) : anchor === 'end' ? Math.min(x + 12, W) : x, H - 6, text, anchor));
    }
    return svg;
}

// Labels of a time axis from `fromMs` to `toMs` (rules/timeaxis.js), at
// `xOf(ms)`: years over a long span, hours over a day.
function timeLabels(fromMs, toMs, xOf) {
    if (toMs <= fromMs) return [[xOf(fromMs), dayWords(fromMs)]];
    return timeAxis(fromMs, toMs, { most: 5 }).map(({ ms, text }) => [xOf(ms), text]);
}

// In a hidden box: a table keeps its full size whatever size it is given,
// which would lengthen the page.
function table(caption, head, rows) {
    const box = el('div', 'visually-hidden');
    const node = el('table');
    box.append(node);
    node.append(el('caption', '', caption));
    const headRow = el('tr');
    for (const h of head) {
        const th = el('th', '', h);
        th.scope = 'col';
        headRow.append(th);
    }
    const body = el('tbody');
    for (const row of rows) {
        const tr = el('tr');
        row.forEach((cell, i) => {
            const td = el(i === 0 ? 'th' : 'td', '', String(cell));
            if (i === 0) td.scope = 'row';
            tr.append(td);
        });
        body.append(tr);
    }
    const thead = el('thead');
    thead.append(headRow);
    node.append(thead, body);
    return box;
}

// A chart with nothing to draw says so in place of empty axes.
function emptyFigure(kind, title, summaryText) {
    const node = el('figure', `flow-chart flow-chart-${kind} flow-chart-empty`);
    const caption = el('figcaption');
    caption.append(el('span', 'flow-chart-title', title), el('p', 'flow-summary', summaryText));
    node.append(caption, el('p', 'flow-empty', 'No data to draw for this span and these filters.'));
    return node;
}

function figure(kind, title, summaryText, svg, extra = []) {
    const node = el('figure', `flow-chart flow-chart-${kind}`);
    const caption = el('figcaption');
    caption.append(el('span', 'flow-chart-title', title), el('p', 'flow-summary', summaryText));
    node.append(caption, svg, ...extra);
    return node;
}

const xAt = (i, n) => PAD.left + (n <= 1 ? 0 : (i / (n - 1)) * (W - PAD.left - PAD.right));
const yAt = (v, top) => H - PAD.bottom - (v / top) * (H - PAD.bottom - PAD.top);
const statusClass = (status) => 'flow-status-' + String(status).replace(/[^a-z0-9]+/gi, '-').toLowerCase();

// `closes`: the closes the other charts count in the span (flowseries.js),
// so that every chart says the same number; without it, the growth of the
// closed layer.
function cfdSummary(flow, closes) {
    const last = flow.days.length - 1;
    if (last < 0) return 'No days to show.';
    const at = (i) => flow.statuses.filter((s) => flow.counts[s][i] > 0)
        .map((s) => `${flow.counts[s][i]} ${statusWords(s).toLowerCase()}`).join(', ') || 'no issues';
    const closed = closes ?? (flow.counts.closed?.[last] ?? 0) - (flow.counts.closed?.[0] ?? 0);
    const year = crossesYear(flow.days[0], flow.days[last]);
    const span = last === 0 ? '' : ` Since ${dayWords(flow.days[0], year)}: ${at(0)} then, ${closed} more closed.`;
    return `On ${dayWords(flow.days[last], year)}: ${at(last)}.${span}`;
}

// Issues per status per day, stacked with "closed" at the bottom.
export function cumulativeFlowChart(flow, title = 'Cumulative flow', { closes } = {}) {
    const n = flow.days.length;
    const layers = [...flow.statuses].reverse().filter((s) => flow.counts[s].some((v) => v > 0));
    if (layers.length === 0) return emptyFigure('cfd', title, n === 0 ? 'No days to show.' : 'No issues in this span.');
    const totals = new Array(n).fill(0);
    for (const s of layers) for (let i = 0; i < n; i++) totals[i] += flow.counts[s][i];
    const top = niceTop(Math.max(0, ...totals));
    const first = flow.days[0];
    const lastDay = flow.days[n - 1];
    const svg = frame(top, timeLabels(first, lastDay, (ms) => xAt(n <= 1 ? 0 : ((ms - first) / (lastDay - first)) * (n - 1), n)));
    const base = new Array(n).fill(0);
    for (const status of layers) {
        const upper = base.map((b, i) => b + flow.counts[status][i]);
        const points = [];
        for (let i = 0; i < n; i++) points.push(`${xAt(i, n)},${yAt(upper[i], top)}`);
        for (let i = n - 1; i >= 0; i--) points.push(`${xAt(i, n)},${yAt(base[i], top)}`);
        // One day alone still shows, as a sliver.
        if (n === 1) points.splice(1, 0, `${xAt(0, n) + 4},${yAt(upper[0], top)}`, `${xAt(0, n) + 4},${yAt(base[0], top)}`);
        svg.append(svgNode('polygon', { points: points.join(' '), class: `flow-area ${statusClass(status)}` }));
        for (let i = 0; i < n; i++) base[i] = upper[i];
    }
    const legend = el('ul', 'flow-legend');
    for (const status of [...layers].reverse()) {
        const item = el('li');
        item.append(el('span', `flow-swatch ${statusClass(status)}`), statusWords(status));
        legend.append(item);
    }
    const year = crossesYear(first, lastDay);
    const rows = flow.days.map((day, i) => [dayWords(day, year), ...flow.statuses.map((s) => flow.counts[s][i])]);
    return figure('cfd', title, cfdSummary(flow, closes), svg,
        [legend, table(title, ['Day', ...flow.statuses.map(statusWords)], rows)]);
}

// Closes that have no time of this kind (never marked in progress), said.
const withoutWords = (n) => (n === 1 ? '1 closed issue has no in-progress record and no cycle time.'
    : `${n} closed issues have no in-progress record and no cycle time.`);

// A distribution of durations ({ values, count, median, p85 } of
// flowseries.js) as a histogram, with the median and 85th percentile
// marked; `without` closes in the span that have no such duration.
export function cycleTimeChart(dist, title, { without = 0 } = {}) {
    const unsaid = without > 0 ? ' ' + withoutWords(without) : '';
    if (dist.count === 0) return emptyFigure('cycle', title, (without > 0 ? '' : 'No closed issues in this span.') + unsaid.trim());
    const bins = histogram(dist.values);
    const top = niceTop(Math.max(0, ...bins.map((b) => b.count)));
    const span = bins.length > 0 ? bins[bins.length - 1].toMs : 1;
    const xOf = (ms) => PAD.left + (ms / span) * (W - PAD.left - PAD.right);
    const labels = bins.length === 0 ? [] : [[xOf(0), '0'], [xOf(span), durationWords(span)]];
    const svg = frame(top, labels);
    for (const bin of bins) {
        const x = xOf(bin.fromMs);
        const y = yAt(bin.count, top);
        svg.append(svgNode('rect', { x: x + 0.5, y, width: Math.max(1, xOf(bin.toMs) - x - 1), height: H - PAD.bottom - y, class: 'flow-bar' }));
    }
    if (dist.count > 0) {
        for (const [ms, cls] of [[dist.median, 'flow-median'], [dist.p85, 'flow-p85']]) {
            svg.append(svgNode('line', { x1: xOf(ms), x2: xOf(ms), y1: PAD.top, y2: H - PAD.bottom, class: `flow-mark ${cls}` }));
        }
    }
    const summaryText = `${dist.count} ${dist.count === 1 ? 'issue' : 'issues'}: median ${durationWords(dist.median)}, 85th percentile ${durationWords(dist.p85)}.${unsaid}`;
    const rows = bins.map((b) => [`${durationWords(b.fromMs)} to ${durationWords(b.toMs)}`, b.count]);
    return figure('cycle', title, summaryText, svg, [table(title, ['Time', 'Issues'], rows)]);
}

const UNITS = {
    day: { one: 'day', at: 'on ', name: (ms, year) => dayWords(ms, year) },
    week: { one: 'week', at: 'in the ', name: (ms, year) => `week of ${dayWords(ms, year)}` },
    month: { one: 'month', at: 'in ', name: (ms) => `${MONTHS[new Date(ms).getMonth()]} ${new Date(ms).getFullYear()}` },
};
const capital = (text) => text[0].toUpperCase() + text.slice(1);

// Closings per bucket as bars: [{ fromMs, closed }] of flowseries.js with
// its `unit` (day, week or month), or [{ weekMs, closed }] of weeks.
export function throughputChart(buckets, title = 'Throughput', unit = 'week') {
    const weeks = buckets.map((b) => ({ weekMs: b.fromMs ?? b.weekMs, closed: b.closed }));
    const words = UNITS[unit];
    const n = weeks.length;
    if (weeks.every((w) => w.closed === 0)) return emptyFigure('throughput', title, 'No issues closed in this span.');
    const top = niceTop(Math.max(0, ...weeks.map((w) => w.closed)));
    const slot = (W - PAD.left - PAD.right) / Math.max(1, n);
    const first = weeks[0].weekMs;
    const last = weeks[n - 1].weekMs;
    const year = crossesYear(first, last);
    const xOf = (ms) => PAD.left + (n <= 1 ? 0.5 : 0.5 + ((ms - first) / (last - first)) * (n - 1)) * slot;
    const svg = frame(top, timeLabels(first, last, xOf));
    weeks.forEach((week, i) => {
        const y = yAt(week.closed, top);
        svg.append(svgNode('rect', { x: PAD.left + i * slot + slot * 0.15, y, width: slot * 0.7, height: H - PAD.bottom - y, class: 'flow-bar' }));
    });
    const total = weeks.reduce((sum, w) => sum + w.closed, 0);
    const most = weeks.reduce((best, w) => (w.closed > (best?.closed ?? -1) ? w : best), null);
    const summaryText = `${total} closed in ${n} ${words.one}${n === 1 ? '' : 's'}, ${Math.round((total / n) * 10) / 10} a ${words.one}; most ${words.at}${words.name(most.weekMs, year)} (${most.closed}).`;
    const rows = weeks.map((w) => [capital(words.name(w.weekMs, year)), w.closed]);
    return figure('throughput', title, summaryText, svg, [table(title, [capital(words.one), 'Closed'], rows)]);
}
