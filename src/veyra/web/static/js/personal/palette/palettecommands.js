// The commands the page offers in the palette, built from what the page
// hands over: its issues, its saved views and the actions it can take.
// Each builder returns palette commands ({ id, title, group, keywords,
// typed, run }); the page joins them in the order it wants them listed.

import { issueId, titleOf } from '../../rules/issue.js';

// One per issue, found by ID or by words of the title once something is typed.
export function issueCommands(issues, openIssue) {
    return issues.map((issue) => {
        const id = issueId(issue);
        return { id: 'issue:' + id, title: id + ' ' + titleOf(issue), group: 'Issue', typed: true, run: () => openIssue(id) };
    });
}

// One per saved view (savedviews.js's list()).
export function savedViewCommands(views, applyView) {
    return views.map((view) => ({
        id: 'view:' + view.id,
        title: 'Apply view: ' + view.name,
        group: view.isDefault ? 'Saved view, default' : 'Saved view',
        keywords: view.name,
        run: () => applyView(view),
    }));
}

const LIST_TITLES = { all: 'Show all issues', ready: 'Show ready work', blocked: 'Show held-up issues', board: 'Show the board', graph: 'Show the graph', flow: 'Show the flow charts', now: 'Show who is working on what now' };

// The page's own actions. Every option is optional; a command is offered
// only when the page gives what it needs.
//   lists, showList(name)          the views as [{ name, label }] (views/registry.js)
//   openIssueId()                  the issue open in the dialog, or null
//   watchesIssue(id), setIssueWatched(id, on)
//   toggleTheme(), showShortcuts(), reload(), saveView(), manageViews(), saveSnapshot()
export function pageCommands(page) {
    const commands = [];
    if (page.showList) {
        for (const { name, label } of page.lists || []) {
            commands.push({ id: 'list:' + name, title: LIST_TITLES[name] || 'Show ' + label, group: 'View', keywords: 'switch ' + name, run: () => page.showList(name) });
        }
    }
    const open = page.openIssueId ? page.openIssueId() : null;
    if (open !== null && open !== undefined && page.setIssueWatched) {
        const on = page.watchesIssue(open);
        commands.push({
            id: 'watch:' + open,
            title: (on ? 'Stop watching ' : 'Watch ') + open,
            group: 'Action',
            keywords: on ? 'unwatch notifications' : 'watch notify notifications',
            run: () => page.setIssueWatched(open, !on),
        });
    }
    if (page.saveView) commands.push({ id: 'save-view', title: 'Save current view…', group: 'Action', keywords: 'saved views name', run: page.saveView });
    if (page.manageViews) commands.push({ id: 'manage-views', title: 'Manage saved views…', group: 'Action', keywords: 'rename delete default export import', run: page.manageViews });
    if (page.toggleTheme) commands.push({ id: 'theme', title: 'Toggle the theme', group: 'Action', keywords: 'dark light mode colours colors', run: page.toggleTheme });
    if (page.saveSnapshot) commands.push({ id: 'save-snapshot', title: 'Save snapshot', group: 'Action', keywords: 'download file offline send share html', run: page.saveSnapshot });
    if (page.reload) commands.push({ id: 'reload', title: 'Reload all data', group: 'Action', keywords: 'refresh', run: page.reload });
    if (page.showShortcuts) commands.push({ id: 'shortcuts', title: 'Show the keyboard shortcuts', group: 'Help', keywords: 'keys help', run: page.showShortcuts });
    return commands;
}
