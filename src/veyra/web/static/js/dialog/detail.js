// The content of the issue detail dialog: the fields, the text sections,
// labels, how the issue relates to others (both directions, linked, with the
// title and status when the list has them, and the progress of children)
// and comments. The long texts are shown as typed, or as Markdown while the
// dialog's "Formatted" switch is on.

import { el } from '../ui/dom.js';
import { dateTimeText } from '../rules/dates.js';
import { formatted } from './formatted.js';
import { assigneeOf, display, priorityOf, statusClass, statusOf, statusWords, typeOf } from '../rules/issue.js';
import { listInView, relationsInView } from '../state/in-view.js';
import { evidenceMark } from '../views/now/marks.js';
import { issueLink } from '../ui/issue-link.js';
import { projectBase, splitId } from '../rules/projects.js';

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
    const ms = new Date(value).getTime();
    return Number.isNaN(ms) ? String(value ?? '') : dateTimeText(ms);
}

function timeElement(value, className) {
    const node = el('time', className, localTime(value));
    if (value) node.dateTime = String(value);
    return node;
}

// 90 -> "1 h 30 min"
export function estimateText(minutes) {
    const m = Math.round(minutes);
    const hours = Math.floor(m / 60);
    const rest = m % 60;
    if (hours === 0) return rest + ' min';
    return rest === 0 ? hours + ' h' : hours + ' h ' + rest + ' min';
}

function relationList(ids) {
    const list = el('ul', 'dependency-list');
    for (const id of ids) {
        const item = el('li');
        item.append(issueLink(id));
        const other = relationsInView().knownIssue(id);
        if (other) {
            const d = display(other);
            item.append(el('span', 'dependency-title', d.title), el('span', d.statusClass + ' dependency-status', statusWords(d.status)));
        }
        list.append(item);
    }
    return list;
}

function progress(ids) {
    const { closed, total } = relationsInView().childProgress(ids);
    const block = el('div', 'child-progress');
    const text = el('span', 'child-progress-text', closed + ' of ' + total + ' closed');
    const bar = el('progress');
    bar.max = total;
    bar.value = closed;
    bar.setAttribute('aria-label', 'Children closed');
    bar.setAttribute('aria-valuetext', text.textContent);
    block.append(text, bar);
    return block;
}

export function detailParts(issue) {
    const status = statusOf(issue);
    const priority = priorityOf(issue);
    const parts = [
        field('Status:', statusWords(status), statusClass(status)),
        field('Priority:', 'P' + priority, 'priority-' + priority),
        field('Type:', typeOf(issue)),
        field('Assignee:', assigneeOf(issue) || 'Unassigned'),
    ];
    // An issue of the "All projects" page: a link to it in its own project's dashboard.
    if (issue.project) {
        const own = splitId(issue.id);
        const line = el('p', 'detail-project');
        const link = el('a', '', String(issue.project));
        link.href = projectBase(String(issue.project)) + (own ? '?issue=' + encodeURIComponent(own.id) : '');
        link.title = 'Open in the dashboard of ' + issue.project;
        line.append(el('strong', '', 'Project:'), ' ', link);
        parts.unshift(line);
    }
    const evidence = evidenceMark(issue, listInView);
    if (evidence) parts.splice(1, 0, evidence);
    if (typeof issue.estimated_minutes === 'number') parts.push(field('Estimate:', estimateText(issue.estimated_minutes)));
    parts.push(field('Created:', localTime(issue.created_at)), field('Updated:', localTime(issue.updated_at)));
    if (status === 'closed' && issue.closed_at) parts.push(field('Closed:', localTime(issue.closed_at)));
    for (const [key, heading] of SECTIONS) {
        if (issue[key]) parts.push(el('h3', '', heading), formatted(issue[key]) || el('pre', '', String(issue[key])));
    }
    if (Array.isArray(issue.labels) && issue.labels.length > 0) {
        parts.push(field('Labels:', issue.labels.join(', ')));
    }
    for (const section of relationsInView().relationsOf(issue)) {
        const heading = el('h3', 'relation-heading', section.heading);
        heading.dataset.relation = section.type;
        parts.push(heading);
        if (section.type === 'parent-child:reverse') parts.push(progress(section.ids));
        parts.push(relationList(section.ids));
    }
    if (Array.isArray(issue.comments) && issue.comments.length > 0) {
        const list = el('ol', 'comment-list');
        for (const [i, comment] of issue.comments.entries()) {
            const item = el('li', 'comment');
            // Activity links here ("comment 3").
            item.id = `comment-${i + 1}`;
            item.tabIndex = -1;
            const meta = el('div', 'comment-meta');
            meta.append(el('span', 'comment-author', String(comment.author || 'unknown')), timeElement(comment.created_at, 'comment-time'));
            const text = String(comment.text ?? '');
            item.append(meta, formatted(text, 'comment-text') || el('div', 'comment-text', text));
            list.append(item);
        }
        parts.push(el('h3', '', 'Comments'), list);
    }
    return parts;
}
