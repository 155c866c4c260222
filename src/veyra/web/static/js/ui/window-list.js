// A long list with only the items near the visible part of its scroller in
// the page, between two spacers that keep its full height: the issue table,
// the cards, the activity timeline and the dialog's activity. Laying out ten
// thousand rows takes seconds; a screenful takes milliseconds.
//
// Heights are measured as items are shown (by key, so they survive a new
// list); the first measure replaces the guess for the items not seen yet.
// Where each item starts is summed once per list and then corrected in place
// as heights are measured, so a scroll of a long list never sums it again.
// A short list is placed whole.

import { firstWhere } from '../rules/search.js';

// The part of `container` in view, in its own coordinates: [from, to).
// It scrolls with the window or by itself.
function visibleSpan(scroller, container) {
    if (scroller === window) {
        const top = container.getBoundingClientRect().top;
        return [-top, window.innerHeight - top];
    }
    // A hidden list has no height yet: a screen is a fair stand-in.
    return [container.scrollTop, container.scrollTop + (container.clientHeight || window.innerHeight)];
}

// Runs `place`, which puts `nodes` into `container`, keeping the focus on
// a node that stays. One that leaves gives the focus up first: taken out
// while focused, it pulls a list that scrolls by itself back to where it was.
export function keepingFocus(container, nodes, place) {
    const active = document.activeElement;
    const focused = active && active !== container && container.contains(active) ? active : null;
    if (focused && !nodes.includes(childHolding(container, focused))) focused.blur();
    place();
    if (focused && focused.isConnected && document.activeElement !== focused) focused.focus({ preventScroll: true });
}

function childHolding(container, node) {
    while (node.parentNode !== container) node = node.parentNode;
    return node;
}

// Puts exactly `nodes` into `container` unless they are there already.
function replaceIfDifferent(container, nodes) {
    const children = container.children;
    if (children.length === nodes.length && nodes.every((node, i) => children[i] === node)) return;
    keepingFocus(container, nodes, () => container.replaceChildren(...nodes));
}

function setSpacer(node, px) {
    // A table row's spacer is sized through its cell.
    (node.firstElementChild || node).style.height = px + 'px';
}

export class WindowList {
    // `container`: where the items go. Options:
    //   scroller   what scrolls: `window`, or the container itself (the
    //              default: its scrolls and opened disclosures render again;
    //              the owner of a window-scrolled list renders it on scroll)
    //   spacer()   a new empty element that can stand among the items
    //   keyOf(item), nodeOf(item)  the item's stable key and its node (the
    //              caller keeps nodes; see KeptNodes)
    //   place(container, nodes)    puts the nodes in (default: replaces the
    //              children when they differ, keeping the focus)
    //   begin()    called before each pass that asks for nodes
    //   guessPx, threshold (longer lists are windowed), overscanPx
    constructor(container, options) {
        this.container = container;
        this.scroller = options.scroller === window ? window : container;
        this.keyOf = options.keyOf;
        this.nodeOf = options.nodeOf;
        this.place = options.place || replaceIfDifferent;
        this.begin = options.begin || (() => {});
        this.threshold = options.threshold ?? 150;
        this.overscan = options.overscanPx ?? 300;
        this.initialGuess = options.guessPx ?? 48;
        this.spacers = [options.spacer(), options.spacer()];
        for (const spacer of this.spacers) spacer.setAttribute('aria-hidden', 'true');
        this.items = [];
        this.tops = null;
        this.scheduled = false;
        this.forgetHeights();
        if (this.scroller !== window) {
            this.scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
            // An opened disclosure changes an item's height.
            container.addEventListener('toggle', () => this.schedule(), true);
        }
    }

    // Whether a list of `n` items is windowed (a shorter one is placed whole).
    windows(n) {
        return n > this.threshold;
    }

    // Takes `items` as the list; render() shows it.
    setItems(items) {
        if (items !== this.items) {
            // What the tops were summed of: the items a new list shares at
            // the same place keep theirs (a past moment's list, say).
            if (this.tops) this.before = { items: this.items, tops: this.tops };
            this.tops = null;
        }
        this.items = items;
    }

