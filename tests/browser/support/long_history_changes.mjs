// The changes made through vx after the import, in order: two people
// (ines, marek) and a fast agent (agent-7) working on the imported issues.
// The agent claims ready issues, comments and closes them in bursts, most
// closes naming a commit, a link or a test run; the people comment,
// reprioritise, label, reopen one of the agent's closes, take over an issue
// the agent holds, block one and close some of their own.

export const AGENT = 'agent-7';
export const PEOPLE = ['ines', 'marek'];

const hex = (rand, n = 7) => Array.from({ length: n }, () => '0123456789abcdef'[Math.floor(rand() * 16)]).join('');

// A Debian bug the issue's text names, if any.
function bugOf(issue) {
    const m = issue.description.match(/closes:\s*#?(\d{5,7})/i);
    return m ? m[1] : null;
}

function evidence(rand, issue, k) {
    const bug = bugOf(issue);
    const forms = [
        () => `Fixed in ${hex(rand)}; \`make test\` passes.`,
        () => (bug ? `Fixed upstream, see https://bugs.debian.org/${bug}` : `Patched in ${hex(rand)}.`),
        () => `${40 + Math.floor(rand() * 200)} passed, 0 failed after the change.`,
        () => `Backported ${hex(rand)} from upstream.`,
    ];
    return forms[k % forms.length]();
}

function reproduced(issue) {
    const pkg = issue.labels[0];
    return `Reproduced on bookworm with the packaged ${pkg}:\n\n\`\`\`\n$ apt-cache policy ${pkg}\n$ ${pkg === 'chromium' ? 'chromium --version' : `dpkg -s ${pkg} | grep Version`}\n\`\`\`\n\nLooking at: ${issue.title}`;
}

// [{ actor, args }]; `roles` come from the import's issues. With fewer
// ready issues than it uses (another machine's changelogs), it makes
// fewer changes.
export function planChanges(issues, roles, { rand }) {
    const byId = new Map(issues.map((i) => [i.id, i]));
    const changes = [];
    const as = (actor, ...args) => changes.push({ actor, args });
    const ready = [...roles.ready];
    const take = (n) => ready.splice(0, n);
    // The next `n` unfinished issues, round and round: what people touch.
    let cursor = 0;
    const some = (n) => Array.from({ length: Math.min(n, roles.unfinished.length) }, () => roles.unfinished[cursor++ % roles.unfinished.length]);
    const closedOld = issues.filter((i) => i.status === 'closed').map((i) => i.id);
    const anyClosed = () => closedOld[Math.floor(rand() * closedOld.length)];
    const [hub0 = roles.unfinished[0], hub1 = roles.unfinished[1]] = roles.hubs;
    const waitingOn = (id) => issues.filter((i) => (i.dependencies || []).some((d) => d.depends_on_id === id));

    // Morning: the people look around.
    as('ines', 'comment', hub0, `Still on it? These wait on it:\n\n${waitingOn(hub0).map((i) => `- ${i.id}: ${i.title}`).join('\n') || '- nothing yet'}`);
    // Priorities as they stand, so that no change sets what is already there.
    const priority = new Map(issues.map((i) => [i.id, i.priority]));
    const reprioritise = (id, wanted) => {
        const value = wanted === priority.get(id) ? (wanted + 1) % 4 : wanted;
        priority.set(id, value);
        as('ines', 'update', id, '--priority', String(value));
    };
    for (const id of some(2)) reprioritise(id, 1);
    for (const id of some(2)) as('marek', 'label', 'add', id, 'triage');
    as('marek', 'update', hub1, '--assignee', 'marek');

    // The agent's first burst: claim, reproduce, close with evidence; the
    // seventh is closed with no evidence, the eighth stays claimed.
    const burst = take(8);
    burst.forEach((id, k) => {
        as(AGENT, 'update', id, '--status', 'in_progress', '--assignee', AGENT);
        as(AGENT, 'comment', id, reproduced(byId.get(id)));
        if (k < 6) as(AGENT, 'close', id, '--reason', evidence(rand, byId.get(id), k));
        else if (k === 6) as(AGENT, 'close', id, '--reason', 'Done.');
    });
    for (const id of burst.slice(6)) as(AGENT, 'label', 'add', id, 'needs-review');

    // The people react: a reopen, a take-over, a block, closes of their own.
    const [reopened, held] = [burst[0], burst[7]];
    if (reopened) {
        as('ines', 'comment', reopened, 'Still happens after the upload; the fix did not reach the security archive.');
        as('ines', 'reopen', reopened);
    }
    if (held) {
        as('marek', 'comment', held, 'I know this code, taking it over.');
        as('marek', 'update', held, '--assignee', 'marek');
    }
    for (const id of take(2)) {
        const issue = byId.get(id);
        const bug = bugOf(issue);
        const pkg = issue.labels[0];
        as('ines', 'close', id, '--reason', bug ? `Confirmed fixed: https://bugs.debian.org/${bug}` : `Confirmed fixed on salsa: https://salsa.debian.org/debian/${pkg}/-/commit/${hex(rand, 12)}`);
    }
    const [blockedNow, plain, quick] = take(3);
    if (blockedNow) {
        as('marek', 'update', blockedNow, '--status', 'blocked');
        as('marek', 'comment', blockedNow, 'Waiting for the next upstream release.');
        if (plain) as('marek', 'dep', 'add', plain, blockedNow);
    }
    if (quick) as('ines', 'close', quick);

    // The agent's second burst, a word on the issue marek now holds, and
    // follow-ups it files.
    take(4).forEach((id, k) => {
        as(AGENT, 'update', id, '--status', 'in_progress', '--assignee', AGENT);
        as(AGENT, 'comment', id, reproduced(byId.get(id)));
        as(AGENT, 'close', id, '--reason', k === 3 ? 'Should be fine now.' : `${hex(rand)}: all tests pass (ctest, 0 failures).`);
    });
    as(AGENT, 'comment', hub1, `Found the cause while working on ${burst[0] || hub0}; a patch is ready for review.`);
    for (let k = 0; k < 3; k++) {
        const from = byId.get(anyClosed());
        as(AGENT, 'create', `Follow-up: ${from.title}`, '-t', 'task', '-l', from.labels[0], '-l', 'needs-review', '-d', `Found while looking at ${from.id}.`);
    }
    as(AGENT, 'dep', 'add', `${PREFIX_OF(issues)}-${issues.length + 1}`, hub1);

    // Afternoon: the people again.
    for (const id of some(5)) {
        const issue = byId.get(id);
        const version = issue.description.match(/^Version: (.+)$/m);
        as('ines', 'comment', id, version ? `Seen again with ${issue.labels[0]} ${version[1]}.` : 'Seen again.');
    }
    for (const id of some(2)) {
        as('marek', 'label', 'add', id, 'regression');
        as('marek', 'label', 'remove', id, 'regression');
    }
    for (const id of some(3)) reprioritise(id, 1 + Math.floor(rand() * 3));
    const old = anyClosed();
    as('marek', 'reopen', old);
    as('marek', 'comment', old, 'Regressed: this is back in the latest upload.');
    for (const id of some(2)) as('marek', 'update', id, '--assignee', 'ines');
    as('ines', 'comment', hub0, '| Issue | Waits on |\n|---|---|\n' + waitingOn(hub0).map((i) => `| ${i.id} | ${hub0} |`).join('\n'));
    return { changes, reopened, held, burst };
}

const PREFIX_OF = (issues) => issues[0].id.replace(/-\d+$/, '');
