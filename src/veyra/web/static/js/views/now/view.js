// The Now view in the page (view=now): who is working on what. At the top
// the double claims, then "Waiting on you" once "I am" is set, then a lane
// per actor who holds an issue in progress or changed something in the last
// hour, most recent first; below, an actor's sessions and their replay.
// Drawn from the page's history and the list in view, so a moment shown
// (the replay's) shows the lanes as they were; live, as changes arrive and
// as the minutes pass. It reads and never writes the tracker.

import { $, el } from '../../ui/dom.js';
import { doubleClaims } from '../../rules/claims.js';
import { nowLanes, waitingOn } from '../../rules/now-lanes.js';
import { relationsIn } from '../../rules/relations.js';
import { pageHistory } from '../../data/history.js';
import { listInView, listsInView } from '../../state/in-view.js';
import { dispatch, pageState, subscribe } from '../../state/store.js';
import { closedCounts } from '../../rules/evidence.js';
import { startOfWeek } from '../../rules/flow.js';
import { marksOf, staleInView, whenMarksHeld } from './marks.js';
import { changeSettings, keepSettingsFor, nowSettings, onSettingsChange, staleMs } from './settings.js';
import { doublesNode, laneNode, waitingLane } from './lanes.js';
import { actorSessions, replayPanel, sessionsKept, sessionsTable } from './sessions.js';
import { whenIdle } from '../../ui/idle.js';

// How often the lanes' minutes and the stale marks are brought up to date.
const TICK_MS = 30000;

let parts = null;
let actions = { openIssue: () => {}, changeView: () => {} };
let lastIssues = null;
let sessionsOf = null;
let replay = null;

// Rows of the history held at or before `nowMs`.
function rowsUpTo(nowMs) {
    const rows = pageHistory.held.rows;
    if (pageState().view.at === null) return rows;
    return rows.filter((row) => row.ms <= nowMs);
}

function draw() {
    // A moment still being rolled back to: what is shown stays until it is.
    if (listsInView().waiting) return;
    const { view } = pageState();
    const nowMs = view.at ?? Date.now();
    const issues = listInView();
    if (issues !== lastIssues && pageState().view.at === null) {
        lastIssues = issues;
        pageHistory.newer().then(remark, (error) => console.error('Error loading history for the Now view:', error));
    }
    const held = pageHistory.held;
    if (held.available !== true) {
        parts.status.textContent = held.available === false
            ? 'This tracker daemon keeps no history, which the Now view is made from.'
            : 'Loading the history…';
        parts.body.replaceChildren();
        return;
    }
    parts.status.textContent = '';
    const rows = rowsUpTo(nowMs);
    const thresholdMs = staleMs();
    const settings = nowSettings();
    const flags = doubleClaims(issues, rows, { nowMs, thresholdMs });
    const doubled = new Set(flags.map((f) => f.issueId));
    const lanes = nowLanes(issues, rows, { nowMs, thresholdMs });
    const content = [el('p', 'now-closed-week', closedWeek)];
    if (replay) content.push(replayPanel(replay, issues, { onStep: stepReplay, onEnd: endReplay }));
    if (flags.length > 0) content.push(doublesNode(flags));
    const laneBox = el('div', 'now-lanes');
    if (settings.me) laneBox.append(waitingLane(settings.me, waitingOn(settings.me, issues, rows, relationsIn(issues), settings)));
    for (const lane of lanes) laneBox.append(laneNode(lane, nowMs, doubled));
    if (!laneBox.firstChild) laneBox.append(el('p', 'now-lane-empty', 'Nobody holds an issue in progress or changed one in the last hour.'));
    // The lanes first: sessions still to be worked out follow a moment later.
    const all = pageHistory.held.rows;
    if (sessionsKept(all) || !parts.sessions) parts.sessions = sessionsPart(lanes);
    else if (!sessionsDue) {
        sessionsDue = setTimeout(() => {
            sessionsDue = null;
            actorSessions(pageHistory.held.rows);
            if (!parts.node.hidden) draw();
        }, 0);
    }
    content.push(laneBox, parts.sessions);
    parts.body.replaceChildren(...content);
}

