// The one client of /api/history, and the page's one copy of its rows,
// shared by the past view, the timeline, the dialog's activity and
// watching.
//
// Paging: by `after` = the last row's id (ids grow in commit order), from 0
// for a load that starts nowhere, with `since` as a filter: every row once,
// whatever the times in it (an import of old records is written after rows
// of later times). A tracker daemon from before ids answers `after` with a
// 501; it is then paged by `since` = the last row's millisecond (the daemon
// never ends such a page inside a millisecond it cannot give whole). Either
// way a page may be cut short of the limit, so only an empty page ends a
// load. A 501 to both is a tracker daemon without history: "not
// available", said once for every part of the page. Any other failure is a
// failure, never "loaded, no rows".

import { timeOf } from '../rules/rollback.js';
import { requestData } from './source.js';

export const HISTORY_PAGE = 10000;
// How far back a page that has asked for nothing older looks.
export const RECENT_MS = 7 * 24 * 3600 * 1000;

// One load, page after page: { available: true, rows, incomplete, lastId,
// byTime } with the rows after `afterId` and changed after `sinceMs` (-1:
// any time), in commit order, of one issue when `issue` is given;
// { available: false } from a tracker daemon without history. Other
// failures throw, with the server's words. `byTime`: the daemon has no ids
// (or `byTime` was asked, for one known to have none), so rows came by
// time; then `incomplete`: a page was all one millisecond, which the daemon
// cuts inside when it holds more rows than a page, so rows of it may be
// missing. `onProgress(rowsSoFar)` follows a long load; `onPage(rows,
// text)` is told of each page's rows kept, with the page's text as it came
// when `withText`.
export async function loadHistory({ sinceMs = -1, afterId = null, byTime = false, issue = null, onProgress = () => {}, onPage = null, withText = false, fetchFn = requestData, signal, pageSize = HISTORY_PAGE } = {}) {
    const rows = [];
    let since = sinceMs;
    let after = byTime ? null : afterId ?? 0;
    let incomplete = false;
    for (;;) {
        const response = await fetchFn('/api/history?' + pageQuery(pageSize, issue, after, since), { signal });
        if (response.status === 501 && after !== null && afterId === null && rows.length === 0) {
            // No ids from this daemon: by time from now on.
            after = null;
            continue;
        }
        if (response.status === 501) return { available: false };
        if (!response.ok) {
            const words = await response.text().catch(() => '');
            throw new Error('Failed to load history: ' + (words.trim() || response.status));
        }
        const text = withText ? await response.text() : null;
        const page = text === null ? await response.json() : JSON.parse(text);
        if (!Array.isArray(page)) throw new Error('Failed to load history: not a list');
        if (page.length === 0) break;
        const last = page[page.length - 1];
        if (after !== null && afterId === null && rows.length === 0 && !Number.isSafeInteger(last.id)) {
            // Rows without ids: a daemon that reads no `after`; by time from the start.
            after = null;
            continue;
        }
        for (const row of page) rows.push(row);
        if (after !== null) {
            // An id that does not grow would ask for the same page again.
            if (!(Number.isSafeInteger(last.id) && last.id > after)) throw new Error('Failed to load history: row ids out of order');
            after = last.id;
        } else {
            const lastMs = timeOf(last.changed_at);
            if (!(lastMs > since)) throw new Error('Failed to load history: a row without a readable time');
            if (page.length >= pageSize && timeOf(page[0].changed_at) === lastMs) incomplete = true;
            since = lastMs;
        }
        onPage?.(page, text);
        onProgress(rows.length);
    }
    return { available: true, rows, incomplete, lastId: after, byTime: after === null };
}

function pageQuery(pageSize, issue, after, since) {
    let query = `limit=${pageSize}`;
    if (issue !== null) query += '&issue=' + encodeURIComponent(issue);
    if (after !== null) query += '&after=' + after;
    if (since >= 0) query += '&since=' + since;
    return query;
}

