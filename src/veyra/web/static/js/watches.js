// What the user watches in this workspace: issues (by ID) and saved views
// (by the view's id), kept in the browser's storage beside the saved views.
// Read afresh for every change, so two tabs do not undo each other; pure
// apart from the storage it is given.

const KEY_PREFIX = 'veyra.watches.v1:';

export function createWatchStore({ storage, workspace }) {
    const key = KEY_PREFIX + String(workspace);
    const listeners = new Set();

    function read() {
        let data = null;
        try {
            data = JSON.parse(storage.getItem(key) || 'null');
        } catch {
            data = null;
        }
        const strings = (list) => (Array.isArray(list) ? [...new Set(list.filter((x) => typeof x === 'string' && x !== ''))] : []);
        return { issues: strings(data?.issues), views: strings(data?.views) };
    }

    // { error } when the browser refused to keep the change, else null.
    function change(kind, id, on) {
        const state = read();
        const has = state[kind].includes(id);
        if (has === on) return null;
        state[kind] = on ? [...state[kind], id] : state[kind].filter((x) => x !== id);
        try {
            storage.setItem(key, JSON.stringify(state));
        } catch (error) {
            return { error: 'The browser did not let the page keep what you watch (its storage is full or turned off): ' + error.message };
        }
        for (const listener of listeners) listener();
        return null;
    }

    return {
        key,
        issues: () => read().issues,
        views: () => read().views,
        watchesIssue: (id) => read().issues.includes(String(id)),
        watchesView: (id) => read().views.includes(String(id)),
        setIssue: (id, on) => change('issues', String(id), on),
        setView: (id, on) => change('views', String(id), on),
        // Whatever else happened: a deleted view is watched no more.
        forgetViewsBut(keptIds) {
            const kept = new Set(keptIds);
            for (const id of read().views) if (!kept.has(id)) change('views', id, false);
        },
        concerns: (event) => event.key === key || event.key === null,
        onChange(listener) {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
        notify() {
            for (const listener of listeners) listener();
        },
    };
}
