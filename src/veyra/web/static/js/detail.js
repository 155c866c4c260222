// The content of the issue detail dialog: the fields, the text sections,
// labels, dependencies (linked, with the title and status when the list has
// them) and comments.

import { el } from './dom.js';
import { assigneeOf, display, issueId, priorityOf, statusClass, statusOf, typeOf } from './issue.js';
import { store } from './store.js';
import { urlFor } from './url.js';

const SECTIONS = [
    ['description', 'Description'], ['design', 'Design'],
    ['acceptance_criteria', 'Acceptance Criteria'], ['notes', 'Notes'],
];

function field(caption, value, valueClass) {
    const p = el('p');
    p.append(el('strong', '', caption), ' ', el('span', valueClass || '', value));
    return p;
}

function localTime(value) {
    const date = new Date(value);
    return Number.isNaN(date.getTime()) ? String(value ?? '') : date.toLocaleString();
}

function timeElement(value, className) {
    const node = el('time', className, localTime(value));
    if (value) node.dateTime = String(value);
    return node;
}

function issueLink(id) {
    const link = el('a', 'issue-link', id);
    link.href = urlFor(id);
    link.dataset.issueId = id;
    return link;
}

export function detailParts(issue) {
    const status = statusOf(issue);
    const priority = priorityOf(issue);
    const parts = [
        field('Status:', status, statusClass(status)),
        field('Priority:', 'P' + priority, 'priority-' + priority),
        field('Type:', typeOf(issue)),
        field('Assignee:', assigneeOf(issue) || 'Unassigned'),
        field('Created:', localTime(issue.created_at)),
        field('Updated:', localTime(issue.updated_at)),
    ];
    for (const [key, heading] of SECTIONS) {
        if (issue[key]) parts.push(el('h3', '', heading), el('pre', '', String(issue[key])));
    }
    if (Array.isArray(issue.labels) && issue.labels.length > 0) {
        parts.push(field('Labels:', issue.labels.join(', ')));
    }
    if (Array.isArray(issue.dependencies) && issue.dependencies.length > 0) {
        const known = new Map(store.allIssues.map((i) => [issueId(i), i]));
        const list = el('ul', 'dependency-list');
        for (const dep of issue.dependencies) {
            const target = String(dep.depends_on_id ?? '');
            const item = el('li');
            item.append(el('span', 'dependency-type', String(dep.type || 'blocks')), issueLink(target));
            const other = known.get(target);
            if (other) {
                const d = display(other);
                item.append(el('span', 'dependency-title', d.title), el('span', d.statusClass + ' dependency-status', d.status));
            }
            list.append(item);
        }
        parts.push(el('h3', '', 'Dependencies'), list);
    }
    if (Array.isArray(issue.comments) && issue.comments.length > 0) {
        const list = el('ol', 'comment-list');
        for (const comment of issue.comments) {
            const item = el('li', 'comment');
            const meta = el('div', 'comment-meta');
            meta.append(el('span', 'comment-author', String(comment.author || 'unknown')), timeElement(comment.created_at, 'comment-time'));
            item.append(meta, el('div', 'comment-text', String(comment.text ?? '')));
            list.append(item);
        }
        parts.push(el('h3', '', 'Comments'), list);
    }
    return parts;
}
