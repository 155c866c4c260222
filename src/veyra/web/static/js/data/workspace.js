// Which workspace this dashboard shows, in the header: the project
// directory's name, its full path in the title, so that two dashboards can
// be told apart.

import { $ } from '../ui/dom.js';
import { requestData } from './source.js';

let known = null;
// The workspace's path (its name if no path), null when it cannot be read.
let settlePath;
export const workspacePath = new Promise((resolve) => { settlePath = resolve; });

// Resolves to { name, path, projects } once known (the name and path key
// the browser's saved views and watches), else to null.
export async function loadWorkspace() {
    if (known) return known;
    try {
        const response = await requestData('/api/workspace');
        if (!response.ok) throw new Error('Failed to load the workspace: ' + response.status);
        const { name, path, projects } = (await response.json()) || {};
        settlePath(path || name || null);
        if (!name && !path) return null;
        const node = $('workspace-name');
        const label = document.createElement('span');
        label.className = 'visually-hidden';
        label.textContent = 'Workspace ';
        node.replaceChildren(label, String(name || path));
        node.title = String(path || name);
        node.hidden = false;
        // `projects`: the "All projects" page of a veyra of several.
        known = { name: String(name || ''), path: String(path || ''), projects: projects === true };
        return known;
    } catch (error) {
        console.error('Error loading the workspace:', error);
        settlePath(null);
        return null;
    }
}