// The rows held, and the loads that extend them, one at a time.
//   available  null until the daemon answered, then whether it keeps history
//   rows       in commit order, each given `seq` (its place among those
//              held), `ms` (when it took effect) and `recordedMs` (when it
//              was written), read once
//   fromMs     the rows held are all those changed after it (-1: the whole
//              history) and any written since, or null before the first load
//   incomplete some rows could not be had (see loadHistory)
//   byTime     the daemon gives no ids: rows are followed by time
// `onRows(listener)`: told after every load that changed the rows.
// `mirror(listener)`: told, for a copy of the rows kept elsewhere (a
// worker), of each page of a load that extends them as it comes
// ({ load, text }), then of the load taken ({ load, taken: 'replace' or
// 'append', count: the rows held then }) or failed ({ load, dropped: true }).
export function createHistory({ fetchFn = (url, options) => requestData(url, options), now = () => Date.now(), pageSize = HISTORY_PAGE } = {}) {
    const held = { available: null, rows: [], fromMs: null, incomplete: false, byTime: false };
    let lastId = null;
    // The newest row id this page has seen, in any load.
    let newestId = null;
    const noteNewest = (id) => { if (Number.isSafeInteger(id) && !(newestId >= id)) newestId = id; };
    let lastMs = -1;
    let seq = 0;
    let queue = Promise.resolve();
    let newerQueued = null;
    const listeners = [];
    const mirrors = [];
    let loads = 0;

    const told = () => { for (const listener of listeners) listener(held); };
    const mirrored = (message) => { for (const mirror of mirrors) mirror(message); };

    // Each page's times are read as it arrives, so that taking a long
    // history whole is no long task.
    function prepare(rows) {
        for (const row of rows) {
            row.ms = timeOf(row.changed_at);
            // When it was written: an import's rows take effect in the past.
            row.recordedMs = row.recorded_at ? timeOf(row.recorded_at) : row.ms;
        }
    }

    function take(rows) {
        for (const row of rows) {
            row.seq = seq++;
            held.rows.push(row);
            if (!Number.isNaN(row.ms)) lastMs = row.ms;
            if (Number.isSafeInteger(row.id)) lastId = row.id;
        }
        noteNewest(lastId);
    }

    // A load of rows to hold: its pages prepared and told to the mirrors,
    // and its failure told to them too (its end is told by `taken`).
    async function load(options) {
        const id = ++loads;
        const onPage = (rows, text) => {
            prepare(rows);
            if (mirrors.length) mirrored({ load: id, text });
        };
        let result;
        try {
            result = await loadHistory({ ...options, fetchFn, pageSize, onPage, withText: mirrors.length > 0 });
        } catch (error) {
            mirrored({ load: id, dropped: true });
            throw error;
        }
        if (!result.available) mirrored({ load: id, dropped: true });
        return { ...result, load: id };
    }

    const taken = (result, how) => mirrored({ load: result.load, taken: how, count: held.rows.length });

    // Runs `task` once those before it are done, failed or not.
    const run = (task) => {
        const result = queue.then(task);
        queue = result.catch(() => {});
        return result;
    };

    async function loadFrom(fromMs) {
        const result = await load({ sinceMs: fromMs });
        held.available = result.available;
        if (!result.available) return held;
        held.rows = [];
        lastId = null;
        lastMs = fromMs;
        take(result.rows);
        taken(result, 'replace');
        held.fromMs = fromMs;
        held.incomplete = result.incomplete;
        held.byTime = result.byTime;
        told();
        return held;
    }

    async function loadNewer() {
        if (held.available === false) return held;
        if (held.fromMs === null) return loadFrom(Math.max(0, now() - RECENT_MS));
        // What is new is what was written after the last row held, whatever
        // its time (an import of old records made now is new); before any
        // row is held, what changed after the rows held begin.
        const result = held.byTime ? await load({ sinceMs: lastMs, byTime: true })
            : lastId !== null ? await load({ afterId: lastId })
                : await load({ sinceMs: held.fromMs, afterId: 0 });
        held.available = result.available;
        if (!result.available) return held;
        held.incomplete ||= result.incomplete;
        take(result.rows);
        taken(result, 'append');
        if (result.rows.length > 0) told();
        return held;
    }

    const api = {
        held,
        onRows: (listener) => listeners.push(listener),
        mirror: (listener) => mirrors.push(listener),

        // The rows since `fromMs` (-1: all of them) and any newer, held.
        ensureFrom(fromMs) {
            return run(() => (held.fromMs !== null && held.fromMs <= fromMs ? loadNewer() : loadFrom(fromMs)));
        },

        // What is newer than the rows held (the recent ones the first time).
        // Asked again before a queued call started, that one call answers both.
        newer() {
            if (newerQueued) return newerQueued;
            const mine = run(() => {
                if (newerQueued === mine) newerQueued = null;
                return loadNewer();
            });
            newerQueued = mine;
            return mine;
        },

        // The newest row id seen (a cursor for a later visit), or null.
        newestId: () => newestId,

        // The rows written after row `id` (a cursor of an earlier visit),
        // in commit order, asked of the daemon and not held; null from a
        // daemon without ids or history. Throws on failure.
        async rowsAfter(id) {
            if (held.available === false || held.byTime) return null;
            const result = await loadHistory({ afterId: id, fetchFn, pageSize });
            if (!result.available) return null;
            noteNewest(result.lastId);
            return result.rows;
        },

        // The rows held written after `sinceMs`, in commit order.
        rowsSince(sinceMs) {
            const rows = [];
            for (const row of held.rows) if (row.recordedMs > sinceMs) rows.push(row);
            return rows;
        },

        // One issue's rows: from those held when they are the whole history,
        // else asked of the daemon; null without history. Throws on failure.
        async rowsOfIssue(id) {
            if (held.available === false) return null;
            if (held.fromMs === -1) {
                await api.newer();
                return held.rows.filter((row) => String(row.issue_id ?? '') === id);
            }
            const result = await loadHistory({ issue: id, fetchFn, pageSize });
            if (!result.available) {
                held.available = false;
                return null;
            }
            held.available = true;
            return result.rows;
        },
    };
    return api;
}

// The page's history.
export const pageHistory = createHistory();
