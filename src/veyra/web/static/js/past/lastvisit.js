// When this browser last looked at a workspace, kept in localStorage under
// the workspace's path (from /api/workspace), so that two dashboards on one
// host each remember their own. Storage that refuses (private windows, a
// full quota) makes the page forget, never fail.

const PREFIX = 'veyra.lastVisit:';
// Beside it, the newest history row seen then: the next visit asks only for
// the rows after it.
const ROW_PREFIX = 'veyra.lastVisitRow:';

export const lastVisitKey = (workspacePath) => PREFIX + String(workspacePath);

// The row id, or null when none was kept or it is unreadable.
export function readLastRow(workspacePath, storage = globalThis.localStorage) {
    try {
        const text = storage?.getItem(ROW_PREFIX + String(workspacePath));
        const id = text === null || text === undefined || text === '' ? NaN : Number(text);
        return Number.isSafeInteger(id) && id >= 0 ? id : null;
    } catch {
        return null;
    }
}

export function writeLastRow(workspacePath, id, storage = globalThis.localStorage) {
    try {
        storage?.setItem(ROW_PREFIX + String(workspacePath), String(id));
        return true;
    } catch {
        return false;
    }
}

// The time in milliseconds, or null when none was kept or it is unreadable.
export function readLastVisit(workspacePath, storage = globalThis.localStorage) {
    try {
        const text = storage?.getItem(lastVisitKey(workspacePath));
        const ms = text === null || text === undefined ? NaN : Number(text);
        return Number.isFinite(ms) && ms > 0 ? ms : null;
    } catch {
        return null;
    }
}

export function writeLastVisit(workspacePath, ms = Date.now(), storage = globalThis.localStorage) {
    try {
        storage?.setItem(lastVisitKey(workspacePath), String(Math.floor(ms)));
        return true;
    } catch {
        return false;
    }
}
