// Loads the tracker's history from /api/history, 10,000 rows a request.
// The daemon never ends a page inside a millisecond it cannot give whole,
// so the next page asks for what came after the last row's millisecond; a
// page may be cut short of the limit, so only an empty one ends the load.

import { timeOf } from './rollback.js';

export const HISTORY_PAGE = 10000;

// { available: true, rows, incomplete } with the rows changed after
// `sinceMs`, oldest first; { available: false } from a tracker daemon
// without history (501), so that the page can hide what needs it. Other
// failures throw, with the server's words. `incomplete`: a page was all
// one millisecond, which the daemon cuts inside when it holds more rows
// than a page, so rows of it may be missing (the API has no way to ask for
// the rest). `onProgress(rowsSoFar)`
// follows a long load; `fetchFn` and `pageSize` are for tests.
export async function loadHistory({ sinceMs = -1, onProgress = () => {}, fetchFn = fetch, signal, pageSize = HISTORY_PAGE } = {}) {
    const rows = [];
    let since = sinceMs;
    let incomplete = false;
    for (;;) {
        const query = `limit=${pageSize}` + (since >= 0 ? `&since=${since}` : '');
        const response = await fetchFn('/api/history?' + query, { signal });
        if (response.status === 501) return { available: false };
        if (!response.ok) {
            const words = await response.text().catch(() => '');
            throw new Error('Failed to load history: ' + (words.trim() || response.status));
        }
        const page = await response.json();
        if (!Array.isArray(page) || page.length === 0) break;
        for (const row of page) rows.push(row);
        const last = timeOf(page[page.length - 1].changed_at);
        // A time that cannot be read would ask for the same page again.
        if (!(last > since)) throw new Error('Failed to load history: a row without a readable time');
        if (page.length >= pageSize && timeOf(page[0].changed_at) === last) incomplete = true;
        since = last;
        onProgress(rows.length);
    }
    return { available: true, rows, incomplete };
}
