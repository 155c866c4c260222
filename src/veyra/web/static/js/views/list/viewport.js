// The issue list's long-list windows (ui/window-list.js): one for the table
// rows, one for the cards, each scrolling with the page; only the one on
// screen is rendered, and the other is emptied. A short list is not windowed
// (list.js puts it whole into both).

import { $, el } from '../../ui/dom.js';
import { issueId } from '../../rules/issue.js';
import { entryFor, markSelected, nextGeneration, reconcile } from './rows.js';
import { WindowList, keepingFocus } from '../../ui/window-list.js';

const THRESHOLD = 300;
const OVERSCAN_PX = 400;

export let windowed = false;
let scheduled = false;
// The render pass under way (rows.js stamps the nodes of one pass) and the
// issues it marks as changed.
let gen = 0;
let highlight = null;

function rowSpacer() {
    const row = el('tr', 'spacer-row');
    const cell = el('td');
    cell.colSpan = 7;
    row.append(cell);
    return row;
}

// The nodes of the pass, spacers included, stamped so that reconcile keeps them.
function place(container, nodes) {
    for (const node of nodes) node.renderGen = gen;
    keepingFocus(container, nodes, () => reconcile(container, nodes, gen));
}

function windowFor(container, spacer, pick, guessPx) {
    return new WindowList(container, {
        scroller: window, spacer, place, threshold: THRESHOLD, overscanPx: OVERSCAN_PX, guessPx,
        keyOf: issueId,
        nodeOf: (issue) => pick(entryFor(issue, gen, highlight)),
        begin: () => { gen = nextGeneration(); },
    });
}

let windows = null;
function windowsNow() {
    windows ??= {
        row: windowFor($('issues-tbody'), rowSpacer, (entry) => entry.row, 46),
        card: windowFor($('issues-card-view'), () => el('div', 'spacer-block'), (entry) => entry.card, 120),
    };
    return windows;
}

// The list view on screen: the table body or the cards.
export function visibleContainer() {
    const cards = $('issues-card-view');
    return getComputedStyle(cards).display !== 'none' ? cards : $('issues-tbody');
}

const windowOf = (container) => (container.id === 'issues-tbody' ? windowsNow().row : windowsNow().card);

// Where the issue at `index` of the windowed list starts below the top of `container`.
export const topInWindow = (container, index) => windowOf(container).topOf(index);

// Takes `issues` as the windowed list when it is long enough and renders its
// window; false (and nothing rendered) for a short one.
export function windowList(issues, marked) {
    const { row, card } = windowsNow();
    windowed = row.windows(issues.length);
    row.setItems(windowed ? issues : []);
    card.setItems(windowed ? issues : []);
    if (windowed) renderWindow(marked);
    return windowed;
}

// The slice of the list that is near the viewport, in the visible view.
export function renderWindow(marked = null) {
    const container = visibleContainer();
    const other = container.id === 'issues-tbody' ? $('issues-card-view') : $('issues-tbody');
    if (other.firstChild) other.replaceChildren();
    highlight = marked;
    windowOf(container).render();
    highlight = null;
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
    const { row, card } = windowsNow();
    row.forgetHeights();
    card.forgetHeights();
}
