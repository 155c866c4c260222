// vx monitor dashboard, the start: wires the page's controls to the modules
// below, puts the view named by the URL in place, opens the live connection
// and makes the first loads. Native modules, no build step. Issue data reaches
// the page only as text (or, behind the dialog's "Formatted" switch, as
// sanitised Markdown), IDs travel to handlers as data attributes, and URLs
// carry them percent-encoded.
//
//   state/    the one store ({view, lists, moment, history, title}) with
//             dispatch and subscribe; the view and its URL, the title, what
//             is in view
//   data/     what fills the store: the API loads, the live connection, the
//             one history client and its rows, the workspace
//   rules/    pure: the one view predicate and the view a query describes,
//             relations, sort, search qualifiers, rollback, flow series,
//             history rows in words, the graph model and layout
//   views/    the registry of views (list, board, graph, flow, now), each a folder,
//             and the one render subscriber that draws the view in place
//   dialog/   the issue dialog, its details and activity, Markdown
//   timeline/ the activity panel, from the history or from events
//   past/     the page at an earlier moment: time control, banner, what changed
//   personal/ the theme, saved views, watching and the palette (Ctrl+K)
//   ui/       DOM helpers, modal, roving focus, announcer, windowed list,
//             status displays, statistics, relative times, shortcut help
//   controls  the controls above the list, each a change of the view
//   keys      the keyboard
//
// A change of the view: a control calls changeView, which dispatches it;
// the subscribers below take it in order. A live message: data/live.js
// reloads, data/api.js dispatches the list that arrives with what changed
// in it; the same subscribers show it, the dialog and the timeline follow,
// and watching tells what is watched.
//
// The page's names that other code may use (the browser tests, a console)
// are put on window here, and only these: the functions as they are, and
// `allIssues`, `ws` and `wsConnected` as read-only views of their current
// values (a module's variables are not visible from outside it).

import { $ } from './ui/dom.js';
import { dateTimeText } from './rules/dates.js';
import { loadIssues, loadReady, loadStats, reloadData } from './data/api.js';
import { boardLists } from './views/board/board.js';
import { startClock } from './ui/clock.js';
import { setUpColumns } from './views/list/columns.js';
import { applyUrlState, changeView, dropFacet, filterByFacet, onPriorityChange, onSearchInput, onSortSelect, onStatusChange, showAll, showAllClosed, showChangedView, showCounted, showList, sortBy } from './controls.js';
import { arriveBack, dialogClosed, followChanges, hideIssueDetail, relistIssueDetail, showIssueDetail } from './dialog/dialog.js';
import { filterIssues, renderChange } from './views/render.js';
import { setUpFormatted } from './dialog/formatted.js';
import { setUpGraph } from './views/graph/graph-page.js';
import { setUpNow } from './views/now/view.js';
import { VIEW_NAMES } from './views/registry.js';
import { closeShortcuts, showShortcuts } from './ui/help.js';
import { onKeyDown } from './keys.js';
import { renderIssues } from './views/list/list.js';
import { connectWebSocket, handleMutation, reloadAfterReconnect, startFallbacks, ws, wsConnected } from './data/live.js';
import { setUpPersonal } from './personal/personal.js';
import { rovingFocus } from './ui/roving.js';
import { focusTarget, select } from './views/list/rows.js';
import { followMoment, setUpPastView } from './past/pastview.js';
import { setLoading, showError, updateConnectionStatus } from './ui/status.js';
import { store, subscribe } from './state/store.js';
import { renderTitle } from './state/title.js';
import { followLists, loadMutations, renderTimeline, setUpTimeline } from './timeline/timeline.js';
import { followView, readUrlState, urlFor } from './state/url.js';
import { view } from './state/view.js';
import { forgetHeights, scheduleWindow } from './views/list/viewport.js';
import { loadWorkspace } from './data/workspace.js';
import { createProjects } from './data/projects.js';
import { connectProjects } from './data/projects-live.js';
import { useSource } from './data/source.js';
import { renderProjects } from './ui/projects.js';

