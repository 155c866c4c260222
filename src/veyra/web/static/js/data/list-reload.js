// Reloads of a large issue list through list-worker.js: the page gets the
// new list with the issue objects that did not change kept as they were.
//
//   seedReload(text, list)   after the page parsed `text` into `list` itself
//   const next = await reloadList(list)
//       // the new list, or null: load it on this thread instead (no worker,
//       // another list in between, a failure the page's own load reports)

// From this many bytes a list is reloaded on the worker; below, parsing it
// here costs less than the round trip.
export const RELOAD_FROM_BYTES = 2_000_000;

let worker = null;
let broken = false;
let gen = 0;
let held = null;        // { list, gen }: the list the worker's newest base stands for
let requests = 0;
const waiting = new Map();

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

export function seedReload(text, list) {
    if (text.length < RELOAD_FROM_BYTES || !start()) {
        held = null;
        return;
    }
    held = { list, gen: ++gen };
    worker.postMessage({ seed: text, gen: held.gen });
}

export function reloadList(list) {
    if (!held || held.list !== list || !start()) return Promise.resolve(null);
    const base = held.gen;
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
            held = { list: issues, gen: next };
            resolve(issues);
        });
        worker.postMessage({ request, base, gen: next });
    });
}
