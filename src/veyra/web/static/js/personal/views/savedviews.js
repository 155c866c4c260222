// Saved views: named views of this workspace, kept in the browser's
// storage. A view is kept as the URL query that shows it ("status=open&
// label=ui&sort=updated&dir=desc&view=board"), not as the page's state
// object: the page already reads every query it ever wrote, so a view saved
// today still opens after the state behind the URL changes. The open dialog
// is not part of a view.
//
// One store per workspace (keyed by the workspace's path), read afresh for
// every change so that two tabs do not undo each other. Every change is
// checked before anything is written: a bad name or a bad file leaves what
// was kept as it was. Pure apart from the storage it is given, so node's
// tests run it on a map.

import { storedRecord } from '../stored.js';

export const VIEWS_FILE_KIND = 'veyra-views';
export const VIEWS_FILE_VERSION = 1;
export const MAX_NAME_LENGTH = 80;
export const MAX_QUERY_LENGTH = 4000;
export const MAX_VIEWS = 200;
export const MAX_FILE_BYTES = 256 * 1024;

const KEY_PREFIX = 'veyra.views.v1:';
// Parameters that say where the page is rather than what it shows.
const NOT_VIEW = ['issue'];

// A query as a saved view keeps it: no leading "?" or "#", no open issue,
// no empty parameters; the rest in the order given.
export function normalizeQuery(query) {
    const params = new URLSearchParams(String(query ?? '').replace(/^[?#]/, ''));
    const kept = new URLSearchParams();
    for (const [key, value] of params) {
        if (key === '' || NOT_VIEW.includes(key)) continue;
        kept.append(key, value);
    }
    return kept.toString();
}

// The reason a name cannot be used, or '' when it can.
export function nameProblem(name) {
    if (typeof name !== 'string' || name.trim() === '') return 'A view needs a name.';
    if (name.trim().length > MAX_NAME_LENGTH) return `A view's name is at most ${MAX_NAME_LENGTH} characters.`;
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001f\u007f]/.test(name)) return "A view's name cannot hold control characters.";
    return '';
}

function queryProblem(query) {
    if (typeof query !== 'string') return 'its query is not text';
    if (query.length > MAX_QUERY_LENGTH) return `its query is longer than ${MAX_QUERY_LENGTH} characters`;
    return '';
}

const sameName = (a, b) => a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();
// "Bugs (2)" is "Bugs" as an earlier import renamed it.
const renamedFrom = (name, original) => sameName(name.replace(/ \(\d+\)$/, ''), original);

// "Bugs" → "Bugs (2)", "Bugs (3)", … whichever is free.
function freeName(name, views) {
    if (!views.some((v) => sameName(v.name, name))) return name;
    for (let n = 2; ; n++) {
        const candidate = `${name} (${n})`;
        if (!views.some((v) => sameName(v.name, candidate))) return candidate;
    }
}

// The link that opens `view` on the page at `base` (origin and path).
export function viewLink(view, base) {
    const query = normalizeQuery(view.query);
    return String(base).replace(/[?#].*$/, '') + (query ? '?' + query : '');
}

// A views file (the text of an exported one): { views: [{ name, query,
// isDefault }] } or { error } saying, in words for the user, what is wrong.
export function parseViewsFile(text) {
    if (typeof text !== 'string') return { error: 'The file could not be read.' };
    if (text.length > MAX_FILE_BYTES) return { error: `The file is larger than ${MAX_FILE_BYTES / 1024} KiB; a views file is much smaller.` };
    let data;
    try {
        data = JSON.parse(text);
    } catch (error) {
        return { error: 'The file is not JSON: ' + error.message };
    }
    if (!data || typeof data !== 'object' || Array.isArray(data) || data.kind !== VIEWS_FILE_KIND) {
        return { error: `This is not a views file of the vx monitor (it has no "kind": "${VIEWS_FILE_KIND}").` };
    }
    if (data.version !== VIEWS_FILE_VERSION) {
        return { error: `The file is of version ${JSON.stringify(data.version ?? null)}; this page reads version ${VIEWS_FILE_VERSION}.` };
    }
    if (!Array.isArray(data.views)) return { error: 'The file has no list of views ("views").' };
    if (data.views.length > MAX_VIEWS) return { error: `The file has ${data.views.length} views; at most ${MAX_VIEWS} are kept.` };
    const views = [];
    let defaults = 0;
    for (const [i, entry] of data.views.entries()) {
        const which = `View ${i + 1}`;
        if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return { error: `${which} is not an object.` };
        const problem = nameProblem(entry.name);
        if (problem) return { error: `${which}: ${problem}` };
        const bad = queryProblem(entry.query);
        if (bad) return { error: `${which} ("${entry.name.trim()}"): ${bad}.` };
        if (entry.default !== undefined && typeof entry.default !== 'boolean') {
            return { error: `${which} ("${entry.name.trim()}"): "default" is true or false.` };
        }
        if (entry.default) defaults++;
        views.push({ name: entry.name.trim(), query: normalizeQuery(entry.query), isDefault: entry.default === true });
    }
    if (defaults > 1) return { error: 'The file makes more than one view the default.' };
    return { views };
}

let made = 0;
const newId = () => (globalThis.crypto && crypto.randomUUID ? crypto.randomUUID() : `v${Date.now().toString(36)}${(++made).toString(36)}`);

// The saved views of `workspace` in `storage` (a Storage: localStorage in
// the page). Changes return { view } or { error }; the error is a sentence
// for the user and nothing was changed.
export function createViewStore({ storage, workspace }) {
    const record = storedRecord({
        storage, key: KEY_PREFIX + String(workspace),
        refusal: 'The browser did not let the page keep its views (its storage is full or turned off): ',
    });
    const { key } = record;

    function read() {
        const data = record.read();
        const views = Array.isArray(data?.views) ? data.views.filter((v) => v && typeof v.id === 'string' && typeof v.name === 'string' && typeof v.query === 'string') : [];
        const defaultId = views.some((v) => v.id === data?.defaultId) ? data.defaultId : null;
        return { views, defaultId };
    }

    const write = (state) => record.write(state);

    // Reads, lets `change` edit a copy (or return { error }), writes.
    function update(change) {
        const state = read();
        const result = change(state);
        if (result && result.error) return result;
        const failed = write(state);
        return failed || result || {};
    }

    const withDefault = (state) => state.views.map((v) => ({ ...v, isDefault: v.id === state.defaultId }));

    return {
        workspace: String(workspace),
        key,

        list: () => withDefault(read()),
        get: (id) => withDefault(read()).find((v) => v.id === id) || null,
        defaultView: () => withDefault(read()).find((v) => v.isDefault) || null,

        // `replace`: a view of the same name takes the new query.
        save(name, query, { replace = false } = {}) {
            const problem = nameProblem(name);
            if (problem) return { error: problem };
            const bad = queryProblem(normalizeQuery(query));
            if (bad) return { error: 'The view cannot be kept: ' + bad + '.' };
            return update((state) => {
                const existing = state.views.find((v) => sameName(v.name, name));
                if (existing && !replace) return { error: `A view named "${existing.name}" already exists.`, existing: existing.id };
                if (existing) {
                    existing.query = normalizeQuery(query);
                    return { view: { ...existing } };
                }
                if (state.views.length >= MAX_VIEWS) return { error: `At most ${MAX_VIEWS} views are kept; delete one first.` };
                const view = { id: newId(), name: name.trim(), query: normalizeQuery(query) };
                state.views.push(view);
                return { view: { ...view } };
            });
        },

        rename(id, name) {
            const problem = nameProblem(name);
            if (problem) return { error: problem };
            return update((state) => {
                const view = state.views.find((v) => v.id === id);
                if (!view) return { error: 'That view is no longer kept.' };
                const clash = state.views.find((v) => v.id !== id && sameName(v.name, name));
                if (clash) return { error: `A view named "${clash.name}" already exists.` };
                view.name = name.trim();
                return { view: { ...view } };
            });
        },

        remove(id) {
            return update((state) => {
                const at = state.views.findIndex((v) => v.id === id);
                if (at < 0) return { error: 'That view is no longer kept.' };
                const [view] = state.views.splice(at, 1);
                if (state.defaultId === id) state.defaultId = null;
                return { view };
            });
        },

        // null: no default (the page opens as it always did).
        setDefault(id) {
            return update((state) => {
                if (id !== null && !state.views.some((v) => v.id === id)) return { error: 'That view is no longer kept.' };
                state.defaultId = id;
                return {};
            });
        },

        exportText() {
            const state = read();
            const views = state.views.map((v) => (v.id === state.defaultId ? { name: v.name, query: v.query, default: true } : { name: v.name, query: v.query }));
            return JSON.stringify({ kind: VIEWS_FILE_KIND, version: VIEWS_FILE_VERSION, workspace: String(workspace), views }, null, 2) + '\n';
        },

        // Adds the file's views to those kept; none is lost: a view of the same
        // name and query is already there (skipped), one of the same name and
        // another query comes in under a free name ("Bugs (2)"). The file's
        // default becomes the default. { added, skipped, renamed: [[from, to]] } or { error }.
        importText(text) {
            const parsed = parseViewsFile(text);
            if (parsed.error) return { error: parsed.error };
            return update((state) => {
                let added = 0;
                let skipped = 0;
                const renamed = [];
                let defaultId = state.defaultId;
                for (const incoming of parsed.views) {
                    const same = state.views.find((v) => v.query === incoming.query && (sameName(v.name, incoming.name) || renamedFrom(v.name, incoming.name)));
                    let id;
                    if (same) {
                        skipped++;
                        id = same.id;
                    } else {
                        if (state.views.length >= MAX_VIEWS) return { error: `Importing would keep more than ${MAX_VIEWS} views; nothing was imported.` };
                        const name = freeName(incoming.name, state.views);
                        if (name !== incoming.name) renamed.push([incoming.name, name]);
                        id = newId();
                        state.views.push({ id, name, query: incoming.query });
                        added++;
                    }
                    if (incoming.isDefault) defaultId = id;
                }
                state.defaultId = defaultId;
                return { added, skipped, renamed };
            });
        },

        // Called after every change this store makes, and by notify(), which
        // the page calls for a "storage" event this store `concerns` (another
        // tab changed the views). Returns the unsubscribe.
        onChange: record.onChange,

        // For a "storage" event of the window: whether it was this store's key.
        concerns: record.concerns,
        notify: record.notify,
    };
}
