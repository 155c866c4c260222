// What the user watches in this workspace: issues (by ID) and saved views
// (by the view's id; `changes`: the watched views whose issues' changes are
// told too, not only the issues that come into them), kept in the browser's storage beside the saved views.
// Read afresh for every change, so two tabs do not undo each other; pure
// apart from the storage it is given.

import { storedRecord } from '../stored.js';

const KEY_PREFIX = 'veyra.watches.v1:';

export function createWatchStore({ storage, workspace }) {
    const record = storedRecord({
        storage, key: KEY_PREFIX + String(workspace),
        refusal: 'The browser did not let the page keep what you watch (its storage is full or turned off): ',
    });

    function read() {
        const data = record.read();
        const strings = (list) => (Array.isArray(list) ? [...new Set(list.filter((x) => typeof x === 'string' && x !== ''))] : []);
        return { issues: strings(data?.issues), views: strings(data?.views), changes: strings(data?.changes) };
    }

    // { error } when the browser refused to keep the change, else null.
    function change(kind, id, on) {
        const state = read();
        const has = state[kind].includes(id);
        if (has === on) return null;
        state[kind] = on ? [...state[kind], id] : state[kind].filter((x) => x !== id);
        return record.write(state);
    }

    return {
        key: record.key,
        issues: () => read().issues,
        views: () => read().views,
        watchesIssue: (id) => read().issues.includes(String(id)),
        watchesView: (id) => read().views.includes(String(id)),
        tellsChangesIn: (id) => read().changes.includes(String(id)),
        setViewChanges: (id, on) => change('changes', String(id), on),
        setIssue: (id, on) => change('issues', String(id), on),
        setView: (id, on) => change('views', String(id), on),
        // Whatever else happened: a deleted view is watched no more.
        forgetViewsBut(keptIds) {
            const kept = new Set(keptIds);
            for (const id of read().views) if (!kept.has(id)) change('views', id, false);
            for (const id of read().changes) if (!kept.has(id)) change('changes', id, false);
        },
        concerns: record.concerns,
        onChange: record.onChange,
        notify: record.notify,
    };
}
