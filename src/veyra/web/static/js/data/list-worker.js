// The issue list's reloads off the page's thread: a module worker that
// fetches /api/issues, reads it as it arrives and answers with what changed
// against the list it last knew, so that the page keeps the issue objects
// (and their rows) that did not change and never parses the whole list itself.
//
// Messages in: { seed: bytes, gen } (the body of the list the page parsed
// itself, as its chunks) and
// { request, base, gen, url } (reload from `url`; `base` is the gen the page
// holds). Out:
// { request, base, order, changed, was } where order[i] >= 0 is the position of
// an unchanged issue in the base list and -(k + 1) the k-th of `changed`,
// was[k] the position of the base's issue of that id (-1: a new id);
// or { request, fallback: true } when the page should load it itself.
//
// A list cut into one text per issue (cutIssues) is kept as those texts: an
// issue whose text is the same as before is unchanged without being parsed,
// and only the others are. A list written another way is parsed whole and
// compared value by value.

import { issueId } from '../rules/issue.js';
import { sameValue } from '../rules/list-diff.js';
import { cutIssues } from './list-body.js';

function parsePiece(piece) {
    try {
        const issue = JSON.parse('{"id":"' + piece + '}');
        return issue && typeof issue === 'object' && !Array.isArray(issue) ? issue : null;
    } catch {
        return null;
    }
}

// A piece's id is the text before its first quote, unless an escape stands in it.
function pieceId(piece) {
    const raw = piece.slice(0, piece.indexOf('"'));
    return raw.includes('\\') ? issueId(parsePiece(piece) ?? {}) : raw;
}

// The base: its issues' texts, or (written another way) their values.
let known = { gen: -1, texts: null, list: null, at: null };

const knownCount = () => (known.texts ?? known.list ?? []).length;
const knownIssue = (k) => (known.list ? known.list[k] : parsePiece(known.texts[k]));
const knownId = (k) => (known.list ? issueId(known.list[k]) : pieceId(known.texts[k]));

// Where each id first stands in the base; made only once an issue is found
// away from its old place (moved, or one before it new or gone).
function knownAt(id) {
    if (!known.at) {
        known.at = new Map();
        for (let k = knownCount() - 1; k >= 0; k--) known.at.set(knownId(k), k);
    }
    return known.at.get(id);
}

// Reads `chunks` (an async or plain iterable of Uint8Arrays) cut by issue;
// take(piece) is called for each. The whole text if it did not cut, else null.
async function readCut(chunks, take) {
    const decoder = new TextDecoder();
    const texts = [];
    const cut = cutIssues(take);
    for await (const chunk of chunks) {
        const text = decoder.decode(chunk, { stream: true });
        texts.push(text);
        cut.push(text);
    }
    texts.push(decoder.decode());
    cut.push(texts[texts.length - 1]);
    return cut.end() ? null : texts.join('');
}

async function* chunksOf(body) {
    const reader = body.getReader();
    for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        yield value;
    }
}

async function seed(chunks, gen) {
    const texts = [];
    const whole = await readCut(chunks, (piece) => {
        if (parsePiece(piece) === null) return false;
        texts.push(piece);
        return true;
    });
    known = whole === null ? { gen, texts, list: null, at: null } : { gen, texts: null, list: JSON.parse(whole), at: null };
}

// What the new list is against the base, one issue at a time.
function comparer() {
    const used = new Uint8Array(knownCount());
    const order = [];
    const changed = [];
    const was = [];
    const keep = (k) => {
        used[k] = 1;
        order.push(k);
    };
    const add = (issue, k) => {
        order.push(-(changed.length + 1));
        changed.push(issue);
        was.push(k ?? -1);
    };
    const byValue = (issue) => {
        const k = knownAt(issueId(issue));
        if (k !== undefined && !used[k] && sameValue(knownIssue(k), issue)) keep(k);
        else add(issue, k);
    };
    // By text while the base is texts: the same place first, then the same id.
    const byText = (piece) => {
        const i = order.length;
        const id = pieceId(piece);
        const k = known.texts[i] !== undefined && !used[i] && pieceId(known.texts[i]) === id ? i : knownAt(id);
        if (k !== undefined && !used[k] && known.texts[k] === piece) {
            keep(k);
            return true;
        }
        const issue = parsePiece(piece);
        if (!issue) return false;
        // The same values written another way (keys in another order).
        if (k !== undefined && !used[k] && sameValue(parsePiece(known.texts[k]), issue)) keep(k);
        else add(issue, k);
        return true;
    };
    return { order, changed, was, byValue, byText };
}

async function reload({ request, base, gen, url }) {
    const response = await fetch(url);
    if (!response.ok || known.gen !== base || !response.body) {
        response.body?.cancel();
        known = { gen: -1, texts: null, list: null, at: null };
        return { request, fallback: true };
    }
    const texts = [];
    let compare = comparer();
    const whole = await readCut(chunksOf(response.body), (piece) => {
        if (known.texts) {
            if (!compare.byText(piece)) return false;
        } else {
            const issue = parsePiece(piece);
            if (!issue) return false;
            compare.byValue(issue);
        }
        texts.push(piece);
        return true;
    });
    if (whole !== null) {
        const list = JSON.parse(whole);
        if (!Array.isArray(list)) return { request, fallback: true };
        compare = comparer();
        list.forEach(compare.byValue);
        known = { gen, texts: null, list, at: null };
    } else {
        known = { gen, texts, list: null, at: null };
    }
    const { order, changed, was } = compare;
    return { request, base, order: Int32Array.from(order), changed, was: Int32Array.from(was) };
}

// One at a time, in the order asked, so each reload's base is the one before.
let queue = Promise.resolve();
self.onmessage = ({ data }) => {
    queue = queue.then(async () => {
        if (data.seed !== undefined) {
            await seed(data.seed, data.gen).catch(() => { known = { gen: -1, texts: null, list: null, at: null }; });
            return;
        }
        const answer = await reload(data).catch(() => ({ request: data.request, fallback: true }));
        self.postMessage(answer, answer.order ? [answer.order.buffer, answer.was.buffer] : []);
    });
};
