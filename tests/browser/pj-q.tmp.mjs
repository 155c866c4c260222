import { chromium } from 'playwright-core';
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
await page.route('https://cdn.jsdelivr.net/**', (r) => r.abort());
await page.goto(process.argv[2]);
await page.waitForTimeout(2000);
console.log(await page.evaluate(() => { const s = document.getElementById('projects'); const r = s.getBoundingClientRect(); return JSON.stringify({ hidden: s.hidden, r, html: s.innerHTML.slice(0, 300), display: getComputedStyle(s).display }); }));
await browser.close();
