// The page at an earlier moment (?at=) and the Flow view: the history they
// need, loaded once and then extended; the list as it was (rollback.js),
// which the filters show in place of the list of now; the time control and
// the banner. Lists that arrive while the past is shown are counted on the
// banner and leave the past view where it is. On a long history the list
// then and the charts are worked out on a worker (past-work.js): the
// control and the banner move at once, the list shown stays until the
// worker's answer for the newest moment replaces it.

import { $ } from '../ui/dom.js';
import { changesBetween, changesWritten, momentWords } from '../rules/changes.js';
import { createFlowView } from '../views/flow/flowview.js';
import { RECENT_MS, pageHistory } from '../data/history.js';
import { dateTimeText } from '../rules/dates.js';
import { listInView } from '../state/in-view.js';
import { stateAt } from '../rules/rollback.js';
import { WORKER_FROM, createPastWork } from './past-work.js';
import { showStatsAt } from '../ui/stats.js';
import { createPastBanner, createTimeControl } from './timecontrol.js';
import { contribute, dispatch, pageState, store } from '../state/store.js';
import { view } from '../state/view.js';
import { changeNoticeFor, noteReturn, setUpWhatChanged, showChanges } from './whatchanged.js';
import { workspacePath } from '../data/workspace.js';

// The whole history, from the page's one copy of it: `state` of this view's
// asking for all of it ('none', 'loading', 'loaded', 'failed').
// `behind`: the last load failed after one had succeeded, so the rows held
// end before the list of now begins.
const asked = { state: 'none', error: '', behind: false };
const history = {
    get state() { return asked.state; },
    get error() { return asked.error; },
    get available() { return pageHistory.held.available === true; },
    get rows() { return pageHistory.held.rows; },
    get incomplete() { return pageHistory.held.incomplete; },
};
// The list at view.at, and the list of now it was rolled back from, are the
// store's moment.
const moment = () => pageState().moment;
let parts = null;
let loading = null;
const work = createPastWork(pageHistory);
// `issue` at `atMs` from the history held, on the worker when it holds a long one.
const issueThen = (issue, atMs) => (work.onWorker(store.allIssues)
    ? work.issueAt(issue, atMs).catch(() => stateAt([issue], history.rows, atMs)[0])
    : stateAt([issue], history.rows, atMs)[0]);
// `from` at `atMs`, the same way.
const listThen = (from, atMs) => (work.onWorker(from)
    ? work.moment(from, atMs).catch(() => stateAt(from, history.rows, atMs))
    : stateAt(from, history.rows, atMs));

export const historyAvailable = () => history.state === 'loaded' && history.available;

