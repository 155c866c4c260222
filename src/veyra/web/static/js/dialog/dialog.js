// The issue detail dialog: showIssueDetail, its refresh when the issue
// changes or a new list changes what it shows of others, and closing it.
// Opening pushes a history entry, so Back closes the dialog; closing it goes
// back past the entries it pushed. While it is open the tab's title names
// the issue. With the daemon connection lost the dialog says so and shows
// what the page last loaded of the issue, marked as possibly out of date.

import { clearActivity, showActivity } from './activity.js';
import { $, el, flash, stateBlock } from '../ui/dom.js';
import { requestData } from '../data/source.js';
import { detailParts } from './detail.js';
import { titleOf } from '../rules/issue.js';
import { closeShortcuts } from '../ui/help.js';
import { closeModal, openModal } from '../ui/modal.js';
import { asOfMoment } from '../past/pastview.js';
import { restoreFocus } from '../views/list/rows.js';
import { DAEMON_LOST_NOTICE, daemonLostText, lastDataAt, noteApi, setTitleSubject, showError } from '../ui/status.js';
import { store } from '../state/store.js';
import { dialogDepth, settleUrl, syncUrl, urlFor } from '../state/url.js';
import { view } from '../state/view.js';

// Only the newest request may fill the dialog.
let detailRequest = 0;
let focusBeforeModal = null;
// Set while a history.go() made by closing the dialog has not arrived yet.
let historyBackPending = null;
// The issue the dialog shows, as last fetched.
let shownIssue = null;

// Buttons for the issue shown (the page's watch button), beside its title.
let actionsFor = () => [];
export function setDetailActions(make) {
    actionsFor = make;
    showActions();
}

function showActions() {
    $('modal-actions').replaceChildren(...(shownIssue ? actionsFor(String(shownIssue.id)) : []));
}

async function fetchIssue(issueId) {
    const response = await requestData('/api/issues/' + encodeURIComponent(issueId));
    if (!response.ok) {
        const error = new Error('Issue not found');
        error.detail = await response.text().catch(() => '');
        // The route answers 404 for a broken daemon connection too; its body tells them apart.
        error.lost = daemonLostText(error.detail);
        error.missing = response.status === 404 && !error.lost;
        if (error.lost) error.message = 'the tracker daemon connection was lost';
        throw error;
    }
    const issue = await response.json();
    if (!issue) {
        const error = new Error('Issue not found');
        error.missing = true;
        throw error;
    }
    return issue;
}

// What asOfMoment (pastview.js) made of the issue fetched.
function fill({ issue, notice }, issueId) {
    shownIssue = issue;
    $('modal-title').textContent = issue ? issue.id + ': ' + issue.title : issueId;
    setTitleSubject($('modal-title').textContent);
    showActions();
    $('modal-body').replaceChildren(...(notice ? [notice] : []), ...(issue ? detailParts(issue) : []));
    if (issue) showActivity(issue);
}

// The daemon cannot be asked: the issue as the last list had it, if it did.
function fillHeld(issueId) {
    const held = store.allIssues.find((issue) => String(issue.id) === issueId);
    const lost = el('p', 'detail-lost', DAEMON_LOST_NOTICE);
    if (!held) {
        $('modal-title').textContent = 'Could not load ' + issueId;
        setTitleSubject(issueId);
        $('modal-body').replaceChildren(stateBlock('⚠️', [lost, el('p', '', 'This page holds nothing of ' + issueId + ' yet.')]));
        return;
    }
    $('modal-title').textContent = issueId + ': ' + titleOf(held);
    setTitleSubject($('modal-title').textContent);
    const when = lastDataAt();
    const notice = el('div', 'detail-stale');
    notice.setAttribute('role', 'note');
    notice.append(lost, el('p', '', 'Shown below is this issue as the page last loaded it' +
        (when ? ' (' + when.toLocaleTimeString() + ')' : '') + '; it may be out of date.'));
    $('modal-body').replaceChildren(notice, ...detailParts(held));
}

// `how`: 'push' adds a history entry (so Back closes the dialog), 'none'
// leaves history alone (the URL already names the issue).
export async function showIssueDetail(issueId, how = 'push') {
    const modal = $('issue-modal');
    const title = $('modal-title');
    const body = $('modal-body');
    const request = ++detailRequest;
    issueId = String(issueId);

    const wasOpen = modal.style.display === 'block';
    // A search still settling is its own step, below the dialog's.
    if (how === 'push' && !wasOpen) settleUrl();
    if (!wasOpen) {
        focusBeforeModal = document.activeElement;
        openModal(modal);
        closeShortcuts();
    }
    shownIssue = null;
    showActions();
    view.openIssueId = issueId;
    if (how === 'push') pushDialogEntry(issueId, wasOpen ? dialogDepth() + 1 : 1);
    title.textContent = 'Loading...';
    setTitleSubject(issueId);
    body.replaceChildren(el('div', 'spinner'));
    clearActivity();
    modal.querySelector('.close').focus();

    try {
        const shown = await asOfMoment(await fetchIssue(issueId));
        if (request !== detailRequest) return;
        fill(shown, issueId);
    } catch (error) {
        if (request !== detailRequest) return;
        console.error('Error loading issue details:', error);
        showError('Failed to load issue details: ' + error.message);
        if (error.lost) {
            // The indicator and its notice learn it here if nothing else told them yet.
            noteApi(false, false, error);
            fillHeld(issueId);
            return;
        }
        title.textContent = error.missing ? 'Issue not found: ' + issueId : 'Could not load ' + issueId;
        body.replaceChildren(stateBlock('⚠️', [el('p', '', 'Error loading issue details')]));
    }
}

