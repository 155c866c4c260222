// The board: one column per status with its count, the cards of the list
// view, the same filters, search and order. Closed shows its 50 most
// recently updated until "Show all". A long column shows its first cards and
// adds more as its end scrolls into view, so a large workspace renders at
// once. A large board shown afresh gets each column's first screen in the
// frame that shows it and the rest right after that frame is painted, so the
// click that opens it is answered at once. Cards are the same nodes as the
// phone view's, so a live update moves a card between columns and marks it
// like a row. Read-only: no dragging.

import { timeMs } from '../../ui/clock.js';
import { $, el } from '../../ui/dom.js';
import { statusOf } from '../../rules/issue.js';
import { setShown, takeHighlight } from '../list/list.js';
import { entryFor, focusTarget, markSelected, nextGeneration, reconcile, select, selectedId } from '../list/rows.js';
import { view } from '../../state/view.js';
import { windowList } from '../list/viewport.js';

const COLUMNS = [['open', 'Open'], ['in_progress', 'In progress'], ['blocked', 'Blocked'], ['closed', 'Closed']];
const PAGE = 100;
const CLOSED_SHOWN = 50;
// A board shown afresh with more cards than FIRST_FRAME shows FIRST_SCREEN of
// each column at once (more than a tall screen holds), the rest a frame later.
const FIRST_FRAME = 100;
const FIRST_SCREEN = 20;

const columns = new Map();
let lastIssues = [];
// The cards still to come of a board shown afresh: its frame's callback.
let rest = null;

const observer = new IntersectionObserver((entries) => {
    let grew = false;
    for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const column = columns.get(entry.target.dataset.status);
        // Until the rest of a fresh board is in, its ends are near but not for long.
        if (column && column.more && !rest) {
            column.limit += PAGE;
            grew = true;
        }
    }
    if (grew && view.list === 'board') renderBoard(lastIssues, true);
}, { rootMargin: '600px 0px' });

for (const [status, caption] of COLUMNS) {
    const section = el('section', 'board-column');
    section.dataset.status = status;
    const headingId = 'board-' + status.replace('_', '-');
    section.setAttribute('aria-labelledby', headingId);
    const heading = el('h3', 'board-column-header');
    heading.id = headingId;
    const count = el('span', 'board-count', '0');
    heading.append(el('span', 'status-' + status.replace('_', '-'), caption), ' ', count);
    const list = el('div', 'board-cards');
    list.dataset.status = status;
    const empty = el('p', 'board-empty', 'No issues');
    const foot = el('div', 'board-foot');
    foot.dataset.status = status;
    section.append(heading, list, empty, foot);
    $('board').append(section);
    columns.set(status, { count, list, empty, foot, limit: PAGE, more: false });
    observer.observe(foot);
}

export const boardLists = () => Array.from(columns.values(), (c) => c.list);

export function showBoard(on) {
    if (!on) cancelRest();
    $('board').hidden = !on;
    // A hidden board keeps no cards: the page's elements stay few (they are
    // made again, or taken from the rows' cache, when it is shown).
    if (!on) for (const column of columns.values()) if (column.list.firstChild) column.list.replaceChildren();
    document.querySelector('.issues').classList.toggle('on-board', on);
}

// The `n` most recently updated of `issues` (all of them when n is
// Infinity), newest first, ties in list order: each time read once, and
// the few wanted of a long column kept in one pass, not by sorting it.
function newestOf(issues, n) {
    const keyed = issues.map((issue, i) => ({ issue, ms: timeMs(issue.updated_at) || 0, i }));
    const before = (a, b) => b.ms - a.ms || a.i - b.i;
    if (n >= keyed.length) return keyed.sort(before).map((k) => k.issue);
    const top = keyed.slice(0, n).sort(before);
    for (let j = n; j < keyed.length; j++) {
        const k = keyed[j];
        if (before(k, top[n - 1]) >= 0) continue;
        let at = n - 1;
        while (at > 0 && before(k, top[at - 1]) < 0) at--;
        top.splice(at, 0, k);
        top.pop();
    }
    return top.map((k) => k.issue);
}

function cancelRest() {
    if (rest) cancelAnimationFrame(rest.frame);
    clearTimeout(rest?.timer);
    rest = null;
}

