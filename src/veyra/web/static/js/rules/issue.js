// What the page shows of one issue, with the defaults for what the daemon
// leaves out (status "open", priority 2, type "task"), in one place for the
// list, the sort order and the dialog.

export const issueId = (issue) => String(issue.id ?? '');
export const titleOf = (issue) => String(issue.title ?? '');
export const statusOf = (issue) => String(issue.status || 'open');
// in_progress -> status-in-progress
export const statusClass = (status) => 'status-' + status.toLowerCase().replace('_', '-');
export const priorityOf = (issue) => (typeof issue.priority === 'number' ? issue.priority : 2);
export const typeOf = (issue) => String(issue.issue_type || 'task');
export const assigneeOf = (issue) => (issue.assignee ? String(issue.assignee) : '');

// A status as a word in a sentence (in_progress -> "In progress"); tables
// and cards show the value itself.
export function statusWords(status) {
    const text = String(status).replaceAll('_', ' ');
    return text.charAt(0).toUpperCase() + text.slice(1);
}

export function display(issue) {
    const status = statusOf(issue);
    return {
        id: issueId(issue),
        title: titleOf(issue),
        status,
        statusClass: statusClass(status),
        priority: priorityOf(issue),
        type: typeOf(issue),
        assignee: assigneeOf(issue),
        // Set on the "All projects" page, whose IDs begin with it (rules/projects.js).
        project: issue.project ? String(issue.project) : '',
    };
}
