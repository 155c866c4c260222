// The "All projects" page's cards, one per project: its name linking to
// its own dashboard, its state (and why it is not up), and its counts as
// its statistics give them.

import { $, el } from './dom.js';
import { projectBase } from '../rules/projects.js';

const STATE_WORDS = { up: 'Up', slow: 'Slow', down: 'Down', connecting: 'Connecting' };
const COUNTS = [
    ['total_issues', 'total'],
    ['open_issues', 'open'],
    ['in_progress_issues', 'in progress'],
    ['ready_issues', 'ready'],
    ['closed_issues', 'closed'],
];

function card(project) {
    const state = String(project.state || 'connecting');
    const item = el('li', 'project-card ' + state);
    item.dataset.project = String(project.name);
    const head = el('div', 'project-card-head');
    const link = el('a', 'project-card-name', String(project.name));
    link.href = projectBase(String(project.name));
    link.title = String(project.path || project.name);
    head.append(link, el('span', 'project-state', STATE_WORDS[state] || state));
    item.append(head);
    if (project.reason) item.append(el('p', 'project-reason', String(project.reason)));
    if (project.stats) {
        const counts = el('ul', 'project-counts');
        for (const [key, words] of COUNTS) {
            const count = el('li');
            count.append(el('strong', '', String(Number(project.stats[key]) || 0)), ' ' + words);
            counts.append(count);
        }
        item.append(counts);
    }
    return item;
}

export function renderProjects(projects) {
    const section = $('projects');
    section.hidden = false;
    const grid = $('projects-grid');
    if (projects.length === 0) {
        grid.replaceChildren(el('li', 'project-card', 'No workspaces yet: veyra looks for them every 5 seconds.'));
        return;
    }
    grid.replaceChildren(...projects.map(card));
}
