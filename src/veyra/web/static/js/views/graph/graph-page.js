// The Graph view in the page: the dependency graph of the issues the
// filters show, in #graph in place of the table and the cards, drawn by
// graph-view.js (loaded the first time the view is shown, so the page's
// first paint does not wait for the layout library). Each list load draws
// it again, and the view keeps its zoom, pan and selected node. A node
// opens its issue's dialog; the dialog's "Show in graph" shows just what
// that issue waits on and what waits on it (view.graphFocus, in the URL as
// focus=ID), whatever the filters, until "Show the whole graph".

import { $, el } from '../../ui/dom.js';
import { setShown } from '../list/list.js';
import { listInView, listsInView } from '../../state/in-view.js';
import { view } from '../../state/view.js';
import { windowList } from '../list/viewport.js';
import { createGraphWorker } from './graph-worker.js';
import { buildGraph } from '../../rules/graph-model.js';

// From this many issues the analysis and layout are worked out on a worker:
// below it they take a few milliseconds, which a worker's round trip would not save.
const WORKER_FROM = 1500;
let worker = null;
// What the graph says while the worker works out its analysis.
const WORKING = { cycles: [], critical: { ids: [], text: 'Critical path: working it out…' }, unblocks: [], pending: true };

// What the page gives the graph to act with (setUpGraph).
let page = null;

let drawing = null;
let loading = null;
// The issues the filters show, as last handed over.
let wanted = [];
// A node to select and focus once drawn ("Show in graph").
let focusAfter = null;

export function showGraph(on) {
    $('graph').hidden = !on;
    document.querySelector('.issues').classList.toggle('on-graph', on);
}

function draw() {
    if (view.list !== 'graph' || !drawable) return;
    const focusId = view.graphFocus;
    if (!focusId && wanted.length >= WORKER_FROM) {
        drawPrepared(wanted);
        return;
    }
    // The neighbourhood is of the moment shown, whatever the filters hide.
    guarded(() => present(drawing.update(focusId ? listInView() : wanted, { focusId }), focusId));
}

// A failure is said here, in the view that failed; the lists and the
// connection are not at fault.
function guarded(task) {
    try {
        task();
    } catch (error) {
        console.error('Error drawing the graph:', error);
        $('graph-empty').hidden = false;
        $('graph-empty').textContent = 'The graph could not be drawn: ' + error.message;
    }
}

// A large list: what was drawn stays until the worker's answer for the
// list still wanted arrives; its graph is built here meanwhile.
function drawPrepared(issues) {
    worker ??= createGraphWorker();
    if (!drawing.analysis()) {
        $('graph-empty').hidden = false;
        $('graph-empty').textContent = `Laying out the graph of ${issues.length} issues…`;
    }
    let graph = null;
    let layout = null;
    const still = () => issues === wanted && view.list === 'graph' && view.graphFocus === null;
    const drawWith = (layoutOf, analysis) => {
        if (!still()) return;
        graph ??= buildGraph(issues);
        layout ??= layoutOf([...graph.nodes.keys()]);
        guarded(() => present(drawing.update(issues, { prepared: { graph, layout, analysis } }), null));
    };
    worker.prepare(issues, { onLayout: (layoutOf) => drawWith(layoutOf, WORKING) }).then((prepared) => {
        if (prepared) drawWith(prepared.layoutOf, prepared.analysis);
    }).catch((error) => {
        console.error('Error laying out the graph:', error);
        $('graph-empty').hidden = false;
        $('graph-empty').textContent = 'The graph could not be laid out: ' + error.message;
    });
    setTimeout(() => { if (still()) graph ??= buildGraph(issues); }, 0);
}

function present(analysis, focusId) {
    const drawn = analysis.graph.nodes.size;
    $('graph-empty').hidden = drawn > 0;
    $('graph-empty').textContent = listsInView().failed || (focusId ? focusId + ' is not among the issues.' : 'No issues to draw: the filters hide them all, or there are none yet.');
    if (focusId) $('issues-count').textContent = drawn + (drawn === 1 ? ' issue' : ' issues') + ' linked with ' + focusId;
    if (focusAfter !== null) {
        const id = focusAfter;
        focusAfter = null;
        if (analysis.graph.nodes.has(id)) drawing.select(id);
    }
}

// The filtered list, sorted (the list alternative's order); nothing is
// drawn while the list in view has not arrived.
let drawable = false;
export function renderGraph(issues, loaded = true) {
    drawable = loaded;
    // The table's long-list window must not take the rows back meanwhile.
    windowList([], null);
    setShown(issues);
    wanted = issues;
    if (drawing) {
        draw();
        return;
    }
    loading ??= import('./graph-view.js').then(({ createGraphView }) => {
        drawing = createGraphView($('graph'), {
            onOpen: (id) => page.openIssue(id),
            onUnfocus: () => page.changeView({ graphFocus: null }),
        });
        draw();
    }).catch((error) => {
        loading = null;
        console.error('Error loading the graph view:', error);
        $('graph-empty').hidden = false;
        $('graph-empty').textContent = 'The graph could not be loaded: ' + error.message;
    });
}

// j and k in the graph: the next or previous issue in the list's order.
function moveInGraph(step) {
    const analysis = drawing && drawing.analysis();
    const ids = analysis ? [...analysis.graph.nodes.keys()] : [];
    if (ids.length === 0) return;
    const at = ids.indexOf(drawing.selected());
    const next = at < 0 ? (step > 0 ? 0 : ids.length - 1) : Math.min(Math.max(at + step, 0), ids.length - 1);
    if (drawing.mode() === 'graph') drawing.select(ids[next]);
    else $('graph').querySelector(`.graph-list-items [data-graph-id="${CSS.escape(ids[next])}"]`)?.focus();
}

export const graphView = {
    show: showGraph,
    render: (state, shown) => renderGraph(shown.issues, shown.loaded && !shown.waiting),
    move: moveInGraph,
};

// `actions`: { openIssue(id), closeIssue(), dialogClosed() (resolves once the
// dialog's entries are left), changeView(change) }.
export function setUpGraph(actions) {
    page = actions;
    $('graph').append(el('p', 'graph-empty', ''));
    $('graph').lastChild.id = 'graph-empty';
    $('graph-empty').hidden = true;
    $('show-in-graph').addEventListener('click', async () => {
        const id = view.openIssueId;
        if (id === null) return;
        page.closeIssue();
        // The graph's entry goes above the list's, not above the dialog's.
        await page.dialogClosed();
        focusAfter = id;
        page.changeView({ list: 'graph', graphFocus: id });
    });
}
