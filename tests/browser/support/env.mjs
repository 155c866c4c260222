// Processes for the browser suite: a temporary tracker workspace, its daemon,
// veyra serving it, and one headless chromium. Everything started here is
// stopped by its own PID.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const outputDir = path.resolve(here, '..', 'output');

function required(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set (run scripts/browser-tests <build-dir>)`);
    return value;
}

export const vxBinary = () => required('VX_BINARY');
export const veyraBinary = () => required('VEYRA_BINARY');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, check, timeoutMs = 10000, stepMs = 50) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
        try {
            const value = await check();
            if (value) return value;
        } catch (error) {
            last = error;
        }
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
        await sleep(stepMs);
    }
}

// For tests whose changes must fall on either side of a moment (the
// tracker's times are this machine's clock).
export const clockPast = (ms) => waitFor(`the clock to pass ${new Date(ms).toISOString()}`, () => Date.now() > ms, Math.max(0, ms - Date.now()) + 10000, 10);

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// A child whose output is kept, so a failure can show what the process said.
function start(command, args, cwd) {
    // A token in the caller's environment would put every dashboard behind its gate.
    const env = { ...process.env };
    delete env.VEYRA_TOKEN;
    const child = spawn(command, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const proc = { child, output: '', exited: null };
    child.stdout.on('data', (chunk) => { proc.output += chunk; });
    child.stderr.on('data', (chunk) => { proc.output += chunk; });
    proc.done = new Promise((resolve) => child.on('exit', (code, signal) => {
        proc.exited = { code, signal };
        resolve(proc.exited);
    }));
    return proc;
}

async function stop(proc) {
    if (!proc || proc.exited) return;
    proc.child.kill('SIGTERM');
    const timer = setTimeout(() => { if (!proc.exited) proc.child.kill('SIGKILL'); }, 5000);
    await proc.done;
    clearTimeout(timer);
}

export class Workspace {
    constructor() {
        // Short base path: the daemon's socket lives two levels below it.
        this.dir = mkdtempSync(path.join(existsSync('/tmp') ? '/tmp' : tmpdir(), 'vb-'));
        this.root = path.join(this.dir, 'demo');
        mkdirSync(this.root);
        this.daemon = null;
        this.veyra = null;
        this.port = 0;
    }

    vx(...args) {
        return execFileSync(vxBinary(), args, { cwd: this.root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
    }

    // A shell loop of vx commands in one child, for bursts of changes.
    vxScript(script) {
        execFileSync('bash', ['-c', script], { cwd: this.root, env: { ...process.env, VX_BINARY: vxBinary() }, stdio: ['ignore', 'ignore', 'pipe'] });
    }

    create(title, ...flags) {
        const out = this.vx('create', title, ...flags);
        const match = out.match(/\bdemo-\d+\b/);
        if (!match) throw new Error(`no issue ID in the output of vx create: ${out}`);
        return match[0];
    }

    // veyra refuses to start until the daemon answers, which makes its start the readiness check.
    startDaemon() {
        this.daemon = start(vxBinary(), ['daemon', '--foreground'], this.root);
    }

    async stopDaemon() {
        await stop(this.daemon);
        this.daemon = null;
    }

    get url() {
        return `http://127.0.0.1:${this.port}`;
    }

    // `extraArgs` after the host and port; a dashboard shared with a token
    // is up when it refuses the page without one.
    async startVeyra(extraArgs = []) {
        if (!this.port) this.port = await freePort();
        const deadline = Date.now() + 15000;
        for (;;) {
            if (this.daemon && this.daemon.exited) throw new Error(`vx daemon exited: ${this.daemon.output}`);
            this.veyra = start(veyraBinary(), ['-host', '127.0.0.1', '-port', String(this.port), ...extraArgs], this.root);
            const ready = await waitFor('veyra to serve the page', async () => {
                if (this.veyra.exited) return 'exited';
                const response = await fetch(this.url + '/');
                return response.ok || response.status === 401 ? 'ready' : false;
            }, 15000, 100);
            if (ready === 'ready') return;
            if (Date.now() > deadline) {
                throw new Error(`veyra exited ${JSON.stringify(this.veyra.exited)}: ${this.veyra.output}`);
            }
            await sleep(200);
        }
    }

    async stopVeyra() {
        await stop(this.veyra);
        this.veyra = null;
    }

    async close() {
        await this.stopVeyra();
        await this.stopDaemon();
        rmSync(this.dir, { recursive: true, force: true });
    }
}

export function chromiumPath() {
    if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
    for (const dir of (process.env.PATH || '').split(':')) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(dir, name);
            if (dir && existsSync(candidate)) return candidate;
        }
    }
    throw new Error('chromium not found on PATH; set CHROMIUM_PATH');
}

export function launchBrowser() {
    return chromium.launch({
        executablePath: chromiumPath(),
        headless: true,
        args: [
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });
}
