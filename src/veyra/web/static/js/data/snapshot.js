// A snapshot file's data as the page's source: unpacked from the element
// the file carries it in, and answering the page's requests from it as
// veyra's API would, so that the list, search, the board, the dialog, the
// graph, flow and looking back work on it without a request. `answer` is
// pure: the node tests drive it directly.

const HISTORY_DEFAULT_LIMIT = 1000;
const HISTORY_MAX_LIMIT = 10000;

// The data element's text: JSON, or gzip in base64 (data-packing="gzip"),
// unpacked by the browser's own DecompressionStream.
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

// Lookups built once per data: issues by ID, each row's time, the rows in
// id order (the file holds them in the order of time).
const indexes = new WeakMap();
function indexOf(data) {
    let index = indexes.get(data);
    if (!index) {
        const byId = new Map();
        for (const issue of data.issues || []) byId.set(issue.id, issue);
        const rows = data.history || [];
        const ms = new Map(rows.map((row) => [row, Date.parse(row.changed_at)]));
        const byRowId = rows.filter((row) => Number.isSafeInteger(row.id)).sort((a, b) => a.id - b.id);
        index = { byId, ms, byRowId };
        indexes.set(data, index);
    }
    return index;
}

const json = (body, status = 200) => ({ status, type: 'application/json', body: JSON.stringify(body) });
const text = (body, status) => ({ status, type: 'text/plain; charset=utf-8', body: body + '\n' });

// /api/history as the daemon pages it: with `after`, the rows of greater id
// in id order; else those changed after `since`, at or before `until`, in
// the order of time, a page never ending inside a millisecond unless that
// millisecond is all it holds.
function history(data, query) {
    if (!data.history_available) return text('History is not available from this tracker daemon', 501);
    const number = (name) => (query.get(name) ? Number(query.get(name)) : null);
    const limit = number('limit') ?? HISTORY_DEFAULT_LIMIT;
    if (!Number.isInteger(limit) || limit < 1 || limit > HISTORY_MAX_LIMIT) return text('Invalid limit: limit must be a whole number from 1 to ' + HISTORY_MAX_LIMIT, 400);
    const { ms, byRowId } = indexOf(data);
    const since = number('since') ?? 0;
    const until = number('until');
    const after = number('after');
    const issue = query.get('issue') || '';
    const rows = [];
    for (const row of after === null ? data.history : byRowId) {
        if (rows.length > limit) break;
        const at = ms.get(row);
        if (!(at > since) || (until !== null && at > until) || (after !== null && !(row.id > after))) continue;
        if (issue && row.issue_id !== issue) continue;
        rows.push(row);
    }
    if (rows.length > limit) {
        const cut = ms.get(rows[limit]);
        let keep = limit;
        if (after === null) while (keep > 0 && ms.get(rows[keep - 1]) === cut) keep--;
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

// The source of data/source.js for `data`.
export function snapshotSource(data) {
    return {
        live: false,
        snapshot: { workspace: data.workspace || '', at: data.at, redacted: Array.isArray(data.redacted) ? data.redacted : [] },
        async request(url) {
            const reply = answer(data, url);
            if (!reply) return new Response('404 page not found\n', { status: 404 });
            return new Response(reply.body, { status: reply.status, headers: { 'Content-Type': reply.type } });
        },
    };
}
