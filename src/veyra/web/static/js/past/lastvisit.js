// When this browser last looked at a workspace, kept in localStorage under
// the workspace's path (from /api/workspace), so that two dashboards on one
// host each remember their own. Storage that refuses (private windows, a
// full quota) makes the page forget, never fail.

const PREFIX = 'veyra.lastVisit:';

export const lastVisitKey = (workspacePath) => PREFIX + String(workspacePath);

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
