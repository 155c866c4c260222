// The page's status displays: the connection indicator, how fresh the data
// is, the loading overlay, the error banner, the notice of a lost daemon and
// what the tab's title names (the open issue, and updates missed while hidden).
//
// The indicator shows one state at a time: connected (socket open, the API
// answering), the daemon not answering (socket open, the API failing) or
// disconnected (socket closed).

import { $ } from './dom.js';
import { dispatch } from '../state/store.js';

const ERROR_DISPLAY_MS = 5000;
export const DAEMON_LOST_NOTICE = 'The tracker daemon connection was lost. Restart veyra to reconnect.';

// veyra keeps one daemon connection and never reopens it; once it broke,
// every API error says so in the words of its transport. A time-out is not
// among them: a slow daemon may still answer.
const LOST = /connection lost|broken pipe|connection reset|: EOF\b|use of closed network connection/i;
export const daemonLostText = (text) => LOST.test(String(text || ''));


let lastUpdateAt = null;
// Until the socket first opens or fails the indicator keeps "Connecting...".
let socketKnown = false;
let socketOpen = false;
let daemonLost = false;
export let lastApiOkAt = 0;
export let apiFailing = false;

export function updateConnectionStatus(connected) {
    socketKnown = true;
    socketOpen = connected;
    render();
}

// When the page last received data (null before the first).
export const lastDataAt = () => lastUpdateAt;

// The tab names the issue open in the dialog ('' for none).
export const setTitleSubject = (subject) => dispatch({ title: { subject } });

// `n` watched changes were told while the tab was hidden (0 once it is seen).
export const setHiddenUpdates = (hidden) => dispatch({ title: { hidden } });

export function setLoading(isLoading) {
    $('loading-overlay').classList.toggle('active', isLoading);
}

export function showError(message) {
    const banner = $('error-message');
    banner.textContent = message;
    banner.classList.add('active');
    setTimeout(() => banner.classList.remove('active'), ERROR_DISPLAY_MS);
}

// An API answer (`newData`: it brought a list) or failure (`error` may carry
// the body of the failed response as `detail`).
export function noteApi(ok, newData, error) {
    if (ok) {
        lastApiOkAt = Date.now();
        if (newData || !lastUpdateAt) lastUpdateAt = new Date();
        apiFailing = false;
        daemonLost = false;
    } else {
        apiFailing = true;
        if (error && daemonLostText(error.detail)) daemonLost = true;
    }
    render();
}

function render() {
    if (!socketKnown) return;
    const failing = socketOpen && apiFailing;
    const state = !socketOpen ? 'disconnected' : failing ? 'degraded' : 'connected';
    const status = $('connection-status');
    status.className = 'connection-status ' + state;
    $('connection-dot').className = 'connection-dot ' + state;
    $('connection-text').textContent = !socketOpen ? 'Disconnected'
        : !failing ? 'Connected'
        : daemonLost ? 'Daemon connection lost' : 'Daemon not answering';
    status.title = !socketOpen ? 'The page cannot reach veyra; it keeps trying every 5 seconds.'
        : !failing ? 'Live: changes appear as they happen.'
        : 'veyra is reachable but the tracker daemon is not answering; what is shown may be out of date.';

    const time = lastUpdateAt ? lastUpdateAt.toLocaleTimeString() : '';
    const fresh = socketOpen && !apiFailing;
    const node = $('last-update');
    node.className = fresh ? 'last-update' : 'last-update stale';
    node.textContent = !time ? '' : (fresh ? 'Updated ' : 'Data from ') + time;
    node.title = lastUpdateAt ? (fresh ? 'Last update received ' : 'Last data received ') + lastUpdateAt.toLocaleString() : '';
    node.hidden = node.textContent === '';

    // Numbers that are not current say so.
    const stats = $('stats-grid');
    stats.classList.toggle('stale', !fresh && lastUpdateAt !== null);

    const notice = $('daemon-notice');
    const lost = failing && daemonLost;
    if (notice.hidden === lost) {
        notice.textContent = lost ? DAEMON_LOST_NOTICE : '';
        notice.hidden = !lost;
    }
}
