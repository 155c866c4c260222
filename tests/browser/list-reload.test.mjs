// A large issue list reloaded on its worker (data/list-reload.js and
// list-worker.js) in headless chromium, on a bare page whose /api/issues is
// answered by a Playwright route: the new list as the server sent it, with
// the objects of unchanged issues kept.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from './support/env.mjs';
import { staticDir } from './support/page-modules.mjs';

const ORIGIN = 'http://reload.test';
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// Enough issues to pass the worker's threshold.
const issues = Array.from({ length: 6000 }, (_, i) => ({
    id: `r-${i}`, title: `Issue ${i} für`, status: 'open', priority: i % 5,
    description: 'A description long enough to make the list a large one. '.repeat(24),
    labels: i % 3 ? ['ui'] : undefined, dependencies: i % 4 ? undefined : [{ depends_on_id: `r-${i - 1}`, type: 'blocks' }],
}));

// The reloaded body as the API writes it (each issue compared by its text),
// written another way (parsed whole), and with a record inside an issue led
// by an "id" as one starts (read by issue until then, then parsed whole).
const writes = [
    ['as the API writes it', (list) => JSON.stringify(list)],
    ['indented', (list) => JSON.stringify(list, null, 1)],
    ['a nested record led by an id', (list) => JSON.stringify(list.map((issue) => (issue.id === 'r-3000' ? { ...issue, links: [{ id: 'a' }, { id: 'b' }] } : issue)))],
];

for (const [name, write] of writes) test(`reload on the worker, body ${name}: changed, new, gone and moved issues as sent, the others the same objects`, async () => {
    const context = await browser.newContext();
    let body = JSON.stringify(issues);
    await context.route(`${ORIGIN}/**`, (route) => {
        const { pathname } = new URL(route.request().url());
        if (pathname === '/') return route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>reload</title>' });
        if (pathname === '/api/issues') return route.fulfill({ contentType: 'application/json', body });
        return route.fulfill({ contentType: 'text/javascript', body: readFileSync(path.join(staticDir, path.normalize(pathname.replace(/^\/static\//, '')))) });
    });
    const page = await context.newPage();
    await page.goto(`${ORIGIN}/`);
    await page.evaluate(async (text) => {
        window.reload = await import('/static/js/data/list-reload.js');
        window.first = JSON.parse(text);
        // As a body's chunks may come: views of one buffer, cut inside a character.
        const bytes = new TextEncoder().encode(text);
        const cut = bytes.indexOf(0xc3) + 1;
        await window.reload.seedReload([bytes.subarray(0, cut), bytes.subarray(cut)], window.first, location.origin + '/api/issues');
    }, body);
    const next = structuredClone(issues);
    next[10].title = 'Renamed';                              // changed
    next[20].labels = ['ui', 'perf'];                        // changed deep inside
    next.splice(30, 1);                                      // gone
    next.push({ id: 'r-new', title: 'New', status: 'open' }); // new
    [next[0], next[1]] = [next[1], next[0]];                 // moved
    const { title, ...rest } = next[40];
    next[40] = { ...rest, title };                           // the same, written another way
    body = write(next);
    const result = await page.evaluate(async () => {
        const { changedIds, sameValue } = await import('/static/js/rules/list-diff.js');
        const list = await window.reload.reloadList(window.first);
        const old = new Map(window.first.map((issue) => [issue.id, issue]));
        // What changed as the page's own comparison says, a hint of a kept issue and one of none.
        const hints = new Set(['r-3', 'r-gone']);
        return {
            same: sameValue(list, await (await fetch('/api/issues')).json()),
            fresh: list.filter((issue) => issue !== old.get(issue.id)).map((issue) => issue.id),
            changed: [...window.reload.changedSince(window.first, list, hints)].sort(),
            asCompared: [...changedIds(window.first, list, hints)].sort(),
            unknownPair: window.reload.changedSince(list, list, hints),
            // A list the worker did not give: the page loads it itself.
            other: await window.reload.reloadList(structuredClone(list)),
            again: (await window.reload.reloadList(window.first)) === null,
        };
    });
    assert.deepEqual(result.changed, result.asCompared);
    delete result.asCompared;
    const nested = name.startsWith('a nested') ? ['r-3000'] : [];
    assert.deepEqual(result, { same: true, fresh: ['r-10', 'r-20', ...nested, 'r-new'], changed: ['r-10', 'r-20', 'r-3', ...nested, 'r-new'], unknownPair: null, other: null, again: true });
    assert.equal(page.workers().length, 1);
    await context.close();
});
