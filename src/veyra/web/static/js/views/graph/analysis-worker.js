// The graph's analysis and layout off the page's thread: a module worker
// that takes the issues as graph-wire.js packs them (what the graph reads
// of each: id, closed or not, estimate, links) and answers with what the view
// draws: the layout first, then the analysis (the critical path, cycles and
// what unblocks the most take longer). Its layout cache lives here, so a
// live change lays out again only the sets of issues it touched.

import { analyse, buildGraph } from '../../rules/graph-model.js';
import { createLayoutCache, layoutGraph } from '../../rules/graph-layout.js';
import { layoutBuffers, packLayout, unpackIssues } from './graph-wire.js';

const cache = createLayoutCache();

self.onmessage = ({ data: { request, issues, direction } }) => {
    try {
        const graph = buildGraph(unpackIssues(issues));
        const layout = packLayout(layoutGraph(graph, { direction, cache }), [...graph.nodes.keys()]);
        self.postMessage({ request, layout }, layoutBuffers(layout));
        const { cycles, critical, unblocks } = analyse(graph);
        self.postMessage({ request, analysis: { cycles, critical, unblocks } });
    } catch (error) {
        self.postMessage({ request, error: String(error && error.message || error) });
    }
};
