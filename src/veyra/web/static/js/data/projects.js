// The "All projects" page's data. A veyra of several workspaces lists them
// at /api/projects (and sends that list on "/ws" whenever a project comes,
// goes or changes state or statistics); each project answers under
// p/NAME/ as a dashboard of its own. This source asks every project that
// is up and answers the page's API paths as one workspace would: lists
// joined, statistics summed, history and changes merged by time. Each
// issue carries its `project`, and IDs are qualified by it ("api/api-3"),
// so that issues of two projects never share an ID and links within a
// project still meet.
//
// A project's answers are kept until a message of its own says it changed
// (touch), so a change in one project asks only that project again.

import { projectBase, qualifyId, splitId, tagIssue, tagMutation, tagRow } from '../rules/projects.js';

export { projectBase };

const STAT_SUMS = ['total_issues', 'open_issues', 'in_progress_issues', 'closed_issues', 'blocked_issues', 'ready_issues', 'epics_eligible_for_closure'];

const answer = (status, body) => ({
    ok: status >= 200 && status < 300,
    status,
    json: async () => body,
    text: async () => (typeof body === 'string' ? body : JSON.stringify(body)),
});

export function createProjects({ fetchFn = (url, options) => fetch(url, options) } = {}) {
    // name -> { entry (its /api/projects object), version, kept: path -> {version, data} }
    const known = new Map();
    const listeners = [];

    const up = () => Array.from(known.values()).filter((p) => p.entry.state === 'up' || p.entry.state === 'slow');

    // A project's answer to `path`: the one kept since its last change, or
    // (and, with `keep`, kept) a fresh one.
    async function own(project, path, keep) {
        const kept = keep ? project.kept.get(path) : null;
        if (kept && kept.version === project.version) return kept.data;
        const version = project.version;
        const response = await fetchFn(projectBase(project.entry.name) + path);
        if (!response.ok) {
            const words = (await response.text().catch(() => '')).trim() || String(response.status);
            throw Object.assign(new Error(project.entry.name + ': ' + words), { status: response.status });
        }
        const data = await response.json();
        if (keep) project.kept.set(path, { version, data });
        return data;
    }

    // Each up project's answer to `path` (null from one that failed: its
    // card says why); a failure when every one failed. What is asked by time
    // (`keep` false) is never kept.
    async function fromEach(path, keep = true) {
        const projects = up();
        const settled = await Promise.allSettled(projects.map((p) => own(p, path, keep)));
        const failures = settled.filter((s) => s.status === 'rejected');
        if (projects.length > 0 && failures.length === projects.length) throw failures[0].reason;
        return projects.map((p, i) => ({ name: p.entry.name, data: settled[i].status === 'fulfilled' ? settled[i].value : null }));
    }

    // One list of issues from every project, each tagged (once per answer).
    async function issues(path) {
        const all = [];
        for (const { name, data } of await fromEach(path)) {
            if (!Array.isArray(data)) continue;
            if (!data.tagged) {
                for (const issue of data) tagIssue(issue, name);
                data.tagged = true;
            }
            for (const issue of data) all.push(issue);
        }
        return all;
    }

    async function stats() {
        const sum = Object.fromEntries(STAT_SUMS.map((k) => [k, 0]));
        let leadWeight = 0;
        let lead = 0;
        for (const { data } of await fromEach('api/stats')) {
            if (!data) continue;
            for (const k of STAT_SUMS) sum[k] += Number(data[k]) || 0;
            const closed = Number(data.closed_issues) || 0;
            lead += (Number(data.average_lead_time_hours) || 0) * closed;
            leadWeight += closed;
        }
        sum.average_lead_time_hours = leadWeight > 0 ? lead / leadWeight : 0;
        return sum;
    }

    async function detail(qualified) {
        const parts = splitId(qualified);
        const project = parts && known.get(parts.project);
        if (!project) return answer(404, 'Issue not found: no project holds ' + qualified);
        const response = await fetchFn(projectBase(parts.project) + 'api/issues/' + encodeURIComponent(parts.id));
        if (!response.ok) return response;
        const issue = await response.json();
        return answer(200, issue ? tagIssue(issue, parts.project) : issue);
    }

    async function mutations(query) {
        const merged = [];
        for (const { name, data } of await fromEach('api/mutations' + query, false)) {
            if (Array.isArray(data)) for (const m of data) merged.push(tagMutation(m, name));
        }
        merged.sort((a, b) => Date.parse(a.Timestamp) - Date.parse(b.Timestamp));
        return merged;
    }

    // One page of the merged history. Rows lose their per-daemon ids, so the
    // page's client follows them by time; the page ends at the earliest of
    // the projects' last rows, and what is later comes again on the next
    // page, so no project's rows are skipped.
    async function history(params) {
        const issue = params.get('issue');
        if (issue !== null) {
            const parts = splitId(issue);
            if (!parts || !known.has(parts.project)) return [];
            params.set('issue', parts.id);
            const response = await fetchFn(projectBase(parts.project) + 'api/history?' + params);
            if (!response.ok) throw Object.assign(new Error(await response.text()), { status: response.status });
            return (await response.json()).map((row) => tagRow(row, parts.project));
        }
        params.delete('after');
        const pages = await fromEach('api/history?' + params, false);
        let cut = Infinity;
        for (const { data } of pages) {
            if (Array.isArray(data) && data.length > 0) cut = Math.min(cut, Date.parse(data[data.length - 1].changed_at));
        }
        const rows = [];
        for (const { name, data } of pages) {
            if (!Array.isArray(data)) continue;
            for (const row of data) if (Date.parse(row.changed_at) <= cut) rows.push(tagRow(row, name));
        }
        rows.sort((a, b) => Date.parse(a.changed_at) - Date.parse(b.changed_at));
        return rows;
    }

    const failed = (error) => answer(error.status || 502, error.message);

    const source = {
        async fetch(path) {
            const url = new URL(path, 'http://page/');
            const route = url.pathname.slice(1);
            try {
                if (route === 'api/issues' || route === 'api/ready') return answer(200, await issues(route));
                if (route === 'api/stats') return answer(200, await stats());
                if (route.startsWith('api/issues/')) return detail(decodeURIComponent(route.slice('api/issues/'.length)));
                if (route === 'api/mutations') return answer(200, await mutations(url.search));
                if (route === 'api/history') return answer(200, await history(url.searchParams));
            } catch (error) {
                return failed(error);
            }
            return fetchFn(path);
        },
    };

    return {
        source,
        // The projects as /api/projects lists them, by name.
        list: () => Array.from(known.values()).map((p) => p.entry),
        // Takes a list from /api/projects or "/ws": projects new or back up
        // are asked afresh; returns the names that came up or went.
        take(entries) {
            const changed = [];
            const names = new Set(entries.map((e) => e.name));
            for (const name of known.keys()) {
                if (!names.has(name)) {
                    known.delete(name);
                    changed.push(name);
                }
            }
            for (const entry of entries) {
                const project = known.get(entry.name);
                if (!project) {
                    known.set(entry.name, { entry, version: 0, kept: new Map() });
                    changed.push(entry.name);
                    continue;
                }
                const wasUp = project.entry.state === 'up' || project.entry.state === 'slow';
                const isUp = entry.state === 'up' || entry.state === 'slow';
                if (wasUp !== isUp) {
                    project.version++;
                    changed.push(entry.name);
                }
                project.entry = entry;
            }
            for (const listener of listeners) listener(this.list(), changed);
            return changed;
        },
        // A project's message said it changed.
        touch(name) {
            const project = known.get(name);
            if (project) project.version++;
        },
        onChange: (listener) => listeners.push(listener),
        qualifyId,
    };
}
