// What the graph worker is sent and answers, as a few strings and typed
// arrays: a structured clone of a hundred thousand small objects costs the
// page's thread more than the layout itself.

import { statusOf } from '../../rules/issue.js';

// What the graph reads of the issues: IDs, closed or not, estimates and the
// blocking and parent links, as they are listed (buildGraph reads the rest).
export function packIssues(issues) {
    const ids = [];
    const closed = new Uint8Array(issues.length);
    const minutes = new Float64Array(issues.length).fill(NaN);
    const from = [], on = [], parent = [];
    issues.forEach((issue, i) => {
        ids.push(issue.id);
        if (statusOf(issue) === 'closed') closed[i] = 1;
        if (typeof issue.estimated_minutes === 'number') minutes[i] = issue.estimated_minutes;
        if (!Array.isArray(issue.dependencies)) return;
        for (const dep of issue.dependencies) {
            const type = String(dep.type || 'blocks');
            if (type !== 'blocks' && type !== 'parent-child') continue;
            from.push(i);
            on.push(dep.depends_on_id);
            parent.push(type === 'parent-child' ? 1 : 0);
        }
    });
    return { ids: JSON.stringify(ids), closed, minutes, from: Int32Array.from(from), on: JSON.stringify(on), parent: Uint8Array.from(parent) };
}

export function unpackIssues(packed) {
    const ids = JSON.parse(packed.ids);
    const on = JSON.parse(packed.on);
    const issues = ids.map((id, i) => {
        const issue = { id, status: packed.closed[i] ? 'closed' : 'open' };
        if (!Number.isNaN(packed.minutes[i])) issue.estimated_minutes = packed.minutes[i];
        return issue;
    });
    packed.from.forEach((i, k) => {
        (issues[i].dependencies ??= []).push({ depends_on_id: on[k], type: packed.parent[k] ? 'parent-child' : 'blocks' });
    });
    return issues;
}

// `ids` are the graph's node IDs in its order, which both sides know.
const KINDS = ['blocks', 'child'];

export function packLayout(layout, ids) {
    const index = new Map(ids.map((id, i) => [id, i]));
    const xy = new Float64Array(2 * ids.length);
    ids.forEach((id, i) => {
        const at = layout.nodes.get(id);
        xy[2 * i] = at.x;
        xy[2 * i + 1] = at.y;
    });
    const n = layout.edges.length;
    const ends = new Int32Array(2 * n);
    const kinds = new Uint8Array(n);
    const starts = new Int32Array(n + 1);
    let total = 0;
    for (const e of layout.edges) total += e.points.length;
    const points = new Float64Array(2 * total);
    let at = 0;
    layout.edges.forEach((e, k) => {
        ends[2 * k] = index.get(e.from);
        ends[2 * k + 1] = index.get(e.to);
        kinds[k] = KINDS.indexOf(e.kind);
        starts[k] = at;
        for (const p of e.points) { points[2 * at] = p.x; points[2 * at + 1] = p.y; at++; }
    });
    starts[n] = at;
    const { groups, width, height, laidOut } = layout;
    return { xy, ends, kinds, starts, points, groups, width, height, laidOut };
}

export function unpackLayout(packed, ids) {
    const { xy, ends, kinds, starts, points, groups, width, height, laidOut } = packed;
    const nodes = new Map();
    ids.forEach((id, i) => nodes.set(id, { x: xy[2 * i], y: xy[2 * i + 1] }));
    const edges = [];
    for (let k = 0; k < kinds.length; k++) {
        const route = [];
        for (let p = starts[k]; p < starts[k + 1]; p++) route.push({ x: points[2 * p], y: points[2 * p + 1] });
        edges.push({ from: ids[ends[2 * k]], to: ids[ends[2 * k + 1]], kind: KINDS[kinds[k]], points: route });
    }
    return { nodes, groups, edges, width, height, laidOut };
}

// The transferable buffers of a packed layout or list.
export const layoutBuffers = (packed) => [packed.xy.buffer, packed.ends.buffer, packed.kinds.buffer, packed.starts.buffer, packed.points.buffer];
export const issueBuffers = (packed) => [packed.closed.buffer, packed.minutes.buffer, packed.from.buffer, packed.parent.buffer];