Object.assign(window, {
    connectWebSocket, updateConnectionStatus, setLoading, showError, handleMutation,
    loadStats, loadIssues, renderIssues, filterIssues, reloadData, showIssueDetail,
});
Object.defineProperties(window, {
    allIssues: { get: () => store.allIssues, configurable: true },
    ws: { get: () => ws, configurable: true },
    wsConnected: { get: () => wsConnected, configurable: true },
});

// The store's subscribers, in the order a change reaches them: the URL, the
// loads a view needs, the moment shown, the controls, the view in place,
// the dialog, the timeline, the title.
subscribe(followView);
subscribe((state, change) => {
    if (change.view && state.view.list === 'ready' && change.before.list !== 'ready') loadReady();
});
subscribe(followMoment);
subscribe(showChangedView);
subscribe(renderChange);
subscribe(followChanges);
subscribe(followLists);
subscribe(renderTitle);

const plainClick = (event) => !event.ctrlKey && !event.metaKey && !event.shiftKey && event.button === 0;

// One listener per list for every row and card.
function listenToList(container) {
    const itemOf = (event) => {
        let item = event.target instanceof Element ? event.target.closest('[data-issue-id]') : null;
        while (item && item.parentNode !== container) item = item.parentElement && item.parentElement.closest('[data-issue-id]');
        return item;
    };
    container.addEventListener('click', (event) => {
        const item = itemOf(event);
        if (!item) return;
        // A type, assignee or label filters by it.
        const facet = event.target.closest('[data-facet]');
        if (facet) {
            filterByFacet(facet.dataset.facet, facet.dataset.value);
            return;
        }
        // A row's link opened in a new tab or window is left to the browser.
        if (event.target.closest('a')) {
            if (!plainClick(event)) return;
            event.preventDefault();
        }
        select(item.dataset.issueId);
        // Focus comes back here when the dialog closes.
        focusTarget(item).focus({ preventScroll: true });
        showIssueDetail(item.dataset.issueId);
    });
    container.addEventListener('keydown', (event) => {
        const item = itemOf(event);
        if (!item || event.target !== item) return;
        if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            showIssueDetail(item.dataset.issueId);
        }
    });
    container.addEventListener('focusin', (event) => {
        const item = itemOf(event);
        if (item) select(item.dataset.issueId);
    });
}

$('filter-status').addEventListener('change', onStatusChange);
$('filter-priority').addEventListener('change', onPriorityChange);
$('reload-button').addEventListener('click', reloadData);
$('issue-search').addEventListener('input', onSearchInput);
for (const name of VIEW_NAMES) $('view-' + name).addEventListener('click', () => showList(name));
setUpPastView({
    onMoment: (at) => changeView({ at }),
    onFlowRange: (flowRange) => changeView({ flowRange }),
});
$('sort-select').addEventListener('change', onSortSelect);
$('active-filters').addEventListener('click', (event) => {
    const chip = event.target instanceof Element ? event.target.closest('[data-remove-facet]') : null;
    if (!chip) return;
    // The focus stays in the chips, on the next one, or goes to the search.
    const next = chip.nextElementSibling || chip.previousElementSibling;
    const nextKey = next ? [next.dataset.removeFacet, next.dataset.value] : null;
    dropFacet(chip.dataset.removeFacet, chip.dataset.value);
    const again = nextKey && Array.from($('active-filters').children).find((c) => c.dataset.removeFacet === nextKey[0] && c.dataset.value === nextKey[1]);
    (again || $('issue-search')).focus();
});
for (const card of document.querySelectorAll('.stat-card[data-shows]')) {
    card.addEventListener('click', () => showCounted(card.dataset.shows));
    card.title = $(card.getAttribute('aria-describedby')).textContent;
}
document.addEventListener('click', (event) => {
    if (!(event.target instanceof Element)) return;
    if (event.target.closest('[data-action="show-all"]')) showAll();
    else if (event.target.closest('[data-action="board-closed-all"]')) showAllClosed();
});
// The skip link moves the focus without touching the URL, which carries the view.
document.querySelector('.skip-link').addEventListener('click', (event) => {
    event.preventDefault();
    $('issues-heading').focus({ preventScroll: true });
    document.querySelector('.issues').scrollIntoView({ block: 'start' });
});
$('shortcuts-button').addEventListener('click', showShortcuts);
for (const th of document.querySelectorAll('#issues-table th[data-sort]')) {
    th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.sort));
}
listenToList($('issues-tbody'));
listenToList($('issues-card-view'));
for (const list of boardLists()) listenToList(list);
setUpTimeline(showIssueDetail);
setUpFormatted(relistIssueDetail);
setUpColumns();
setUpGraph({ openIssue: (id) => showIssueDetail(id), closeIssue: () => hideIssueDetail(), dialogClosed, changeView });
rovingFocus($('stats-grid'), '.stat-card');
rovingFocus(document.querySelector('.view-switch'), 'button');
rovingFocus(document.querySelector('#issues-table thead tr'), '.sort-button');

