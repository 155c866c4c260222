// The live connection: the /ws WebSocket and its reconnect, each message
// turned into reloads (folded while a round runs), and the timers that cover for a closed or quiet
// socket. Changes made while the socket was closed send no message when it
// opens again, so every open after the first reloads everything once, and
// asks for the activity it missed.

import { loadAll, loadIssues, loadReady, loadStats, noteHint } from './api.js';
import { apiFailing, lastApiOkAt, updateConnectionStatus } from '../ui/status.js';
import { addMutations, loadMutations } from '../timeline/timeline.js';
import { view } from '../state/view.js';
import { isLive, socketUrl } from './source.js';

const RECONNECT_DELAY_MS = 5000;
const FALLBACK_RELOAD_MS = 30000;
// While the WebSocket is open nothing else would notice a daemon that went
// away (no more messages arrive), so a page whose API has been quiet this
// long checks it: a failure shows within about 5 s of the last answer.
const PROBE_MS = 3000;
const PROBE_CHECK_MS = 1000;

export let ws = null;
export let wsConnected = false;

// Message-triggered reloads run one set at a time; messages that arrive
// meanwhile are folded into a single further set.
let messageReloadRunning = false;
let messageReloadPending = false;
let opens = 0;
let probing = false;
let lastProbeAt = 0;

export function connectWebSocket() {
    // A snapshot file has no connection: nothing in it changes.
    if (!isLive()) return;
    const socket = new WebSocket(socketUrl('ws'));
    ws = socket;

    socket.addEventListener('open', () => {
        console.log('WebSocket connected');
        wsConnected = true;
        updateConnectionStatus(true);
        if (++opens > 1) reloadAfterReconnect();
    });

    socket.addEventListener('message', (event) => {
        console.log('WebSocket message:', event.data);
        let mutation;
        try {
            mutation = JSON.parse(event.data);
        } catch (error) {
            console.error('WebSocket message is not JSON:', error);
            return;
        }
        handleMutation(mutation);
    });

    socket.addEventListener('error', (event) => {
        console.error('WebSocket error:', event);
        wsConnected = false;
        updateConnectionStatus(false);
    });

    socket.addEventListener('close', () => {
        console.log('WebSocket disconnected');
        wsConnected = false;
        updateConnectionStatus(false);
        setTimeout(connectWebSocket, RECONNECT_DELAY_MS);
    });
}

// Everything, and the activity missed while a socket was closed.
export function reloadAfterReconnect() {
    Promise.all(loadAll());
    loadMutations();
}

export function handleMutation(mutation) {
    const m = mutation || {};
    console.log('Mutation:', m.Type, m.IssueID);
    if (m.IssueID !== undefined && m.IssueID !== null && m.IssueID !== '') noteHint(String(m.IssueID));
    addMutations([m]);
    if (messageReloadRunning) {
        messageReloadPending = true;
        return;
    }
    runMessageReloads();
}

async function runMessageReloads() {
    messageReloadRunning = true;
    try {
        do {
            messageReloadPending = false;
            await Promise.all(loadAll());
        } while (messageReloadPending);
    } finally {
        messageReloadRunning = false;
    }
}

// Reloads every 30 s while the socket is closed, and a check of an API that
// has been quiet while it is open.
export function startFallbacks() {
    if (!isLive()) return;
    setInterval(() => {
        if (!wsConnected) {
            loadStats();
            loadIssues();
            if (view.list === 'ready') loadReady();
        }
    }, FALLBACK_RELOAD_MS);
    setInterval(async () => {
        if (!wsConnected || document.hidden || messageReloadRunning || probing) return;
        const now = Date.now();
        if (now - lastApiOkAt < PROBE_MS || now - lastProbeAt < PROBE_MS) return;
        lastProbeAt = now;
        probing = true;
        try {
            // Once the daemon answers again, everything is reloaded.
            const failing = apiFailing;
            await loadStats({ quiet: true });
            if (failing && !apiFailing) await Promise.all(loadAll());
        } finally {
            probing = false;
        }
    }, PROBE_CHECK_MS);
}
