// The setup every end-to-end suite shares: a tracker workspace filled by the
// suite, its vx daemon, veyra serving it on a free port, one headless
// chromium, and pages on it with the CDN cut off (as on the machines that run
// the suite, so the page's own stylesheet has to carry the layout). Teardown
// stops each process by its PID (env.mjs) and the browser, also after a
// failed start.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { Workspace, launchBrowser } from './env.mjs';

export const CDN = 'https://cdn.jsdelivr.net/**';
export const DESKTOP = { width: 1280, height: 800 };
export const PHONE = { width: 390, height: 844 };

export class Dashboard {
    // `setup(ws)` writes the suite's issues with vx before the daemon starts;
    // `veyraArgs(ws)` are veyra's options beyond host and port; `browser:
    // false` for tests that only talk to veyra.
    constructor(setup = () => {}, { veyraArgs = () => [], browser = true } = {}) {
        this.setup = setup;
        this.veyraArgs = veyraArgs;
        this.wantsBrowser = browser;
        this.ws = new Workspace();
        this.browser = null;
    }

    get url() {
        return this.ws.url;
    }

    async start() {
        this.ws.vx('init', '--prefix', 'demo');
        await this.setup(this.ws);
        this.ws.startDaemon();
        await this.ws.startVeyra(this.veyraArgs(this.ws));
        if (this.wantsBrowser) this.browser = await launchBrowser();
        return this;
    }

    async close() {
        try {
            if (this.browser) await this.browser.close();
        } finally {
            this.browser = null;
            await this.ws.close();
        }
    }

    // A browser context whose requests to the CDN fail as offline.
    async newContext({ viewport = DESKTOP, colorScheme = 'light', ...options } = {}) {
        const context = await this.browser.newContext({ viewport, colorScheme, ...options });
        await context.route(CDN, (route) => route.abort('internetdisconnected'));
        return context;
    }

    // A page in `context`, or in a new one made from the other options; its
    // uncaught errors are kept in page.pageErrors for closePage.
    async newPage({ context = null, ...options } = {}) {
        const page = await (context || (await this.newContext(options))).newPage();
        page.pageErrors = [];
        page.on('pageerror', (error) => page.pageErrors.push(error));
        return page;
    }

    // The dashboard at `query` (such as '?status='), once its live connection is up.
    async visit(page, query = '') {
        await page.goto(this.url + '/' + query);
        await connected(page);
    }
}

export const connected = (page) => page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');

// Resolves once the page has drawn a whole frame after this call: input sent
// before it has been dispatched (chromium hands mouse moves to the page with
// its frames) and what it set off has had its first frame.
export const nextFrame = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// axe's result (axe already in the page) on the page at rest. A row's or a
// card's flash on a live change passes through colours no text is meant to
// sit on for long: the run starts once no flash is on, and is taken again
// when one began during it (a live message may land at any moment).
// Stops the page's installed clock where it stands. The moment is read from
// the page and the clock runs on meanwhile, so a moment already passed on a
// slow machine is read again.
export async function freezeClock(page) {
    for (;;) {
        const at = await page.evaluate(() => Date.now() + 1);
        try {
            await page.clock.pauseAt(at);
            return;
        } catch (error) {
            if (!/to the past/.test(String(error?.message))) throw error;
        }
    }
}

export async function axeAtRest(page, options) {
    for (let attempt = 1; ; attempt++) {
        await page.waitForFunction(() => !document.querySelector('.changed'), null, { timeout: 10000 });
        const { result, flashed } = await page.evaluate(async (options) => {
            let flashed = false;
            const observer = new MutationObserver(() => { flashed ||= document.querySelector('.changed') !== null; });
            observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
            const result = await window.axe.run(document, options);
            observer.disconnect();
            return { result, flashed: flashed || document.querySelector('.changed') !== null };
        }, options);
        if (!flashed) return result;
        if (attempt === 5) throw new Error('a live change flashed during each of 5 audits');
    }
}

// Fails on what the page threw, then closes the page's whole context.
export async function closePage(page) {
    assert.deepEqual(page.pageErrors.map(String), [], 'uncaught errors in the page');
    await page.context().close();
}

// One dashboard for the whole file, started before its first test and closed after its last.
export function useDashboard(setup, options) {
    const dashboard = new Dashboard(setup, options);
    before(() => dashboard.start());
    after(() => dashboard.close());
    return dashboard;
}

// A dashboard for one test: `body(dashboard)` runs between its start and its close.
export async function withDashboard(setup, body, options) {
    const dashboard = new Dashboard(setup, options);
    try {
        await dashboard.start();
        return await body(dashboard);
    } finally {
        await dashboard.close();
    }
}

// One browser for a file whose pages need no veyra.
export function useBrowser() {
    const shared = { browser: null };
    before(async () => { shared.browser = await launchBrowser(); });
    after(async () => { await shared.browser?.close(); });
    return shared;
}