// What the dialog shows of `issue` (as fetched now): the issue as it was at
// the moment shown, with a notice saying so, or `issue: null` when it did
// not exist yet. Waits for the history a past view needs.
export async function asOfMoment(issue) {
    const changed = changeNoticeFor(issue.id);
    if (view.at === null) return { issue, notice: changed };
    if (history.state !== 'loaded') await ensureHistory();
    if (view.at !== null && moment().failed) {
        // Never the issue of now under a past moment.
        const failed = document.createElement('p');
        failed.className = 'detail-as-of';
        failed.setAttribute('role', 'note');
        failed.textContent = moment().failed + '; the issue cannot be shown as it was.';
        return { issue: null, notice: failed };
    }
    if (view.at === null || !historyAvailable()) return { issue, notice: changed };
    const atMs = view.at;
    const then = await issueThen(issue, atMs);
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

// Every change after `atMs` is among the rows held (the recent days the
// page loads first, say): the list then can be shown while the rest of the
// history loads. Until it has, what only older rows tell is not known (an
// issue's last change before the rows held, its closing, when a dependency
// put back was made), and the banner says the history is loading.
const heldReaches = (atMs) => pageHistory.held.available === true && pageHistory.held.fromMs !== null && pageHistory.held.fromMs <= atMs;

// Loads what is missing of the history (all of it the first time; a
// recent moment's rows before the rest).
function ensureHistory() {
    if (loading) return loading;
    const first = asked.state === 'none';
    if (first) asked.state = 'loading';
    if (first && view.at !== null && !heldReaches(view.at) && view.at >= Date.now() - RECENT_MS) {
        pageHistory.newer().then(() => {
            if (asked.state !== 'loading' || view.at === null || !heldReaches(view.at)) return;
            dispatch({ moment: rolledBack() });
            afterRollBack();
        }, () => {});
    }
    // A long list goes to the worker while the history loads.
    if (first && store.issuesLoaded && store.allIssues.length >= WORKER_FROM) work.prepare(store.allIssues);
    loading = pageHistory.ensureFrom(-1).then(() => {
        asked.state = 'loaded';
        asked.behind = false;
    }, (error) => {
        console.error('Error loading history:', error);
        asked.error = error.message;
        if (first || asked.state === 'failed') asked.state = 'failed';
        else asked.behind = true;
    }).finally(() => {
        loading = null;
        dispatch({ moment: rolledBack() });
        afterRollBack();
    });
    if (first) render();
    return loading;
}

// The moment of view.at as the history held allows: the list as it was, or
// none: now is shown (no history to have), or the history or the list it
// is rolled back from is still on its way (`pending`), or the history could
// not be had (`failed`: why), when nothing stands in for the moment. Rows
// newer than those held that failed to arrive cannot roll the list of now
// back; the list they were last rolled back from still can be.
function rolledBack() {
    const none = { list: null, from: null, atMs: null, pending: false, failed: '' };
    if (view.at === null) return none;
    const early = asked.state === 'loading' && heldReaches(view.at);
    if (asked.state === 'none' || (asked.state === 'loading' && !early)) return { ...none, pending: true };
    if (asked.state === 'failed') return { ...none, failed: asked.error };
    if (!early && !historyAvailable()) return none;
    if (!store.issuesLoaded) return { ...none, pending: true };
    const from = asked.behind ? moment().from : store.allIssues;
    if (!from) return { ...none, failed: asked.error };
    if (work.onWorker(from)) return rolledBackOnWorker(from);
    return { list: stateAt(from, history.rows, view.at), from, atMs: view.at, pending: false, failed: '' };
}

// The moment asked of the worker; until it answers, the list of the moment
// shown before stays (a step of the slider), or the list waits. An answer
// that a newer moment superseded is dropped.
function rolledBackOnWorker(from) {
    const atMs = view.at;
    const answered = (list) => {
        if (list === null || view.at !== atMs) return;
        dispatch({ moment: { list, from, atMs, pending: false, failed: '' } });
        afterRollBack();
    };
    work.moment(from, atMs, { lane: 'moment' }).then(answered, (error) => {
        console.error('Error rolling back on the worker:', error);
        answered(stateAt(from, history.rows, atMs));
    });
    const shown = moment();
    return shown.list ? { ...shown } : { list: null, from: null, atMs: null, pending: true, failed: '' };
}

// The statistics of the list shown, counted again only for another list
// or moment (not while a step of the slider waits for the worker).
let statsShown = { list: undefined, atMs: undefined };
function afterRollBack() {
    const { list, failed } = moment();
    const atMs = list || failed ? moment().atMs ?? view.at : null;
    if (failed || list !== statsShown.list || atMs !== statsShown.atMs) {
        showStatsAt(atMs, list, { unknown: failed !== '' });
        statsShown = { list, atMs };
    }
    render();
}

// Within a change being dispatched: the moment it rolls back to.
function rollBack() {
    contribute('moment', rolledBack());
    afterRollBack();
}

// What the time control reaches: the whole history once it is loaded, until
// then the rows held (at least the recent days the page loads first), and
// a word on the rest.
function reach(nowMs) {
    if (historyAvailable()) return { range: heldRange() };
    if (history.state === 'loaded' || pageHistory.held.available === false) return { range: null };
    const held = pageHistory.held;
    const fromMs = held.fromMs !== null && held.fromMs >= 0 ? held.fromMs
        : held.rows.length ? held.rows[0].ms : nowMs - RECENT_MS;
    const back = dateTimeText(fromMs, nowMs);
    const note = history.state === 'failed' ? 'Older history could not be loaded: ' + history.error
        : history.state === 'none' ? `The slider reaches back to ${back}; older history loads once the control is used.`
            : `Older history is loading; until then the slider reaches back to ${back}.`;
    return { range: { fromMs, toMs: nowMs }, note };
}

// rollback.historyRange of the rows held, from the times history.js read
// of them, extended as rows arrive: drawing the control is no long task.
let span = { rows: null, length: 0, fromMs: Infinity, toMs: -Infinity, unreadable: false };
function heldRange() {
    const { rows } = history;
    if (span.rows !== rows || span.length > rows.length) span = { rows, length: 0, fromMs: Infinity, toMs: -Infinity, unreadable: false };
    for (; span.length < rows.length; span.length++) {
        const { ms } = rows[span.length];
        if (Number.isNaN(ms)) span.unreadable = true;
        else {
            if (ms < span.fromMs) span.fromMs = ms;
            if (ms > span.toMs) span.toMs = ms;
        }
    }
    if (rows.length === 0) return null;
    return { fromMs: span.unreadable ? NaN : span.fromMs, toMs: span.toMs === -Infinity ? NaN : span.toMs };
}

function render() {
    if (!parts) return;
    const nowMs = Date.now();
    parts.control.update({ ...reach(nowMs), nowMs, atMs: view.at });
    parts.controlBox.hidden = history.state === 'loaded' && !history.available;
    if (view.at === null) {
        parts.banner.hide();
        return;
    }
    parts.banner.show(view.at);
    if (history.state === 'failed') parts.banner.note('History could not be loaded: ' + history.error);
    else if (history.state === 'loaded' && !history.available) parts.banner.note('This tracker daemon keeps no history; the list is as it is now.');
    else if (history.state !== 'loaded') parts.banner.note('Loading history…');
    else if (history.incomplete) parts.banner.note(INCOMPLETE_NOTE);
    else parts.banner.note('');
}

// Some changes could not be had: the list may differ from what it was.
export const INCOMPLETE_NOTE = 'Some changes of the history could not be loaded; this list may differ from what it was.';

// The store's subscriber for the moment: a change of the view that chose
// another one (or came from the URL) rolls the list back to it, and a
// list of now that arrives is counted on the banner.
export function followMoment(state, change) {
    if (change.view && (state.view.at !== change.before.at || change.entry === 'none')) showMoment();
    else if (change.arrived === 'all') noteListOfNow(state.lists.allIssues);
}

// A moment chosen (null: now), from changeView.
export function showMoment() {
    if (view.at !== null && history.state !== 'loaded') ensureHistory();
    rollBack();
}

// What changed since a visit at `lastMs`: only the rows written after the
// newest it saw (`lastRow`) are asked for; a visit that kept none is told by
// the whole history rolled back to it. Nothing is said when it fails.
async function changesSince(lastMs, lastRow) {
    try {
        const written = lastRow === null ? null : await pageHistory.rowsAfter(lastRow);
        if (written) return changesWritten(store.allIssues, written);
    } catch (error) {
        console.error('Error loading the changes since the last visit:', error);
        return [];
    }
    if (history.state !== 'loaded') await ensureHistory();
    if (!historyAvailable()) return [];
    const now = store.allIssues;
    return changesBetween(await listThen(now, lastMs), now);
}

// A newly arrived list of now: counted on the banner, the past kept; the
// first list a past view waits for is rolled back.
let returnNoted = false;
export function noteListOfNow(next) {
    if (!returnNoted) {
        returnNoted = true;
        // What changed since the last visit, from the history.
        workspacePath.then((path) => path !== null && noteReturn(path, { changesSince, newestRow: () => pageHistory.newestId() }));
    }
    if (view.at === null) return;
    if (!moment().from) {
        rollBack();
        return;
    }
    parts?.banner.setArrived(changesBetween(moment().from, next));
    if (historyAvailable()) ensureHistory();
}

// The Flow view into `node` for the issues `predicate` keeps.
export function renderFlow(node, predicate) {
    if (!parts) return;
    if (node.firstChild !== parts.flow.node) node.replaceChildren(parts.flow.node);
    if (history.state === 'none') ensureHistory();
    const ready = history.state === 'loaded' || history.state === 'failed';
    const atMs = view.at;
    const nowMs = atMs ?? Date.now();
    const issues = listInView();
    const asked = { issues, range: view.flowRange, nowMs, predicate };
    const here = () => {
        const rows = atMs === null ? history.rows : history.rows.filter((r) => r.ms <= atMs);
        parts.flow.render({ ...asked, history: ready ? { available: historyAvailable(), rows } : null });
    };
    if (!ready || !historyAvailable() || !work.onWorker(issues)) return here();
    // A past view's charts wait for its list (the worker rolls back to it too).
    parts.flow.working();
    if (atMs !== null && moment().atMs !== atMs) return undefined;
    const from = atMs === null ? issues : moment().from;
    return work.flow({ list: issues, from, atMs, predicate, range: view.flowRange, nowMs }).then((answer) => {
        if (answer) parts.flow.render({ ...asked, history: { available: true, rows: null }, ...answer });
    }, (error) => {
        console.error('Error working out the flow on the worker:', error);
        here();
    });
}

// `onMoment(ms | null)` and `onFlowRange(range)` change the view.
export function setUpPastView({ onMoment, onFlowRange }) {
    const control = createTimeControl({ onChange: onMoment });
    const banner = createPastBanner({
        onBack: () => onMoment(null),
        onCompare: () => { if (moment().list) showChanges(changesBetween(moment().list, store.allIssues), view.at); },
    });
    const flow = createFlowView({ onRange: onFlowRange });
    const controlBox = $('time-travel');
    controlBox.append(control.node);
    $('past-banner-slot').append(banner.node);
    setUpWhatChanged($('past-banner-slot'));
    parts = { control, banner, flow, controlBox };
    // The slider's range: history is loaded when the control is first used.
    const wanted = () => { if (history.state === 'none') ensureHistory(); };
    control.node.addEventListener('focusin', wanted, { once: true });
    control.node.addEventListener('pointerdown', wanted, { once: true });
    // The recent rows held grow the slider's reach while the rest loads.
    pageHistory.onRows(() => { if (history.state !== 'loaded') render(); });
    render();
}