document.querySelector('#issue-modal .close').addEventListener('click', () => hideIssueDetail());
$('issue-modal').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) {
        hideIssueDetail();
        return;
    }
    const link = event.target instanceof Element ? event.target.closest('a.issue-link') : null;
    if (link && plainClick(event)) {
        event.preventDefault();
        showIssueDetail(link.dataset.issueId);
    }
});
document.querySelector('#shortcuts-modal .close').addEventListener('click', closeShortcuts);
$('shortcuts-modal').addEventListener('click', (event) => {
    if (event.target === event.currentTarget) closeShortcuts();
});
document.addEventListener('keydown', onKeyDown);
window.addEventListener('scroll', scheduleWindow, { passive: true });
let lastWidth = window.innerWidth;
window.addEventListener('resize', () => {
    if (window.innerWidth !== lastWidth) {
        lastWidth = window.innerWidth;
        forgetHeights();
    }
    scheduleWindow();
});

// The table header sticks beneath the bar above the list, whatever its height.
new ResizeObserver(() => {
    document.documentElement.style.setProperty('--list-bar-height', $('list-bar').offsetHeight + 'px');
}).observe($('list-bar'));

window.addEventListener('popstate', () => {
    if (arriveBack()) return;
    const state = readUrlState(VIEW_NAMES);
    applyUrlState(state.view);
    renderTimeline();
    if (state.issue !== null) {
        if (state.issue !== view.openIssueId) showIssueDetail(state.issue, 'none');
    } else {
        hideIssueDetail(true);
    }
});

{
    const state = readUrlState(VIEW_NAMES);
    applyUrlState(state.view);
    renderTimeline();
    if (state.issue !== null) showIssueDetail(state.issue, 'none');
    // A link with values the page cannot read shows the defaults in their
    // place; it says so once, and the URL says what is shown.
    if (state.problems.length > 0) {
        history.replaceState(history.state, '', urlFor(state.issue));
        showError('Not understood in the link: ' + state.problems.join(', ') + '. The defaults are shown instead.');
    } else if (state.laterAt !== null) {
        history.replaceState(history.state, '', urlFor(state.issue));
        showError(`The link asks for the tracker as it was ${dateTimeText(state.laterAt)}, which is after now; showing now.`);
    }
}

// A veyra of several workspaces says so at "/" (data/workspace.js): the
// page then shows the projects and all their issues in one list, every
// project one more source of the same store (data/projects.js).
const workspace = loadWorkspace();
setUpPersonal(workspace);
setUpNow({ openIssue: (id) => showIssueDetail(id), changeView, workspace });
startClock();
workspace.then(async (known) => {
    if (known && known.projects) {
        const projects = createProjects();
        useSource({ live: true, request: (url, options) => projects.source.fetch(url, options), snapshot: null });
        const response = await fetch('api/projects').catch(() => null);
        if (response && response.ok) projects.take(await response.json());
        renderProjects(projects.list());
        connectProjects(projects, {
            onList: (list, changed) => {
                renderProjects(list);
                if (changed.length > 0) reloadAfterReconnect();
            },
        });
    } else {
        connectWebSocket();
    }
    loadStats();
    loadIssues();
    loadMutations();
    startFallbacks();
});

// On a phone the filters fold behind their button (layout.css).
$('filters-button').addEventListener('click', (event) => {
    const open = $('filter-controls').classList.toggle('open');
    event.currentTarget.setAttribute('aria-expanded', String(open));
});
