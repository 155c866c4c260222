// "Save snapshot" (the palette, the Views menu): veyra's snapshot file of
// the moment shown (now, or the past moment looked back to), from GET
// /api/snapshot, downloaded under the name the route gives it.

export function saveSnapshot(atMs) {
    const link = document.createElement('a');
    link.href = '/api/snapshot' + (atMs === null ? '' : '?at=' + encodeURIComponent(new Date(atMs).toISOString()));
    link.download = '';
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
}