// After the frame in which the first cards are painted: the others, behind them.
function renderRestSoon(plan, gen, highlight) {
    rest = { timer: 0 };
    rest.frame = requestAnimationFrame(() => {
        rest.timer = setTimeout(() => {
            rest = null;
            for (const { column, shown, cards } of plan) {
                if (cards.length === shown.length) continue;
                const more = shown.slice(cards.length).map((issue) => entryFor(issue, gen, highlight).card);
                reconcile(column.list, cards.concat(more), gen);
            }
            markSelected();
            // What was seen of the columns' ends while they were short is old:
            // they are looked at again as they are now.
            observer.takeRecords();
            for (const column of columns.values()) {
                observer.unobserve(column.foot);
                observer.observe(column.foot);
            }
        }, 0);
    });
}

// `again`: the same list with more of a column shown (nothing is marked).
export function renderBoard(issues, again = false) {
    cancelRest();
    const highlight = again ? null : takeHighlight();
    lastIssues = issues;
    // The table's long-list window must not take the cards back.
    windowList([], null);
    setShown(issues);
    const groups = { open: [], in_progress: [], blocked: [], closed: [] };
    for (const issue of issues) (groups[statusOf(issue)] || groups.open).push(issue);

    // Closed: the most recently updated first, unless another order is chosen.
    const closedTotal = groups.closed.length;
    let closed = view.sortKey ? groups.closed : newestOf(groups.closed, view.closedAll ? Infinity : CLOSED_SHOWN);
    if (!view.closedAll && closedTotal > CLOSED_SHOWN) {
        const recent = view.sortKey ? new Set(newestOf(groups.closed, CLOSED_SHOWN)) : null;
        closed = recent ? closed.filter((issue) => recent.has(issue)) : closed.slice(0, CLOSED_SHOWN);
    }
    groups.closed = closed;

    const plan = COLUMNS.map(([status]) => {
        const column = columns.get(status);
        const limit = status === 'closed' && !view.closedAll ? CLOSED_SHOWN : column.limit;
        return { status, column, all: groups[status], shown: groups[status].slice(0, limit) };
    });
    const fresh = plan.every(({ column }) => !column.list.firstChild);
    const split = fresh && plan.reduce((sum, { shown }) => sum + shown.length, 0) > FIRST_FRAME;
    const gen = nextGeneration();
    for (const part of plan) {
        const { status, column, all, shown } = part;
        part.cards = (split ? shown.slice(0, FIRST_SCREEN) : shown).map((issue) => entryFor(issue, gen, highlight).card);
        reconcile(column.list, part.cards, gen);
        const total = status === 'closed' ? closedTotal : all.length;
        column.count.textContent = String(total);
        column.empty.hidden = total > 0;
        column.more = status === 'closed' && !view.closedAll ? false : all.length > shown.length;
        if (status === 'closed' && !view.closedAll && closedTotal > shown.length) {
            const button = el('button', 'link-button', 'Show all ' + closedTotal);
            button.type = 'button';
            button.dataset.action = 'board-closed-all';
            column.foot.replaceChildren(el('span', '', shown.length + ' most recently updated · '), button);
        } else if (column.more) {
            column.foot.replaceChildren(shown.length + ' of ' + all.length + ' shown; more as you scroll');
        } else {
            column.foot.replaceChildren();
        }
    }
    markSelected();
    if (split) renderRestSoon(plan, gen, highlight);
}

// The board's cards in reading order, for j/k.
function boardCards() {
    return Array.from($('board').querySelectorAll('.issue-card[data-issue-id]'));
}

// j and k: through the cards shown, column by column.
function moveOnBoard(step) {
    const cards = boardCards();
    if (cards.length === 0) return;
    const at = cards.findIndex((card) => card.dataset.issueId === selectedId);
    const next = at < 0 ? (step > 0 ? 0 : cards.length - 1) : Math.min(Math.max(at + step, 0), cards.length - 1);
    select(cards[next].dataset.issueId);
    focusTarget(cards[next]).focus({ preventScroll: true });
    cards[next].scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

export const boardView = {
    show: showBoard,
    render: (state, shown) => renderBoard(shown.issues),
    move: moveOnBoard,
};

