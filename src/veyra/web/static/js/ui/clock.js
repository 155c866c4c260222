// Times relative to now ("5 min ago"), with the exact time in the title.
// Shown times are brought up to date once a minute by rewriting their text
// alone; nothing is rendered again for it.

import { dateTimeText, dayText } from '../rules/dates.js';

const MINUTE_MS = 60000;

// Milliseconds since 1970 of an API time (text or number), NaN when unknown.
export function timeMs(value) {
    if (typeof value === 'number') return value;
    if (value === undefined || value === null || value === '') return NaN;
    return Date.parse(String(value));
}

export function relativeTime(ms, now = Date.now()) {
    if (Number.isNaN(ms)) return '-';
    const minutes = Math.floor((now - ms) / MINUTE_MS);
    if (minutes < 1) return 'just now';
    if (minutes < 60) return minutes + ' min ago';
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return hours + ' h ago';
    const days = Math.floor(hours / 24);
    if (days < 30) return days === 1 ? '1 day ago' : days + ' days ago';
    return dayText(ms, now);
}

// Bumped each minute, so reused rows know their time text is old.
export let tick = 0;

// A <time> showing `value` relative to now.
export function setTime(node, value) {
    const ms = timeMs(value);
    node.dataset.ms = String(ms);
    node.textContent = relativeTime(ms);
    if (Number.isNaN(ms)) {
        node.removeAttribute('datetime');
        node.title = '';
    } else {
        const date = new Date(ms);
        node.dateTime = date.toISOString();
        node.title = dateTimeText(ms);
    }
}

export function refreshTimes(root = document) {
    const now = Date.now();
    for (const node of root.querySelectorAll('time.rel-time')) {
        const text = relativeTime(Number(node.dataset.ms), now);
        if (node.textContent !== text) node.textContent = text;
    }
}

export function startClock() {
    setInterval(() => {
        tick++;
        refreshTimes();
    }, MINUTE_MS);
}
