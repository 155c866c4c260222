// Reloads of a large issue list through list-worker.js: the page gets the
// new list with the issue objects that did not change kept as they were.
//
//   await seedReload(bytes, list, url)  after the page parsed the body of `url` (its
//                                       chunks, Uint8Arrays) into `list` itself
//   const next = await reloadList(list)
//       // the new list, or null: load it on this thread instead (no worker,
//       // another list in between, a failure the page's own load reports)
//   changedSince(list, next, hints)
//       // for a `next` that reloadList gave from `list`: the IDs that are new
//       // or differ, and those of `hints` it holds (as changedIds gives them);
//       // null for any other pair

import { issueId } from '../rules/issue.js';
import { sameValue } from '../rules/list-diff.js';

// From this many bytes (some 20,000 issues) a list is reloaded on the worker;
// below, parsing it here costs less than the round trip.
export const RELOAD_FROM_BYTES = 8_000_000;

let worker = null;
let broken = false;
let gen = 0;
let held = null;        // { list, gen, url }: the list the worker's newest base stands for
let seeding = null;     // the list whose text waits for an idle moment to go to the worker
let requests = 0;
const waiting = new Map();
// A reloaded list -> { list, changed, was }: what the worker said of it.
const answers = new WeakMap();

function start() {
    if (worker || broken) return worker;
    try {
        worker = new Worker(new URL('./list-worker.js', import.meta.url), { type: 'module' });
    } catch {
        broken = true;
        return null;
    }
    worker.onmessage = ({ data }) => {
        const done = waiting.get(data.request);
        waiting.delete(data.request);
        done?.(data);
    };
    worker.onerror = (event) => {
        event.preventDefault();
        broken = true;
        worker.terminate();
        worker = null;
        for (const done of waiting.values()) done({ fallback: true });
        waiting.clear();
    };
    return worker;
}

// The body goes to the worker once the page is idle: parsing a large list
// again must not hold up what the page does with it first (its rows, a past
// moment rolled back). Its bytes are handed over, not copied, so they are
// the page's no longer. A reload asked before then is the page's own.
// Resolves once the body went (or will not go) to the worker.
export function seedReload(bytes, list, url) {
    held = null;
    seeding = list;
    if (bytes.reduce((sum, chunk) => sum + chunk.byteLength, 0) < RELOAD_FROM_BYTES) return Promise.resolve();
    const idle = globalThis.requestIdleCallback ?? ((run) => setTimeout(run, 200));
    return new Promise((resolve) => idle(() => {
        if (seeding === list && start()) {
            held = { list, gen: ++gen, url };
            // Chunks may share a buffer; each is handed over once.
            worker.postMessage({ seed: bytes, gen: held.gen }, [...new Set(bytes.map((chunk) => chunk.buffer))]);
        }
        resolve();
    }, { timeout: 3000 }));
}

export function reloadList(list) {
    seeding = null;
    if (!held || held.list !== list || !start()) return Promise.resolve(null);
    const { gen: base, url } = held;
    const request = ++requests;
    const next = ++gen;
    return new Promise((resolve) => {
        waiting.set(request, (answer) => {
            if (answer.fallback || answer.base !== base || held?.gen !== base) {
                held = null;
                resolve(null);
                return;
            }
            const issues = Array.from(answer.order, (k) => (k >= 0 ? list[k] : answer.changed[-k - 1]));
            held = { list: issues, gen: next, url };
            answers.set(issues, { list, changed: answer.changed, was: answer.was });
            resolve(issues);
        });
        worker.postMessage({ request, base, gen: next, url });
    });
}

// Only the issues the worker sent are compared: the others are the objects
// of `list` itself.
export function changedSince(list, next, hints) {
    const answer = answers.get(next);
    if (!answer || answer.list !== list) return null;
    const ids = new Set();
    answer.changed.forEach((issue, k) => {
        const at = answer.was[k];
        if (at < 0 || !sameValue(list[at], issue)) ids.add(issueId(issue));
    });
    if (hints.size > 0) {
        for (const issue of next) if (hints.has(issueId(issue))) ids.add(issueId(issue));
    }
    return ids;
}