async function pushDialogEntry(issueId, depth) {
    // A Back started by closing the dialog must land before the next entry is pushed.
    if (historyBackPending) await historyBackPending.promise;
    if (view.openIssueId !== issueId) return;
    history.pushState({ veyraDialog: depth }, '', urlFor(issueId));
}

// New content for the open dialog after its issue changed; what is shown
// stays in place (and scrolled where it was) until the new data is in.
export async function refreshIssueDetail(issueId) {
    // A dialog still loading gets the new data from its own request.
    if ($('modal-body').querySelector(':scope > .spinner')) return;
    const request = ++detailRequest;
    try {
        const shown = await asOfMoment(await fetchIssue(issueId));
        if (request !== detailRequest || view.openIssueId !== issueId) return;
        const modal = $('issue-modal');
        const scroll = modal.scrollTop;
        fill(shown, issueId);
        modal.scrollTop = scroll;
        flash($('issue-modal').querySelector('.modal-content'));
    } catch (error) {
        console.error('Error refreshing issue details:', error);
    }
}

// A new list may name the open issue's relatives for the first time (a link
// opened before the list arrived) or change them; the dialog is redrawn from
// the issue it holds when what it would show differs.
export function relistIssueDetail() {
    if (!shownIssue || view.openIssueId !== String(shownIssue.id)) return;
    const body = $('modal-body');
    const parts = detailParts(shownIssue);
    const same = parts.length === body.children.length && parts.every((part, i) => part.isEqualNode(body.children[i]));
    if (same) return;
    const modal = $('issue-modal');
    const scroll = modal.scrollTop;
    const focused = body.contains(document.activeElement) ? document.activeElement.dataset.issueId : undefined;
    body.replaceChildren(...parts);
    modal.scrollTop = scroll;
    if (focused !== undefined) {
        const again = Array.from(body.querySelectorAll('a.issue-link')).find((a) => a.dataset.issueId === focused);
        (again || modal.querySelector('.close')).focus();
    }
}

// `fromHistory`: Back or Forward already left the dialog's entry.
export function hideIssueDetail(fromHistory = false) {
    const modal = $('issue-modal');
    if (modal.style.display !== 'block') return;
    closeModal(modal);
    detailRequest++;
    view.openIssueId = null;
    shownIssue = null;
    setTitleSubject('');
    clearActivity();

    if (!fromHistory) {
        const depth = dialogDepth();
        if (depth > 0) {
            let resolve;
            const promise = new Promise((r) => { resolve = r; });
            const pending = { promise, resolve };
            historyBackPending = pending;
            // A Back that never arrives (history cleared) must not hold later dialogs.
            setTimeout(() => settleHistoryBack(pending), 1000);
            history.go(-depth);
        } else {
            syncUrl();
        }
    }

    const target = focusBeforeModal;
    focusBeforeModal = null;
    restoreFocus(target);
}

// Resolves once the Back that closing the dialog started has landed.
export const dialogClosed = () => (historyBackPending ? historyBackPending.promise : Promise.resolve());

function settleHistoryBack(pending) {
    if (historyBackPending !== pending) return;
    historyBackPending = null;
    pending.resolve();
}

// For a popstate: true when it is the arrival of the Back that closing the
// dialog started, which lands on the list's own entry; that entry takes what
// the controls show now.
export function arriveBack() {
    if (!historyBackPending) return false;
    history.replaceState(history.state, '', urlFor(null));
    settleHistoryBack(historyBackPending);
    return true;
}

// The store's subscriber for the open dialog: its issue changed in a newly
// arrived list, or the moment shown changed under it (Back, the time
// control), so what it shows is fetched again; any other list may change
// what it shows of related issues.
export function followChanges(state, change) {
    const open = state.view.openIssueId;
    if (open === null) return;
    if (change.view) {
        if (change.before && change.before.at !== state.view.at) refreshIssueDetail(open);
    } else if (change.arrived === 'all') {
        if (change.changed.has(open)) refreshIssueDetail(open);
        else relistIssueDetail();
    }
}
