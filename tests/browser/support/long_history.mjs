// A workspace with ten years of history made of real text: about a hundred
// issues taken from the Debian changelogs this machine has (real changes by
// real maintainers, dated by their uploads), imported with their creation
// and closing dates, then about 75 changes made through vx by three actors:
// two people and one fast agent. Seeded: the same machine and seed give the
// same workspace.
//
// In a test:   const made = buildLongHistory({ vx: (...a) => ws.vx(...a), root: ws.root });
// By hand:     scripts/long-history-workspace BUILD_DIR DIR [SEED]
import { readChangelogs } from './changelogs.mjs';
import { rng } from './history_gen.mjs';
import { planChanges } from './long_history_changes.mjs';
import { issueRecords } from './long_history_issues.mjs';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// Packages of a Debian build machine with long changelogs; those missing
// here are skipped.
export const PACKAGES = [
    'bash', 'chromium', 'cmake', 'coreutils', 'curl', 'debianutils', 'findutils', 'git', 'grep', 'gzip',
    'libboost1.81-dev', 'libfmt-dev', 'libsimdjson-dev', 'make', 'ninja-build', 'openssl', 'sed', 'sqlite3',
    'tar', 'util-linux', 'xz-utils', 'zlib1g',
];
export const PREFIX = 'deb';
export const YEARS = 10;

// { issues: [record for vx import], changes: [{ actor, args }], roles }:
// what buildLongHistory writes, without writing it.
export function planLongHistory(entries, { seed = 1, nowMs = Date.now(), count = 94, prefix = PREFIX } = {}) {
    const rand = rng(seed);
    const { issues, roles } = issueRecords(entries, { rand, nowMs, count, prefix, years: YEARS });
    if (issues.length === 0) return { issues, changes: [], roles };
    const { changes, ...acted } = planChanges(issues, roles, { rand });
    return { issues, changes, roles: { ...roles, ...acted } };
}

// Makes the workspace in `root` (vx init there unless `init` is false)
// through `vx(...args)`, which runs the vx binary in `root` and returns its
// output. Returns the plan with the number of changes made.
export function buildLongHistory({ vx, root, seed = 1, nowMs = Date.now(), init = true, packages = PACKAGES, docDir } = {}) {
    const plan = planLongHistory(readChangelogs(packages, docDir), { seed, nowMs });
    if (plan.issues.length === 0) throw new Error('no Debian changelogs found under /usr/share/doc');
    if (init) vx('init', '--prefix', PREFIX);
    const file = path.join(root, 'long-history.jsonl');
    writeFileSync(file, plan.issues.map((issue) => JSON.stringify(issue)).join('\n') + '\n');
    try {
        vx('import', file, '--actor', 'debian-import');
    } finally {
        rmSync(file, { force: true });
    }
    for (const change of plan.changes) vx(...change.args, '--actor', change.actor);
    return plan;
}
