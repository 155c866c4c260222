// The dependency graph drawn as SVG, with the critical path, blocking
// cycles and what unblocks the most written beside it, and the same issues
// as a list for screen readers and narrow screens.
//
//   const view = createGraphView(container, { onOpen(id), onSelect(id|null), onUnfocus(), direction: 'LR' | 'TB' });
//   view.update(issues);              // draw (again); zoom, pan and selection stay
//   view.update(issues, { focusId }); // just what focusId waits on and what waits on it
//                                     // (its note's "Show the whole graph" calls onUnfocus)
//   view.update(issues, { prepared: { graph, layout, analysis } });
//                                     // with the graph of these issues, its layout and
//                                     // analysis worked out elsewhere (graph-worker.js)
//   view.select(id); view.fit(); view.zoomBy(1.25); view.setMode('graph' | 'list'); view.destroy();
//
// Each node is a focusable button (Tab reaches the selected one, the arrow
// keys move to the nearest node that way, Enter or a click calls onOpen).
// Only nodes near the canvas have elements; redraws reuse those of issues
// still shown and touch only what changed, so thousands of issues stay
// cheap to draw and to update live. Issue text
// only ever reaches the page as text.

import { analyse, buildGraph, focusIds, subgraph } from '../../rules/graph-model.js';
import { createLayoutCache, layoutGraph, NODE_HEIGHT, NODE_WIDTH } from '../../rules/graph-layout.js';
import { display, statusWords } from '../../rules/issue.js';
import { el } from '../../ui/dom.js';

const SVG = 'http://www.w3.org/2000/svg';
const MIN_ZOOM = 0.005;
const MAX_ZOOM = 3;
const FAR_ZOOM = 0.45;
const READABLE_ZOOM = 0.75;
let viewCount = 0;

function svg(tag, attrs = {}, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
    if (text !== undefined) node.textContent = text;
    return node;
}


function button(className, text, label) {
    const node = el('button', className, text);
    node.type = 'button';
    if (label) node.setAttribute('aria-label', label);
    return node;
}

const pathOf = (points) => 'M' + points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join('L');

