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
// Its parts: frame.js (the elements), camera.js (zoom and pan), nodes.js
// (only nodes near the canvas have elements; redraws touch only what
// changed, so thousands of issues stay cheap to draw and to update live),
// links.js (edges and groups), selection.js (the selected node and the
// keys), side.js (the summary, the ranking, the list). Issue text only ever
// reaches the page as text.

import { analyse, buildGraph, focusIds, subgraph } from '../../rules/graph-model.js';
import { createLayoutCache, drawablePart, layoutGraph } from '../../rules/graph-layout.js';
import { createCamera } from './camera.js';
import { buildFrame } from './frame.js';
import { createLinks } from './links.js';
import { createNodes } from './nodes.js';
import { createSelection } from './selection.js';
import { createSide } from './side.js';

let viewCount = 0;

export function createGraphView(container, { onOpen = () => {}, onSelect = () => {}, onUnfocus = () => {}, direction = 'LR' } = {}) {
    const cache = createLayoutCache();
    // What the parts share: the transform and selection, every node of the
    // graph (id -> { issue, at, marks }), those with elements (id -> { node,
    // parts, sig, x, y, visible }), the canvas's size, the frame, and the
    // graph last drawn ({ graph, layout, analysis }).
    const g = {
        state: { k: 1, x: 0, y: 0, fitted: false, selected: null, tabStop: null, focusId: null, mode: 'graph' },
        items: new Map(), shown: new Map(), size: { w: 0, h: 0 },
        dom: buildFrame(container, ++viewCount), current: null,
    };
    const { state, items, dom } = g;
    const nodes = createNodes(g);
    const links = createLinks(g);
    const cull = () => { nodes.cull(); links.cull(); };
    const camera = createCamera(g, cull);
    const side = createSide(dom);
    const { select } = createSelection(g, nodes, camera, { onOpen, onSelect });
    dom.wholeButton.addEventListener('click', () => onUnfocus());
    dom.modeButton.addEventListener('click', () => setMode(state.mode === 'graph' ? 'list' : 'graph'));
    dom.listButton.addEventListener('click', () => setMode('list'));

    function setMode(mode) {
        state.mode = mode;
        dom.root.classList.toggle('as-list', mode === 'list');
        dom.modeButton.textContent = mode === 'list' ? 'Graph' : 'List';
        dom.modeButton.setAttribute('aria-label', mode === 'list' ? 'Show as a graph' : 'Show as a list');
        dom.listButton.hidden = mode === 'list';
        if (mode === 'list') {
            if (g.current) side.writeList(g.current.graph);
        } else if (!state.fitted) {
            camera.fit({ readable: true });
        }
    }

    function showFocus(focusId) {
        const refit = focusId !== state.focusId;
        state.focusId = focusId;
        dom.focusNote.hidden = !focusId;
        dom.focusText.textContent = focusId ? `Showing what ${focusId} waits on and what waits on it, whatever the filters.` : '';
        return refit;
    }

    function noteDrawing(text) {
        dom.drawText.textContent = text;
        dom.drawNote.hidden = text === '';
    }

    // The layout of as much of `graph` as can be laid out, with the graph
    // it places; a failure stays in this view, with nothing drawn.
    function layoutOf(graph) {
        const part = drawablePart(graph);
        const drawn = part.leftOut > 0 ? subgraph(graph, part.ids) : graph;
        try {
            const layout = layoutGraph(drawn, { direction, cache });
            noteDrawing(part.leftOut > 0 ? `Too large to draw: ${part.leftOut} of ${graph.nodes.size} issues left out; the list shows them all.` : '');
            return { layout, drawn };
        } catch (error) {
            console.error('Error laying out the graph:', error);
            noteDrawing(`The graph could not be drawn (${error.message}); the list shows all ${graph.nodes.size} issues.`);
            return { layout: { nodes: new Map(), groups: [], edges: [], width: 0, height: 0, laidOut: 0 }, drawn: buildGraph([]) };
        }
    }

    // Draws `issues` (again). With `focusId`, just that issue's neighbourhood
    // among them. Returns what was found: { cycles, critical, unblocks }.
    function update(issues, { focusId = null, prepared = null } = {}) {
        camera.measure();
        const given = prepared && !focusId ? prepared : null;
        let graph = given ? given.graph : buildGraph(issues);
        if (focusId) graph = subgraph(graph, focusIds(graph, focusId));
        const refit = showFocus(focusId);
        const analysis = given ? { graph, ...given.analysis } : analyse(graph);
        // The worker's layout is of the whole graph, drawn near the view only.
        const { layout, drawn } = given ? { layout: given.layout, drawn: graph } : layoutOf(graph);
        g.current = { graph, layout, analysis };
        const onPath = new Set(analysis.critical.ids);
        const cycleOf = new Map();
        analysis.cycles.forEach((c, i) => { for (const id of c.ids) cycleOf.set(id, i); });
        links.draw(layout, cycleOf);
        nodes.place(drawn, layout, onPath, cycleOf);
        side.writeSummary(analysis, graph);
        if (state.selected && !items.has(state.selected)) select(null);
        else nodes.setTabStop();
        if (state.mode === 'list') side.writeList(graph);
        else if (!state.fitted || refit) camera.fit({ measured: true, readable: true });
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
        fit: () => camera.fit(),
        zoomBy: camera.zoomBy,
        setMode,
        mode: () => state.mode,
        transform: () => ({ k: state.k, x: state.x, y: state.y }),
        analysis: () => g.current && g.current.analysis,
        destroy: () => dom.root.remove(),
    };
}
