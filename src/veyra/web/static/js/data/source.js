// Where the page's API requests go. A dashboard of one workspace asks its
// own API, below the page's own folder ("/" or a project's "/p/NAME/"), so
// that a project's page asks that project's. The "All projects" page puts a source of its own in
// place (data/projects.js), which asks every project and answers as one
// workspace would, with each issue's ID qualified by its project.
//
// A source answers `fetch(path, options)` like fetch does for the page's
// API paths ("/api/issues", "/api/history?since=1", ...): with a Response,
// or an object with its `ok`, `status`, `json()` and `text()`.

const own = { fetch: (path, options) => fetch(path, options) };
let current = own;

// The project's folder of a project's dashboard ("/p/api/"), else "/"
// (also where there is no page, as in node).
const folder = () => {
    if (typeof window === 'undefined') return '/';
    const project = /^\/p\/[^/]+\//.exec(window.location.pathname);
    return project ? project[0] : '/';
};

// An API path ("api/stats") as the page asks for it ("/api/stats").
export const apiPath = (path) => folder() + path;

export const apiFetch = (path, options) => current.fetch(apiPath(path), options);

// For callers that make their paths with apiPath themselves.
export const currentSource = () => current;

export function useSource(source) {
    current = source || own;
}

// The WebSocket URL of `path` relative to the page ("ws": the page's own).
export function socketUrl(path) {
    const url = new URL(path, window.location.href);
    url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '';
    url.hash = '';
    return url.href;
}
