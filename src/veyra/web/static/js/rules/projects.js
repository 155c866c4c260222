// Issues of several projects in one list: an issue's ID qualified by its
// project ("api/api-3"), and the same done to everything that names an
// issue (dependencies, comments, history rows, change messages), so that
// two projects' IDs never meet and links inside a project still do. Pure.

import { parseDependency } from './dependency.js';

export const qualifyId = (project, id) => project + '/' + id;

// Where a project's own dashboard and API are, relative to the page.
export const projectBase = (name) => 'p/' + encodeURIComponent(name) + '/';

// { project, id } of a qualified ID, or null for one without a project.
export function splitId(qualified) {
    const text = String(qualified ?? '');
    const at = text.indexOf('/');
    if (at <= 0 || at === text.length - 1) return null;
    return { project: text.slice(0, at), id: text.slice(at + 1) };
}

const qualifyField = (record, key, project) => {
    if (record[key] !== undefined && record[key] !== null && record[key] !== '') record[key] = qualifyId(project, record[key]);
};

// Tags `issue` (in place) as one of `project`'s and returns it.
export function tagIssue(issue, project) {
    if (!issue || typeof issue !== 'object') return issue;
    issue.project = project;
    qualifyField(issue, 'id', project);
    for (const dep of Array.isArray(issue.dependencies) ? issue.dependencies : []) {
        qualifyField(dep, 'issue_id', project);
        qualifyField(dep, 'depends_on_id', project);
    }
    for (const comment of Array.isArray(issue.comments) ? issue.comments : []) qualifyField(comment, 'issue_id', project);
    return issue;
}

// A dependency's value in a history row ("blocks demo-3") naming the other
// issue by its qualified ID.
function qualifyDependency(value, project) {
    const dep = parseDependency(value);
    if (!dep || dep.other === '') return value;
    const other = qualifyId(project, dep.other);
    return dep.type ? dep.type + ' ' + other : other;
}

// A history row of `project`'s, without the id its own daemon numbered it by.
export function tagRow(row, project) {
    const { id: _ownId, ...rest } = row;
    qualifyField(rest, 'issue_id', project);
    if (rest.field === 'dependencies') {
        rest.old_value = qualifyDependency(rest.old_value, project);
        rest.new_value = qualifyDependency(rest.new_value, project);
    }
    rest.project = project;
    return rest;
}

export function tagMutation(message, project) {
    const m = { ...message };
    qualifyField(m, 'IssueID', project);
    m.project = project;
    return m;
}