let sessionsDue = null;

// The sessions of one actor (the first lane's until another is chosen).
function sessionsPart(lanes) {
    // The rows the sessions point into, as they are now.
    const held = pageHistory.held.rows;
    const byActor = actorSessions(held);
    const section = el('section', 'now-sessions');
    section.setAttribute('aria-labelledby', 'now-sessions-heading');
    const heading = el('h3', '', 'Sessions');
    heading.id = 'now-sessions-heading';
    section.append(heading);
    if (byActor.length === 0) return section;
    const actors = byActor.map((a) => a.actor);
    if (!actors.includes(sessionsOf)) sessionsOf = lanes.find((l) => actors.includes(l.actor))?.actor ?? actors[0];
    const label = el('label', 'now-sessions-of', 'Sessions of ');
    const select = el('select');
    select.id = 'now-sessions-actor';
    for (const actor of actors) {
        const option = el('option', '', actor || 'someone');
        option.value = actor;
        option.selected = actor === sessionsOf;
        select.append(option);
    }
    select.addEventListener('change', () => {
        sessionsOf = select.value;
        draw();
        $('now-sessions-actor')?.focus();
    });
    label.append(select);
    const mine = byActor.find((a) => a.actor === sessionsOf).sessions;
    section.append(label, sessionsTable(sessionsOf, mine, (session) => startReplay(session, held)));
    return section;
}

function startReplay(session, all) {
    replay = { session, rows: session.rows.map((i) => all[i]), step: 0 };
    stepReplay(0);
}

function stepReplay(step) {
    replay.step = step;
    actions.changeView({ at: replay.rows[step].ms }, 'replace');
    // The change just said keeps the focus where the steps are.
    const focused = document.activeElement?.textContent;
    requestAnimationFrame(() => {
        const again = [...parts.body.querySelectorAll('.now-replay-controls button')].find((b) => b.textContent === focused && !b.disabled);
        (again || parts.body.querySelector('.now-replay-controls button:not(:disabled)'))?.focus();
    });
}

function endReplay() {
    replay = null;
    actions.changeView({ at: null }, 'replace');
    $('now-sessions-heading')?.focus();
}

function settingsForm() {
    const form = el('form', 'now-settings');
    form.addEventListener('submit', (event) => event.preventDefault());
    const field = (id, text, input) => {
        const label = el('label', 'now-setting', text);
        label.htmlFor = id;
        input.id = id;
        const box = el('div', 'now-setting-box');
        box.append(label, input);
        form.append(box);
        return input;
    };
    const stale = field('now-stale-minutes', 'Stale after (minutes)', el('input'));
    stale.type = 'number';
    stale.min = '1';
    stale.step = '1';
    const me = field('now-me', 'I am', el('input'));
    me.type = 'text';
    me.autocomplete = 'off';
    me.placeholder = 'an actor name';
    const label = field('now-review-label', 'Review label', el('input'));
    label.type = 'text';
    const show = () => {
        const s = nowSettings();
        if (document.activeElement !== stale) stale.value = String(s.staleMinutes);
        if (document.activeElement !== me) me.value = s.me;
        if (document.activeElement !== label) label.value = s.reviewLabel;
    };
    stale.addEventListener('change', () => {
        const minutes = Number(stale.value);
        if (Number.isFinite(minutes) && minutes >= 1) changeSettings({ staleMinutes: Math.round(minutes) });
        show();
    });
    me.addEventListener('change', () => changeSettings({ me: me.value.trim() }));
    label.addEventListener('change', () => changeSettings({ reviewLabel: label.value.trim() }));
    return { form, show };
}

export const nowView = {
    show(on) {
        if (!parts) return;
        parts.node.hidden = !on;
        document.querySelector('.issues').classList.toggle('on-now', on);
        if (!on) replay = null;
    },
    render() {
        if (parts) draw();
    },
    move() {},
};