    // Wrapping changes with the width, and so do the heights.
    forgetHeights() {
        this.heights = new Map();
        this.guess = this.initialGuess;
        this.measured = false;
        this.tops = null;
        this.before = null;
    }

    // Where item `i` starts below the container's top (as far as is known).
    topOf(i) {
        return this.topsNow()[Math.min(Math.max(i, 0), this.items.length)];
    }

    schedule() {
        if (this.scheduled || !this.windows(this.items.length)) return;
        this.scheduled = true;
        requestAnimationFrame(() => {
            this.scheduled = false;
            this.render();
        });
    }

    render() {
        if (!this.windows(this.items.length)) {
            this.begin();
            this.place(this.container, this.items.map((item) => this.nodeOf(item)));
            return;
        }
        // A guess far from the truth can leave part of the view empty: one
        // more pass with what was measured fills it.
        if (!this.renderWindow()) this.renderWindow();
    }

    // One pass: the items near the view placed and measured. False when they
    // turned out not to cover the view.
    renderWindow() {
        const n = this.items.length;
        const tops = this.topsNow();
        const [from, to] = visibleSpan(this.scroller, this.container);
        const start = Math.min(Math.max(firstAbove(tops, from - this.overscan) - 1, 0), n - 1);
        const end = Math.min(Math.max(firstAbove(tops, to + this.overscan), start + 1), n);
        this.begin();
        const [top, bottom] = this.spacers;
        const nodes = [top];
        for (let i = start; i < end; i++) nodes.push(this.nodeOf(this.items[i]));
        nodes.push(bottom);
        // Sized before the measure, so that the layout it forces is the one painted.
        const above = tops[start];
        const below = tops[n] - tops[end];
        setSpacer(top, above);
        setSpacer(bottom, below);
        this.place(this.container, nodes);
        this.measure(nodes, start, end);
        const now = this.topsNow();
        if (now[start] !== above) setSpacer(top, now[start]);
        if (now[n] - now[end] !== below) setSpacer(bottom, now[n] - now[end]);
        return now[start] <= Math.max(from, 0) && now[end] >= Math.min(to, now[n]);
    }

    // The shown items' real heights into the heights known and the tops.
    measure(nodes, start, end) {
        const shown = end - start;
        // A list out of the layout (collapsed, behind another view) has no heights to give.
        if (shown === 0 || this.container.getClientRects().length === 0) return;
        // Cards stand apart by a margin, which is part of the room each takes.
        const gap = parseFloat(getComputedStyle(nodes[1]).marginBottom) || 0;
        const heights = new Float64Array(shown);
        let sum = 0;
        for (let k = 0; k < shown; k++) {
            heights[k] = nodes[k + 1].getBoundingClientRect().height + gap;
            this.heights.set(this.keyOf(this.items[start + k]), heights[k]);
            sum += heights[k];
        }
        if (!this.measured) {
            // The first real measure: every item not seen yet counts as these did.
            this.measured = true;
            this.guess = sum / shown;
            this.tops = null;
            this.before = null;
            return;
        }
        const tops = this.tops;
        let at = tops[start];
        let shift = 0;
        for (let k = 0; k < shown; k++) {
            at += heights[k];
            shift = at - tops[start + k + 1];
            tops[start + k + 1] = at;
        }
        if (shift !== 0) for (let i = end + 1; i < tops.length; i++) tops[i] += shift;
    }

    // Where each item starts (and the end), summed when the list or the
    // guess changed. An item at the same place in the list before takes
    // its height from that list's tops: looking up 100,000 keys is a long task.
    topsNow() {
        if (this.tops) return this.tops;
        const items = this.items;
        const tops = new Float64Array(items.length + 1);
        const { items: old, tops: oldTops } = this.before ?? { items: [], tops: null };
        for (let i = 0; i < items.length; i++) {
            const height = items[i] === old[i] ? oldTops[i + 1] - oldTops[i] : this.heights.get(this.keyOf(items[i])) ?? this.guess;
            tops[i + 1] = tops[i] + height;
        }
        this.tops = tops;
        this.before = null;
        return tops;
    }
}

// Index of the first entry of the ascending `tops` greater than `y`.
function firstAbove(tops, y) {
    return firstWhere(tops.length, (i) => tops[i] > y);
}
