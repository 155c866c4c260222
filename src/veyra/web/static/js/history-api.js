// Reading /api/history. A tracker daemon older than history answers 501;
// from then on the page leaves out what needs it (`historyMissing`).

const PAGE = 10000;
// An import of many issues must not keep the page asking for ever.
const MAX_PAGES = 20;

export let historyMissing = false;

// Rows after `since` (milliseconds, exclusive), oldest first, page after
// page; null when the daemon has no history. Throws on other failures.
export async function fetchHistory({ issue = null, since = null } = {}) {
    const rows = [];
    let from = since;
    for (let page = 0; page < MAX_PAGES; page++) {
        const query = new URLSearchParams({ limit: String(PAGE) });
        if (issue !== null) query.set('issue', issue);
        if (from !== null) query.set('since', String(from));
        const response = await fetch('/api/history?' + query);
        if (response.status === 501) {
            historyMissing = true;
            return null;
        }
        if (!response.ok) throw new Error('Failed to load history: ' + (await response.text().catch(() => response.status)));
        const list = await response.json();
        if (!Array.isArray(list)) throw new Error('Failed to load history: not a list');
        for (const row of list) rows.push(row);
        // A page never ends inside a millisecond, so the next one starts after its last.
        if (list.length < PAGE) break;
        const last = Date.parse(list[list.length - 1].changed_at);
        if (Number.isNaN(last)) break;
        from = last;
    }
    historyMissing = false;
    return rows;
}