// "Closed this week: 31, 22 with evidence", of now: beneath the statistics
// (on a wide screen; a phone keeps its first screen for the list), in the
// Closed card's description and at the top of the Now view.
let closedWeek = '';
function showClosedThisWeek() {
    const line = $('stat-evidence');
    if (pageHistory.held.available !== true || !line) return;
    const nowMs = Date.now();
    const issues = pageState().lists.allIssues;
    const { closed, evidenced } = closedCounts(issues, marksOf(issues, nowMs).closeList, startOfWeek(nowMs), nowMs);
    closedWeek = `Closed this week: ${closed}, ${evidenced} with evidence`;
    line.textContent = closedWeek;
    line.hidden = false;
    const about = $('stat-closed-about');
    about.dataset.base ??= about.textContent;
    about.textContent = `${about.dataset.base} ${closedWeek}.`;
    about.closest('.stats')?.querySelector('.stat-card[data-shows="closed"]')?.setAttribute('title', about.textContent);
}

const usesMarks = () => {
    const { view } = pageState();
    return view.list === 'now' || /\bis:/i.test(view.search);
};
// The stale claims last drawn, so the list's marks follow the clock too,
// and those of now, so that the issues turning stale are told.
let staleShown = '';
let staleOfNow = null;
let turnedStale = () => {};
export const onTurnedStale = (listener) => { turnedStale = listener; };

function followStale() {
    if (pageHistory.held.available !== true) return;
    const stale = marksOf(pageState().lists.allIssues).stale;
    const fresh = new Set(staleOfNow ? [...stale].filter((id) => !staleOfNow.has(id)) : []);
    staleOfNow = stale;
    if (fresh.size > 0) turnedStale(fresh);
}

function remarkStale() {
    followStale();
    const stale = [...staleInView()].sort().join('\n');
    const moved = stale !== staleShown;
    staleShown = stale;
    if (moved || usesMarks()) dispatch({ marks: true });
}

const remark = () => {
    showClosedThisWeek();
    remarkStale();
};

// New rows are painted first by what asked for them (the timeline, the
// dialog): the stale marks, which draw the list again, follow once the page
// is idle after that, or within a second. The week's closes come at once: a
// line that comes later would move the list.
let staleDue = false;
function remarkRows() {
    showClosedThisWeek();
    if (staleDue) return;
    staleDue = true;
    whenIdle(() => {
        staleDue = false;
        remarkStale();
    });
}

// `openIssue(id)`, `changeView(change, entry)`; `workspace` resolves to the
// workspace ({ name, path } or null) the settings are kept for.
export function setUpNow({ openIssue, changeView, workspace }) {
    actions = { openIssue, changeView };
    const node = $('now');
    const status = el('p', 'now-status');
    status.setAttribute('role', 'status');
    const settings = settingsForm();
    const body = el('div', 'now-body');
    node.append(settings.form, status, body);
    parts = { node, status, body };
    node.addEventListener('click', (event) => {
        const link = event.target instanceof Element ? event.target.closest('a.issue-link') : null;
        if (!link || event.ctrlKey || event.metaKey || event.shiftKey || event.button !== 0) return;
        event.preventDefault();
        openIssue(link.dataset.issueId);
    });
    keepSettingsFor('');
    settings.show();
    workspace.then((known) => {
        keepSettingsFor(known ? known.path || known.name : '');
        onSettingsChange(() => { settings.show(); remark(); });
        window.addEventListener('storage', (event) => { if (event.key?.startsWith('veyra.now.')) { settings.show(); remark(); } });
        settings.show();
        remark();
    });
    whenMarksHeld(remark);
    pageHistory.onRows(remarkRows);
    setInterval(remark, TICK_MS);
    subscribe((state, change) => { if (change.arrived === 'all') showClosedThisWeek(); });
}
