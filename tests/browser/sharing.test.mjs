// A dashboard shared with a token, in a real browser: the address with the
// token lands on the dashboard without it, whether typed or followed from
// another site's link, with the cookie the page and its WebSocket then
// use; without it, the note on how to get in, at phone and desktop widths.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { outputDir } from './support/env.mjs';
import { DESKTOP, closePage, useDashboard } from './support/fixture.mjs';

const TOKEN = 'browser-token-61c0d7f2a9';

const tokenFile = (ws) => path.join(ws.dir, 'token');
const dashboard = useDashboard((ws) => {
    ws.create('Shared with the team', '-p', '1');
    writeFileSync(tokenFile(ws), TOKEN + '\n', { mode: 0o600 });
}, { veyraArgs: (ws) => ['-token-file', tokenFile(ws)] });
const { ws } = dashboard;

async function newPage(viewport = DESKTOP) {
    const page = await dashboard.newPage({ viewport });
    page.statuses = [];
    page.on('response', (response) => page.statuses.push(`${response.status()} ${new URL(response.url()).pathname}`));
    return page;
}

async function screenshot(page, name) {
    mkdirSync(outputDir, { recursive: true });
    const file = path.join(outputDir, name);
    await page.screenshot({ path: file, fullPage: true });
    console.log(`screenshot: ${path.relative(path.resolve(outputDir, '..', '..', '..'), file)}`);
}

async function expectDashboard(page) {
    await page.waitForFunction(() => document.getElementById('stat-total').textContent === '1');
    await page.waitForFunction(() => document.getElementById('connection-text').textContent === 'Connected');
    const url = new URL(page.url());
    assert.equal(url.search, '?view=board', 'the token left the address, the rest stayed');
    const cookies = await page.context().cookies();
    assert.deepEqual(cookies.map(({ name, httpOnly, sameSite, secure, path: p }) => ({ name, httpOnly, sameSite, secure, path: p })),
        [{ name: `veyra_session_${ws.port}`, httpOnly: true, sameSite: 'Strict', secure: false, path: '/' }]);
    assert.ok(!(await page.content()).includes(TOKEN), 'the token is not in the page');
}

describe('a dashboard shared with a token', () => {
    test('the address with the token opens the dashboard, without the token', async () => {
        const page = await newPage();
        await page.goto(`${ws.url}/?view=board&token=${TOKEN}`);
        await expectDashboard(page);
        assert.equal(page.statuses[0], '303 /');
        await closePage(page);
    });

    test('so does a link to it on another site', async () => {
        const page = await newPage();
        await page.setContent(`<a href="${ws.url}/?view=board&token=${TOKEN}">the dashboard</a>`);
        await page.click('a');
        await expectDashboard(page);
        await closePage(page);
    });

    test('without the token, a note on how to get in', async () => {
        for (const [width, height] of [[390, 844], [1280, 800]]) {
            const page = await newPage({ width, height });
            const response = await page.goto(`${ws.url}/`);
            assert.equal(response.status(), 401);
            assert.match(await page.textContent('h1'), /shared with a token/);
            const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
            assert.equal(overflow, false, `no sideways scrolling at ${width} px`);
            await screenshot(page, `sharing-refused-${width}.png`);
            const api = await page.evaluate(async () => { const r = await fetch('/api/stats'); return [r.status, await r.text()]; });
            assert.equal(api[0], 401);
            assert.match(api[1], /^401 Unauthorized/);
            await closePage(page);
        }
    });
});
