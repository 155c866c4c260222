// A dependency as a history row gives it, read once for the rollback, the
// timeline and the watcher's words: "<type> <other issue>" as the tracker
// writes it; "<other> (<type>)" and "<type>:<other>" are read too.

export const DEPENDENCY_TYPES = ['blocks', 'parent-child', 'related', 'discovered-from'];

// { type, other, known: a type the page has words for, with its issue };
// null for "". A value of one word is the other issue, of no type.
export function parseDependency(value) {
    const text = String(value ?? '').trim();
    if (text === '') return null;
    const bracketed = /^(\S+) \(([^()\s]+)\)$/.exec(text);
    const joined = /^([^\s:]+):(\S+)$/.exec(text);
    let type = '';
    let other = text;
    if (bracketed) [, other, type] = bracketed;
    else if (joined && DEPENDENCY_TYPES.includes(joined[1])) [, type, other] = joined;
    else if (text.includes(' ')) [type, other] = [text.slice(0, text.indexOf(' ')), text.slice(text.indexOf(' ') + 1)];
    return { type, other, known: DEPENDENCY_TYPES.includes(type) && other !== '' };
}
