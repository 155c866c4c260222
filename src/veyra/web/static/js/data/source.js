// Where the page's data comes from: veyra's API over HTTP, the data a
// snapshot file carries (data/snapshot.js), or every project of a veyra of
// several (data/projects.js). Every load asks `requestData` (a
// path with its query -> a Response), so each part of the page works on
// either; `isLive` says whether changes can arrive (a WebSocket, reloads,
// watching), which a snapshot never has. Set once, before the page starts.

const ownApi = { live: true, request: (url, options) => fetch(url, options), snapshot: null };
let current = ownApi;

// A project's dashboard of a veyra of several (under /p/NAME/) asks that
// project's API: its "/api/..." is "/p/NAME/api/...". Elsewhere (and in
// node) a path stays as it is.
function ownPath(url) {
    if (typeof window === 'undefined' || !String(url).startsWith('/api/')) return url;
    const project = /^\/p\/[^/]+\//.exec(window.location.pathname);
    return project ? project[0] + String(url).slice(1) : url;
}

export const requestData = (url, options) => current.request(ownPath(url), options);
export const isLive = () => current.live;
// The whole URL of `url` on this page's own API, for a worker to ask it;
// null when the data comes from elsewhere (a snapshot, several projects).
export const ownApiUrl = (url) => (current === ownApi ? new URL(ownPath(url), window.location.href).href : null);
// The snapshot's own facts ({ workspace, at, redacted }), null when live.
export const snapshotShown = () => current.snapshot;

export function useSource(source) {
    current = source;
}

// The WebSocket URL of `path` relative to the page ("ws": the page's own,
// "/ws" or a project's "/p/NAME/ws").
export function socketUrl(path) {
    const url = new URL(path, window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '';
    url.hash = '';
    return url.href;
}
