// The Graph view in the page: the dependency graph of the issues the
// filters show, in #graph in place of the table and the cards, drawn by
// graph-view.js (loaded the first time the view is shown, so the page's
// first paint does not wait for the layout library). Each list load draws
// it again, and the view keeps its zoom, pan and selected node. A node
// opens its issue's dialog; the dialog's "Show in graph" shows just what
// that issue waits on and what waits on it (view.graphFocus, in the URL as
// focus=ID), whatever the filters, until "Show the whole graph".

import { $, el } from './dom.js';
import { changeView } from './controls.js';
import { dialogClosed, hideIssueDetail, showIssueDetail } from './dialog.js';
import { setShown } from './list.js';
import { store } from './store.js';
import { view } from './view.js';
import { windowList } from './viewport.js';

let graphView = null;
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
    if (view.list !== 'graph' || !store.issuesLoaded) return;
    const focusId = view.graphFocus;
    const analysis = graphView.update(focusId ? store.allIssues : wanted, { focusId });
    const drawn = analysis.graph.nodes.size;
    $('graph-empty').hidden = drawn > 0;
    $('graph-empty').textContent = focusId ? focusId + ' is not among the issues.' : 'No issues to draw: the filters hide them all, or there are none yet.';
    if (focusId) $('issues-count').textContent = drawn + (drawn === 1 ? ' issue' : ' issues') + ' linked with ' + focusId;
    if (focusAfter !== null) {
        const id = focusAfter;
        focusAfter = null;
        if (analysis.graph.nodes.has(id)) graphView.select(id);
    }
}

// The filtered list, sorted (the list alternative's order).
export function renderGraph(issues) {
    // The table's long-list window must not take the rows back meanwhile.
    windowList([], null);
    setShown(issues);
    wanted = issues;
    if (graphView) {
        draw();
        return;
    }
    loading ??= import('./graph-view.js').then(({ createGraphView }) => {
        graphView = createGraphView($('graph'), {
            onOpen: (id) => showIssueDetail(id),
            onUnfocus: () => changeView({ graphFocus: null }),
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
export function moveInGraph(step) {
    const analysis = graphView && graphView.analysis();
    const ids = analysis ? [...analysis.graph.nodes.keys()] : [];
    if (ids.length === 0) return;
    const at = ids.indexOf(graphView.selected());
    const next = at < 0 ? (step > 0 ? 0 : ids.length - 1) : Math.min(Math.max(at + step, 0), ids.length - 1);
    if (graphView.mode() === 'graph') graphView.select(ids[next]);
    else $('graph').querySelector(`.graph-list-items [data-graph-id="${CSS.escape(ids[next])}"]`)?.focus();
}

export function setUpGraph() {
    $('graph').append(el('p', 'graph-empty', ''));
    $('graph').lastChild.id = 'graph-empty';
    $('graph-empty').hidden = true;
    $('view-graph').addEventListener('click', () => {
        if (view.list !== 'graph' || view.graphFocus !== null) changeView({ list: 'graph', graphFocus: null });
    });
    $('show-in-graph').addEventListener('click', async () => {
        const id = view.openIssueId;
        if (id === null) return;
        hideIssueDetail();
        // The graph's entry goes above the list's, not above the dialog's.
        await dialogClosed();
        focusAfter = id;
        changeView({ list: 'graph', graphFocus: id });
    });
}
