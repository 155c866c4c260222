// The table row and the card of each issue, kept per issue ID and reused: a
// new list touches only the rows whose shown values changed and moves only
// rows that are out of place, so a live update keeps focus, selection and
// scroll position. Also which issue is selected (j/k), marked on both.
// A row's title is a link to the issue (the row's one stop for Tab and what
// is announced); a card is a button. Both open the dialog.

import { el, flash } from './dom.js';
import { display, issueId } from './issue.js';
import { store } from './store.js';

// id -> { row, card, sig, gen }
export const rendered = new Map();
let renderGeneration = 0;
export let selectedId = null;

// Stamp for the nodes of one render; nodes without it leave their container.
export const nextGeneration = () => ++renderGeneration;

const rowTemplate = (() => {
    const row = document.createElement('tr');
    for (let i = 0; i < 6; i++) row.append(document.createElement('td'));
    const link = el('a', 'row-link');
    link.setAttribute('aria-haspopup', 'dialog');
    row.cells[1].append(link);
    // The priority as a badge of its own (P0 is filled).
    row.cells[3].append(el('span'));
    return row;
})();

const cardTemplate = (() => {
    const card = el('div', 'issue-card');
    card.tabIndex = 0;
    card.setAttribute('role', 'button');
    card.setAttribute('aria-haspopup', 'dialog');
    const header = el('div', 'issue-card-header');
    header.append(el('span', 'issue-card-id'), el('span'));
    const meta = el('div', 'issue-card-meta');
    meta.append(el('span'), el('span'));
    card.append(header, el('h3', 'issue-card-title'), meta);
    return card;
})();

function fillRow(row, d) {
    const cells = row.cells;
    cells[0].textContent = d.id;
    cells[1].firstChild.textContent = d.title;
    cells[2].textContent = d.status;
    cells[2].className = d.statusClass;
    cells[3].firstChild.textContent = 'P' + d.priority;
    cells[3].className = 'priority-' + d.priority;
    cells[4].textContent = d.type;
    cells[5].textContent = d.assignee || '-';
}

function fillCard(card, d) {
    const [header, title, meta] = card.children;
    header.children[0].textContent = d.id;
    header.children[1].textContent = 'P' + d.priority;
    header.children[1].className = 'priority-' + d.priority;
    title.textContent = d.title;
    meta.children[0].textContent = '● ' + d.status;
    meta.children[0].className = d.statusClass;
    meta.children[1].textContent = 'Type: ' + d.type;
    let person = meta.children[2];
    if (d.assignee) {
        if (!person) meta.append(person = el('span'));
        person.textContent = '👤 ' + d.assignee;
    } else if (person) {
        person.remove();
    }
}

// The row and card of one issue, created or brought up to date, stamped as
// part of render `gen`.
export function entryFor(issue, gen, highlight) {
    const d = display(issue);
    const sig = d.title + '\u0000' + d.status + '\u0000' + d.priority + '\u0000' + d.type + '\u0000' + d.assignee;
    let entry = rendered.get(d.id);
    if (!entry || entry.gen === gen) {
        // A second issue with the same ID gets rows of its own.
        const row = rowTemplate.cloneNode(true);
        const card = cardTemplate.cloneNode(true);
        row.dataset.issueId = d.id;
        card.dataset.issueId = d.id;
        const link = row.cells[1].firstChild;
        link.dataset.issueId = d.id;
        link.href = '/?issue=' + encodeURIComponent(d.id);
        fillRow(row, d);
        fillCard(card, d);
        const fresh = { row, card, sig, gen: 0 };
        if (!entry) rendered.set(d.id, fresh);
        entry = fresh;
    } else if (entry.sig !== sig) {
        fillRow(entry.row, d);
        fillCard(entry.card, d);
        entry.sig = sig;
    }
    entry.gen = gen;
    entry.row.renderGen = gen;
    entry.card.renderGen = gen;
    if (highlight && highlight.has(d.id)) {
        flash(entry.row);
        flash(entry.card);
    }
    return entry;
}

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

// What takes the focus for a row (its link) or a card (itself).
export const focusTarget = (node) => (node.tagName === 'TR' ? node.cells[1].firstChild : node);

// Focus back to where it was before a dialog; an opener that a render
// replaced hands the focus to its successor.
export function restoreFocus(target) {
    if (target && !target.isConnected && target.dataset && target.dataset.issueId !== undefined) {
        const entry = rendered.get(target.dataset.issueId);
        target = entry ? focusTarget(target.classList.contains('issue-card') ? entry.card : entry.row) : null;
    }
    if (target && target.isConnected && typeof target.focus === 'function') target.focus();
}

// The selection follows the focus and survives re-renders.
export function markSelected() {
    for (const node of document.querySelectorAll('#issues-tbody .selected, #issues-card-view .selected')) {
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
