// Watching, put together: the watch store, the saved views a watch names,
// the change detector and the notifier. The page hands it every newly
// arrived issue list (with the one before and the IDs live messages named);
// it asks /api/history what happened to the watched issues that changed,
// when the tracker keeps history, and tells the watcher.

import { heldByViews, watchMessages } from './watchchanges.js';
import { viewPredicate } from '../../rules/view-predicate.js';
import { pageHistory } from '../../data/history.js';

// A little before the previous list, so a write that landed as it was
// fetched is not missed; rows already told are not told again.
const HISTORY_SLACK_MS = 5000;
const TOLD_ROWS_KEPT = 2000;

// Rows of the page's history changed after `sinceMs`, once what is newer has
// been asked for; null when there are none to have (a tracker without
// history, or a failure).
export function historyFetcher(history) {
    return async (sinceMs) => {
        try {
            await history.newer();
        } catch (error) {
            console.error('Error loading history for watched issues:', error);
            return null;
        }
        return history.held.available === true ? history.rowsSince(sinceMs) : null;
    };
}

const rowKey = (row) => [row.issue_id, row.field, row.old_value, row.new_value, row.changed_at].map(String).join('\u0000');

// `watches`: watches.js store; `views`: savedviews.js store; `notifier`:
// notifier.js; `fetchHistory(sinceMs)`: rows or null.
// `relate(list)`: the relations a saved view's test reads (view-predicate.js).
export function createWatching({ watches, views, notifier, fetchHistory = historyFetcher(pageHistory), now = () => Date.now(), relate }) {
    // What happened before the page could watch is not news.
    const startedAt = now();
    let lastListAt = startedAt;
    const toldRows = new Set();

    function watchedViews() {
        const ids = new Set(watches.views());
        const changes = new Set(watches.tellsChangesIn ? views.list().filter((v) => watches.tellsChangesIn(v.id)).map((v) => v.id) : []);
        return views.list().filter((v) => ids.has(v.id)).map((v) => ({ id: v.id, name: v.name, test: viewPredicate(v.query, relate), changes: changes.has(v.id) }));
    }

    // Rows not told before, for the watched issues only.
    async function newRows(watched, since) {
        const rows = await fetchHistory(since);
        if (!rows) return null;
        const fresh = rows.filter((row) => watched.has(String(row.issue_id)) && !toldRows.has(rowKey(row)));
        for (const row of fresh) toldRows.add(rowKey(row));
        if (toldRows.size > TOLD_ROWS_KEPT) for (const key of [...toldRows].slice(0, toldRows.size - TOLD_ROWS_KEPT)) toldRows.delete(key);
        return fresh;
    }

    const api = {
        // A new list: `previous` is the list before it (null for the first).
        // Resolves to the messages it gave the notifier.
        async onIssues(previous, next, hints = new Set()) {
            const since = Math.max(startedAt, lastListAt - HISTORY_SLACK_MS);
            lastListAt = now();
            const viewList = watchedViews();
            // Issues already in a view whose changes are told count as watched.
            const watchedIssues = [...new Set([...watches.issues(), ...heldByViews(previous, next, viewList)])];
            if (!previous || (watchedIssues.length === 0 && viewList.length === 0)) return [];
            const watched = new Set(watchedIssues);
            const first = watchMessages({ previous, next, hints, watchedIssues, views: viewList });
            // One coming into a view whose changes are told is watched from the
            // next list on: the rows that brought it in are told now, with it, not again then.
            const entering = first.filter((m) => m.kind === 'view' && viewList.some((v) => v.changes && v.id === m.viewId)).map((m) => m.issueId);
            // Asked only when a watched issue may have changed.
            const asked = first.some((m) => m.kind === 'issue') || entering.length > 0;
            const history = asked ? await newRows(new Set([...watched, ...entering]), since) : null;
            const messages = watchMessages({ previous, next, hints, watchedIssues, views: viewList, history });
            notifier.notify(messages);
            return messages;
        },

        // Issues of `list` that turned stale as time passed (`ids`): each is
        // "now in" the watched views it is in. Resolves to the messages.
        onTurnedStale(ids, list) {
            const messages = [];
            for (const view of watchedViews()) {
                for (const issue of list) {
                    if (ids.has(String(issue.id)) && view.test(issue, list)) {
                        messages.push({ kind: 'view', issueId: String(issue.id), title: String(issue.title ?? ''), viewId: view.id, viewName: view.name, isNew: false });
                    }
                }
            }
            notifier.notify(messages);
            return messages;
        },

        watchesIssue: (id) => watches.watchesIssue(id),
        watchesView: (id) => watches.watchesView(id),
        tellsChangesIn: (id) => watches.tellsChangesIn(id),
        setViewChanges: (id, on) => watches.setViewChanges(id, on),

        // From a click (the dialog's button, the palette, the views menu): the
        // first watch asks whether the page may notify.
        setIssueWatched(id, on) {
            if (on) notifier.askPermissionOnce();
            return watches.setIssue(id, on);
        },
        setViewWatched(id, on) {
            if (on) notifier.askPermissionOnce();
            return watches.setView(id, on);
        },

        // The dialog's toggle for `issueId`: "Watch" / "Watching" (aria-pressed).
        watchButton(issueId, doc = document) {
            const button = doc.createElement('button');
            button.type = 'button';
            button.className = 'watch-button';
            const show = () => {
                const on = watches.watchesIssue(issueId);
                button.setAttribute('aria-pressed', String(on));
                button.textContent = on ? 'Watching' : 'Watch';
                button.title = on ? 'You are told when this issue changes; press to stop' : 'Be told when this issue changes';
            };
            button.addEventListener('click', () => {
                const failed = api.setIssueWatched(issueId, !watches.watchesIssue(issueId));
                if (failed) notifier.announce(failed.error);
                show();
            });
            // Watched or not from elsewhere (the palette, another tab) while shown.
            let shown = false;
            const stop = watches.onChange(() => {
                if (button.isConnected) shown = true;
                else if (shown) return stop();
                show();
            });
            show();
            return button;
        },
    };
    return api;
}
