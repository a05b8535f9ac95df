// How fast the page comes up in a browser tab served by the real relay, and how many bytes it costs:
// to the landing page being ready for typing, in a fresh tab (nothing cached) and on a return visit
// (the same browser profile again), on loopback and through a proxy that adds 50 ms per round trip;
// and to a room being entered, fresh, on loopback. Each figure is the median of several runs, printed
// beside references that the page cannot beat: a page of the same origin with only the style sheet,
// the floor of round trips that the page's files need over six connections, and the room code's key
// stretching alone.
//
//   scripts/isolated node bench/page/page.mjs [--runs 9]
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { WEB } from '../../tests/helpers/paths.mjs';
import { startDelayProxy } from './delay-proxy.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const RUNS = arg('--runs', 9);
const CODE = 'orbit-maple-sugar-velvet';
const NETWORKS = [
  { name: 'loopback', rtt: 0 },
  { name: '50 ms', rtt: 50 },
  // The same, without the relay's Link header on index.html: what its module preload gains.
  { name: 'no Link', rtt: 50, stripLink: true },
];
const CONNECTIONS = 6; // what a browser opens to one host over HTTP/1.1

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

// The reference page is served by the relay like the page itself (a copy of the page folder with it
// added), so that it is cached and validated the same way.
const BARE = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8"><title>bare</title>
<link rel="stylesheet" href="/css/app.css"></head><body><div id="app"></div></body></html>`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function profile(browser, settings) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript({ content: MARKS });
  if (settings) {
    await context.addInitScript({
      content: `localStorage.setItem('vesk.settings.v1', ${JSON.stringify(JSON.stringify(settings))});`,
    });
  }
  return context;
}

async function mark(page, name) {
  await page.waitForFunction((n) => globalThis.__marks && globalThis.__marks[n], name, { timeout: 60000 });
  return page.evaluate((n) => globalThis.__marks[n], name);
}

// One visit in a new tab of `context`: the time to `ready`, the bytes the relay sent until the network
// went quiet, and the number of answers.
async function visit(context, proxy, url, ready) {
  proxy.reset();
  const page = await context.newPage();
  let files = 0;
  page.on('response', () => { files++; });
  await page.goto(url);
  const ms = await ready(page);
  await page.waitForLoadState('networkidle');
  const result = { ms, bytes: proxy.bytes.down, files };
  await page.close();
  return result;
}

const landing = (page) => mark(page, 'landing');
const loaded = async (page) => {
  await page.waitForLoadState('load');
  return page.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
};

const web = mkdtempSync(path.join(tmpdir(), 'bench-page-'));
cpSync(WEB, web, { recursive: true });
writeFileSync(path.join(web, 'bare.html'), BARE);

const relay = await startRelay({ web, ice: '[]' });
const browser = await launchBrowser();
const proxies = [];
const rows = new Map(); // "network / visit / page" -> [{ms, bytes, files}]
const add = (key, result) => rows.set(key, [...(rows.get(key) || []), result]);
const times = { room: [], stretch: [] };
let strippedLinks = 0;
try {
  for (const net of NETWORKS) proxies.push(await startDelayProxy({ target: relay.port, rtt: net.rtt, stripLink: net.stripLink }));
  for (let i = 0; i < RUNS; i++) {
    for (const [n, net] of NETWORKS.entries()) {
      const url = `http://127.0.0.1:${proxies[n].port}`;
      for (const [which, file, ready] of [['page', '/', landing], ['bare', '/bare.html', loaded]]) {
        const context = await profile(browser);
        add(`${net.name}/fresh/${which}`, await visit(context, proxies[n], `${url}${file}`, ready));
        add(`${net.name}/return/${which}`, await visit(context, proxies[n], `${url}${file}`, ready));
        await context.close();
      }
    }
    {
      const context = await profile(browser, { name: 'Bench' });
      const page = await context.newPage();
      await page.goto(`${relay.url}/#${CODE}`);
      times.room.push(await mark(page, 'room'));
      await context.close();
    }
    {
      const context = await profile(browser);
      const page = await context.newPage();
      await page.goto(`${relay.url}/bare.html`, { waitUntil: 'load' });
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
  strippedLinks = proxies.reduce((sum, p) => sum + p.stripped(), 0);
  await browser.close();
  await Promise.all(proxies.map((p) => p.close()));
  await relay.stop();
  rmSync(web, { recursive: true, force: true });
}

const ms = (x) => `${x.toFixed(0).padStart(5)} ms`;
const kb = (x) => `${(x / 1024).toFixed(1).padStart(6)} KB`;
const pick = (key, field) => median(rows.get(key).map((r) => r[field]));
console.log(`page start through the relay, median of ${RUNS} runs; reference: same origin, style sheet only`);
console.log('  network   visit    landing ready   bytes        reference   bytes       floor');
for (const net of NETWORKS) {
  for (const v of ['fresh', 'return']) {
    const key = `${net.name}/${v}`;
    const files = pick(`${key}/page`, 'files');
    const trips = Math.ceil(files / CONNECTIONS);
    const floor = v === 'fresh' && net.rtt > 0 ? `${trips} round trips for ${files} files = ${ms(trips * net.rtt)}` : '';
    console.log(`  ${net.name.padEnd(9)} ${v.padEnd(7)} ${ms(pick(`${key}/page`, 'ms'))}      ${kb(pick(`${key}/page`, 'bytes'))}    ` +
      `${ms(pick(`${key}/bare`, 'ms'))}    ${kb(pick(`${key}/bare`, 'bytes'))}   ${floor}`);
  }
}
const runs = (key) => rows.get(key).map((r) => r.ms.toFixed(0)).join(' ');
console.log(`  runs (ms), 50 ms fresh: ${runs('50 ms/fresh/page')}; without the Link header: ${runs('no Link/fresh/page')}` +
  ` (${strippedLinks} Link headers taken out)`);
console.log(`room entered (code in the address), fresh, loopback ${ms(median(times.room))}   ` +
  `reference: the code's key stretching alone ${ms(median(times.stretch))}`);
