import { cpSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { WEB } from '../../tests/helpers/paths.mjs';
import { startDelayProxy } from './delay-proxy.mjs';
const web = mkdtempSync(path.join(tmpdir(), 'bench-p-'));
cpSync(process.env.WEBDIR || WEB, web, { recursive: true });
const relay = await startRelay({ web, ice: '[]' });
const browser = await launchBrowser();
const rtt = Number(process.env.RTT || 0);
const proxy = await startDelayProxy({ target: relay.port, rtt, stripLink: !!process.env.STRIP });
for (let k = 0; k < 4; k++) {
  const context = await browser.newContext();
  await context.addInitScript({ content: `(() => { const m = globalThis.__m = {}; document.addEventListener('focusin', () => { if (!m.l) m.l = performance.now(); }, true); })();` });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  if (k === 3 && process.env.PROF) { await cdp.send('Profiler.enable'); await cdp.send('Profiler.setSamplingInterval', { interval: 200 }); await cdp.send('Profiler.start'); }
  await page.goto(`http://127.0.0.1:${proxy.port}/`);
  await page.waitForFunction(() => globalThis.__m.l);
  const r = await page.evaluate(() => {
    const res = performance.getEntriesByType('resource');
    const nav = performance.getEntriesByType('navigation')[0];
    if (location.search.includes('x')) {} const rows = performance.getEntriesByType('resource').map((x) => `${x.name.replace(/.*\//, '')} ${Math.round(x.startTime)} ${Math.round(x.requestStart)} ${Math.round(x.responseStart)} ${Math.round(x.responseEnd)}`).join('\n'); globalThis.__rows = rows; return { t: JSON.stringify((globalThis.__t||[]).map(([a,b])=>[a,Math.round(b)])), l: globalThis.__m.l, navEnd: nav.responseEnd, dcl: nav.domContentLoadedEventEnd, lastRes: Math.max(...res.map((x) => x.responseEnd)), lastJs: Math.max(...res.filter((x) => x.name.endsWith('.js')).map((x) => x.responseEnd)), firstJs: Math.min(...res.filter((x) => x.name.endsWith('.js')).map((x) => x.startTime)), css: res.find((x) => x.name.endsWith('.css'))?.responseEnd, n: res.length,
      fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime };
  });
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const mm = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  console.log('script', (mm.ScriptDuration * 1000).toFixed(0), 'layout', (mm.LayoutDuration * 1000).toFixed(0), 'style', (mm.RecalcStyleDuration * 1000).toFixed(0), 'task', (mm.TaskDuration * 1000).toFixed(0), 'layouts', mm.LayoutCount, 'styles', mm.RecalcStyleCount);
  if (k === 2) console.log(await page.evaluate(() => globalThis.__rows));
  console.log(JSON.stringify(Object.fromEntries(Object.entries(r).map(([a, b]) => [a, typeof b === 'string' ? b : Math.round(b)]))));
  if (k === 3 && process.env.PROF) {
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map(); const dt = profile.timeDeltas; const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    const counts = new Map(); profile.samples.forEach((s, i) => counts.set(s, (counts.get(s) || 0) + (dt[i] || 0)));
    for (const [id, us] of counts) { const n = byId.get(id); const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.replace(/.*\//, '')}:${n.callFrame.lineNumber}`; self.set(key, (self.get(key) || 0) + us); }
    console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${(v / 1000).toFixed(1)} ms ${k}`).join('\n'));
  }
  await context.close();
}
await browser.close(); await proxy.close(); await relay.stop();
