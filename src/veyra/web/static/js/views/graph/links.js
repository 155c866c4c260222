// The graph's edges (blocking arrows, on the critical path and in cycles
// marked) and its groups (an epic's box), as keyed SVG elements: a redraw
// changes only the attributes that changed.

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

// `g`: the view's shared parts ({ dom, current }).
export function createLinks(g) {
    const edges = new Map(); // kind, from, to -> { node, attrs }
    const groups = new Map(); // epic -> { node, attrs }

    function drawEdges(layout, cycleOf) {
        const next = new Map();
        g.current.analysis.critical.ids.forEach((id, i, ids) => { if (i + 1 < ids.length) next.set(id, ids[i + 1]); });
        drawKeyed(edges, g.dom.edgeLayer, layout.edges.map((e) => {
            let cls = 'graph-edge ' + e.kind;
            if (e.kind === 'blocks' && next.get(e.from) === e.to) cls += ' critical';
            if (e.kind === 'blocks' && cycleOf.has(e.from) && cycleOf.get(e.from) === cycleOf.get(e.to)) cls += ' in-cycle';
            const attrs = { class: cls, d: pathOf(e.points) };
            if (e.kind === 'blocks') attrs['marker-end'] = `url(#${g.dom.arrowId})`;
            return { key: e.kind + '\u0000' + e.from + '\u0000' + e.to, tag: 'path', attrs };
        }));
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
    };
}
