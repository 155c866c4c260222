// The graph's edges (blocking arrows, on the critical path and in cycles
// marked) and its groups (an epic's box), as keyed SVG elements: a redraw
// changes only the attributes that changed. Every edge's data is kept, its
// element made when it first comes near the canvas (cull), as a node's is:
// a large graph's thousands of links out of view cost no elements.

import { svg } from './frame.js';

const pathOf = (points) => 'M' + points.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join('L');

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

// `g`: the view's shared parts ({ dom, current, state, size }).
export function createLinks(g) {
    const edges = new Map(); // kind, from, to -> { node, attrs }
    const groups = new Map(); // epic -> { node, attrs }

    const edgeItems = new Map(); // kind, from, to -> { attrs, box }
    // A layout drawn again (its analysis arrived) keeps its edges' shapes.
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
        g.current.analysis.critical.ids.forEach((id, i, ids) => { if (i + 1 < ids.length) next.set(id, ids[i + 1]); });
        edgeItems.clear();
        for (const e of layout.edges) {
            let cls = 'graph-edge ' + e.kind;
            if (e.kind === 'blocks' && next.get(e.from) === e.to) cls += ' critical';
            if (e.kind === 'blocks' && cycleOf.has(e.from) && cycleOf.get(e.from) === cycleOf.get(e.to)) cls += ' in-cycle';
            const { d, box } = shapeOf(e);
            const attrs = { class: cls, d };
            if (e.kind === 'blocks') attrs['marker-end'] = `url(#${g.dom.arrowId})`;
            edgeItems.set(e.kind + '\u0000' + e.from + '\u0000' + e.to, { attrs, box });
        }
        for (const [key, entry] of edges) if (!edgeItems.has(key)) { entry.node.remove(); edges.delete(key); }
    }

    // The edges near the canvas made or brought up to date, the others hidden.
    function cull() {
        const { state, size } = g;
        const margin = 200 / state.k;
        const x0 = -state.x / state.k - margin, x1 = (size.w - state.x) / state.k + margin;
        const y0 = -state.y / state.k - margin, y1 = (size.h - state.y) / state.k + margin;
        const fresh = document.createDocumentFragment();
        for (const [key, { attrs, box }] of edgeItems) {
            const visible = box.x1 >= x0 && box.x0 <= x1 && box.y1 >= y0 && box.y0 <= y1;
            let entry = edges.get(key);
            if (!entry) {
                if (!visible) continue;
                entry = { node: svg('path'), attrs: {}, visible: true };
                edges.set(key, entry);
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
        g.dom.edgeLayer.append(fresh);
    }

    function drawGroups(layout) {
        drawKeyed(groups, g.dom.groupLayer, layout.groups.map((group) => ({
            key: group.id, tag: 'rect',
            attrs: { class: 'graph-group', x: String(group.x), y: String(group.y), width: String(group.width), height: String(group.height), rx: '10' },
        })));
    }

    return {
        draw(layout, cycleOf) {
            drawGroups(layout);
            drawEdges(layout, cycleOf);
        },
        cull,
    };
}
