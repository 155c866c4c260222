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
// search never moves it). IDs are a prefix, a hyphen and a number: the
// widest of a prefix is its longest number in the widest digit, so only one
// text per prefix is measured, not every ID.
// The work waits for an idle moment, so that a new list is shown first; the
// column changes only when a longer ID arrives.
let pending = null;
export function fitIdColumn(issues) {
    if (issues === idsOf) return;
    idsOf = issues;
    if (pending === null) {
        const run = () => {
            pending = null;
            measureIds(idsOf);
        };
        pending = typeof requestIdleCallback === 'function' ? requestIdleCallback(run, { timeout: 300 }) : setTimeout(run, 50);
    }
}

function measureIds(issues) {
    const digits = new Map();
    const others = new Set();
    // IDs of a workspace share their prefix: the last one seen is tried first.
    let prefix = '';
    let most = 0;
    for (const issue of issues) {
        const id = typeof issue.id === 'string' ? issue.id : String(issue.id ?? '');
        let count = 0;
        for (let i = id.length - 1; i >= 0; i--) {
            const code = id.charCodeAt(i);
            if (code < 48 || code > 57) break;
            count++;
        }
        const dash = id.length - count - 1;
        if (count === 0 || count > 12 || dash <= 0 || id.charCodeAt(dash) !== 45) {
            if (others.size < 500) others.add(id);
        } else if (dash + 1 === prefix.length && id.startsWith(prefix)) {
            if (count > most) most = count;
        } else {
            if (prefix) digits.set(prefix, Math.max(most, digits.get(prefix) || 0));
            prefix = id.slice(0, dash + 1);
            most = Math.max(count, digits.get(prefix) || 0);
        }
    }
    if (prefix) digits.set(prefix, Math.max(most, digits.get(prefix) || 0));
    const font = fontOf(700, 16);
    let digit = 0;
    for (let d = 0; d <= 9; d++) digit = Math.max(digit, textWidth(String(d), font));
    let widest = textWidth('ID', font);
    for (const [prefix, count] of digits) widest = Math.max(widest, textWidth(prefix, font) + count * (digit + 0.16));
    for (const id of others) widest = Math.max(widest, textWidth(id, font));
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
// shown as "+N"), and the width the title may take. The title comes first:
// labels take only what the whole title leaves, and give way down to "+N"
// before the title is cut.
export function fitLabels(title, labels) {
    const line = titleWidth;
    if (!line || labels.length === 0) return { shown: labels.length, titleMax: 0 };
    const widths = labels.map(chipWidth);
    const all = widths.reduce((sum, w) => sum + w, 0) + CHIP_GAP * (labels.length - 1) + LABELS_GAP;
    const titleNeed = textWidth(title, fontOf(300, 16)) + 2;
    if (titleNeed + all <= line) return { shown: labels.length, titleMax: Math.max(0, Math.floor(line - all)) };
    const budget = Math.max(line - titleNeed, LABELS_GAP + chipWidth('+' + labels.length)) - LABELS_GAP;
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

// Below a wide desktop the columns other than the title are narrower, in
// smaller type (list.css): crossing that width fits them all again.
const NARROW_COLUMNS = '(max-width: 1439px)';
function refitColumns() {
    for (const column of document.querySelectorAll('#issues-table col')) column.style.width = '';
    headersFitted = false;
    idWidth = 0;
    fitHeaders();
    if (idsOf) measureIds(idsOf);
}

export function setUpColumns() {
    fitHeaders();
    if (document.fonts) document.fonts.ready.then(fitHeaders);
    watchTitleColumn();
    window.matchMedia(NARROW_COLUMNS).addEventListener('change', refitColumns);
}
