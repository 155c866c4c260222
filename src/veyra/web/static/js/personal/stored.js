// One JSON record of this workspace in the browser's storage, as saved
// views and watches keep theirs: read afresh every time (so two tabs do not
// undo each other), written whole, and its listeners told of every change,
// made here or (through `notify`, for a "storage" event it `concerns`) by
// another tab.

// `refusal`: the start of the sentence said when the browser will not keep it.
export function storedRecord({ storage, key, refusal }) {
    const listeners = new Set();
    const notify = () => {
        for (const listener of listeners) listener();
    };
    return {
        key,
        // The record, or null when there is none or it cannot be read.
        read() {
            try {
                return JSON.parse(storage.getItem(key) || 'null');
            } catch {
                return null;
            }
        },
        // { error } when the browser refused to keep it, else null.
        write(value) {
            try {
                storage.setItem(key, JSON.stringify(value));
            } catch (error) {
                return { error: refusal + error.message };
            }
            notify();
            return null;
        },
        concerns: (event) => event.key === key || event.key === null,
        onChange(listener) {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
        notify,
    };
}
