// The graph's analysis and layout off the page's thread: a module worker
// that takes the issues as graph-wire.js packs them (what the graph reads
// of each: id, closed or not, estimate, links) and answers with what the view
// draws: first the layout of the part a drawing holds, then the analysis of
// the whole (the critical path, cycles and what unblocks the most take
// longer). Its layout cache lives here, so a live change lays out again only
// the sets of issues it touched. Asked for `counts`, it answers only how
// many open issues wait on the issues sent (for the list's sort).

import { analyse, buildGraph } from '../../rules/graph-model.js';
import { waitingCounts } from '../../rules/waiting-counts.js';
import { createLayoutCache, layoutDrawable } from '../../rules/graph-layout.js';
import { layoutBuffers, packLayout, unpackIssues } from './graph-wire.js';

const cache = createLayoutCache();

self.onmessage = ({ data: { request, issues, direction, counts } }) => {
    try {
        if (counts) {
            const waiting = waitingCounts(unpackIssues(issues));
            self.postMessage({ request, counts: waiting }, [waiting.at.buffer, waiting.count.buffer]);
            return;
        }
        const graph = buildGraph(unpackIssues(issues));
        const layout = packLayout(layoutDrawable(graph, { direction, cache }).layout, [...graph.nodes.keys()]);
        self.postMessage({ request, layout }, layoutBuffers(layout));
        const { cycles, critical, unblocks } = analyse(graph);
        self.postMessage({ request, analysis: { cycles, critical, unblocks } });
    } catch (error) {
        self.postMessage({ request, error: String(error && error.message || error) });
    }
};
