// Where the page's data comes from: veyra's API over HTTP, or the data a
// snapshot file carries (data/snapshot.js). Every load asks `requestData` (a
// path with its query -> a Response), so each part of the page works on
// either; `isLive` says whether changes can arrive (a WebSocket, reloads,
// watching), which a snapshot never has. Set once, before the page starts.

let current = { live: true, request: (url, options) => fetch(url, options), snapshot: null };

export const requestData = (url, options) => current.request(url, options);
export const isLive = () => current.live;
// The snapshot's own facts ({ workspace, at, redacted }), null when live.
export const snapshotShown = () => current.snapshot;

export function useSource(source) {
    current = source;
}
