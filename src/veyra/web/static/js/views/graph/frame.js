// The graph view's frame, built once: the bar (the focus note, the summary,
// the tools), the canvas with its SVG layers, the side panel of what
// unblocks the most and the list of the same issues.

import { NODE_HEIGHT, NODE_WIDTH } from '../../rules/graph-layout.js';
import { el } from '../../ui/dom.js';

const SVG = 'http://www.w3.org/2000/svg';

export function svg(tag, attrs = {}, text) {
    const node = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
    if (text !== undefined) node.textContent = text;
    return node;
}

export function button(className, text, label) {
    const node = el('button', className, text);
    node.type = 'button';
    if (label) node.setAttribute('aria-label', label);
    return node;
}

function buildBar(dom) {
    const bar = el('div', 'graph-bar');
    const summary = el('div', 'graph-summary');
    dom.critical = el('p', 'graph-critical');
    dom.cycles = el('ul', 'graph-cycles');
    dom.cycles.hidden = true;
    dom.focusNote = el('p', 'graph-focus-note');
    dom.focusNote.hidden = true;
    dom.focusText = el('span');
    dom.wholeButton = button('link-button graph-whole', 'Show the whole graph');
    dom.focusNote.append(dom.focusText, ' ', dom.wholeButton);
    // What the drawing leaves out (too large to lay out), or why it failed;
    // the list always holds every issue.
    dom.drawNote = el('p', 'graph-draw-note');
    dom.drawNote.setAttribute('role', 'status');
    dom.drawNote.hidden = true;
    dom.drawText = el('span');
    dom.listButton = button('link-button graph-to-list', 'Show as a list');
    dom.drawNote.append(dom.drawText, ' ', dom.listButton);
    summary.append(dom.focusNote, dom.drawNote, dom.critical, dom.cycles);
    const tools = el('div', 'graph-tools');
    tools.setAttribute('role', 'group');
    tools.setAttribute('aria-label', 'Graph view');
    dom.zoomIn = button('graph-tool', '+', 'Zoom in');
    dom.zoomOut = button('graph-tool', '\u2212', 'Zoom out');
    dom.fitButton = button('graph-tool', 'Fit', 'Fit the graph to the view');
    dom.modeButton = button('graph-tool graph-mode', 'List');
    tools.append(dom.zoomIn, dom.zoomOut, dom.fitButton, dom.modeButton);
    bar.append(summary, tools);
    return bar;
}

function buildCanvas(dom, uid) {
    dom.canvas = el('div', 'graph-canvas');
    dom.picture = svg('svg', { class: 'graph-svg', role: 'group', 'aria-roledescription': 'graph' });
    dom.arrowId = `graph-arrow-${uid}`;
    const defs = svg('defs');
    const marker = svg('marker', { id: dom.arrowId, viewBox: '0 0 10 10', refX: '9', refY: '5', markerUnits: 'userSpaceOnUse', markerWidth: '10', markerHeight: '10', orient: 'auto' });
    marker.append(svg('path', { d: 'M0,0L10,5L0,10z', class: 'graph-arrow' }));
    // SVG text does not wrap: a long title is cut at the box's edge (the
    // whole of it is in the node's name, the list and the dialog).
    dom.clipId = `graph-clip-${uid}`;
    const clip = svg('clipPath', { id: dom.clipId });
    clip.append(svg('rect', { x: '0', y: '0', width: NODE_WIDTH - 10, height: NODE_HEIGHT }));
    defs.append(marker, clip);
    dom.world = svg('g', { class: 'graph-world' });
    dom.groupLayer = svg('g', { class: 'graph-groups' });
    dom.edgeLayer = svg('g', { class: 'graph-edges' });
    dom.nodeLayer = svg('g', { class: 'graph-nodes' });
    dom.world.append(dom.groupLayer, dom.edgeLayer, dom.nodeLayer);
    dom.picture.append(defs, dom.world);
    dom.canvas.append(dom.picture);
    return dom.canvas;
}

// A headed panel holding one list: the ranking beside, the list below.
function panel(tag, className, title, headingId, list) {
    const node = el(tag, className);
    const heading = el('h3', 'graph-side-heading', title);
    heading.id = headingId;
    node.setAttribute('aria-labelledby', heading.id);
    node.append(heading, list);
    return node;
}

// The frame's elements by name, in `container`.
export function buildFrame(container, uid) {
    const dom = {};
    dom.root = el('div', 'graph-view');
    dom.ranking = el('ol', 'graph-ranking');
    dom.list = el('ul', 'graph-list-items');
    const main = el('div', 'graph-main');
    main.append(buildCanvas(dom, uid), panel('aside', 'graph-unblocks', 'Unblocks the most', `graph-unblocks-${uid}`, dom.ranking));
    dom.root.append(buildBar(dom), main, panel('section', 'graph-list', 'Issues in the graph', `graph-list-${uid}`, dom.list));
    container.append(dom.root);
    return dom;
}