export function createGraphView(container, { onOpen = () => {}, onSelect = () => {}, onUnfocus = () => {}, direction = 'LR' } = {}) {
    const uid = ++viewCount;
    const cache = createLayoutCache();
    const state = { k: 1, x: 0, y: 0, fitted: false, selected: null, tabStop: null, focusId: null, mode: 'graph' };
    const items = new Map();   // id -> { issue, at, marks }: every node of the graph
    const shown = new Map();   // id -> { node, parts, sig, x, y, visible }: those made so far
    const edgeEls = new Map(); // kind, from, to -> { node, attrs }
    const groupEls = new Map(); // epic -> { node, attrs }
    let current = null;        // { graph, layout, analysis }

    // The frame, built once.
    const root = el('div', 'graph-view');
    const bar = el('div', 'graph-bar');
    const summary = el('div', 'graph-summary');
    const critical = el('p', 'graph-critical');
    const cycles = el('ul', 'graph-cycles');
    cycles.hidden = true;
    const focusNote = el('p', 'graph-focus-note');
    focusNote.hidden = true;
    const focusText = el('span');
    const wholeButton = button('link-button graph-whole', 'Show the whole graph');
    wholeButton.addEventListener('click', () => onUnfocus());
    focusNote.append(focusText, ' ', wholeButton);
    summary.append(focusNote, critical, cycles);
    const tools = el('div', 'graph-tools');
    tools.setAttribute('role', 'group');
    tools.setAttribute('aria-label', 'Graph view');
    const zoomIn = button('graph-tool', '+', 'Zoom in');
    const zoomOut = button('graph-tool', '\u2212', 'Zoom out');
    const fitButton = button('graph-tool', 'Fit', 'Fit the graph to the view');
    const modeButton = button('graph-tool graph-mode', 'List');
    tools.append(zoomIn, zoomOut, fitButton, modeButton);
    bar.append(summary, tools);

    const main = el('div', 'graph-main');
    const canvas = el('div', 'graph-canvas');
    const picture = svg('svg', { class: 'graph-svg', role: 'group', 'aria-roledescription': 'graph' });
    const arrowId = `graph-arrow-${uid}`;
    const defs = svg('defs');
    const marker = svg('marker', { id: arrowId, viewBox: '0 0 10 10', refX: '9', refY: '5', markerUnits: 'userSpaceOnUse', markerWidth: '10', markerHeight: '10', orient: 'auto' });
    marker.append(svg('path', { d: 'M0,0L10,5L0,10z', class: 'graph-arrow' }));
    // SVG text does not wrap: a long title is cut at the box's edge (the
    // whole of it is in the node's name, the list and the dialog).
    const clipId = `graph-clip-${uid}`;
    const clip = svg('clipPath', { id: clipId });
    clip.append(svg('rect', { x: '0', y: '0', width: NODE_WIDTH - 10, height: NODE_HEIGHT }));
    defs.append(marker, clip);
    const world = svg('g', { class: 'graph-world' });
    const groupLayer = svg('g', { class: 'graph-groups' });
    const edgeLayer = svg('g', { class: 'graph-edges' });
    const nodeLayer = svg('g', { class: 'graph-nodes' });
    world.append(groupLayer, edgeLayer, nodeLayer);
    picture.append(defs, world);
    canvas.append(picture);

    const side = el('aside', 'graph-unblocks');
    const sideHeading = el('h3', 'graph-side-heading', 'Unblocks the most');
    sideHeading.id = `graph-unblocks-${uid}`;
    side.setAttribute('aria-labelledby', sideHeading.id);
    const ranking = el('ol', 'graph-ranking');
    side.append(sideHeading, ranking);
    main.append(canvas, side);

    const listSection = el('section', 'graph-list');
    const listHeading = el('h3', 'graph-side-heading', 'Issues in the graph');
    listHeading.id = `graph-list-${uid}`;
    listSection.setAttribute('aria-labelledby', listHeading.id);
    const list = el('ul', 'graph-list-items');
    listSection.append(listHeading, list);
    root.append(bar, main, listSection);
    container.append(root);

    // --- zoom and pan ---------------------------------------------------
    // Text too small to read is not drawn: with thousands of nodes in view,
    // laying out their text is most of the cost of a frame.
    function applyTransform() {
        world.setAttribute('transform', `translate(${state.x.toFixed(2)},${state.y.toFixed(2)}) scale(${state.k.toFixed(4)})`);
        picture.classList.toggle('far', state.k < FAR_ZOOM);
        cull();
    }

    // A node's elements are made when it first comes near the canvas, and
    // hidden while it is far outside: thousands of nodes out of view would
    // otherwise cost their style and text layout in every frame. The Tab
    // stop is always there, so that Tab reaches the graph.
    function cull() {
        const margin = 200 / state.k;
        const x0 = -state.x / state.k - margin, x1 = (size.w - state.x) / state.k + margin;
        const y0 = -state.y / state.k - margin, y1 = (size.h - state.y) / state.k + margin;
        const fresh = document.createDocumentFragment();
        for (const [id, { at }] of items) {
            const visible = id === state.tabStop ||
                (at.x + NODE_WIDTH >= x0 && at.x <= x1 && at.y + NODE_HEIGHT >= y0 && at.y <= y1);
            let entry = shown.get(id);
            if (!entry) {
                if (!visible) continue;
                entry = materialise(id, fresh);
            }
            if (visible !== entry.visible) {
                entry.visible = visible;
                entry.node.style.display = visible ? '' : 'none';
            }
        }
        nodeLayer.append(fresh);
        cullEdges(x0, x1, y0, y1);
    }
    // The canvas's size, read before a redraw changes the document, so that
    // reading it never forces a layout of a half-drawn graph.
    const size = { w: 0, h: 0 };
    function measure() {
        size.w = canvas.clientWidth || size.w || 800;
        size.h = canvas.clientHeight || size.h || 600;
    }

    function zoomAt(factor, cx, cy) {
        const k = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, state.k * factor));
        state.x = cx - (cx - state.x) * (k / state.k);
        state.y = cy - (cy - state.y) * (k / state.k);
        state.k = k;
        applyTransform();
    }

    function zoomBy(factor) {
        measure();
        zoomAt(factor, size.w / 2, size.h / 2);
    }

    function fit({ measured = false, readable = false } = {}) {
        if (!current) return;
        if (!measured) measure();
        const { width, height } = current.layout;
        const { w, h } = size;
        const margin = 16;
        const k = Math.min(1, Math.max(MIN_ZOOM, Math.min((w - 2 * margin) / Math.max(width, 1), (h - 2 * margin) / Math.max(height, 1))));
        state.k = k;
        state.x = (w - width * k) / 2;
        state.y = Math.max(margin, (h - height * k) / 2);
        // Nothing to fit yet: the first issues to come are fitted then.
        state.fitted = current.graph.nodes.size > 0;
        // A first view too far out to read starts readable instead, at the
        // start of the critical path (the whole graph is a Fit away).
        if (readable && k < FAR_ZOOM) {
            // Before the analysis is known: the top left, at the top.
            const path = current.analysis.critical.ids[0];
            const at = current.layout.nodes.get(path ?? topLeft(current.layout));
            state.k = READABLE_ZOOM;
            state.x = margin - Math.max(0, at.x - w / (4 * READABLE_ZOOM)) * READABLE_ZOOM;
            state.y = path === undefined ? margin - at.y * READABLE_ZOOM : h / 2 - (at.y + NODE_HEIGHT / 2) * READABLE_ZOOM;
        }
        applyTransform();
    }

    // The node nearest the layout's top left, where its largest linked sets are.
    function topLeft(layout) {
        let best = null, bestAt = null;
        for (const [id, at] of layout.nodes) {
            if (!bestAt || at.y < bestAt.y || (at.y === bestAt.y && at.x < bestAt.x)) { best = id; bestAt = at; }
        }
        return best;
    }

    // Brings a node into view, centring it when it is outside.
    function reveal(id) {
        const at = current && current.layout.nodes.get(id);
        if (!at) return;
        measure();
        const { w, h } = size;
        const left = at.x * state.k + state.x, top = at.y * state.k + state.y;
        if (left >= 0 && top >= 0 && left + NODE_WIDTH * state.k <= w && top + NODE_HEIGHT * state.k <= h) return;
        state.x = w / 2 - (at.x + NODE_WIDTH / 2) * state.k;
        state.y = h / 2 - (at.y + NODE_HEIGHT / 2) * state.k;
        applyTransform();
    }

    picture.addEventListener('wheel', (event) => {
        event.preventDefault();
        const box = picture.getBoundingClientRect();
        zoomAt(Math.exp(-event.deltaY * 0.0015), event.clientX - box.left, event.clientY - box.top);
    }, { passive: false });

    let drag = null;
    picture.addEventListener('pointerdown', (event) => {
        if (event.button !== 0 || event.target.closest('.graph-node')) return;
        drag = { id: event.pointerId, x: event.clientX, y: event.clientY, ox: state.x, oy: state.y };
        picture.setPointerCapture(event.pointerId);
        picture.classList.add('panning');
    });
    picture.addEventListener('pointermove', (event) => {
        if (!drag || drag.id !== event.pointerId) return;
        state.x = drag.ox + event.clientX - drag.x;
        state.y = drag.oy + event.clientY - drag.y;
        applyTransform();
    });
    const endDrag = (event) => {
        if (!drag || drag.id !== event.pointerId) return;
        drag = null;
        picture.classList.remove('panning');
    };
    picture.addEventListener('pointerup', endDrag);
    picture.addEventListener('pointercancel', endDrag);

    zoomIn.addEventListener('click', () => zoomBy(1.25));
    zoomOut.addEventListener('click', () => zoomBy(0.8));
    fitButton.addEventListener('click', () => fit());
    modeButton.addEventListener('click', () => setMode(state.mode === 'graph' ? 'list' : 'graph'));

    // --- selection and keys --------------------------------------------
    function setTabStop() {
        let stop = state.selected && items.has(state.selected) ? state.selected : null;
        if (!stop) stop = items.keys().next().value ?? null;
        state.tabStop = stop;
        if (stop) {
            const entry = materialise(stop);
            if (!entry.visible) { entry.visible = true; entry.node.style.display = ''; }
        }
        for (const [id, entry] of shown) {
            const wanted = id === stop ? '0' : '-1';
            if (entry.node.getAttribute('tabindex') !== wanted) entry.node.setAttribute('tabindex', wanted);
        }
    }

    function select(id, { focus = false, show = false } = {}) {
        if (state.selected && shown.has(state.selected)) shown.get(state.selected).node.classList.remove('selected');
        state.selected = id && items.has(id) ? id : null;
        setTabStop();
        if (state.selected) {
            if (show) reveal(state.selected);
            const { node } = materialise(state.selected);
            node.classList.add('selected');
            if (focus) node.focus({ preventScroll: true });
        }
        onSelect(state.selected);
    }

    // The nearest node whose centre lies that way, straight lines first.
    function neighbour(id, key) {
        const from = current.layout.nodes.get(id);
        const [dx, dy] = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] }[key];
        let best = null, bestScore = Infinity;
        for (const [other, at] of current.layout.nodes) {
            if (other === id) continue;
            const ax = at.x - from.x, ay = at.y - from.y;
            const along = ax * dx + ay * dy;
            if (along <= 0) continue;
            const across = Math.abs(ax * dy - ay * dx);
            const score = along + 3 * across;
            if (score < bestScore) { bestScore = score; best = other; }
        }
        return best;
    }

    nodeLayer.addEventListener('click', (event) => {
        const node = event.target.closest('.graph-node');
        if (!node) return;
        select(node.dataset.graphId, { focus: true });
        onOpen(node.dataset.graphId);
    });
    // On the canvas, not the SVG: chromium makes an SVG element with a focus
    // listener a Tab stop of its own.
    canvas.addEventListener('focusin', (event) => {
        const node = event.target instanceof Element ? event.target.closest('.graph-node') : null;
        if (node && node.dataset.graphId !== state.selected) select(node.dataset.graphId, { show: true });
    });
    nodeLayer.addEventListener('keydown', (event) => {
        const node = event.target.closest('.graph-node');
        if (!node || event.altKey || event.ctrlKey || event.metaKey) return;
        const id = node.dataset.graphId;
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            onOpen(id);
        } else if (event.key.startsWith('Arrow')) {
            event.preventDefault();
            const next = neighbour(id, event.key);
            if (next) select(next, { focus: true, show: true });
        } else if (event.key === '+' || event.key === '=') {
            zoomBy(1.25);
        } else if (event.key === '-') {
            zoomBy(0.8);
        }
    });
    const openFromList = (event) => {
        const target = event.target.closest('[data-graph-id]');
        if (!target) return;
        if (target.closest('.graph-ranking') && state.mode === 'graph') select(target.dataset.graphId, { focus: true, show: true });
        else onOpen(target.dataset.graphId);
    };
    ranking.addEventListener('click', openFromList);
    list.addEventListener('click', openFromList);

    // --- drawing -------------------------------------------------------
    // Spaces between the texts, so that the node's text reads as words
    // (its name must contain what it shows).
    function createNode(id) {
        const node = svg('g', { class: 'graph-node', tabindex: '-1', role: 'button' });
        node.dataset.graphId = id;
        const parts = {
            id: svg('text', { class: 'graph-node-id', x: '14', y: '20' }),
            priority: svg('text', { class: 'graph-node-priority', x: NODE_WIDTH - 10, y: '20', 'text-anchor': 'end' }),
            title: svg('text', { class: 'graph-node-title', x: '14', y: '39', 'clip-path': `url(#${clipId})` }),
            status: svg('text', { class: 'graph-node-status', x: '14', y: '56' }),
        };
        node.append(
            svg('rect', { class: 'graph-node-box', width: NODE_WIDTH, height: NODE_HEIGHT, rx: '6' }),
            svg('rect', { class: 'graph-node-bar', width: '5', height: NODE_HEIGHT, rx: '2' }),
            parts.id, ' ', parts.priority, ' ', parts.title, ' ', parts.status,
        );
        return { node, parts };
    }

    // The elements of a node of the graph, made now if they were not yet
    // (appended to `into`, else to the node layer).
    function materialise(id, into = nodeLayer) {
        let entry = shown.get(id);
        if (entry) return entry;
        entry = { ...createNode(id), sig: '', x: NaN, y: NaN, visible: true };
        shown.set(id, entry);
        refresh(id, entry);
        entry.node.setAttribute('tabindex', id === state.tabStop ? '0' : '-1');
        into.append(entry.node);
        return entry;
    }

    function refresh(id, entry) {
        const { issue, at, marks } = items.get(id);
        const d = display(issue);
        const sig = d.title + '\u0000' + d.status + '\u0000' + d.priority + '\u0000' + marks;
        if (sig !== entry.sig) {
            entry.sig = sig;
            const { parts } = entry;
            parts.id.textContent = d.id;
            parts.priority.textContent = 'P' + d.priority;
            parts.title.textContent = d.title;
            parts.status.textContent = statusWords(d.status);
            // Prefixed: the page's own status classes style table text.
            let cls = 'graph-node graph-' + d.statusClass;
            if (marks.includes('c')) cls += ' critical';
            if (marks.includes('y')) cls += ' in-cycle';
            if (id === state.selected) cls += ' selected';
            entry.node.setAttribute('class', cls);
            const notes = (marks.includes('c') ? ' On the critical path.' : '') + (marks.includes('y') ? ' In a blocking cycle.' : '');
            // The name starts with the visible words in their order.
            entry.node.setAttribute('aria-label', `${d.id} P${d.priority} ${d.title} ${statusWords(d.status)}.${notes}`);
        }
        if (entry.x !== at.x || entry.y !== at.y) {
            entry.x = at.x; entry.y = at.y;
            entry.node.setAttribute('transform', `translate(${at.x},${at.y})`);
        }
    }

    // The new data of every node; nodes already made are brought up to date,
    // the others are made by cull() when they come into view.
    function placeNodes(graph, layout, onPath, cycleOf) {
        items.clear();
        for (const [id, issue] of graph.nodes) {
            const marks = (onPath.has(id) ? 'c' : '') + (cycleOf.has(id) ? 'y' : '');
            items.set(id, { issue, at: layout.nodes.get(id), marks });
        }
        for (const [id, entry] of shown) {
            if (items.has(id)) refresh(id, entry);
            else { entry.node.remove(); shown.delete(id); }
        }
    }

    function drawKeyed(store, layer, items) {
        const keep = new Set();
        const fresh = document.createDocumentFragment();
        for (const { key, tag, attrs } of items) {
            keep.add(key);
            let entry = store.get(key);
            if (!entry) {
                entry = { node: svg(tag), attrs: {} };
                store.set(key, entry);
                fresh.append(entry.node);
            }
            for (const [name, value] of Object.entries(attrs)) {
                if (entry.attrs[name] !== value) { entry.attrs[name] = value; entry.node.setAttribute(name, value); }
            }
        }
        for (const [key, entry] of store) if (!keep.has(key)) { entry.node.remove(); store.delete(key); }
        layer.append(fresh);
    }

    // Every link's data is kept; its element is made when it first comes
    // near the canvas (cull), as a node's is.
    const edgeItems = new Map(); // kind, from, to -> { attrs, box }
    // A layout drawn again (its analysis arrived) keeps its links' shapes.
    const shapes = new WeakMap(); // layout edge -> { d, box }
    function shapeOf(e) {
        let shape = shapes.get(e);
        if (!shape) {
            const xs = e.points.map((p) => p.x), ys = e.points.map((p) => p.y);
            shape = { d: pathOf(e.points), box: { x0: Math.min(...xs), x1: Math.max(...xs), y0: Math.min(...ys), y1: Math.max(...ys) } };
            shapes.set(e, shape);
        }
        return shape;
    }
    function drawEdges(layout, cycleOf) {
        const next = new Map();
        current.analysis.critical.ids.forEach((id, i, ids) => { if (i + 1 < ids.length) next.set(id, ids[i + 1]); });
        edgeItems.clear();
        for (const e of layout.edges) {
            let cls = 'graph-edge ' + e.kind;
            if (e.kind === 'blocks' && next.get(e.from) === e.to) cls += ' critical';
            if (e.kind === 'blocks' && cycleOf.has(e.from) && cycleOf.get(e.from) === cycleOf.get(e.to)) cls += ' in-cycle';
            const { d, box } = shapeOf(e);
            const attrs = { class: cls, d };
            if (e.kind === 'blocks') attrs['marker-end'] = `url(#${arrowId})`;
            edgeItems.set(e.kind + '\u0000' + e.from + '\u0000' + e.to, { attrs, box });
        }
        for (const [key, entry] of edgeEls) if (!edgeItems.has(key)) { entry.node.remove(); edgeEls.delete(key); }
    }

    function cullEdges(x0, x1, y0, y1) {
        const fresh = document.createDocumentFragment();
        for (const [key, { attrs, box }] of edgeItems) {
            const visible = box.x1 >= x0 && box.x0 <= x1 && box.y1 >= y0 && box.y0 <= y1;
            let entry = edgeEls.get(key);
            if (!entry) {
                if (!visible) continue;
                entry = { node: svg('path'), attrs: {}, visible: true };
                edgeEls.set(key, entry);
                fresh.append(entry.node);
            }
            if (visible) {
                for (const [name, value] of Object.entries(attrs)) {
                    if (entry.attrs[name] !== value) { entry.attrs[name] = value; entry.node.setAttribute(name, value); }
                }
            }
            if (visible !== entry.visible) {
                entry.visible = visible;
                entry.node.style.display = visible ? '' : 'none';
            }
        }
        edgeLayer.append(fresh);
    }

    function drawGroups(layout) {
        drawKeyed(groupEls, groupLayer, layout.groups.map((g) => ({
            key: g.id, tag: 'rect',
            attrs: { class: 'graph-group', x: String(g.x), y: String(g.y), width: String(g.width), height: String(g.height), rx: '10' },
        })));
    }

    function writeSummary(analysis, graph) {
        critical.textContent = analysis.critical.text;
        cycles.replaceChildren(...analysis.cycles.map((c) => el('li', 'graph-cycle', `${c.text}. It is left out of the critical path.`)));
        cycles.hidden = analysis.cycles.length === 0;
        ranking.replaceChildren(...analysis.unblocks.map(({ id, count }) => {
            const item = el('li');
            const link = button('link-button graph-ranked', id);
            link.dataset.graphId = id;
            item.append(link, ` ${count === 1 ? '1 waiting' : `${count} waiting`}`);
            return item;
        }));
        if (analysis.unblocks.length === 0) ranking.append(el('li', 'graph-none', analysis.pending ? 'Working it out…' : 'Nothing waits on an open issue.'));
        const links = graph.blocks.length + graph.children.length;
        picture.setAttribute('aria-label', `Dependency graph: ${graph.nodes.size} issues, ${links} links`);
    }

    // The list keeps its items: a redraw rewrites the text of those that
    // changed and puts them in order again only when the order changed.
    const listItems = new Map(); // id -> { item, text }
    let listOrder = '';
    function writeList() {
        if (!current) return;
        const { graph } = current;
        for (const [id, issue] of graph.nodes) {
            const d = display(issue);
            const parts = [`${d.title}. ${statusWords(d.status)}, P${d.priority}.`];
            const waits = graph.waitsOn.get(id), blocks = graph.waitedOnBy.get(id);
            const parents = graph.parentsOf.get(id), children = graph.childrenOf.get(id);
            if (waits) parts.push(`Waits on ${waits.join(', ')}.`);
            if (blocks) parts.push(`Blocks ${blocks.join(', ')}.`);
            if (parents) parts.push(`Part of ${parents.join(', ')}.`);
            if (children) parts.push(`Holds ${children.join(', ')}.`);
            const text = ' ' + parts.join(' ');
            let entry = listItems.get(id);
            if (!entry) {
                const item = el('li', 'graph-list-item');
                const open = button('link-button', d.id);
                open.dataset.graphId = id;
                item.append(open, text);
                listItems.set(id, { item, text });
            } else if (entry.text !== text) {
                entry.text = text;
                entry.item.lastChild.textContent = text;
            }
        }
        for (const id of listItems.keys()) if (!graph.nodes.has(id)) listItems.delete(id);
        const order = [...graph.nodes.keys()].join('\n');
        if (order !== listOrder) {
            listOrder = order;
            list.replaceChildren(...[...graph.nodes.keys()].map((id) => listItems.get(id).item));
        }
    }

    function setMode(mode) {
        state.mode = mode;
        root.classList.toggle('as-list', mode === 'list');
        modeButton.textContent = mode === 'list' ? 'Graph' : 'List';
        modeButton.setAttribute('aria-label', mode === 'list' ? 'Show as a graph' : 'Show as a list');
        if (mode === 'list') writeList();
        else if (!state.fitted) fit({ readable: true });
    }

    // Draws `issues` (again). With `focusId`, just that issue's neighbourhood
    // among them. Returns what was found: { cycles, critical, unblocks }.
    function update(issues, { focusId = null, prepared = null } = {}) {
        measure();
        const given = prepared && !focusId ? prepared : null;
        let graph = given ? given.graph : buildGraph(issues);
        if (focusId) graph = subgraph(graph, focusIds(graph, focusId));
        const refit = focusId !== state.focusId;
        state.focusId = focusId;
        focusNote.hidden = !focusId;
        focusText.textContent = focusId ? `Showing what ${focusId} waits on and what waits on it, whatever the filters.` : '';
        const analysis = given ? { graph, ...given.analysis } : analyse(graph);
        const layout = given ? given.layout : layoutGraph(graph, { direction, cache });
        current = { graph, layout, analysis };
        const onPath = new Set(analysis.critical.ids);
        const cycleOf = new Map();
        analysis.cycles.forEach((c, i) => { for (const id of c.ids) cycleOf.set(id, i); });
        drawGroups(layout);
        drawEdges(layout, cycleOf);
        placeNodes(graph, layout, onPath, cycleOf);
        writeSummary(analysis, graph);
        if (state.selected && !items.has(state.selected)) select(null);
        else setTabStop();
        if (state.mode === 'list') writeList();
        else if (!state.fitted || refit) fit({ measured: true, readable: true });
        cull();
        return analysis;
    }

    // Phones start with the list: a graph of any size is hard to read there.
    if (typeof matchMedia === 'function' && matchMedia('(max-width: 640px)').matches) setMode('list');
    else setMode('graph');

    return {
        update,
        select: (id) => select(id, { focus: true, show: true }),
        selected: () => state.selected,
        fit: () => fit(),
        zoomBy,
        setMode,
        mode: () => state.mode,
        transform: () => ({ k: state.k, x: state.x, y: state.y }),
        analysis: () => current && current.analysis,
        destroy: () => root.remove(),
    };
}
