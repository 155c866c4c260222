// The "All projects" page's live connections: "/ws" with the projects'
// list, which updates the cards and the sources, and one WebSocket per
// project that is up (p/NAME/ws), whose messages mark that project changed
// and reload the page's lists as a message of a dashboard of its own does.
// A project's socket that closes (its daemon went away) is opened again
// every 5 seconds while the project is listed.

import { requestData, socketUrl } from './source.js';
import { handleMutation, reloadAfterReconnect } from './live.js';
import { projectBase, tagMutation } from '../rules/projects.js';
import { updateConnectionStatus } from '../ui/status.js';

const RECONNECT_DELAY_MS = 5000;

export function connectProjects(projects, { onList }) {
    const sockets = new Map();

    function openProject(name) {
        if (sockets.has(name)) return;
        const entry = { socket: null, opens: 0, timer: null };
        sockets.set(name, entry);
        const open = () => {
            const socket = new WebSocket(socketUrl(projectBase(name) + 'ws'));
            entry.socket = socket;
            socket.addEventListener('open', () => {
                // Changes made while it was closed sent nothing.
                if (++entry.opens > 1) {
                    projects.touch(name);
                    reloadAfterReconnect();
                }
            });
            socket.addEventListener('message', (event) => {
                let message;
                try {
                    message = JSON.parse(event.data);
                } catch (error) {
                    console.error('WebSocket message is not JSON:', error);
                    return;
                }
                projects.touch(name);
                handleMutation(tagMutation(message || {}, name));
            });
            socket.addEventListener('close', () => {
                if (sockets.get(name) !== entry) return;
                entry.timer = setTimeout(open, RECONNECT_DELAY_MS);
            });
        };
        open();
    }

    function closeProject(name) {
        const entry = sockets.get(name);
        if (!entry) return;
        sockets.delete(name);
        clearTimeout(entry.timer);
        if (entry.socket) entry.socket.close();
    }

    function take(list) {
        const changed = projects.take(list);
        const names = new Set(list.map((p) => p.name));
        for (const name of sockets.keys()) if (!names.has(name)) closeProject(name);
        for (const p of list) if (p.state === 'up' || p.state === 'slow') openProject(p.name);
        onList(list, changed);
    }

    function openList() {
        const socket = new WebSocket(socketUrl('ws'));
        socket.addEventListener('open', async () => {
            updateConnectionStatus(true);
            // The list as it is now: it changes without a message while no
            // socket is open.
            const response = await requestData('/api/projects');
            if (response.ok) take(await response.json());
        });
        socket.addEventListener('message', (event) => {
            try {
                take(JSON.parse(event.data));
            } catch (error) {
                console.error('Projects message is not JSON:', error);
            }
        });
        socket.addEventListener('close', () => {
            updateConnectionStatus(false);
            setTimeout(openList, RECONNECT_DELAY_MS);
        });
    }
    openList();
}
