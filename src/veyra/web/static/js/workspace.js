// Which workspace this dashboard shows, in the header: the project
// directory's name, its full path in the title, so that two dashboards can
// be told apart.

import { $ } from './dom.js';

let known = false;
// The workspace's path (its name if no path), null when it cannot be read.
let settlePath;
export const workspacePath = new Promise((resolve) => { settlePath = resolve; });

export async function loadWorkspace() {
    if (known) return;
    try {
        const response = await fetch('/api/workspace');
        if (!response.ok) throw new Error('Failed to load the workspace: ' + response.status);
        const { name, path } = (await response.json()) || {};
        settlePath(path || name || null);
        if (!name && !path) return;
        const node = $('workspace-name');
        const label = document.createElement('span');
        label.className = 'visually-hidden';
        label.textContent = 'Workspace ';
        node.replaceChildren(label, String(name || path));
        node.title = String(path || name);
        node.hidden = false;
        known = true;
    } catch (error) {
        console.error('Error loading the workspace:', error);
        settlePath(null);
    }
}
