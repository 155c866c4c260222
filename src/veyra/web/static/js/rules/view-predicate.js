// Which issues a view shows, by one rule for the list, the board, the
// graph, the Flow view, saved views and watching. A view is the state its
// query describes (view-state.js): its list (ready work and the held-up
// ones are judged within the list the issue came in), the statuses ("open"
// unless the query names others, every status when empty; a status:
// qualifier takes their place, and the board and the Flow view show every
// status), the priority (a priority: qualifier takes its place), the type,
// assignee and label filters, and the search with its qualifiers. Status
// and priority are compared as the daemon sent them. Pure.

import { assigneeOf, typeOf } from './issue.js';
import { parseQuery } from './query.js';
import { relationsIn } from './relations.js';
import { stateFromQuery } from './view-state.js';

// Search text of an issue, computed once per received issue object.
const haystacks = new WeakMap();
function haystack(issue) {
    let text = haystacks.get(issue);
    if (text === undefined) {
        const labels = Array.isArray(issue.labels) ? issue.labels.join('\n') : '';
        text = [issue.id, issue.title, issue.description, issue.assignee, labels]
            .map((v) => (v === undefined || v === null ? '' : String(v))).join('\n').toLowerCase();
        haystacks.set(issue, text);
    }
    return text;
}

// The lists where the default ("open") would hide work: held-up issues are
// in progress or marked blocked as often as open, and the graph is about
// what waits on what. There the default is every status but closed.
const WIDE_DEFAULT = ['graph', 'blocked'];
export const NOT_CLOSED = ['open', 'in_progress', 'blocked'];

// The statuses a view shows by its own choice: those the user chose, or the
// default of its list.
export const statusesOf = (state) => (!state.statusesChosen && WIDE_DEFAULT.includes(state.list) ? NOT_CLOSED : state.statuses);

// The issues of `list` from `from` to `to` given their search text ahead
// of the first key (the page does it in slices once a list arrives).
export function prepareSearch(list, from = 0, to = list.length) {
    for (let i = from; i < Math.min(to, list.length); i++) haystack(list[i]);
}

// Which issues of `list` hold `text` (lower case): marks by position. A
// text that extends the last one asked of the same list is looked for only
// among what that one found, as typing does key by key.
let lastMatch = null; // { list, text, marks }
export function textMatches(list, text) {
    const narrower = lastMatch && lastMatch.list === list && text.includes(lastMatch.text) ? lastMatch.marks : null;
    const marks = new Uint8Array(list.length);
    for (let i = 0; i < list.length; i++) {
        if (narrower && !narrower[i]) continue;
        if (haystack(list[i]).includes(text)) marks[i] = 1;
    }
    lastMatch = { list, text, marks };
    return marks;
}

// The status and priority filters that apply: the view's own, unless the
// search or the list decides.
export function sidebarFilters(state, query) {
    const statusesDecided = query.statuses !== null || state.list === 'board' || state.list === 'flow' || state.list === 'now';
    return {
        statuses: statusesDecided ? [] : statusesOf(state),
        priority: query.priority !== null ? '' : state.priority,
    };
}

// Within a kind any chosen value lets an issue through (it has one type and
// one assignee); across kinds all must.
export function facetsPass(facets, issue) {
    const { type, assignee, label } = facets;
    if (type.length > 0 && !type.includes(typeOf(issue))) return false;
    if (assignee.length > 0 && !assignee.includes(assigneeOf(issue))) return false;
    if (label.length > 0 && !(Array.isArray(issue.labels) && issue.labels.some((l) => label.includes(String(l))))) return false;
    return true;
}

// The search of `state` and its filters, whichever list it shows, each
// (issue, relations of the list it is in) -> bool; an issue in view passes
// both. What the search finds and the filters do not let through is what
// they hide. `textMatched`: the search's text was looked for already
// (textMatches), so its test leaves it out.
export function viewTests(state, query = parseQuery(state.search), { textMatched = false } = {}) {
    const { statuses, priority: priorityText } = sidebarFilters(state, query);
    const priority = parseInt(priorityText, 10);
    const { tests } = query;
    const text = textMatched ? '' : query.text;
    return {
        search: (issue, relations) => (text === '' || haystack(issue).includes(text))
            && (tests.length === 0 || tests.every((test) => test(issue, relations))),
        filters: (issue) => (statuses.length === 0 || statuses.includes(issue.status))
            && (priorityText === '' || issue.priority === priority)
            && facetsPass(state.facets, issue),
    };
}

// Both tests of viewTests in one.
export function filterTest(state, query) {
    const { search, filters } = viewTests(state, query);
    return (issue, relations) => search(issue, relations) && filters(issue);
}

// What a list holds before its filters: `lists` are { all, ready } (the
// daemon's ready work) as the moment shown has them.
const heldUp = new WeakMap();
export function listSource(list, lists) {
    if (list === 'ready') return lists.ready;
    if (list !== 'blocked') return lists.all;
    let blocked = heldUp.get(lists.all);
    if (!blocked) {
        const relations = relationsIn(lists.all);
        blocked = lists.all.filter(relations.isBlocked);
        heldUp.set(lists.all, blocked);
    }
    return blocked;
}

// A test of issues for the view a query describes (a saved view's), made
// once and used on many: (issue, the list it came in) -> bool. The page's
// controls are not read, so a watched view is matched whatever is shown.
// `relate(list)` gives the relations of a list (the page adds the marks of
// its history to them).
export function viewPredicate(query, relate = relationsIn) {
    const state = stateFromQuery(query);
    const test = filterTest(state);
    return (issue, list) => {
        const relations = relate(Array.isArray(list) ? list : [issue]);
        if (state.list === 'ready' && !relations.isReady(issue)) return false;
        if (state.list === 'blocked' && !relations.isBlocked(issue)) return false;
        return test(issue, relations);
    };
}
