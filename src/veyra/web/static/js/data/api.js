// Loads from the JSON API: statistics, the issue list and ready work. A
// list that arrives goes to the store, with what changed in it; its
// subscribers show it. A failed load that may stand as the newest is
// dispatched too (`failed`: the list), so that the list can say so.

import { changedIds } from '../rules/list-diff.js';
import { readList } from './list-body.js';
import { changedSince, reloadList, seedReload } from './list-reload.js';
import { ownApiUrl, requestData } from './source.js';
import { noteApi, setLoading, showError } from '../ui/status.js';
import { showStatsOfNow } from '../ui/stats.js';
import { dispatch, store } from '../state/store.js';
import { view } from '../state/view.js';

// One kind of load. Responses of overlapping loads may arrive out of order;
// only a response to a request newer than the one last shown may replace it.
// `onError` gets the error and `latest()`, which says whether this failure may
// replace what is shown (and from then on stands as the newest). A failed
// response's body goes with the error as `detail`: it says why.
// `obtain(from)` gives the data (by default the response's JSON).
function latestWins(url, failure, obtain = (from) => fetchJson(from, failure)) {
    let requested = 0;
    let shown = 0;
    const claim = (request) => {
        if (request < shown) return false;
        shown = request;
        return true;
    };
    return async (onData, onError, from = url) => {
        const request = ++requested;
        try {
            const data = await obtain(from);
            if (claim(request)) onData(data);
        } catch (error) {
            onError(error, () => claim(request));
        }
    };
}

async function fetchJson(from, failure) {
    const response = await requestData(from);
    if (!response.ok) {
        const error = new Error(failure);
        error.detail = await response.text().catch(() => '');
        throw error;
    }
    return response.json();
}

const statsLoad = latestWins('/api/stats', 'Failed to load statistics');
// The issue list: a large one once held is reloaded on a worker, which
// keeps the issues that did not change as they are; otherwise read here in
// slices as it arrives, its bytes kept for the worker's next reload.
const listBytes = new WeakMap();
const issuesLoad = latestWins('/api/issues', 'Failed to load issues', async (from) => {
    const reloaded = store.issuesLoaded ? await reloadList(store.allIssues) : null;
    if (reloaded) return reloaded;
    const response = await requestData(from);
    if (!response.ok) {
        const error = new Error('Failed to load issues');
        error.detail = await response.text().catch(() => '');
        throw error;
    }
    const { list, bytes } = await readList(response);
    if (Array.isArray(list)) listBytes.set(list, bytes);
    return list;
});
const readyLoad = latestWins('/api/ready', 'Failed to load ready work');

// IDs named by messages since the last issue-list request: a change that the
// list does not show (a new comment) still marks its row.
const mutationHints = new Set();

export function noteHint(id) {
    mutationHints.add(id);
}

function takeHints() {
    const hints = new Set(mutationHints);
    mutationHints.clear();
    return hints;
}

// `quiet`: a check of the page's own accord (marked in its URL, which the
// server ignores), whose failure the indicator reports without the banner.
export function loadStats({ quiet = false } = {}) {
    return statsLoad((data) => {
        showStatsOfNow(data);
        noteApi(true, false);
    }, (error) => {
        console.error('Error loading statistics:', error);
        if (!quiet) showError('Failed to load statistics: ' + error.message);
        noteApi(false, false, error);
    }, quiet ? '/api/stats?check' : undefined);
}

export function loadIssues(hints = takeHints()) {
    return issuesLoad((issues) => {
        applyIssues(issues, hints);
        const url = ownApiUrl('/api/issues');
        const bytes = listBytes.get(issues);
        listBytes.delete(issues);
        if (bytes && url) seedReload(bytes, store.allIssues, url);
    }, (error, latest) => {
        console.error('Error loading issues:', error);
        showError('Failed to load issues: ' + error.message);
        noteApi(false, false, error);
        for (const id of hints) mutationHints.add(id);
        if (latest()) dispatch({ failed: 'all', text: 'Error loading issues' });
    });
}

// A newly arrived issue list, dispatched with the list before it (null for
// the first), the IDs that changed and those messages named.
export function applyIssues(issues, hints) {
    const next = Array.isArray(issues) ? issues : [];
    const changed = store.issuesLoaded
        ? changedSince(store.allIssues, next, hints) ?? changedIds(store.allIssues, next, hints)
        : new Set();
    const previous = store.issuesLoaded ? store.allIssues : null;
    noteApi(true, true);
    dispatch({ lists: { allIssues: next, issuesLoaded: true }, arrived: 'all', previous, changed, hints });
}

export function loadReady(hints = new Set()) {
    return readyLoad((issues) => {
        const next = Array.isArray(issues) ? issues : [];
        const changed = store.readyLoaded ? changedIds(store.readyIssues, next, hints) : new Set();
        noteApi(true, true);
        dispatch({ lists: { readyIssues: next, readyLoaded: true }, arrived: 'ready', changed, hints });
    }, (error, latest) => {
        console.error('Error loading ready work:', error);
        showError('Failed to load ready work: ' + error.message);
        noteApi(false, false, error);
        if (latest()) dispatch({ failed: 'ready', text: 'Error loading ready work' });
    });
}

// Statistics and the issue list, and the ready list while it is shown; the
// hints of pending messages go to both lists.
export function loadAll() {
    const hints = takeHints();
    const loads = [loadStats(), loadIssues(hints)];
    if (view.list === 'ready') loads.push(loadReady(hints));
    return loads;
}

export async function reloadData() {
    setLoading(true);
    try {
        await Promise.all(loadAll());
        setLoading(false);
    } catch (error) {
        console.error('Error reloading data:', error);
        setLoading(false);
        showError('Failed to reload data: ' + error.message);
    }
}
