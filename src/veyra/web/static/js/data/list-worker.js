// The issue list's reloads off the page's thread: a module worker that
// fetches /api/issues, parses it and answers with what changed against the
// list it last knew, so that the page keeps the issue objects (and their
// rows) that did not change and never parses the whole list itself.
//
// Messages in: { seed: bytes, gen } (the body of the list the page parsed
// itself, as its chunks) and
// { request, base, gen, url } (reload from `url`; `base` is the gen the page
// holds). Out:
// { request, base, order, changed } where order[i] >= 0 is the position of
// an unchanged issue in the base list and -(k + 1) the k-th of `changed`;
// or { request, fallback: true } when the page should load it itself.

import { issueId } from '../rules/issue.js';
import { sameValue } from '../rules/list-diff.js';

function textOf(chunks) {
    const decoder = new TextDecoder();
    return chunks.map((chunk) => decoder.decode(chunk, { stream: true })).join('') + decoder.decode();
}

let known = { gen: -1, list: [], at: new Map() };

function remember(list, gen) {
    const at = new Map();
    list.forEach((issue, i) => { const id = issueId(issue); if (!at.has(id)) at.set(id, i); });
    known = { gen, list, at };
}

async function reload({ request, base, gen, url }) {
    const response = await fetch(url);
    if (!response.ok) return { request, fallback: true };
    const list = await response.json();
    if (!Array.isArray(list) || known.gen !== base) {
        if (Array.isArray(list)) remember(list, -1);
        return { request, fallback: true };
    }
    const order = new Int32Array(list.length);
    const used = new Uint8Array(known.list.length);
    const changed = [];
    list.forEach((issue, i) => {
        const k = known.at.get(issueId(issue));
        if (k !== undefined && !used[k] && sameValue(known.list[k], issue)) {
            used[k] = 1;
            order[i] = k;
        } else {
            order[i] = -(changed.length + 1);
            changed.push(issue);
        }
    });
    remember(list, gen);
    return { request, base, order, changed };
}

// One at a time, in the order asked, so each reload's base is the one before.
let queue = Promise.resolve();
self.onmessage = ({ data }) => {
    queue = queue.then(async () => {
        if (data.seed !== undefined) {
            remember(JSON.parse(textOf(data.seed)), data.gen);
            return;
        }
        const answer = await reload(data).catch(() => ({ request: data.request, fallback: true }));
        self.postMessage(answer, answer.order ? [answer.order.buffer] : []);
    });
};
