// Long lists: only the rows near the viewport are in the page, between two
// spacers that keep the list's full height (laying out ten thousand table
// rows takes seconds). Heights are measured as rows are shown.

import { $, el } from '../../ui/dom.js';
import { issueId } from '../../rules/issue.js';
import { entryFor, markSelected, nextGeneration, reconcile } from './rows.js';
import { firstWhere } from '../../rules/search.js';

const WINDOW_THRESHOLD = 300;
const OVERSCAN_PX = 400;

export let windowed = false;
let list = [];
let scheduled = false;
// Measured heights by issue ID, per view; unmeasured rows count as the first measured average.
const measured = { row: new Map(), card: new Map() };
const estimated = { row: 0, card: 0 };

const spacers = {
    row: ['top', 'bottom'].map(() => {
        const row = el('tr', 'spacer-row');
        row.setAttribute('aria-hidden', 'true');
        const cell = el('td');
        cell.colSpan = 7;
        row.append(cell);
        return row;
    }),
    card: ['top', 'bottom'].map(() => {
        const block = el('div', 'spacer-block');
        block.setAttribute('aria-hidden', 'true');
        return block;
    }),
};

// The list view on screen: the table body or the cards.
export function visibleContainer() {
    const cards = $('issues-card-view');
    return getComputedStyle(cards).display !== 'none' ? cards : $('issues-tbody');
}

const kindOf = (container) => (container.id === 'issues-tbody' ? 'row' : 'card');

export const estimatedHeight = (container) => estimated[kindOf(container)];

// Takes `issues` as the windowed list when it is long enough and renders its
// window; false (and nothing rendered) for a short one.
export function windowList(issues, highlight) {
    windowed = issues.length > WINDOW_THRESHOLD;
    list = windowed ? issues : [];
    if (windowed) renderWindow(highlight);
    return windowed;
}

function setSpacer(node, px) {
    (node.firstChild || node).style.height = px + 'px';
}

// The slice of the list that is near the viewport, in the visible view.
export function renderWindow(highlight = null) {
    const container = visibleContainer();
    const kind = kindOf(container);
    const other = kind === 'row' ? $('issues-card-view') : $('issues-tbody');
    if (other.firstChild) other.replaceChildren();

    const heights = measured[kind];
    const guess = estimated[kind] || (kind === 'row' ? 46 : 120);
    const n = list.length;
    const tops = topsOf(kind, guess);

    const listTop = container.getBoundingClientRect().top + window.scrollY;
    const from = window.scrollY - listTop - OVERSCAN_PX;
    const to = window.scrollY + window.innerHeight - listTop + OVERSCAN_PX;
    let start = firstAbove(tops, from) - 1;
    start = Math.min(Math.max(start, 0), n - 1);
    let end = Math.max(firstAbove(tops, to) - 1, start + 1);
    end = Math.min(end, n);

    const gen = nextGeneration();
    const [top, bottom] = spacers[kind];
    const nodes = [top];
    for (let i = start; i < end; i++) nodes.push(kind === 'row' ? entryFor(list[i], gen, highlight).row : entryFor(list[i], gen, highlight).card);
    nodes.push(bottom);
    top.renderGen = gen;
    bottom.renderGen = gen;
    setSpacer(top, tops[start]);
    setSpacer(bottom, tops[n] - tops[end]);
    reconcile(container, nodes, gen);

    // Real heights for the rows now shown; the first ones also set the guess for the rest.
    const gap = kind === 'card' ? parseFloat(getComputedStyle(nodes[1]).marginBottom) || 0 : 0;
    let sum = 0;
    for (let i = 1; i < nodes.length - 1; i++) {
        const h = nodes[i].getBoundingClientRect().height + gap;
        if (heights.get(nodes[i].dataset.issueId) !== h) {
            heights.set(nodes[i].dataset.issueId, h);
            tops.stale = true;
        }
        sum += h;
    }
    if (!estimated[kind] && nodes.length > 2) {
        // The first real measure: the spacers were sized by a blind guess.
        estimated[kind] = sum / (nodes.length - 2);
        const sizeOf = (i) => heights.get(issueId(list[i])) ?? estimated[kind];
        let above = 0;
        for (let i = 0; i < start; i++) above += sizeOf(i);
        let below = 0;
        for (let i = end; i < n; i++) below += sizeOf(i);
        setSpacer(top, above);
        setSpacer(bottom, below);
    }
}

// Where each entry of the list starts (and the end), kept while the list,
// its kind and the heights known stay as they are: a long list's sum is
// too long to make again each frame of a scroll.
let topsKept = null;
function topsOf(kind, guess) {
    const kept = topsKept;
    if (kept && kept.list === list && kept.kind === kind && kept.guess === guess && !kept.tops.stale) return kept.tops;
    const heights = measured[kind];
    const tops = new Float64Array(list.length + 1);
    for (let i = 0; i < list.length; i++) tops[i + 1] = tops[i] + (heights.get(issueId(list[i])) ?? guess);
    topsKept = { list, kind, guess, tops };
    return tops;
}

// Index of the first entry of the ascending `tops` that is greater than `y`.
function firstAbove(tops, y) {
    return firstWhere(tops.length, (i) => tops[i] > y);
}

// After a scroll or resize: the window again at the next frame.
export function scheduleWindow() {
    if (!windowed || scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
        scheduled = false;
        if (windowed) renderWindow();
        markSelected();
    });
}

// Wrapping changes with the width, and so do the heights.
export function forgetHeights() {
    measured.row.clear();
    measured.card.clear();
    topsKept = null;
    estimated.row = 0;
    estimated.card = 0;
}
