// What past-worker.js does, as a plain object that node tests drive: a
// copy of the page's history rows (fed page by page as data/history.js
// loads them, so no row is posted twice) and of the issue lists it is
// asked about, and the work on them: the list at a moment (rollback.js),
// one issue then, and the Flow view's figures (flowseries.js).
//
// Lists come as { gen, base, order, fresh }: order[i] >= 0 is the issue at
// that place in list `base`, -(k + 1) the k-th of `fresh` (which may come
// in several parts, `more` saying how many are still to come). A list at a
// moment is answered the same way against the list it was rolled back
// from, and the last one is kept for the Flow view of that moment.

import { historyIndex, historyRange, stateAt } from '../rules/rollback.js';
import { flowFigures } from '../rules/flowseries.js';
import { rangeStart } from '../rules/flow.js';

// Lists kept: the newest few, so that the one a past view was rolled back
// from stays while newer ones arrive.
const KEEP_LISTS = 3;

export function createPastEngine() {
    let rows = [];
    const staged = new Map(); // load -> rows of its pages so far
    const lists = new Map(); // gen -> issues
    let filling = null; // { gen, list, order, fresh, more } of a list whose parts are coming
    let cut = { rows: null, atMs: NaN, length: -1, kept: null };
    let last = { from: null, atMs: NaN, length: -1, then: null };

    function keep(gen, list) {
        lists.set(gen, list);
        for (const old of lists.keys()) if (lists.size > KEEP_LISTS) lists.delete(old);
    }

    function listOf(gen) {
        const list = lists.get(gen);
        if (!list) throw new Error(`no list ${gen}`);
        return list;
    }

    function assemble({ gen, base, order, fresh }) {
        const from = base === null || base === undefined ? [] : listOf(base);
        const list = Array.from(order, (k) => (k >= 0 ? from[k] : fresh[-k - 1]));
        keep(gen, list);
    }

    // The rows up to `atMs` (the rows of a past view's Flow), kept for the
    // next ask at the same moment.
    function momentOf(from, atMs) {
        if (last.from !== from || last.atMs !== atMs || last.length !== rows.length) {
            last = { from, atMs, length: rows.length, then: stateAt(from, rows, atMs) };
        }
        return last.then;
    }

    function rowsUntil(atMs) {
        if (atMs === null) return rows;
        if (cut.rows === rows && cut.length === rows.length && cut.atMs === atMs) return cut.kept;
        const { ms } = historyIndex(rows);
        const kept = rows.filter((_, i) => ms[i] <= atMs);
        cut = { rows, atMs, length: rows.length, kept };
        return kept;
    }

    return {
        // A page of a load (its text), and the load's end or failure. The
        // orders the work reads are extended page by page, while the page
        // is still loading the rest, so that the first ask needs no long pass.
        page({ load, text }) {
            const list = staged.get(load) || [];
            for (const row of JSON.parse(text)) list.push(row);
            staged.set(load, list);
            historyIndex(list);
        },
        taken({ load, taken }) {
            const list = staged.get(load) || [];
            staged.delete(load);
            if (taken === 'replace') rows = list;
            else for (const row of list) rows.push(row);
            return rows.length;
        },
        dropped({ load }) {
            staged.delete(load);
        },
        // The span the rows cover (rollback.historyRange).
        range: () => historyRange(rows),

        // A list, whole or in parts.
        list(message) {
            if (message.order) filling = { ...message, fresh: [...message.fresh] };
            else if (filling && filling.gen === message.gen) filling.fresh.push(...message.fresh);
            if (filling && filling.gen === message.gen && !(message.more > 0)) {
                assemble(filling);
                filling = null;
            }
        },

        // List `gen` at `atMs`: { order, changed } against it.
        moment({ gen, atMs }) {
            const from = listOf(gen);
            const then = momentOf(from, atMs);
            const order = new Int32Array(then.length);
            const changed = [];
            let k = 0;
            then.forEach((issue, i) => {
                while (k < from.length && from[k] !== issue && from[k].id !== issue.id) k++;
                if (from[k] === issue) order[i] = k;
                else {
                    order[i] = -(changed.length + 1);
                    changed.push(issue);
                }
            });
            return { order, changed };
        },

        // One issue as it was at `atMs`, or null before its creation.
        issueAt({ issue, atMs }) {
            return stateAt([issue], rows, atMs)[0] || null;
        },

        // The Flow view's figures for list `gen` (at `atMs`, a past view's
        // moment, with its rows only; null: now) through the `kept` mask (1
        // for an issue the filters keep), over `range` ending at `nowMs`.
        flow({ gen, kept, range, nowMs, atMs }) {
            const list = atMs === null ? listOf(gen) : momentOf(listOf(gen), atMs);
            const passes = new Set();
            list.forEach((issue, i) => { if (kept[i]) passes.add(issue); });
            const fromMs = rangeStart(range, list, nowMs);
            return flowFigures(list, rowsUntil(atMs), { fromMs, toMs: nowMs, predicate: (issue) => passes.has(issue) });
        },
    };
}
