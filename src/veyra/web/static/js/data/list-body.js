// An issue list's JSON body read as it arrives: each slice of whole issues
// is parsed when it is in, with the page's thread given back between
// slices, so neither reading nor parsing a list of 100,000 is one long task.
//
//   const { list, bytes } = await readList(response)
//       // what JSON.parse of the whole body gives, and the body's bytes in
//       // the chunks they came in (Uint8Arrays, to hand on as they are);
//       // an answer without a body stream gives its json() and no bytes
//   const cut = cutIssues(take); cut.push(text) ...; cut.end()
//       // take(piece) gets each issue's text without its leading {"id":"
//       // and closing }, and says whether it took it; end() says whether
//       // every piece was taken and the text was a list cut this way
//
// The list is cut where one issue ends and the next begins: `},{"id":"`.
// That cannot stand inside a JSON string (a raw quote ends it), and the
// API writes each issue with "id" first and no white space. A cut inside an
// issue (a nested record led by a text "id") leaves the slice before it
// unbalanced, so its parse fails; then, as for a body written another way,
// the whole text is parsed at the end.

const CUT = '},{"id":"';
const HEAD = '[{"id":"';
const TAIL = '}]';
// Work of one turn before the thread is given back.
const TURN_MS = 8;

const giveBack = () => (globalThis.scheduler?.yield
    ? globalThis.scheduler.yield()
    : new Promise((resolve) => setTimeout(resolve, 0)));

export async function readList(response) {
    // A source's own answer (several projects) holds the list already.
    if (!response.body) return { list: await response.json(), bytes: [] };
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    const bytes = [];
    const texts = [];
    const list = [];
    let pending = '';   // text after the last cut
    let sliced = 0;     // slices parsed so far
    let whole = false;  // the body does not cut: parsed whole at the end
    let turn = performance.now();

    // A slice after a cut starts with the comma; only the last holds the
    // list's own closing bracket.
    const take = (slice, last) => {
        const items = JSON.parse((sliced === 0 ? slice : '[' + slice.slice(1)) + (last ? '' : ']'));
        for (const item of items) list.push(item);
        sliced++;
    };
    const cutPending = () => {
        const at = pending.lastIndexOf(CUT);
        if (at < 0) return;
        const slice = pending.slice(0, at + 1);
        pending = pending.slice(at + 1);
        try {
            take(slice, false);
        } catch {
            whole = true;
        }
    };

    for (;;) {
        const { done, value } = await reader.read();
        const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
        if (!done) bytes.push(value);
        texts.push(text);
        if (!whole) pending += text;
        if (done) break;
        if (!whole) cutPending();
        // Chunks already in may all be handed over in one task.
        if (performance.now() - turn > TURN_MS) {
            await giveBack();
            turn = performance.now();
        }
    }
    if (whole || sliced === 0) return { list: JSON.parse(texts.join('')), bytes };
    try {
        take(pending, true);
    } catch {
        return { list: JSON.parse(texts.join('')), bytes };
    }
    return { list, bytes };
}

// A piece is the issue's text when wrapped back: `{"id":"` + piece + `}`.
export function cutIssues(take) {
    let pending = '';
    let started = false;
    let broken = false;
    const takeAll = (pieces) => {
        for (const piece of pieces) if (!take(piece)) return false;
        return true;
    };
    return {
        push(text) {
            if (broken) return;
            pending += text;
            if (!started) {
                if (pending.length < HEAD.length) return;
                if (!pending.startsWith(HEAD)) {
                    broken = true;
                    return;
                }
                pending = pending.slice(HEAD.length);
                started = true;
            }
            const pieces = pending.split(CUT);
            pending = pieces.pop();
            broken = !takeAll(pieces);
        },
        end() {
            const last = pending.trimEnd();
            if (broken || !started || !last.endsWith(TAIL)) return false;
            return take(last.slice(0, -TAIL.length));
        },
    };
}
