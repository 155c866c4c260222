// Where the page's API requests go. A dashboard of one workspace asks its
// own API, relative to the page, so that a project's page under /p/NAME/
// asks that project's. The "All projects" page puts a source of its own in
// place (data/projects.js), which asks every project and answers as one
// workspace would, with each issue's ID qualified by its project.
//
// A source answers `fetch(path, options)` like fetch does for the page's
// API paths ("api/issues", "api/history?since=1", ...): with a Response, or
// an object with its `ok`, `status`, `json()` and `text()`.

const own = { fetch: (path, options) => fetch(path, options) };
let current = own;

export const apiFetch = (path, options) => current.fetch(path, options);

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
