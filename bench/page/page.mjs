// How fast the page comes up in a browser tab served by the real relay: from the start of the
// navigation to the landing page being ready for typing, and to a room being entered, each the
// median of several runs in a fresh browser profile (nothing cached). Printed beside references
// that the page cannot beat: a page of the same origin with only the style sheet, and the room
// code's key stretching alone.
//
//   scripts/isolated node bench/page/page.mjs [--runs 9]
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const RUNS = arg('--runs', 9);
const CODE = 'orbit-maple-sugar-velvet';

// Marks, in ms since the navigation started, the first moment the landing form has the focus and the
// first moment the room view is on the page.
const MARKS = `(() => {
  const marks = (globalThis.__marks = {});
  const look = () => {
    const a = document.activeElement;
    if (!marks.landing && a && a.matches && a.matches('.landing form input')) marks.landing = performance.now();
    if (!marks.room && document.querySelector('#app > .room')) marks.room = performance.now();
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true });
  document.addEventListener('focusin', look, true);
})();`;

const BARE = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8"><title>bare</title>
<link rel="stylesheet" href="/css/app.css"></head><body><div id="app"></div></body></html>`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function fresh(browser, settings) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript({ content: MARKS });
  if (settings) {
    await context.addInitScript({
      content: `localStorage.setItem('vesk.settings.v1', ${JSON.stringify(JSON.stringify(settings))});`,
    });
  }
  return { context, page: await context.newPage() };
}

async function mark(page, name) {
  await page.waitForFunction((n) => globalThis.__marks && globalThis.__marks[n], name, { timeout: 30000 });
  return page.evaluate((n) => globalThis.__marks[n], name);
}

const relay = await startRelay({ ice: '[]' });
const browser = await launchBrowser();
const times = { landing: [], room: [], bare: [], stretch: [] };
try {
  for (let i = 0; i < RUNS; i++) {
    {
      const { context, page } = await fresh(browser);
      await page.goto(`${relay.url}/`);
      times.landing.push(await mark(page, 'landing'));
      await context.close();
    }
    {
      const { context, page } = await fresh(browser, { name: 'Bench' });
      await page.goto(`${relay.url}/#${CODE}`);
      times.room.push(await mark(page, 'room'));
      await context.close();
    }
    {
      const { context, page } = await fresh(browser);
      await page.route(`${relay.url}/bare.html`, (r) => r.fulfill({ contentType: 'text/html', body: BARE }));
      await page.goto(`${relay.url}/bare.html`, { waitUntil: 'load' });
      times.bare.push(await page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd));
      times.stretch.push(await page.evaluate(async (code) => {
        const { openRoom } = await import('/js/crypto.js');
        const t0 = performance.now();
        await openRoom(code);
        return performance.now() - t0;
      }, CODE));
      await context.close();
    }
  }
} finally {
  await browser.close();
  await relay.stop();
}

const ms = (xs) => `${median(xs).toFixed(0).padStart(6)} ms`;
console.log(`page start in a fresh tab through the relay, median of ${RUNS} runs`);
console.log(`  landing page ready for typing      ${ms(times.landing)}   reference: same origin, style sheet only ${ms(times.bare)}`);
console.log(`  room entered (code in the address) ${ms(times.room)}   reference: the code's key stretching alone ${ms(times.stretch)}`);
console.log(`  runs (ms): landing ${times.landing.map((t) => t.toFixed(0)).join(' ')}; room ${times.room.map((t) => t.toFixed(0)).join(' ')}`);
