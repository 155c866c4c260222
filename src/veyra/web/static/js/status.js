// The page's status displays: the connection indicator, how fresh the data
// is, the loading overlay and the error banner.

import { $ } from './dom.js';

const ERROR_DISPLAY_MS = 5000;

let lastUpdateAt = null;
// What the indicator shows; the freshness line words itself by it.
let socketOpen = false;
export let lastApiOkAt = 0;
export let apiFailing = false;

export function updateConnectionStatus(connected) {
    socketOpen = connected;
    const state = connected ? 'connected' : 'disconnected';
    $('connection-status').className = 'connection-status ' + state;
    $('connection-dot').className = 'connection-dot ' + state;
    $('connection-text').textContent = connected ? 'Connected' : 'Disconnected';
    updateFreshness();
}

export function setLoading(isLoading) {
    $('loading-overlay').classList.toggle('active', isLoading);
}

export function showError(message) {
    const banner = $('error-message');
    banner.textContent = message;
    banner.classList.add('active');
    setTimeout(() => banner.classList.remove('active'), ERROR_DISPLAY_MS);
}

// An API answer (`newData`: it brought a list) or failure.
export function noteApi(ok, newData) {
    if (ok) {
        lastApiOkAt = Date.now();
        if (newData || !lastUpdateAt) lastUpdateAt = new Date();
        apiFailing = false;
    } else {
        apiFailing = true;
    }
    updateFreshness();
}

function updateFreshness() {
    const node = $('last-update');
    if (!node) return;
    const time = lastUpdateAt ? lastUpdateAt.toLocaleTimeString() : '';
    if (apiFailing && socketOpen) {
        node.className = 'last-update warning';
        node.textContent = '⚠ Daemon not answering' + (time ? ' · data from ' + time : '');
        node.title = 'The server is connected but cannot reach the tracker daemon; what is shown may be out of date.';
    } else if (apiFailing) {
        node.className = 'last-update stale';
        node.textContent = time ? 'Data from ' + time : 'No data';
        node.title = 'The server cannot be reached; what is shown may be out of date.';
    } else {
        node.className = 'last-update';
        node.textContent = time ? 'Updated ' + time : '';
        node.title = lastUpdateAt ? 'Last update received ' + lastUpdateAt.toLocaleString() : '';
    }
    node.hidden = node.textContent === '';
}
