// The past view's and the Flow view's work off the page's thread: a module
// worker around past-engine.js. Messages in are { kind, ...what the
// engine's method of that kind takes }, asks with a `request` number;
// answers are { request, answer } or { request, error }, and a moment's
// changed issues come in parts ({ request, part, more }) after its answer.
//
// Messages are taken in order, but an ask with a `lane` that a later ask
// of the same lane in the queue replaces is answered { request,
// superseded: true } unworked: a slider dragged or arrowed asks for many
// moments, and only the last counts.

import { createPastEngine } from './past-engine.js';

const engine = createPastEngine();
const PART = 5000;
const queue = [];
let draining = false;

function answer(message) {
    const { kind, request } = message;
    if (kind === 'moment') {
        const { order, changed } = engine.moment(message);
        self.postMessage({ request, answer: { order, parts: Math.ceil(changed.length / PART) } }, [order.buffer]);
        for (let at = 0, part = 0; at < changed.length; at += PART, part++) {
            self.postMessage({ request, part, changed: changed.slice(at, at + PART) });
        }
        return;
    }
    const result = engine[kind](message);
    if (request !== undefined) self.postMessage({ request, answer: result ?? null });
}

function drain() {
    draining = false;
    while (queue.length) {
        const message = queue.shift();
        if (message.lane && queue.some((later) => later.lane === message.lane)) {
            self.postMessage({ request: message.request, superseded: true });
            continue;
        }
        try {
            answer(message);
        } catch (error) {
            if (message.request !== undefined) self.postMessage({ request: message.request, error: String(error?.message || error) });
        }
    }
}

// Draining after a turn lets the messages already sent arrive first.
self.onmessage = ({ data }) => {
    queue.push(data);
    if (!draining) {
        draining = true;
        setTimeout(drain, 0);
    }
};
