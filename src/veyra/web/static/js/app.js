// vx monitor dashboard, the start: wires the page's controls to the modules
// below, puts the view named by the URL in place, opens the live connection
// and makes the first loads. Native modules, no build step. Issue data reaches
// the page only as text (or, behind the dialog's "Formatted" switch, as
// sanitised Markdown), IDs travel to handlers as data attributes, and URLs
// carry them percent-encoded.
//
//   issue     what the page shows of one issue, with the defaults
//   store     the lists as received, and what changed between two of them
//   relations how issues relate, both ways, read from the loaded list
//   view      what the page shows (list, search, sort, open issue, filters)
//   api       loads from the JSON API, the newest response winning
//   live      the WebSocket, reloads on messages, fallback timers
//   status    connection indicator, freshness, overlay, error banner
//   rows      a reused row and card per issue, and the selection
//   list      renderIssues and the list's empty, error and loading states
//   viewport  long lists rendered near the viewport only
//   filter    filterIssues, the line of active filters
//   sort      the column order (and by updated, created)
//   query     search qualifiers, matches marked in titles
//   facets    filters by type, assignee and label, their chips
//   board     a column per status
//   graph-page the Graph view (graph-view, graph-model, graph-layout: the drawing, the analysis, the layout)
//   timeline  the activity panel     workspace the header's workspace
//   timeline-history, activity  the panel and the dialog's activity from the history
//   history-text, history-api   a change in words, bursts; /api/history (501: none)
//   scroll-window  long lists that scroll inside themselves, windowed
//   clock     relative times, refreshed each minute
//   controls  filters, search, list switch, sort headers, statistic cards
//   url       the view in the URL   dialog, detail  the issue dialog
//   formatted the dialog's texts as Markdown, sanitised (vendor/: its libraries)
//   modal     the page behind an open dialog
//   help      the shortcut help     keys      the keyboard
//   roving    one Tab stop for a row of buttons
//   columns   widths the content decides: IDs, headers, labels on the title's line
//   personal  the theme, saved views, watching and the palette (Ctrl+K)
//
// The page's names that other code may use (the browser tests, a console)
// are put on window here, and only these: the functions as they are, and
// `allIssues`, `ws` and `wsConnected` as read-only views of their current
// values (a module's variables are not visible from outside it).

import { $ } from './dom.js';
import { loadIssues, loadStats, reloadData } from './api.js';
import { boardLists } from './board.js';
import { startClock } from './clock.js';
import { setUpColumns } from './columns.js';
import { applyUrlState, changeView, dropFacet, filterByFacet, onPriorityChange, onSearchInput, onSortSelect, onStatusChange, showAll, showAllClosed, showCounted, showList, sortBy } from './controls.js';
import { arriveBack, hideIssueDetail, relistIssueDetail, showIssueDetail } from './dialog.js';
import { filterIssues } from './filter.js';
import { setUpFormatted } from './formatted.js';
import { setUpGraph } from './graph-page.js';
import { closeShortcuts, showShortcuts } from './help.js';
import { onKeyDown } from './keys.js';
import { renderIssues } from './list.js';
import { connectWebSocket, handleMutation, startFallbacks, ws, wsConnected } from './live.js';
import { setUpPersonal } from './personal.js';
import { rovingFocus } from './roving.js';
import { focusTarget, select } from './rows.js';
import { setUpPastView } from './pastview.js';
import { setLoading, showError, updateConnectionStatus } from './status.js';
import { store } from './store.js';
import { loadMutations, renderTimeline, setUpTimeline } from './timeline.js';
import { readUrlState, urlFor } from './url.js';
import { view } from './view.js';
import { forgetHeights, scheduleWindow } from './viewport.js';
import { loadWorkspace } from './workspace.js';

Object.assign(window, {
    connectWebSocket, updateConnectionStatus, setLoading, showError, handleMutation,
    loadStats, loadIssues, renderIssues, filterIssues, reloadData, showIssueDetail,
});
Object.defineProperties(window, {
    allIssues: { get: () => store.allIssues, configurable: true },
    ws: { get: () => ws, configurable: true },
    wsConnected: { get: () => wsConnected, configurable: true },
});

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
$('view-all').addEventListener('click', () => showList('all'));
$('view-ready').addEventListener('click', () => showList('ready'));
$('view-blocked').addEventListener('click', () => showList('blocked'));
$('view-board').addEventListener('click', () => showList('board'));
$('view-flow').addEventListener('click', () => showList('flow'));
setUpPastView({
    onMoment: (at) => changeView({ at }),
    onFlowRange: (flowRange) => changeView({ flowRange }),
    redraw: () => filterIssues(),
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
setUpGraph();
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
    const state = readUrlState();
    applyUrlState(state.view);
    renderTimeline();
    if (state.issue !== null) {
        if (state.issue !== view.openIssueId) showIssueDetail(state.issue, 'none');
    } else {
        hideIssueDetail(true);
    }
});

{
    const state = readUrlState();
    applyUrlState(state.view);
    renderTimeline();
    if (state.issue !== null) showIssueDetail(state.issue, 'none');
    // A link with values the page cannot read shows the defaults in their
    // place; it says so once, and the URL says what is shown.
    if (state.problems.length > 0) {
        history.replaceState(history.state, '', urlFor(state.issue));
        showError('Not understood in the link: ' + state.problems.join(', ') + '. The defaults are shown instead.');
    }
}

connectWebSocket();
loadStats();
loadIssues();
loadMutations();
setUpPersonal(loadWorkspace());
startFallbacks();
startClock();
