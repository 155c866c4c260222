// The keyboard: the page's shortcuts (/ j k Enter r ?), Escape and a focus
// that stays inside an open dialog or drawer, j/k moving the selection
// through the shown list (long lists and the board included), and an issue
// ID typed into the search opened by Enter.

import { $ } from './ui/dom.js';
import { reloadData } from './data/api.js';
import { onSearchInput } from './controls.js';
import { hideIssueDetail, showIssueDetail } from './dialog/dialog.js';
import { issueNamed } from './views/render.js';
import { closeShortcuts, showShortcuts } from './ui/help.js';
import { rendered, selectedId } from './views/list/rows.js';
import { viewFor } from './views/registry.js';
import { trapFocus } from './ui/modal.js';
import { closeDrawer, drawerOpen } from './timeline/timeline.js';
import { view } from './state/view.js';

function openModal() {
    for (const id of ['issue-modal', 'shortcuts-modal']) {
        const modal = $(id);
        if (modal.style.display === 'block') return modal;
    }
    return drawerOpen() ? $('activity') : null;
}

// j/k through whatever view is in place.
const moveSelection = (step) => viewFor(view.list).move(step);

export function onKeyDown(event) {
    const modal = openModal();
    if (modal) {
        if (event.key === 'Escape') {
            event.preventDefault();
            if (modal.id === 'issue-modal') hideIssueDetail();
            else if (modal.id === 'activity') closeDrawer();
            else closeShortcuts();
        } else if (event.key === 'Tab') {
            trapFocus(modal, event);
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
