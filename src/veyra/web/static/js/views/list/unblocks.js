// "Unblocks the most" for the list's sort: how many open issues wait on
// each issue of the whole list, directly or through others. A small list is
// counted here as the sort asks (rules/graph-model.js); a large one on the
// graph's worker, so that choosing the sort does not hold up the page.
// Until the worker answers, the counts of the list before stand in (none at
// first: the sort is pending); an answer for a list replaced meanwhile is
// dropped, the newer list's own is asked for.
//
//   const { countOf, pending } = unblocksOf(all, onCounts)
//       // countOf(id) -> count (null while pending); onCounts() once the
//       // answer for `all` is in

import { issueId } from '../../rules/issue.js';
import { waitingOn } from '../../rules/graph-model.js';
import { createGraphWorker } from '../graph/graph-worker.js';

// From this many issues the counting goes to the worker: below, it takes
// here less than a frame or two (some 30 ms at 10,000), which the worker's
// round trip would not save.
export const COUNT_ON_WORKER_FROM = 20_000;

let worker = null;
// The list last asked for, and the answers (Map id -> count) per list; neither
// keeps a list the page has let go.
let asked = null;
const answers = new WeakMap();
let newest = null;    // the newest answer, which stands in for the next list's

function byId(list, { at, count }) {
    const map = new Map();
    at.forEach((i, k) => {
        const id = issueId(list[i]);
        if (!map.has(id)) map.set(id, count[k]);
    });
    return map;
}

function ask(all, onCounts) {
    asked = new WeakRef(all);
    worker ??= createGraphWorker();
    worker.counts(all).then((counts) => {
        if (!counts || asked.deref() !== all) return;
        newest = byId(all, counts);
        answers.set(all, newest);
        onCounts();
    }, (error) => console.error('Error counting what unblocks the most:', error));
}

export function unblocksOf(all, onCounts) {
    if (all.length < COUNT_ON_WORKER_FROM) return { countOf: (id) => waitingOn(all, id), pending: false };
    if (!answers.has(all) && asked?.deref() !== all) ask(all, onCounts);
    const counts = answers.get(all) ?? newest;
    return { countOf: counts ? (id) => counts.get(id) ?? 0 : null, pending: !counts };
}
