// What a snapshot file shows, said above everything: "Snapshot of WORKSPACE
// as of TIME. It does not update.", and which fields were left out.

export function snapshotBanner({ workspace, at, redacted }) {
    const node = document.createElement('p');
    node.id = 'snapshot-banner';
    node.className = 'snapshot-banner';
    node.setAttribute('role', 'note');
    const time = document.createElement('time');
    time.dateTime = at;
    time.textContent = new Date(at).toLocaleString();
    const name = document.createElement('strong');
    name.textContent = workspace || 'a workspace';
    node.append('Snapshot of ', name, ' as of ', time, '. It does not update.');
    if (redacted.length > 0) node.append(' Left out: ' + redacted.join(', ') + '.');
    return node;
}
