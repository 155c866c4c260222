// A long list that scrolls inside itself (the activity timeline, the
// dialog's activity once "Show all" is pressed) with only the entries near
// its visible part in the page, between two spacers that keep its full
// height, as the issue list does (viewport.js). Heights are measured as
// entries are shown; a short list is rendered whole.

import { el } from './dom.js';
import { firstWhere } from '../rules/search.js';

const THRESHOLD = 150;
const OVERSCAN_PX = 300;

export class ScrollWindow {
    // `list`: the scrolling <ol>/<ul>; `nodeFor(item)`: the item's element,
    // made once and kept while the item stays in the list (so `keyOf(item)`
    // must be stable); `guessPx`: a height until one is measured.
    constructor(list, nodeFor, keyOf, guessPx = 48) {
        this.list = list;
        this.nodeFor = nodeFor;
        this.keyOf = keyOf;
        this.guess = guessPx;
        this.items = [];
        this.nodes = new Map();
        this.heights = new Map();
        this.scheduled = false;
        this.spacers = [0, 1].map(() => {
            const li = el('li', 'scroll-spacer');
            li.setAttribute('aria-hidden', 'true');
            return li;
        });
        list.addEventListener('scroll', () => this.schedule(), { passive: true });
        // An opened disclosure changes an entry's height.
        list.addEventListener('toggle', () => this.schedule(), true);
    }

    // The node an item has, made when first needed.
    node(item) {
        const key = this.keyOf(item);
        let node = this.nodes.get(key);
        if (!node) {
            node = this.nodeFor(item);
            this.nodes.set(key, node);
        }
        return node;
    }

    setItems(items) {
        this.items = items;
        const keep = new Set(items.map(this.keyOf));
        for (const key of this.nodes.keys()) if (!keep.has(key)) this.nodes.delete(key);
        for (const key of this.heights.keys()) if (!keep.has(key)) this.heights.delete(key);
        this.render();
    }

    schedule() {
        if (this.scheduled || this.items.length <= THRESHOLD) return;
        this.scheduled = true;
        requestAnimationFrame(() => {
            this.scheduled = false;
            this.render();
        });
    }

    render() {
        const items = this.items;
        if (items.length <= THRESHOLD) {
            replaceIfDifferent(this.list, items.map((item) => this.node(item)));
            return;
        }
        const n = items.length;
        const tops = new Float64Array(n + 1);
        for (let i = 0; i < n; i++) tops[i + 1] = tops[i] + (this.heights.get(this.keyOf(items[i])) ?? this.guess);
        const view = this.list.clientHeight || window.innerHeight;
        const from = this.list.scrollTop - OVERSCAN_PX;
        const to = this.list.scrollTop + view + OVERSCAN_PX;
        const start = Math.min(Math.max(firstAbove(tops, from) - 1, 0), n - 1);
        const end = Math.min(Math.max(firstAbove(tops, to), start + 1), n);
        const shown = [];
        for (let i = start; i < end; i++) shown.push(this.node(items[i]));
        const [top, bottom] = this.spacers;
        top.style.height = tops[start] + 'px';
        bottom.style.height = (tops[n] - tops[end]) + 'px';
        replaceIfDifferent(this.list, [top, ...shown, bottom]);
        let sum = 0;
        for (let i = 0; i < shown.length; i++) {
            const h = shown[i].getBoundingClientRect().height;
            this.heights.set(this.keyOf(items[start + i]), h);
            sum += h;
        }
        // The first real measure replaces the blind guess for the rest.
        if (shown.length > 0 && this.guess !== sum / shown.length && !this.measured) {
            this.measured = true;
            this.guess = sum / shown.length;
            this.render();
        }
    }
}

// Kept nodes are moved, not made again; one holding the focus keeps it.
function replaceIfDifferent(parent, nodes) {
    const children = parent.children;
    if (children.length === nodes.length && nodes.every((node, i) => children[i] === node)) return;
    const focused = parent.contains(document.activeElement) && document.activeElement !== parent ? document.activeElement : null;
    parent.replaceChildren(...nodes);
    if (focused && focused.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
}

// Index of the first entry of the ascending `tops` greater than `y`.
function firstAbove(tops, y) {
    return firstWhere(tops.length, (i) => tops[i] > y);
}
