// The statistic cards: the figures of now (from /api/stats) or, while a past
// moment is shown, the same figures counted from the list as it was then,
// with the cards marked as of that moment.

import { $, flash } from './dom.js';
import { statsIn } from '../rules/relations.js';
import { dateTimeText } from '../rules/dates.js';

const STAT_FIELDS = [
    ['stat-total', 'total_issues'],
    ['stat-in-progress', 'in_progress_issues'],
    ['stat-open', 'open_issues'],
    ['stat-closed', 'closed_issues'],
    ['stat-blocked', 'blocked_issues'],
    ['stat-ready', 'ready_issues'],
];

let statsOfNow = null;
let shown = false;
let pastMs = null;

// `stats` null: the figures of the moment shown are not known.
function render(stats) {
    for (const [id, key] of STAT_FIELDS) {
        const node = $(id);
        const text = stats ? String(stats[key] || 0) : '–';
        if (node.textContent === text) continue;
        node.textContent = text;
        if (shown) flash(node.closest('.stat-card'));
    }
    shown = true;
}

// Figures of now arrived; shown unless a past moment is.
export function showStatsOfNow(stats) {
    statsOfNow = stats || {};
    if (pastMs === null) render(statsOfNow);
}

// `issues` as they were at `atMs`; null for now again. `unknown`: the
// moment's list could not be had, and no figures stand in for it.
export function showStatsAt(atMs, issues, { unknown = false } = {}) {
    if (unknown && atMs !== null) {
        pastMs = atMs;
        $('stats-grid').classList.add('as-of');
        render(null);
        return;
    }
    pastMs = atMs === null || !issues ? null : atMs;
    const grid = $('stats-grid');
    grid.classList.toggle('as-of', pastMs !== null);
    grid.setAttribute('aria-label', pastMs === null ? 'Statistics: each lists what it counts'
        : 'Statistics as of ' + dateTimeText(pastMs) + ': each lists what it counts');
    if (pastMs !== null) render(statsIn(issues));
    else if (statsOfNow) render(statsOfNow);
}
