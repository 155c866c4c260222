// The graph's analysis and layout of a large list, worked out on a worker
// (analysis-worker.js) so that the page answers input meanwhile.
//
//   const worker = createGraphWorker();
//   const { analysis, layoutOf } = await worker.prepare(issues, { direction, onLayout(layoutOf) });
//   // null when a later prepare() has replaced this one; onLayout is told
//   // first, while the analysis is still being worked out
//   const layout = layoutOf([...buildGraph(issues).nodes.keys()]);
//   worker.stop();
//
//   const counts = await worker.counts(issues);
//   // how many open issues wait on each issue, as rules/waiting-counts.js
//   // gives it, or null when a later counts() replaced this one
//
// `analysis` is { cycles, critical, unblocks } as graph-model.js makes it;
// layoutOf(ids), given the graph's node IDs in its order, gives what
// layoutDrawable gives as `layout` (the page builds its graph of the issues
// meanwhile): the part a drawing holds, with how many issues it left out.
// Where no worker can run, the same functions run here.

import { analyse, buildGraph } from '../../rules/graph-model.js';
import { waitingCounts } from '../../rules/waiting-counts.js';
import { createLayoutCache, layoutDrawable } from '../../rules/graph-layout.js';
import { issueBuffers, packIssues, unpackLayout } from './graph-wire.js';

function inThread() {
    const cache = createLayoutCache();
    return (issues, direction) => {
        const graph = buildGraph(issues);
        const { cycles, critical, unblocks } = analyse(graph);
        const { layout } = layoutDrawable(graph, { direction, cache });
        return { analysis: { cycles, critical, unblocks }, layoutOf: () => layout };
    };
}

export function createGraphWorker() {
    let worker = null;
    let local = null;
    let requests = 0;
    let latest = 0;        // of prepare()
    let latestCounts = 0;  // of counts()
    const waiting = new Map(); // request -> { resolve, reject, ... }
    try {
        worker = new Worker(new URL('./analysis-worker.js', import.meta.url), { type: 'module' });
        worker.onmessage = ({ data }) => {
            const pending = waiting.get(data.request);
            if (!pending) return;
            if (data.counts) {
                waiting.delete(data.request);
                pending.resolve(data.request === latestCounts ? data.counts : null);
                return;
            }
            const current = data.request === latest;
            if (data.layout) {
                let layout = null;
                pending.layoutOf = (ids) => (layout ??= unpackLayout(data.layout, ids));
                if (current) pending.onLayout(pending.layoutOf);
                return;
            }
            waiting.delete(data.request);
            if (data.error !== undefined) pending.reject(new Error(data.error));
            else pending.resolve(current ? { analysis: data.analysis, layoutOf: pending.layoutOf } : null);
        };
        // A worker that cannot start (or dies) leaves the work to this thread.
        worker.onerror = (event) => {
            event.preventDefault();
            worker.terminate();
            worker = null;
            for (const [request, pending] of waiting) {
                if (pending.counts) pending.resolve(request === latestCounts ? waitingCounts(pending.issues) : null);
                else pending.resolve(request === latest ? runHere(pending.issues, pending.direction) : null);
            }
            waiting.clear();
        };
    } catch {
        worker = null;
    }
    const runHere = (issues, direction) => {
        local ??= inThread();
        return local(issues, direction);
    };
    return {
        prepare(issues, { direction = 'LR', onLayout = () => {} } = {}) {
            const request = latest = ++requests;
            if (!worker) return Promise.resolve(runHere(issues, direction));
            return new Promise((resolve, reject) => {
                waiting.set(request, { resolve, reject, onLayout, issues, direction });
                const packed = packIssues(issues);
                worker.postMessage({ request, issues: packed, direction }, issueBuffers(packed));
            });
        },
        counts(issues) {
            const request = latestCounts = ++requests;
            if (!worker) return Promise.resolve(waitingCounts(issues));
            return new Promise((resolve, reject) => {
                waiting.set(request, { resolve, reject, issues, counts: true });
                const packed = packIssues(issues);
                worker.postMessage({ request, issues: packed, counts: true }, issueBuffers(packed));
            });
        },
        stop() {
            worker?.terminate();
            worker = null;
        },
    };
}
