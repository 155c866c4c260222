// The table row and the card of each issue, kept per issue ID and reused: a
// new list touches only the rows whose shown values changed and moves only
// rows that are out of place, so a live update keeps focus, selection and
// scroll position. Also which issue is selected (j/k), marked on both.
// The title of a row or card is a link to the issue (its stop for Tab and
// what is announced); a click anywhere else on it opens the dialog too, and
// its type, assignee and labels filter by them.

import { setTime, tick } from '../../ui/clock.js';
import { fitLabels, onTitleWidth, titleCellWidth } from './columns.js';
import { el, flash } from '../../ui/dom.js';
import { display, issueId } from '../../rules/issue.js';
import { markMatches } from '../../rules/query.js';
import { store } from '../../state/store.js';
import { isStaleInView } from '../now/marks.js';

// id -> { row, card, sig, gen }
export const rendered = new Map();
let renderGeneration = 0;
export let selectedId = null;

// Stamp for the nodes of one render; nodes without it leave their container.
export const nextGeneration = () => ++renderGeneration;

const COLUMNS = 7;

const rowTemplate = (() => {
    const row = document.createElement('tr');
    for (let i = 0; i < COLUMNS; i++) row.append(document.createElement('td'));
    const link = el('a', 'row-link');
    link.setAttribute('aria-haspopup', 'dialog');
    row.cells[1].append(link, el('span', 'labels'), el('span', 'held-by'));
    // The priority as a badge of its own (P0 is filled).
    row.cells[3].append(el('span'));
    row.cells[6].append(el('time', 'rel-time'));
    return row;
})();

// A card is a box whose title is the link to the issue: it holds controls
// of its own (type, assignee, labels), so it cannot be one button.
const cardTemplate = (() => {
    const card = el('div', 'issue-card');
    const header = el('div', 'issue-card-header');
    header.append(el('span', 'issue-card-id'), el('span'));
    const title = el('h3', 'issue-card-title');
    const link = el('a', 'row-link');
    link.setAttribute('aria-haspopup', 'dialog');
    title.append(link);
    const meta = el('div', 'issue-card-meta');
    const type = el('span');
    type.append('Type: ', facetButton('type'));
    meta.append(el('span'), type);
    const foot = el('div', 'issue-card-foot');
    foot.append(el('span', 'labels'), el('time', 'rel-time'));
    card.append(header, title, meta, el('p', 'held-by'), foot);
    return card;
})();

function facetButton(kind) {
    const button = el('button', 'facet-button');
    button.type = 'button';
    button.dataset.facet = kind;
    return button;
}

function setFacet(button, value) {
    button.textContent = value;
    button.dataset.value = value;
    button.title = 'Show only ' + button.dataset.facet + ' ' + value;
}

// `shown`: how many chips; the others are counted in a "+N" that names them.
function fillLabels(box, labels, shown = labels.length) {
    const chips = labels.slice(0, shown).map((label) => {
        const chip = facetButton('label');
        chip.className = 'label-chip';
        setFacet(chip, label);
        chip.title = 'Show only label ' + label;
        return chip;
    });
    if (shown < labels.length) {
        const more = el('span', 'label-more', '+' + (labels.length - shown));
        more.title = 'Also ' + labels.slice(shown).join(', ');
        chips.push(more);
    }
    box.replaceChildren(...chips);
}

// The title's line in the table: the title, then as many labels as fit.
function fillTitleLine(cell, d) {
    const fit = fitLabels(d.title, d.labels);
    cell.firstChild.style.maxWidth = fit.titleMax ? fit.titleMax + 'px' : '';
    fillLabels(cell.children[1], d.labels, fit.shown);
    cell.title = d.labels.length ? d.title + '\nLabels: ' + d.labels.join(', ') : d.title;
}

function fillAssignee(cell, assignee) {
    if (!assignee) {
        cell.textContent = '-';
        return;
    }
    const button = facetButton('assignee');
    setFacet(button, assignee);
    cell.replaceChildren(button);
}

const staleMark = () => el('span', 'now-mark now-mark-stale', 'Stale');

// The ID, after its project's chip where issues of several projects meet.
function showId(node, d) {
    if (!d.project || !d.id.startsWith(d.project + '/')) {
        node.textContent = d.id;
        return;
    }
    const chip = el('span', 'project-chip', d.project);
    chip.title = 'Project ' + d.project;
    node.replaceChildren(chip, d.id.slice(d.project.length + 1));
}

function fillRow(row, d, needle) {
    const cells = row.cells;
    showId(cells[0], d);
    markMatches(cells[1].firstChild, d.title, needle);
    fillTitleLine(cells[1], d);
    cells[2].textContent = d.status;
    cells[2].className = d.statusClass;
    if (d.stale) cells[2].append(' ', staleMark());
    cells[2].title = d.stale ? d.status + ', stale' : '';
    cells[3].firstChild.textContent = 'P' + d.priority;
    cells[3].className = 'priority-' + d.priority;
    const typeButton = facetButton('type');
    setFacet(typeButton, d.type);
    cells[4].replaceChildren(typeButton);
    fillAssignee(cells[5], d.assignee);
    cells[1].children[2].textContent = d.held;
}

function fillCard(card, d, needle) {
    const [header, title, meta, held, foot] = card.children;
    held.textContent = d.held;
    showId(header.children[0], d);
    header.children[1].textContent = 'P' + d.priority;
    header.children[1].className = 'priority-' + d.priority;
    markMatches(title.firstChild, d.title, needle);
    meta.children[0].textContent = '● ' + d.status;
    meta.children[0].className = d.statusClass;
    if (d.stale) meta.children[0].append(' ', staleMark());
    setFacet(meta.children[1].lastChild, d.type);
    let person = meta.children[2];
    if (d.assignee) {
        if (!person) meta.append(person = el('span'));
        const button = facetButton('assignee');
        setFacet(button, d.assignee);
        person.replaceChildren('👤 ', button);
    } else if (person) {
        person.remove();
    }
    fillLabels(foot.firstChild, d.labels);
}

