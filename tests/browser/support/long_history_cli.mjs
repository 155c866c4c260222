// scripts/long-history-workspace's body: node long_history_cli.mjs VX DIR SEED
import { execFileSync } from 'node:child_process';
import { buildLongHistory } from './long_history.mjs';

const [vxPath, root, seed] = process.argv.slice(2);
const vx = (...args) => execFileSync(vxPath, args, { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const plan = buildLongHistory({ vx, root, seed: Number(seed) || 1 });
const closed = plan.issues.filter((i) => i.status === 'closed').length;
console.log(`Imported ${plan.issues.length} issues (${closed} closed) from ${plan.issues[0].created_at.slice(0, 10)} on, then made ${plan.changes.length} changes`);
console.log(`Workspace: ${root} (start its daemon there: vx daemon)`);
