// Widths the content decides in the table (fixed layout, so typing never
// moves the columns): the ID column as wide as the longest ID of the list,
// every header whole, and how much of a title's line its labels may take.
// Text is measured on a canvas, so no row has to be laid out to know.

const ctx = document.createElement('canvas').getContext('2d');
let family = null;
const fontOf = (weight, px) => {
    if (family === null) family = getComputedStyle(document.body).fontFamily;
    return `${weight} ${px}px ${family}`;
};
let lastFont = '';
function textWidth(text, font) {
    if (lastFont !== font) {
        ctx.font = font;
        lastFont = font;
    }
    // The page's letter spacing (.01em) is not in the measure.
    return ctx.measureText(text).width + text.length * 0.16;
}

const col = (name) => document.querySelector('#issues-table col.col-' + name);
const px = (node, property) => parseFloat(getComputedStyle(node)[property]) || 0;

// Every header whole: a column is at least as wide as its header's button
// (measured once the table is shown; phones start with the cards).
let headersFitted = false;
export function fitHeaders() {
    if (document.getElementById('issues-table').getClientRects().length === 0) return;
    headersFitted = true;
    for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
        const column = col(th.dataset.sort);
        if (!column || th.dataset.sort === 'title') continue;
        const button = th.querySelector('button');
        const need = Math.ceil(button.scrollWidth + px(button, 'marginLeft') + px(th, 'paddingLeft') + px(th, 'paddingRight')) + 1;
        if (need > th.getBoundingClientRect().width) column.style.width = need + 'px';
    }
}

let idsOf = null;
let idWidth = 0;
// The ID column fits the longest ID of `issues` (the whole list, so that a
// search never moves it).
export function fitIdColumn(issues) {
    if (issues === idsOf) return;
    idsOf = issues;
    let longest = 0;
    for (const issue of issues) longest = Math.max(longest, String(issue.id ?? '').length);
    const font = fontOf(700, 16);
    let widest = textWidth('ID', font);
    // Characters differ in width: measure every ID near the longest.
    for (const issue of issues) {
        const id = String(issue.id ?? '');
        if (id.length >= longest - 2) widest = Math.max(widest, textWidth(id, font));
    }
    const cell = document.querySelector('#issues-table th[data-sort="id"]');
    const width = Math.ceil(widest + px(cell, 'paddingLeft') + px(cell, 'paddingRight')) + 2;
    if (width !== idWidth) {
        idWidth = width;
        col('id').style.width = Math.max(width, 60) + 'px';
    }
}

// The title cells' content width, followed as the table resizes.
let titleWidth = 0;
const listeners = [];
export const titleCellWidth = () => titleWidth;
export function onTitleWidth(listener) {
    listeners.push(listener);
}
export function watchTitleColumn() {
    const th = document.querySelector('#issues-table th[data-sort="title"]');
    new ResizeObserver(() => {
        if (!headersFitted) fitHeaders();
        const width = Math.floor(th.clientWidth - px(th, 'paddingLeft') - px(th, 'paddingRight'));
        if (width === titleWidth || width <= 0) return;
        titleWidth = width;
        for (const listener of listeners) listener();
    }).observe(th);
}

const chipWidths = new Map();
const CHIP_GAP = 4;
const LABELS_GAP = 6;
function chipWidth(text) {
    let width = chipWidths.get(text);
    if (width === undefined) {
        // Padding .8rem each side and a 1 px border, at least 2.4rem.
        width = Math.max(24, Math.ceil(textWidth(text, fontOf(400, 12)) + 18));
        if (chipWidths.size < 2000) chipWidths.set(text, width);
    }
    return width;
}

// How many of `labels` fit on the title's line after `title` (the rest
// shown as "+N"), and the width the title may take. The title keeps at least
// half the line; labels take what it leaves.
export function fitLabels(title, labels) {
    const line = titleWidth;
    if (!line || labels.length === 0) return { shown: labels.length, titleMax: 0 };
    const widths = labels.map(chipWidth);
    const all = widths.reduce((sum, w) => sum + w, 0) + CHIP_GAP * (labels.length - 1) + LABELS_GAP;
    const titleNeed = textWidth(title, fontOf(300, 16)) + 2;
    const keep = Math.min(titleNeed, Math.max(line * 0.5, line - all));
    const budget = line - keep - LABELS_GAP;
    if (all - LABELS_GAP <= budget) return { shown: labels.length, titleMax: Math.max(0, Math.floor(line - all)) };
    let used = 0;
    let shown = 0;
    for (; shown < labels.length; shown++) {
        const rest = labels.length - shown - 1;
        const add = widths[shown] + (shown ? CHIP_GAP : 0);
        const reserve = rest ? CHIP_GAP + chipWidth('+' + rest) : 0;
        if (used + add + reserve > budget) break;
        used += add;
    }
    if (shown < labels.length) used += (shown ? CHIP_GAP : 0) + chipWidth('+' + (labels.length - shown));
    return { shown, titleMax: Math.max(0, Math.floor(line - used - LABELS_GAP)) };
}

export function setUpColumns() {
    fitHeaders();
    if (document.fonts) document.fonts.ready.then(fitHeaders);
    watchTitleColumn();
}