function fillTimes(entry, updated) {
    setTime(entry.row.cells[6].firstChild, updated);
    setTime(entry.card.lastChild.lastChild, updated);
    entry.tick = tick;
}

// The text the titles mark (set before each render).
let needle = '';
export function markInTitles(text) {
    needle = text;
}

// What holds each issue up, in words (relations.holdsWords), said under its
// title in the held-up list; null elsewhere.
let holds = null;
export function markHolds(words) {
    holds = words;
}

// The row and card of one issue, created or brought up to date, stamped as
// part of render `gen`.
export function entryFor(issue, gen, highlight) {
    const d = display(issue);
    d.labels = Array.isArray(issue.labels) ? issue.labels.map(String) : [];
    d.stale = isStaleInView(issue);
    d.held = holds ? holds(issue) : '';
    const updated = issue.updated_at;
    const sig = (d.stale ? 'stale\u0000' : '') + d.held + '\u0000' + d.title + '\u0000' + d.status + '\u0000' + d.priority + '\u0000' + d.type + '\u0000' + d.assignee +
        '\u0000' + d.labels.join('\u0001') + '\u0000' + needle + '\u0000' + updated + '\u0000' + titleCellWidth();
    let entry = rendered.get(d.id);
    if (!entry || entry.gen === gen) {
        // A second issue with the same ID gets rows of its own.
        const row = rowTemplate.cloneNode(true);
        const card = cardTemplate.cloneNode(true);
        row.dataset.issueId = d.id;
        card.dataset.issueId = d.id;
        for (const link of [row.cells[1].firstChild, card.children[1].firstChild]) {
            link.dataset.issueId = d.id;
            // Relative, so that it keeps the page's own path (a snapshot file's too).
            link.href = '?issue=' + encodeURIComponent(d.id);
        }
        fillRow(row, d, needle);
        fillCard(card, d, needle);
        const fresh = { row, card, sig, gen: 0 };
        fillTimes(fresh, updated);
        if (!entry) rendered.set(d.id, fresh);
        entry = fresh;
    } else if (entry.sig !== sig) {
        fillRow(entry.row, d, needle);
        fillCard(entry.card, d, needle);
        fillTimes(entry, updated);
        entry.sig = sig;
    } else if (entry.tick !== tick) {
        fillTimes(entry, updated);
    }
    entry.shown = d;
    entry.gen = gen;
    entry.row.renderGen = gen;
    entry.card.renderGen = gen;
    if (highlight && highlight.has(d.id)) {
        flash(entry.row);
        flash(entry.card);
    }
    return entry;
}

// The table resized: the rows in the page fit their labels again (the
// others do when next shown, the width being part of their signature).
// `entry.shown` is what the row shows of its issue.
onTitleWidth(() => {
    for (const entry of rendered.values()) {
        if (entry.row.isConnected && entry.shown) fillTitleLine(entry.row.cells[1], entry.shown);
    }
});

// Puts exactly `nodes` into `parent`, in order, moving only what is out of place.
export function reconcile(parent, nodes, gen) {
    for (let child = parent.firstChild; child;) {
        const next = child.nextSibling;
        if (child.renderGen !== gen) parent.removeChild(child);
        child = next;
    }
    if (!parent.firstChild) {
        const fragment = document.createDocumentFragment();
        for (const node of nodes) fragment.appendChild(node);
        parent.appendChild(fragment);
        return;
    }
    let cursor = parent.firstChild;
    for (const node of nodes) {
        if (node === cursor) {
            cursor = cursor.nextSibling;
        } else if (cursor && cursor.nextSibling === node) {
            // The cursor node moved further down; it is placed when its turn comes.
            cursor = node.nextSibling;
        } else {
            parent.insertBefore(node, cursor);
        }
    }
}

// Rows of issues that left both lists are dropped for good.
export function pruneRendered() {
    if (rendered.size <= store.allIssues.length) return;
    const keep = new Set();
    for (const issue of store.allIssues) keep.add(issueId(issue));
    for (const issue of store.readyIssues) keep.add(issueId(issue));
    for (const id of rendered.keys()) if (!keep.has(id)) rendered.delete(id);
}

// What takes the focus for a row or a card: its link.
export const focusTarget = (node) => node.querySelector('.row-link') || node;

// Focus back to where it was before a dialog; an opener that a render
// replaced hands the focus to its successor.
export function restoreFocus(target) {
    if (target && !target.isConnected && target.dataset && target.dataset.issueId !== undefined) {
        const entry = rendered.get(target.dataset.issueId);
        target = entry ? focusTarget(target.closest('.issue-card') ? entry.card : entry.row) : null;
    }
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
}

// The selection follows the focus and survives re-renders.
export function markSelected() {
    for (const node of document.querySelectorAll('#issues-tbody .selected, #issues-card-view .selected, #board .selected')) {
        if (node.dataset.issueId !== selectedId) {
            node.classList.remove('selected');
            node.removeAttribute('aria-current');
        }
    }
    const entry = selectedId === null ? null : rendered.get(selectedId);
    if (!entry) return;
    for (const node of [entry.row, entry.card]) {
        node.classList.add('selected');
        node.setAttribute('aria-current', 'true');
    }
}

export function select(id) {
    selectedId = id;
    markSelected();
}
