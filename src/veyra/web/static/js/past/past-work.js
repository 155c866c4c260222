// The past view's heavy work on a worker (past-worker.js) once the history
// and the list are long: the list at a moment, one issue then, the Flow
// view's figures. The worker holds its own copy of the page's history
// rows, fed page by page as data/history.js loads them (each page's text
// once, never the rows again), and of the lists it is asked about (each
// issue object once: a later list sends only the issues that are not
// those of the list before). Below `workerFrom` issues and rows held
// together the page works them out itself, in less than a frame's budget
// for input.
//
//   const work = createPastWork(pageHistory);
//   work.onWorker(issues)                      whether asks about `issues` go to the worker
//   work.prepare(issues)                       sends them ahead of the first ask
//   await work.moment(from, atMs, { lane })    the list at atMs, null when a later ask
//                                              of the lane came first; its ready issues
//                                              and statistics come counted with it
//                                              (relations.js readyIn, statsIn)
//   await work.issueAt(issue, atMs)            the issue then, null before it was made
//   await work.flow({ list, from, atMs, predicate, range, nowMs })
//                                              flowFigures of `list` (from `from` at atMs)
// An ask the worker cannot answer (it failed to start or stopped) rejects;
// the caller works it out itself.

import { keepCounts } from '../rules/relations.js';
import { whenIdle } from '../ui/idle.js';

const PART = 5000;
// Measured in node: a rollback or the Flow figures of 10,000 issues take
// some 30 ms with 50,000 rows, 55 to 75 of 100,000 issues with 30 rows,
// 240 and 350 of 10,000 issues with 1,000,000 rows (the first pass).
export const WORKER_FROM = 60000;

