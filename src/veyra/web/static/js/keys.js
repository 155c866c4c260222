// The keyboard: the page's shortcuts (/ j k Enter r ?), Escape and a focus
// that stays inside an open dialog or drawer, j/k moving the selection
// through the shown list (long lists and the board included), and an issue
// ID typed into the search opened by Enter.

import { $ } from './dom.js';
import { reloadData } from './api.js';
import { boardCards } from './board.js';
import { onSearchInput } from './controls.js';
import { hideIssueDetail, showIssueDetail } from './dialog.js';
import { issueNamed } from './filter.js';
import { moveInGraph } from './graph-page.js';
import { closeShortcuts, showShortcuts } from './help.js';
import { issueId } from './issue.js';
import { indexOfShown, shownIssues } from './list.js';
import { focusTarget, markSelected, rendered, select, selectedId } from './rows.js';
import { closeDrawer, drawerOpen } from './timeline.js';
import { view } from './view.js';
import { estimatedHeight, renderWindow, visibleContainer, windowed } from './viewport.js';

function openModal() {
    for (const id of ['issue-modal', 'shortcuts-modal']) {
        const modal = $(id);
        if (modal.style.display === 'block') return modal;
    }
    return drawerOpen() ? $('activity') : null;
}

function trapFocus(event, modal) {
    const focusable = Array.from(modal.querySelectorAll('button, [href], select, input, textarea, [tabindex]:not([tabindex="-1"])'))
        .filter((node) => node.offsetParent !== null);
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!modal.contains(document.activeElement)) {
        event.preventDefault();
        first.focus();
    } else if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
    }
}

// On the board: through the cards shown, column by column.
function moveOnBoard(step) {
    const cards = boardCards();
    if (cards.length === 0) return;
    const at = cards.findIndex((card) => card.dataset.issueId === selectedId);
    const next = at < 0 ? (step > 0 ? 0 : cards.length - 1) : Math.min(Math.max(at + step, 0), cards.length - 1);
    select(cards[next].dataset.issueId);
    focusTarget(cards[next]).focus({ preventScroll: true });
    cards[next].scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function moveSelection(step) {
    if (view.list === 'board') {
        moveOnBoard(step);
        return;
    }
    if (view.list === 'graph') {
        moveInGraph(step);
        return;
    }
    const n = shownIssues.length;
    if (n === 0 || !$('issues-tbody').querySelector('[data-issue-id]') && !$('issues-card-view').querySelector('[data-issue-id]')) return;
    const at = selectedId === null ? -1 : indexOfShown(selectedId);
    const next = at < 0 ? (step > 0 ? 0 : n - 1) : Math.min(Math.max(at + step, 0), n - 1);
    const id = issueId(shownIssues[next]);
    select(id);
    const container = visibleContainer();
    let entry = rendered.get(id);
    let node = entry && (container.id === 'issues-tbody' ? entry.row : entry.card);
    if (windowed && (!node || node.parentNode !== container)) {
        // Off the rendered slice: scroll to where the row lives, then render that slice.
        const guess = estimatedHeight(container) || 46;
        const listTop = container.getBoundingClientRect().top + window.scrollY;
        window.scrollTo(0, Math.max(0, listTop + next * guess - window.innerHeight / 2));
        renderWindow();
        markSelected();
        entry = rendered.get(id);
        node = entry && (container.id === 'issues-tbody' ? entry.row : entry.card);
    }
    if (!node || node.parentNode !== container) return;
    focusTarget(node).focus({ preventScroll: true });
    node.scrollIntoView({ block: 'nearest' });
}

export function onKeyDown(event) {
    const modal = openModal();
    if (modal) {
        if (event.key === 'Escape') {
            event.preventDefault();
            if (modal.id === 'issue-modal') hideIssueDetail();
            else if (modal.id === 'activity') closeDrawer();
            else closeShortcuts();
        } else if (event.key === 'Tab') {
            trapFocus(event, modal);
        }
        return;
    }
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target;
    const search = $('issue-search');
    if (target === search) {
        if (event.key === 'Escape') {
            event.preventDefault();
            if (search.value !== '') {
                search.value = '';
                onSearchInput();
            } else {
                search.blur();
            }
        } else if (event.key === 'Enter' && issueNamed(search.value)) {
            // An exact issue ID opens it.
            event.preventDefault();
            showIssueDetail(String(issueNamed(search.value).id));
        } else if (event.key === 'Enter' || event.key === 'ArrowDown') {
            event.preventDefault();
            moveSelection(1);
        }
        return;
    }
    if (target instanceof Element && target.closest('input, textarea, select, [contenteditable="true"]')) return;
    switch (event.key) {
    case '/':
        event.preventDefault();
        search.focus();
        search.select();
        break;
    case 'j':
        event.preventDefault();
        moveSelection(1);
        break;
    case 'k':
        event.preventDefault();
        moveSelection(-1);
        break;
    case 'Enter':
        if (target instanceof Element && target.closest('button, a')) return;
        if (selectedId !== null && rendered.has(selectedId)) {
            event.preventDefault();
            showIssueDetail(selectedId);
        }
        break;
    case 'r':
        event.preventDefault();
        reloadData();
        break;
    case '?':
        event.preventDefault();
        showShortcuts();
        break;
    default:
    }
}
