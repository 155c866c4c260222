// The entry of a snapshot file (`veyra snapshot`, GET /api/snapshot): the
// page of veyra on the data the file carries. Requests the page makes are
// answered from that data (nothing leaves the file; its Content Security
// Policy forbids it too), the live connection never opens and is hidden,
// and a banner says what is shown and that it does not update.

import { answer, unpack } from './snapshot-source.js';

const data = await unpack(document.getElementById('snapshot-data'));

window.fetch = async (input) => {
    const url = typeof input === 'string' ? input : input.url;
    const reply = answer(data, url);
    if (!reply) return new Response('404 page not found\n', { status: 404 });
    return new Response(reply.body, { status: reply.status, headers: { 'Content-Type': reply.type } });
};

// Never opens: nothing in the file is live.
window.WebSocket = class SnapshotSocket extends EventTarget {
    readyState = 0;
    send() {}
    close() {}
};

function banner() {
    const at = new Date(data.at);
    const node = document.createElement('p');
    node.id = 'snapshot-banner';
    node.className = 'snapshot-banner';
    node.setAttribute('role', 'note');
    const time = document.createElement('time');
    time.dateTime = data.at;
    time.textContent = at.toLocaleString();
    const workspace = document.createElement('strong');
    workspace.textContent = data.workspace || 'a workspace';
    node.append('Snapshot of ', workspace, ' as of ', time, '. It does not update.');
    if (Array.isArray(data.redacted) && data.redacted.length > 0) {
        node.append(' Left out: ' + data.redacted.join(', ') + '.');
    }
    return node;
}

document.documentElement.dataset.snapshot = '';
document.querySelector('.header').after(banner());
document.title = 'Snapshot of ' + (data.workspace || 'a workspace') + ' - vx monitor';

await import('./app.js');