export function createPastWork(history, { workerFrom = WORKER_FROM } = {}) {
    let worker = null;
    let broken = false;
    // The worker's copy of the rows stands for the page's: no page was missed.
    let synced = true;
    let requests = 0;
    const waiting = new Map(); // request -> { resolve, reject, answer, changed, parts }
    const latest = new Map(); // lane -> newest request
    let gens = 0;
    const sent = new WeakMap(); // list -> gen the worker holds it as
    const held = new WeakSet(); // lists whose every part the worker has
    let base = null; // { list, gen, at: Map<issue, position> }: the list sent last
    let sending = Promise.resolve();

    const stop = (why) => {
        broken = true;
        worker?.terminate();
        worker = null;
        for (const pending of waiting.values()) pending.reject(new Error(why));
        waiting.clear();
    };

    function start() {
        if (worker || broken) return worker;
        try {
            worker = new Worker(new URL('./past-worker.js', import.meta.url), { type: 'module' });
        } catch {
            broken = true;
            return null;
        }
        worker.onmessage = ({ data }) => received(data);
        worker.onerror = (event) => {
            event.preventDefault();
            stop('the past view\'s worker stopped');
        };
        return worker;
    }

    function received(data) {
        const pending = waiting.get(data.request);
        if (!pending) return;
        if (data.part !== undefined) {
            for (const issue of data.changed) pending.changed.push(issue);
            pending.parts--;
        } else if (data.error !== undefined) {
            waiting.delete(data.request);
            pending.reject(new Error(data.error));
            return;
        } else if (data.superseded) {
            waiting.delete(data.request);
            pending.resolve(null);
            return;
        } else {
            pending.answer = data.answer;
            pending.parts += data.answer?.parts ?? 0;
        }
        if (pending.answer !== undefined && pending.parts === 0) {
            waiting.delete(data.request);
            pending.resolve(pending.answer?.order ? { ...pending.answer, changed: pending.changed } : pending.answer);
        }
    }

    function ask(message, transfer = []) {
        if (!start()) return Promise.reject(new Error('no worker'));
        return new Promise((resolve, reject) => {
            waiting.set(message.request, { resolve, reject, answer: undefined, changed: [], parts: 0 });
            worker.postMessage(message, transfer);
        });
    }

    // Every load of rows the page holds goes to the worker as it comes.
    history.mirror((message) => {
        if (!start()) return;
        if (message.text !== undefined) worker.postMessage({ kind: 'page', load: message.load, text: message.text });
        else if (message.dropped) worker.postMessage({ kind: 'dropped', load: message.load });
        else {
            ask({ kind: 'taken', request: ++requests, load: message.load, taken: message.taken })
                .then((count) => { if (count !== message.count) synced = false; }, () => {});
        }
    });

    // The list's gen in the worker, sending what it lacks in parts of a
    // few thousand issues, a task each, so that none holds up input.
    function listGen(list) {
        const known = sent.get(list);
        if (known !== undefined) return sending.then(() => known);
        const gen = ++gens;
        sent.set(list, gen);
        const from = base;
        const order = new Int32Array(list.length);
        const fresh = [];
        for (let i = 0; i < list.length; i++) {
            const k = from ? from.at.get(list[i]) : undefined;
            if (k !== undefined) order[i] = k;
            else {
                order[i] = -(fresh.length + 1);
                fresh.push(list[i]);
            }
        }
        const at = new Map();
        list.forEach((issue, i) => at.set(issue, i));
        base = { list, gen, at };
        const parts = Math.max(1, Math.ceil(fresh.length / PART));
        sending = sending.then(async () => {
            for (let part = 0; part < parts; part++) {
                if (!start()) throw new Error('no worker');
                const some = fresh.slice(part * PART, (part + 1) * PART);
                const more = parts - part - 1;
                if (part === 0) worker.postMessage({ kind: 'list', gen, base: from ? from.gen : null, order, fresh: some, more }, [order.buffer]);
                else worker.postMessage({ kind: 'list', gen, fresh: some, more });
                if (more > 0) await new Promise((resolve) => setTimeout(resolve, 0));
            }
            held.add(list);
            return gen;
        });
        const done = sending;
        sending = sending.catch(() => {});
        return done;
    }

    // A list sent ahead of its first ask waits for the page to be idle: the
    // ask is answered here meanwhile, and its frame is not held up by the
    // sending (building the list's positions and posting its first part).
    const queued = new WeakSet();
    function sendWhenIdle(list) {
        if (sent.has(list) || queued.has(list)) return;
        queued.add(list);
        whenIdle(() => listGen(list).catch(() => {}));
    }

    // A request of `lane`, or null once a later one of the lane was asked.
    const current = (lane, request) => !lane || latest.get(lane) === request;

    return {
        // With a short history a long list the worker does not hold yet,
        // or is still being sent, is worked out here once more (waiting for
        // the sending takes longer), and sent over for the asks after.
        onWorker(issues) {
            if (broken || !synced || typeof Worker === 'undefined') return false;
            const rows = history.held.rows.length;
            if (rows >= workerFrom) return true;
            if (issues.length + rows < workerFrom) return false;
            if (held.has(issues)) return true;
            sendWhenIdle(issues);
            return false;
        },

        prepare(issues) {
            listGen(issues).catch(() => {});
        },

        async moment(from, atMs, { lane = null } = {}) {
            const request = ++requests;
            if (lane) latest.set(lane, request);
            const gen = await listGen(from);
            if (!current(lane, request)) return null;
            const reply = await ask({ kind: 'moment', request, gen, atMs, lane });
            if (!reply || !current(lane, request)) return null;
            const { order, changed, counts } = reply;
            const list = Array.from(order, (k) => (k >= 0 ? from[k] : changed[-k - 1]));
            keepCounts(list, counts);
            return list;
        },

        issueAt(issue, atMs) {
            return ask({ kind: 'issueAt', request: ++requests, issue, atMs });
        },

        async flow({ list, from, atMs, predicate, range, nowMs }) {
            const request = ++requests;
            latest.set('flow', request);
            const gen = await listGen(atMs === null ? list : from);
            if (!current('flow', request)) return null;
            const kept = new Uint8Array(list.length);
            let shown = 0;
            for (let i = 0; i < list.length; i++) if (predicate(list[i])) { kept[i] = 1; shown++; }
            const figures = await ask({ kind: 'flow', lane: 'flow', request, gen, atMs, kept, range, nowMs }, [kept.buffer]);
            return figures && current('flow', request) ? { figures, shown } : null;
        },
    };
}
