// A snapshot file's data as a source: unpacked from the element the file
// carries it in, and answering the page's API requests from it as veyra
// would, so that every part of the page works on it without a request.
// `answer` is pure: the node tests drive it directly.

// The data element's text: JSON, or gzip in base64 (data-packing="gzip").
export async function unpack(node) {
    const text = node.textContent;
    if (node.dataset.packing !== 'gzip') return JSON.parse(text);
    const bytes = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64(text) : decodeBase64(text);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return JSON.parse(await new Response(stream).text());
}

function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

const HISTORY_DEFAULT_LIMIT = 1000;
const HISTORY_MAX_LIMIT = 10000;

// Lookups built once per data.
function indexOf(data) {
    if (data.index) return data.index;
    const byId = new Map();
    for (const issue of data.issues || []) byId.set(issue.id, issue);
    const ms = (data.history || []).map((row) => Date.parse(row.changed_at));
    Object.defineProperty(data, 'index', { value: { byId, ms }, enumerable: false });
    return data.index;
}

const json = (body, status = 200) => ({ status, type: 'application/json', body: JSON.stringify(body) });
const text = (body, status) => ({ status, type: 'text/plain; charset=utf-8', body: body + '\n' });

// The rows /api/history gives for `query`: after `since`, at or before
// `until`, of one issue or all, at most `limit`, a page never ending inside
// a millisecond unless one holds more than `limit` rows.
function history(data, query) {
    if (!data.history_available) return text('History is not available from this tracker daemon', 501);
    const { ms } = indexOf(data);
    const number = (name) => (query.has(name) && query.get(name) !== '' ? Number(query.get(name)) : null);
    const since = number('since') ?? 0;
    const until = number('until');
    const limit = number('limit') ?? HISTORY_DEFAULT_LIMIT;
    if (!Number.isInteger(limit) || limit < 1 || limit > HISTORY_MAX_LIMIT) return text('Invalid limit: limit must be a whole number from 1 to ' + HISTORY_MAX_LIMIT, 400);
    const issue = query.get('issue') || '';
    const rows = [];
    const times = [];
    for (let i = 0; i < data.history.length && rows.length <= limit; i++) {
        const row = data.history[i];
        if (!(ms[i] > since) || (until !== null && ms[i] > until) || (issue && row.issue_id !== issue)) continue;
        rows.push(row);
        times.push(ms[i]);
    }
    if (rows.length > limit) {
        const cut = times[limit];
        let keep = limit;
        while (keep > 0 && times[keep - 1] === cut) keep--;
        rows.length = keep > 0 ? keep : limit;
    }
    return json(rows);
}

// The answer to a request for `url` (a path with its query): { status,
// type, body }, or null for a path the API does not have.
export function answer(data, url) {
    const target = new URL(url, 'http://snapshot.invalid');
    const path = target.pathname;
    const { byId } = indexOf(data);
    if (path === '/api/stats') return json(data.stats ?? null);
    if (path === '/api/issues') return json(data.issues || []);
    if (path === '/api/ready') return json((data.ready || []).map((id) => byId.get(id)).filter(Boolean));
    if (path === '/api/workspace') return json({ name: data.workspace || '', path: '' });
    if (path === '/api/mutations') return json([]);
    if (path === '/api/history') return history(data, target.searchParams);
    if (path.startsWith('/api/issues/')) {
        const id = decodeURIComponent(path.slice('/api/issues/'.length));
        const issue = byId.get(id);
        if (!issue) return text('Issue not found: operation failed: issue not found: ' + id, 404);
        const comments = data.comments?.[id];
        return json(comments ? { ...issue, comments } : issue);
    }
    return null;
}
