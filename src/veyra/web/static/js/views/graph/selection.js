// The selected node and the keys of the graph: Tab reaches the selected
// node, the arrow keys move to the nearest node that way (straight lines
// first), Enter, Space or a click calls onOpen, + and - zoom. In the side
// panel a ranked issue is selected in the drawing; in the list it opens.

// `g`: the view's shared parts; `nodes`: nodes.js; `camera`: camera.js.
export function createSelection(g, nodes, camera, { onOpen, onSelect }) {
    const { state, items, shown, dom } = g;

    function select(id, { focus = false, show = false } = {}) {
        if (state.selected && shown.has(state.selected)) shown.get(state.selected).node.classList.remove('selected');
        state.selected = id && items.has(id) ? id : null;
        nodes.setTabStop();
        if (state.selected) {
            if (show) camera.reveal(state.selected);
            const { node } = nodes.materialise(state.selected);
            node.classList.add('selected');
            if (focus) node.focus({ preventScroll: true });
        }
        onSelect(state.selected);
    }

    function neighbour(id, key) {
        const from = g.current.layout.nodes.get(id);
        const [dx, dy] = { ArrowRight: [1, 0], ArrowLeft: [-1, 0], ArrowDown: [0, 1], ArrowUp: [0, -1] }[key];
        let best = null, bestScore = Infinity;
        for (const [other, at] of g.current.layout.nodes) {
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

    function onKey(event) {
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
            camera.zoomBy(1.25);
        } else if (event.key === '-') {
            camera.zoomBy(0.8);
        }
    }

    dom.nodeLayer.addEventListener('click', (event) => {
        const node = event.target.closest('.graph-node');
        if (!node) return;
        select(node.dataset.graphId, { focus: true });
        onOpen(node.dataset.graphId);
    });
    // On the canvas, not the SVG: chromium makes an SVG element with a focus
    // listener a Tab stop of its own.
    dom.canvas.addEventListener('focusin', (event) => {
        const node = event.target instanceof Element ? event.target.closest('.graph-node') : null;
        if (node && node.dataset.graphId !== state.selected) select(node.dataset.graphId, { show: true });
    });
    dom.nodeLayer.addEventListener('keydown', onKey);
    const openFromList = (event) => {
        const target = event.target.closest('[data-graph-id]');
        if (!target) return;
        if (target.closest('.graph-ranking, .graph-critical') && state.mode === 'graph') select(target.dataset.graphId, { focus: true, show: true });
        else onOpen(target.dataset.graphId);
    };
    dom.ranking.addEventListener('click', openFromList);
    dom.critical.addEventListener('click', openFromList);
    dom.list.addEventListener('click', openFromList);

    return { select };
}
