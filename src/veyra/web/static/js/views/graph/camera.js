// Zoom and pan of the graph: the wheel zooms at the pointer, a drag on the
// background pans, Fit shows all of it (or, for a first view too far out
// to read, the start of the critical path, readable). `moved()` is told
// after every change of the transform.

import { NODE_HEIGHT, NODE_WIDTH } from '../../rules/graph-layout.js';

const MIN_ZOOM = 0.005;
const MAX_ZOOM = 3;
export const FAR_ZOOM = 0.45;
const READABLE_ZOOM = 0.75;
// The largest an ID grows far out (it still fits the node's width).
const FAR_ID_MAX = 40;

// `g`: the view's shared parts ({ state, size, dom, current }).
// The node nearest the layout's top left.
function topLeft(layout) {
    let best = null, bestAt = null;
    for (const [id, at] of layout.nodes) {
        if (!bestAt || at.y < bestAt.y || (at.y === bestAt.y && at.x < bestAt.x)) { best = id; bestAt = at; }
    }
    return best;
}

export function createCamera(g, moved) {
    const { state, size, dom } = g;

    // Text too small to read is not drawn: with thousands of nodes in view,
    // laying out their text is most of the cost of a frame. Far out, a node
    // shows its ID alone, as large as the node allows.
    function applyTransform() {
        dom.world.setAttribute('transform', `translate(${state.x.toFixed(2)},${state.y.toFixed(2)}) scale(${state.k.toFixed(4)})`);
        dom.picture.classList.toggle('far', state.k < FAR_ZOOM);
        if (state.k < FAR_ZOOM) dom.picture.style.setProperty('--graph-far-size', `${Math.min(FAR_ID_MAX, 12 / state.k).toFixed(1)}px`);
        moved();
    }

    // The canvas's size, read before a redraw changes the document, so that
    // reading it never forces a layout of a half-drawn graph.
    function measure() {
        size.w = dom.canvas.clientWidth || size.w || 800;
        size.h = dom.canvas.clientHeight || size.h || 600;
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

    // A first view too far out to read starts readable instead, at the
    // start of the critical path (the whole graph is a Fit away); before the
    // analysis is known, at the top left, where the largest linked sets are.
    function readableStart(margin) {
        const { current } = g;
        // Of what is drawn: a graph too large to lay out is drawn in part.
        const path = current.analysis.critical.ids.find((id) => current.layout.nodes.has(id));
        const at = current.layout.nodes.get(path ?? topLeft(current.layout)) ?? { x: 0, y: 0 };
        state.k = READABLE_ZOOM;
        state.x = margin - Math.max(0, at.x - size.w / (4 * READABLE_ZOOM)) * READABLE_ZOOM;
        state.y = path === undefined ? margin - at.y * READABLE_ZOOM : size.h / 2 - (at.y + NODE_HEIGHT / 2) * READABLE_ZOOM;
    }

    function fit({ measured = false, readable = false } = {}) {
        const { current } = g;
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
        state.fitted = current.layout.nodes.size > 0;
        if (readable && k < FAR_ZOOM) readableStart(margin);
        applyTransform();
    }

    // Brings a node into view, centring it when it is outside.
    function reveal(id) {
        const at = g.current && g.current.layout.nodes.get(id);
        if (!at) return;
        measure();
        const { w, h } = size;
        const left = at.x * state.k + state.x, top = at.y * state.k + state.y;
        if (left >= 0 && top >= 0 && left + NODE_WIDTH * state.k <= w && top + NODE_HEIGHT * state.k <= h) return;
        state.x = w / 2 - (at.x + NODE_WIDTH / 2) * state.k;
        state.y = h / 2 - (at.y + NODE_HEIGHT / 2) * state.k;
        applyTransform();
    }

    function listen() {
        const { picture } = dom;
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
        dom.zoomIn.addEventListener('click', () => zoomBy(1.25));
        dom.zoomOut.addEventListener('click', () => zoomBy(0.8));
        dom.fitButton.addEventListener('click', () => fit());
    }
    listen();

    return { measure, zoomBy, fit, reveal };
}
