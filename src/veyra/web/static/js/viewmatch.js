// Whether an issue is in a view given as its URL query (a saved view), by
// the rules the list applies: the list (ready work, the blocked ones, all),
// the statuses ("open" when the query names none, every status when it is
// empty), the priority, the type, assignee and label filters, and the
// search with its qualifiers. Pure: the page's controls are not read, so a
// watched view is matched whatever the page shows.

import { assigneeOf, priorityOf, statusOf, typeOf } from './issue.js';
import { parseQuery } from './query.js';
import { isBlocked, isReady } from './relations.js';

const searchText = (issue) => [issue.id, issue.title, issue.description, issue.assignee, Array.isArray(issue.labels) ? issue.labels.join('\n') : '']
    .map((v) => (v === undefined || v === null ? '' : String(v))).join('\n').toLowerCase();

// A test of issues for `query`, made once per view and used on many issues.
export function viewPredicate(query) {
    const params = new URLSearchParams(String(query ?? '').replace(/^[?#]/, ''));
    const statuses = params.has('status') ? params.get('status').split(',').filter(Boolean) : ['open'];
    const priorityText = params.get('priority') ?? '';
    const priority = parseInt(priorityText, 10);
    const search = parseQuery(params.get('q') ?? '');
    const types = params.getAll('type').filter(Boolean);
    const assignees = params.getAll('assignee').filter(Boolean);
    const labels = params.getAll('label').filter(Boolean);
    const list = params.get('view');
    return (issue) => {
        if (list === 'ready' && !isReady(issue)) return false;
        if (list === 'blocked' && !isBlocked(issue)) return false;
        if (statuses.length > 0 && !statuses.includes(statusOf(issue))) return false;
        if (priorityText !== '' && priorityOf(issue) !== priority) return false;
        if (types.length > 0 && !types.includes(typeOf(issue))) return false;
        if (assignees.length > 0 && !assignees.includes(assigneeOf(issue))) return false;
        if (labels.length > 0 && !(Array.isArray(issue.labels) && issue.labels.some((l) => labels.includes(String(l))))) return false;
        if (search.text !== '' && !searchText(issue).includes(search.text)) return false;
        return search.tests.every((test) => test(issue));
    };
}
