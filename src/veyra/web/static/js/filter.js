// filterIssues: the list in view (all issues or ready work) through the
// status and priority filters and the search, counted, sorted and rendered.

import { $ } from './dom.js';
import { renderIssues, showListSpinner } from './list.js';
import { sortIssues } from './sort.js';
import { store } from './store.js';
import { priorityFilter, selectedStatuses, view } from './view.js';

// Search text of an issue, computed once per received issue object.
const haystacks = new WeakMap();
function haystack(issue) {
    let text = haystacks.get(issue);
    if (text === undefined) {
        const labels = Array.isArray(issue.labels) ? issue.labels.join('\n') : '';
        text = [issue.id, issue.title, issue.description, issue.assignee, labels]
            .map((v) => (v === undefined || v === null ? '' : String(v))).join('\n').toLowerCase();
        haystacks.set(issue, text);
    }
    return text;
}

export function filterIssues() {
    const statuses = selectedStatuses();
    const priorityText = priorityFilter();
    const priority = parseInt(priorityText, 10);
    const query = view.search.trim().toLowerCase();
    const source = view.list === 'ready' ? store.readyIssues : store.allIssues;
    if (view.list === 'ready' && !store.readyLoaded) {
        showListSpinner();
        return;
    }
    const shown = source.filter((issue) =>
        (statuses.length === 0 || statuses.includes(issue.status)) &&
        (priorityText === '' || issue.priority === priority) &&
        (query === '' || haystack(issue).includes(query)));
    const noun = view.list === 'ready' ? ' ready' : '';
    const total = source.length;
    $('issues-count').textContent = shown.length === total
        ? total + noun + (total === 1 ? ' issue' : ' issues')
        : shown.length + ' of ' + total + noun + ' issues';
    renderIssues(sortIssues(shown));
}
