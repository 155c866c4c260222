// The page at an earlier moment (?at=) and the Flow view: the history they
// need, loaded once and then extended; the list as it was (rollback.js),
// which the filters show in place of the list of now; the time control and
// the banner. Lists that arrive while the past is shown are counted on the
// banner and leave the past view where it is.

import { $ } from './dom.js';
import { changesBetween, momentWords } from './changes.js';
import { createFlowView } from './flowview.js';
import { loadHistory } from './history.js';
import { isReady, relateWithin } from './relations.js';
import { historyIndex, historyRange, stateAt } from './rollback.js';
import { showStatsAt } from './stats.js';
import { createPastBanner, createTimeControl } from './timecontrol.js';
import { store } from './store.js';
import { view } from './view.js';
import { changeNoticeFor, noteReturn, setUpWhatChanged, showChanges } from './whatchanged.js';
import { workspacePath } from './workspace.js';

const history = { state: 'none', available: false, rows: [], incomplete: false, error: '' };
// The list at view.at, and the list of now it was rolled back from.
let pastList = null;
let pastFrom = null;
let parts = null;
let refresh = () => {};
let loading = null;

export const historyAvailable = () => history.state === 'loaded' && history.available;

// The list the filters show: the past one while a moment is chosen.
export function listInView() {
    return view.at !== null && pastList ? pastList : store.allIssues;
}

// Ready work as it was (the dependencies of then), or null when now is shown.
let readyOf = null;
let readyList = [];
export function pastReady() {
    if (view.at === null || !pastList) return null;
    if (readyOf !== pastList) {
        readyOf = pastList;
        readyList = pastList.filter(isReady);
    }
    return readyList;
}

// What the dialog shows of `issue` (as fetched now): the issue as it was at
// the moment shown, with a notice saying so, or `issue: null` when it did
// not exist yet. Waits for the history a past view needs.
export async function asOfMoment(issue) {
    const changed = changeNoticeFor(issue.id);
    if (view.at === null) return { issue, notice: changed };
    if (history.state !== 'loaded') await ensureHistory();
    if (view.at === null || !historyAvailable()) return { issue, notice: changed };
    const atMs = view.at;
    const [then] = stateAt([issue], history.rows, atMs);
    const notice = document.createElement('p');
    notice.className = 'detail-as-of';
    notice.setAttribute('role', 'note');
    const time = document.createElement('time');
    time.dateTime = new Date(atMs).toISOString();
    time.textContent = momentWords(atMs);
    notice.append(then ? 'As it was ' : 'Not created yet ', time, then ? '.' : ': this issue is newer than the moment shown.');
    if (!changed) return { issue: then || null, notice };
    const both = document.createElement('div');
    both.append(notice, changed);
    return { issue: then || null, notice: both };
}

function lastMs() {
    const index = historyIndex(history.rows);
    return index.length > 0 ? index.ms[index.length - 1] : -1;
}

// Loads what is missing of the history (all of it the first time).
function ensureHistory() {
    if (loading) return loading;
    const first = history.state === 'none';
    if (first) history.state = 'loading';
    loading = loadHistory({ sinceMs: first ? -1 : lastMs() }).then((result) => {
        history.state = 'loaded';
        history.available = result.available;
        if (result.available) {
            history.rows.push(...result.rows);
            history.incomplete ||= result.incomplete;
        }
    }, (error) => {
        console.error('Error loading history:', error);
        history.error = error.message;
        if (first) history.state = 'failed';
    }).finally(() => {
        loading = null;
        rollBack();
        refresh();
    });
    return loading;
}

function rollBack() {
    if (view.at === null || !historyAvailable() || !store.issuesLoaded) {
        pastList = null;
        pastFrom = null;
    } else {
        pastList = stateAt(store.allIssues, history.rows, view.at);
        pastFrom = store.allIssues;
    }
    showStatsAt(pastList ? view.at : null, pastList);
    render();
}

function render() {
    if (!parts) return;
    const range = historyAvailable() ? historyRange(history.rows) : null;
    parts.control.update({ range, nowMs: Date.now(), atMs: view.at });
    parts.controlBox.hidden = history.state === 'loaded' && !history.available;
    if (view.at === null) {
        parts.banner.hide();
        return;
    }
    parts.banner.show(view.at);
    if (history.state === 'failed') parts.banner.note('History could not be loaded: ' + history.error);
    else if (history.state === 'loaded' && !history.available) parts.banner.note('This tracker daemon keeps no history; the list is as it is now.');
    else if (history.state !== 'loaded') parts.banner.note('Loading history…');
    else parts.banner.note('');
}

// A moment chosen (null: now), from changeView.
export function showMoment() {
    if (view.at !== null && history.state !== 'loaded') ensureHistory();
    rollBack();
}

// A newly arrived list of now: counted on the banner, the past kept; the
// first list a past view waits for is rolled back.
let returnNoted = false;
export function noteListOfNow(next) {
    if (!returnNoted) {
        returnNoted = true;
        // What changed since the last visit, from the history.
        workspacePath.then((path) => path !== null && noteReturn(path, () => store.allIssues, async (ms) => {
            if (history.state !== 'loaded') await ensureHistory();
            return historyAvailable() ? stateAt(store.allIssues, history.rows, ms) : null;
        }));
    }
    if (view.at === null) return;
    if (!pastFrom) {
        rollBack();
        return;
    }
    parts?.banner.setArrived(changesBetween(pastFrom, next));
    if (historyAvailable()) ensureHistory();
}

// The Flow view into `node` for the issues `predicate` keeps.
export function renderFlow(node, predicate) {
    if (!parts) return;
    if (node.firstChild !== parts.flow.node) node.replaceChildren(parts.flow.node);
    if (history.state === 'none') ensureHistory();
    const ready = history.state === 'loaded' || history.state === 'failed';
    const nowMs = view.at ?? Date.now();
    const rows = view.at === null ? history.rows : history.rows.filter((r, i) => historyIndex(history.rows).ms[i] <= view.at);
    parts.flow.render({
        issues: listInView(), history: ready ? { available: historyAvailable(), rows } : null,
        range: view.flowRange, nowMs, predicate,
    });
}

// `onMoment(ms | null)` and `onFlowRange(range)` change the view;
// `redraw` shows the list again once history has arrived.
export function setUpPastView({ onMoment, onFlowRange, redraw }) {
    refresh = redraw;
    relateWithin(listInView);
    const control = createTimeControl({ onChange: onMoment });
    const banner = createPastBanner({
        onBack: () => onMoment(null),
        onCompare: () => { if (pastList) showChanges(changesBetween(pastList, store.allIssues), view.at); },
    });
    const flow = createFlowView({ onRange: onFlowRange });
    const controlBox = $('time-travel');
    controlBox.append(control.node);
    $('past-banner-slot').append(banner.node);
    setUpWhatChanged($('past-banner-slot'));
    parts = { control, banner, flow, controlBox };
    // The slider's range: history is loaded when the control is first used.
    control.node.addEventListener('focusin', () => { if (history.state === 'none') ensureHistory(); }, { once: true });
    render();
}
