// The graph's nodes. Only nodes near the canvas have elements: a node's are
// made when it first comes near, and hidden while it is far outside, since
// thousands of nodes out of view would otherwise cost their style and text
// layout in every frame. Redraws reuse the elements of issues still shown
// and touch only what changed. The Tab stop is always there, so that Tab
// reaches the graph. Each node is a focusable button; its text reads as
// words (its name must contain what it shows).

import { NODE_HEIGHT, NODE_WIDTH } from '../../rules/graph-layout.js';
import { display, statusWords } from '../../rules/issue.js';
import { svg } from './frame.js';

// A node's title line holds about this many characters.
const LINE_CHARS = 28;

// A title in at most two lines, broken between words where it can; the
// second holds the rest, cut by the node's edge. The first keeps the space
// it was broken at, so that the node's text still reads as its name says.
export function titleLines(title, most = LINE_CHARS) {
    const text = String(title).replace(/\s+/g, ' ').trim();
    if (text.length <= most) return [text];
    const space = text.lastIndexOf(' ', most);
    const cut = space > most / 2 ? space + 1 : most;
    return [text.slice(0, cut), text.slice(cut)];
}

// `g`: the view's shared parts ({ state, items, shown, size, dom }).
export function createNodes(g) {
    const { state, items, shown, size, dom } = g;

    function createNode(id) {
        const node = svg('g', { class: 'graph-node', tabindex: '-1', role: 'button' });
        node.dataset.graphId = id;
        const parts = {
            id: svg('text', { class: 'graph-node-id', x: '14', y: '20' }),
            priority: svg('text', { class: 'graph-node-priority', x: NODE_WIDTH - 10, y: '20', 'text-anchor': 'end' }),
            title: svg('text', { class: 'graph-node-title', x: '14', y: '36', 'clip-path': `url(#${dom.clipId})` }),
            status: svg('text', { class: 'graph-node-status', x: NODE_WIDTH - 40, y: '20', 'text-anchor': 'end' }),
            far: svg('text', { class: 'graph-node-far', x: NODE_WIDTH / 2, y: NODE_HEIGHT / 2, 'text-anchor': 'middle', 'dominant-baseline': 'central', 'aria-hidden': 'true' }),
        };
        node.append(
            svg('rect', { class: 'graph-node-box', width: NODE_WIDTH, height: NODE_HEIGHT, rx: '6' }),
            svg('rect', { class: 'graph-node-bar', width: '5', height: NODE_HEIGHT, rx: '2' }),
            parts.id, ' ', parts.priority, ' ', parts.title, ' ', parts.status, parts.far,
        );
        return { node, parts };
    }

    function writeNode(id, entry, d, marks) {
        const { parts } = entry;
        parts.id.textContent = d.id;
        parts.priority.textContent = 'P' + d.priority;
        parts.title.replaceChildren(...titleLines(d.title).map((line, i) => svg('tspan', { x: '14', dy: i === 0 ? '0' : '16' }, line)));
        parts.far.textContent = d.id;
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

    function refresh(id, entry) {
        const { issue, at, marks } = items.get(id);
        const d = display(issue);
        const sig = d.title + '\u0000' + d.status + '\u0000' + d.priority + '\u0000' + marks;
        if (sig !== entry.sig) {
            entry.sig = sig;
            writeNode(id, entry, d, marks);
        }
        if (entry.x !== at.x || entry.y !== at.y) {
            entry.x = at.x; entry.y = at.y;
            entry.node.setAttribute('transform', `translate(${at.x},${at.y})`);
        }
    }

    // The elements of a node of the graph, made now if they were not yet
    // (appended to `into`, else to the node layer).
    function materialise(id, into = dom.nodeLayer) {
        let entry = shown.get(id);
        if (entry) return entry;
        entry = { ...createNode(id), sig: '', x: NaN, y: NaN, visible: true };
        shown.set(id, entry);
        refresh(id, entry);
        entry.node.setAttribute('tabindex', id === state.tabStop ? '0' : '-1');
        into.append(entry.node);
        return entry;
    }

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
        dom.nodeLayer.append(fresh);
    }

    // The new data of every node; nodes already made are brought up to date,
    // the others are made by cull() when they come into view.
    function place(graph, layout, onPath, cycleOf) {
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

    return { cull, materialise, place, setTabStop };
}
