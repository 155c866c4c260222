// What differs between two issue lists as the API sent them.

import { issueId } from './issue.js';

export function sameValue(a, b) {
    if (a === b) return true;
    if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
    if (Array.isArray(a)) {
        if (!Array.isArray(b) || a.length !== b.length) return false;
        for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    if (Array.isArray(b)) return false;
    // Values as JSON gives them: for-in yields an object's own keys and none
    // holds undefined, so a key that `b` lacks compares unequal and the count
    // catches one that `a` lacks. No key list is made per object: lists of
    // many thousands are compared.
    let keys = 0;
    for (const key in a) {
        if (!sameValue(a[key], b[key])) return false;
        keys++;
    }
    for (const key in b) keys--;
    return keys === 0;
}

// IDs of issues that are new or whose data differs from the previous list,
// plus those named by messages.
export function changedIds(previous, next, hints) {
    const before = new Map();
    for (const issue of previous) before.set(issueId(issue), issue);
    const changed = new Set();
    for (const issue of next) {
        const id = issueId(issue);
        const old = before.get(id);
        if (!old || hints.has(id) || !sameValue(old, issue)) changed.add(id);
    }
    return changed;
}
