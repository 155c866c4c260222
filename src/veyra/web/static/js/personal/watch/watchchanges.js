// What a new issue list means to someone watching: for each watched issue
// that changed, what changed ("status in progress → closed", "blocked by
// demo-3 · added"), and for each watched view the issues that came into it.
// The words come from the tracker's history rows when the page has them
// (they say who, and what the list does not show), else from comparing the
// two lists, else "changed". Nothing is said about what is not watched.
// Pure: node's tests give it lists and rows.

import { assigneeOf, issueId, priorityOf, statusOf, titleOf, typeOf } from '../../rules/issue.js';
import { changedIds, sameValue } from '../../rules/list-diff.js';
import { LONG_FIELDS, changeText, describeRow } from '../../rules/history-text.js';

const typeOfDep = (dep) => String(dep.type || 'blocks');
const targetOf = (dep) => String(dep.depends_on_id ?? '');

// Each as a history row would carry it ("blocks demo-3").
function dependencyTexts(before, after) {
    const key = (dep) => typeOfDep(dep) + ' ' + targetOf(dep);
    const was = new Set((Array.isArray(before.dependencies) ? before.dependencies : []).map(key));
    const now = new Set((Array.isArray(after.dependencies) ? after.dependencies : []).map(key));
    const texts = [];
    for (const dep of now) if (!was.has(dep)) texts.push(changeText('dependencies', '', dep));
    for (const dep of was) if (!now.has(dep)) texts.push(changeText('dependencies', dep, ''));
    return texts;
}

// What differs between two versions of one issue, in the words its history
// rows would have; [] when nothing the page knows words for differs.
export function fieldChanges(before, after) {
    const texts = [];
    const compare = (field, valueOf) => {
        const from = String(valueOf(before));
        const to = String(valueOf(after));
        if (from !== to) texts.push(changeText(field, from, to));
    };
    compare('status', statusOf);
    compare('priority', priorityOf);
    compare('assignee', assigneeOf);
    compare('issue_type', typeOf);
    compare('title', titleOf);
    compare('estimated_minutes', (issue) => issue.estimated_minutes ?? '');
    const labels = (issue) => (Array.isArray(issue.labels) ? issue.labels.map(String) : []);
    for (const label of labels(after)) if (!labels(before).includes(label)) texts.push(changeText('labels', '', label));
    for (const label of labels(before)) if (!labels(after).includes(label)) texts.push(changeText('labels', label, ''));
    texts.push(...dependencyTexts(before, after));
    for (const field of LONG_FIELDS) compare(field, (issue) => issue[field] ?? '');
    return texts;
}

// With the actor when the row names one: "status open → closed · ann".
const rowText = (row) => describeRow(row).text + (row.actor ? ' · ' + row.actor : '');

// Messages for the watcher, in the order of the new list:
//   { kind: 'issue', issueId, title, changes: [text] }
//   { kind: 'view', issueId, title, viewId, viewName, isNew }
// `previous` null (the first list): nothing to say. `hints`: IDs the live
// messages named (a change the list does not show). `history`: rows since
// the previous list not told before, or null when the tracker has none.
// `views`: the watched saved views as [{ id, name, test }] with
// `test(issue, list)` whether it is in the view (rules/view-predicate.js).
export function watchMessages({ previous, next, hints = new Set(), watchedIssues = [], views = [], history = null }) {
    if (!previous) return [];
    const watched = new Set(watchedIssues.map(String));
    const before = new Map(previous.map((issue) => [issueId(issue), issue]));
    const rowsOf = new Map();
    for (const row of Array.isArray(history) ? history : []) {
        const id = String(row.issue_id ?? '');
        if (!rowsOf.has(id)) rowsOf.set(id, []);
        rowsOf.get(id).push(row);
    }
    const changed = changedIds(previous, next, hints);
    const now = new Map(next.map((issue) => [issueId(issue), issue]));
    const messages = [];
    const told = new Set();
    for (const issue of next) {
        const id = issueId(issue);
        if (!watched.has(id)) continue;
        const old = before.get(id);
        const rows = rowsOf.get(id) || [];
        let changes = [];
        if (rows.length > 0) changes = rows.map(rowText);
        else if (old && changed.has(id)) changes = fieldChanges(old, issue);
        changes.push(...blockerNews(issue, before, now));
        // Named by a message only: with the history in hand, what it had to
        // say was said (or is in `rows`); a reload that shows nothing new tells nothing.
        const toldBefore = Array.isArray(history) && old && sameValue(old, issue);
        if (changes.length === 0 && changed.has(id) && !toldBefore) changes = [old ? 'changed' : 'is back in the list'];
        if (changes.length === 0) continue;
        messages.push({ kind: 'issue', issueId: id, title: titleOf(issue), changes });
        told.add(id);
    }
    for (const [id, old] of before) {
        if (watched.has(id) && !now.has(id)) messages.push({ kind: 'issue', issueId: id, title: titleOf(old), changes: ['no longer in the tracker\'s list'] });
    }
    for (const view of views) {
        for (const issue of next) {
            const id = issueId(issue);
            if (told.has(id) || !view.test(issue, next)) continue;
            const old = before.get(id);
            if (old && view.test(old, previous)) continue;
            messages.push({ kind: 'view', issueId: id, title: titleOf(issue), viewId: view.id, viewName: view.name, isNew: !old });
            told.add(id);
        }
    }
    return messages;
}

// The issues a watched view held before and still holds, for the views
// whose watcher asked to be told their changes too (`views` with
// `changes: true`): they are watched like issues for this list.
export function heldByViews(previous, next, views) {
    const ids = new Set();
    if (!previous || !views.some((view) => view.changes)) return ids;
    const before = new Map(previous.map((issue) => [issueId(issue), issue]));
    for (const view of views) {
        if (!view.changes) continue;
        for (const issue of next) {
            const old = before.get(issueId(issue));
            if (old && view.test(old, previous) && view.test(issue, next)) ids.add(issueId(issue));
        }
    }
    return ids;
}

// What one waits on moving: a blocker of the watched issue that was closed
// (or reopened) since the previous list.
function blockerNews(issue, before, now) {
    if (!Array.isArray(issue.dependencies)) return [];
    const news = [];
    for (const dep of issue.dependencies) {
        if (typeOfDep(dep) !== 'blocks') continue;
        const id = targetOf(dep);
        const was = before.get(id);
        const is = now.get(id);
        if (!was || !is) continue;
        const closedNow = statusOf(is) === 'closed';
        if (closedNow !== (statusOf(was) === 'closed')) news.push(closedNow ? 'blocker ' + id + ' closed' : 'blocker ' + id + ' reopened');
    }
    return news;
}

// What a toast shows on its two lines: the issue, and what happened to it.
export function messageLines(message) {
    if (message.kind === 'view') return { title: message.title, change: (message.isNew ? 'New in "' : 'Now in "') + message.viewName + '"' };
    return { title: message.title, change: message.changes.join(', ') };
}

// The sentence a notification and the announcer say.
export function messageText(message) {
    if (message.kind === 'view') {
        return (message.isNew ? 'New issue ' : '') + message.issueId + ' ' + (message.isNew ? 'in' : 'now in') + ' "' + message.viewName + '": ' + message.title;
    }
    return message.issueId + ' ' + message.title + ': ' + message.changes.join(', ');
}
