// The one render path: filterIssues draws the list in view (all issues,
// ready work, the held-up ones, the board, the graph or the Flow view) as
// the store's state has it, through the one view predicate
// (rules/view-predicate.js), counted and sorted, with a line saying which
// filters are on and what they hide, by the view the registry names for
// it. renderChange is the store's subscriber that calls it.

import { $, showAllButton } from '../ui/dom.js';
import { renderFacetChips } from './facets.js';
import { statusWords } from '../rules/issue.js';
import { highlightNext, showIssuesError, showListSpinner } from './list/list.js';
import { parseQuery } from '../rules/query.js';
import { relationsIn } from '../rules/relations.js';
import { listSource, prepareSearch, sidebarFilters, textMatches, viewTests } from '../rules/view-predicate.js';
import { markHolds, markInTitles, pruneRendered } from './list/rows.js';
import { sortIssues } from '../rules/sort.js';
import { listLoaded, listsInView } from '../state/in-view.js';
import { dispatch, pageState, selector, store } from '../state/store.js';
import { STATUSES } from '../state/view.js';
import { allViews, viewFor } from './registry.js';
import { listView } from './list/view.js';
import { unblocksOf } from './list/unblocks.js';
import { withMarks } from './now/marks.js';

const LIST_NOUNS = { all: '', ready: ' ready', blocked: ' held-up', board: '', graph: '', flow: '', now: '' };

// What is in view, once per change of the store: the list's source, what
// the filters let through of it (sorted) and what they hide.
const inView = selector(({ view }) => {
    const query = parseQuery(view.search);
    const lists = listsInView();
    const relations = withMarks(relationsIn(lists.all), lists.all, lists.atMs ?? view.at ?? Date.now());
    const source = lists.waiting ? [] : listSource(view.list, lists);
    const found = query.text === '' ? null : textMatches(source, query.text);
    const { search, filters } = viewTests(view, query, { textMatched: found !== null });
    // Of any issue, with the text too.
    const whole = found ? viewTests(view, query) : { search, filters };
    const shown = [];
    let hidden = 0;
    for (let i = 0; i < source.length; i++) {
        if (found && !found[i]) continue;
        const issue = source[i];
        if (!search(issue, relations)) continue;
        if (filters(issue)) shown.push(issue);
        else hidden++;
    }
    // Counted on a worker for a large list: the sort follows its answer.
    const unblocks = view.sortKey === 'unblocks' ? unblocksOf(lists.all, () => dispatch({ sorted: true })) : null;
    return {
        query, source, total: source.length, hidden, waiting: lists.waiting, failed: lists.failed, loaded: listLoaded('all'),
        issues: view.list === 'flow' || unblocks?.pending ? shown : sortIssues(shown, view, lists.all, unblocks?.countOf),
        sortPending: unblocks?.pending ?? false,
        passes: (issue) => whole.search(issue, relations) && whole.filters(issue),
    };
});

const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');

// "Showing open or in progress P1 issues · 12 hidden by filters · Show all"
function describeFilters(statuses, priorityText, hidden, sortPending) {
    const line = $('filter-summary');
    const everyStatus = statuses.length === 0 || STATUSES.every((s) => statuses.includes(s));
    const what = [];
    if (!everyStatus) what.push(statuses.map((s) => statusWords(s).toLowerCase()).join(' or '));
    if (priorityText !== '') what.push('P' + priorityText);
    const noun = LIST_NOUNS[pageState().view.list] || '';
    const parts = [what.length === 0 ? 'Showing all' + noun + ' issues' : 'Showing ' + what.join(' ') + noun + ' issues'];
    if (hidden > 0) parts.push(plural(hidden, 'issue') + ' hidden by filters');
    if (sortPending) parts.push('Unblocks the most: working it out…');
    line.replaceChildren(parts.join(' · '));
    if (hidden > 0) {
        line.append(' · ', showAllButton());
    }
}

export function filterIssues() {
    const { view } = pageState();
    renderFacetChips();
    const current = viewFor(view.list);
    for (const each of allViews()) if (each !== current) each.show(false);
    current.show(true);
    const shown = inView();
    // A list still on its way shows the spinner, never what stands in for it.
    if (current === listView && (shown.waiting || (view.list === 'ready' && !listLoaded('ready')))) {
        showListSpinner();
        $('issues-count').textContent = '';
        return;
    }
    if (current === listView && shown.failed) {
        showIssuesError(shown.failed);
        return;
    }
    const noun = LIST_NOUNS[view.list] || '';
    const { total } = shown;
    $('issues-count').textContent = shown.issues.length === total
        ? total + noun + (total === 1 ? ' issue' : ' issues')
        : shown.issues.length + ' of ' + total + noun + ' issues';
    const sidebar = sidebarFilters(view, shown.query);
    describeFilters(shown.query.statuses ?? sidebar.statuses, shown.query.priority ?? sidebar.priority, shown.hidden, shown.sortPending);
    markInTitles(shown.query.shownText);
    markHolds(view.list === 'blocked' ? relationsIn(listsInView().all).holdsWords : null);
    current.render(pageState(), shown);
}

// The store's subscriber that draws: every change of the view, the moment
// shown and a newly arrived list, except a list that the view in place
// does not show (ready work arriving while the whole list is shown), and
// the history's marks brought up to date (views/now/marks.js) and the
// counts of what unblocks the most in (list/unblocks.js). What changed is
// marked, except in a past view: nothing in it changed.
export function renderChange(state, change) {
    const { view } = state;
    if (change.failed) {
        if ((change.failed === 'ready') === (view.list === 'ready')) showIssuesError(change.text);
        return;
    }
    if (change.arrived === 'all') {
        pruneRendered();
        prepareSearchSoon(listsInView().all);
        // The blocked list is read from this one, and so is what unblocks the most.
        if (view.list === 'ready' && view.sortKey !== 'unblocks') return;
    } else if (change.arrived === 'ready') {
        if (view.list !== 'ready' || view.at !== null) return;
    } else if (!change.view && !change.moment && !change.marks && !change.sorted) {
        return;
    }
    if (change.changed && view.at === null) highlightNext(change.changed);
    filterIssues();
}

// A newly arrived list's search text, made while the page is idle (its
// rows painted first): all of each idle period, in chunks, giving way at once
// to a key or a click, so that the first key finds it made; a key that comes
// sooner makes what it needs itself.
const whenIdle = globalThis.requestIdleCallback ?? ((run) => setTimeout(() => {
    const until = performance.now() + 8;
    run({ timeRemaining: () => Math.max(0, until - performance.now()) });
}, 0));
// Idle time can come before the frame that shows the rows: the first slice
// waits for that frame, so it neither delays it nor fills its memory.
const afterPaint = (run) => (document.hidden ? run() : requestAnimationFrame(() => setTimeout(run, 0)));
const inputPending = () => globalThis.navigator?.scheduling?.isInputPending?.() === true;
let preparing = null;
function prepareSearchSoon(list) {
    if (preparing === list) return;
    preparing = list;
    let at = 0;
    const slice = (deadline) => {
        if (preparing !== list) return;
        for (; at < list.length && deadline.timeRemaining() > 0 && !inputPending(); at += 256) prepareSearch(list, at, at + 256);
        if (at < list.length) whenIdle(slice);
    };
    afterPaint(() => whenIdle(slice));
}

// The issue whose ID is exactly `text` (any case), if the list has one.
export function issueNamed(text) {
    const wanted = text.trim().toLowerCase();
    if (wanted === '') return null;
    return store.allIssues.find((issue) => String(issue.id ?? '').toLowerCase() === wanted) || null;
}
