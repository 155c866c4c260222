// The Now view's sessions and their replay: an actor's sessions in a table
// (start, end, issues touched, created, closed, reopened, comments), and a
// replay that steps the page's moment through one session's changes, a
// change at a time, forward and back, saying each change; the board of the
// issues it touched shows them as they were.

import { el } from '../../ui/dom.js';
import { issueLink } from '../../ui/issue-link.js';
import { actorName } from '../../rules/actions.js';
import { describeRow } from '../../rules/history-text.js';
import { sessions, sessionsByActor } from '../../rules/sessions.js';
import { STATUSES } from '../../rules/view-state.js';
import { statusWords } from '../../rules/issue.js';

const kept = { rows: null, length: -1, byActor: [] };

// Whether the sessions of `rows` are worked out already.
export const sessionsKept = (rows) => kept.rows === rows && kept.length === rows.length;

// The sessions of the rows held, per actor (kept while the rows stay).
export function actorSessions(rows) {
    if (kept.rows !== rows || kept.length !== rows.length) {
        kept.rows = rows;
        kept.length = rows.length;
        kept.byActor = sessionsByActor(sessions(rows));
    }
    return kept.byActor;
}

const clock = (ms) => new Date(ms).toLocaleString([], { dateStyle: 'short', timeStyle: 'short' });

// "agent-3 · demo-12: status in progress → closed"
export function changeWords(row) {
    return `${actorName(row.actor)} · ${row.issue_id}: ${describeRow(row).text}`;
}

// The table of one actor's sessions, newest first; `onReplay(session)`.
export function sessionsTable(actor, list, onReplay) {
    const table = el('table', 'now-sessions-table');
    table.append(el('caption', '', `Sessions of ${actorName(actor)}`));
    const head = table.createTHead().insertRow();
    for (const title of ['Start', 'End', 'Issues', 'Created', 'Closed', 'Reopened', 'Comments', '']) {
        const th = el('th', '', title);
        th.scope = 'col';
        if (title === '') th.append(el('span', 'visually-hidden', 'Replay'));
        head.append(th);
    }
    const body = table.createTBody();
    for (const session of list) {
        const row = body.insertRow();
        row.dataset.startMs = String(session.startMs);
        const cells = [clock(session.startMs), clock(session.endMs), String(session.issues.length), String(session.created + session.imported),
            String(session.closed), String(session.reopened), String(session.comments)];
        for (const text of cells) row.insertCell().textContent = text;
        const button = el('button', 'now-replay-button', 'Replay');
        button.type = 'button';
        button.setAttribute('aria-label', `Replay the session of ${actorName(actor)} from ${clock(session.startMs)}`);
        button.addEventListener('click', () => onReplay(session));
        row.insertCell().append(button);
    }
    return table;
}

// The replay's panel: where it is, the change in words (said by the live
// region), the steps and the board of the issues touched as they were.
export function replayPanel(replay, issues, { onStep, onEnd }) {
    const { session, rows, step } = replay;
    const section = el('section', 'now-replay');
    section.setAttribute('aria-labelledby', 'now-replay-heading');
    const heading = el('h3', '', `Replay: ${actorName(session.actor)}, ${clock(session.startMs)} – ${clock(session.endMs)}`);
    heading.id = 'now-replay-heading';
    const said = el('p', 'now-replay-change');
    said.id = 'now-replay-change';
    said.setAttribute('role', 'status');
    said.textContent = `Change ${step + 1} of ${rows.length}: ${changeWords(rows[step])}`;
    const controls = el('div', 'now-replay-controls');
    const button = (text, disabled, run) => {
        const b = el('button', 'button-outline', text);
        b.type = 'button';
        b.disabled = disabled;
        b.addEventListener('click', run);
        return b;
    };
    controls.append(
        button('Previous change', step === 0, () => onStep(step - 1)),
        button('Next change', step === rows.length - 1, () => onStep(step + 1)),
        button('End replay', false, onEnd),
    );
    section.append(heading, said, controls, replayBoard(session.issues, issues, rows[step].issue_id));
    return section;
}

function replayBoard(ids, issues, current) {
    const byId = new Map(issues.map((issue) => [issue.id, issue]));
    const board = el('div', 'now-replay-board');
    for (const status of STATUSES) {
        const column = el('section', 'now-replay-column');
        column.dataset.status = status;
        column.append(el('h4', '', statusWords(status)));
        const list = el('ul', 'now-issues');
        for (const id of ids) {
            const issue = byId.get(id);
            if (!issue || (issue.status || 'open') !== status) continue;
            const item = el('li', 'now-issue');
            item.dataset.nowIssue = id;
            if (id === current) item.classList.add('is-current');
            item.append(issueLink(id), ' ', el('span', 'now-issue-title', String(issue.title ?? '')));
            list.append(item);
        }
        column.append(list);
        board.append(column);
    }
    return board;
}
