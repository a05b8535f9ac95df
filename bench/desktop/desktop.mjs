// Start-up time and idle cost of the desktop program, beside the same page in a plain chromium tab.
//
//   scripts/isolated --x --pulse node bench/desktop/desktop.mjs [--idle 10] [--window 10] [--rounds 3]
//
// start→drawn: from starting the process until the landing page is in the document and two frames
// have been painted (polled over the debugging port, the same way for both). Then the debugging
// connection is dropped, the program idles for --idle seconds, and over the next --window seconds
// the CPU time of its whole process tree is taken (as a percentage of one core); memory is the
// proportional set size (PSS) of the tree at the end. "host" is vesk-chat's own process alone.
// The two alternate for --rounds rounds and each figure is the median of its rounds.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { DESKTOP_BIN, freePort, freshHome, homeEnv } from '../../tests/helpers/desktop.mjs';
import { WEB, requireIsolated } from '../../tests/helpers/paths.mjs';

requireIsolated();
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const IDLE = arg('--idle', 10);
const WINDOW = arg('--window', 10);
const ROUNDS = arg('--rounds', 3);
const HZ = 100;  // USER_HZ on Linux
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function procStat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch { return null; }
}

function pss(pid) {
  try { return Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024; } catch { return 0; }
}

function tree(root) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    const st = procStat(d);
    if (st) parent.set(Number(d), st.ppid);
  }
  const out = [];
  for (const pid of parent.keys()) {
    for (let p = pid; p; p = parent.get(p)) if (p === root) { out.push(pid); break; }
  }
  return out;
}

const ticks = (pids) => pids.reduce((sum, p) => sum + (procStat(p)?.ticks || 0), 0);

async function drawn(port, started) {
  let browser;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (res.ok) { browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`); break; }
    } catch { /* not up yet */ }
    await sleep(20);
  }
  for (;;) {
    for (const ctx of browser.contexts()) {
      for (const page of ctx.pages()) {
        const ok = await page.evaluate(() => (document.querySelector('.landing')
          ? new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))) : false)).catch(() => false);
        if (ok) {
          const ms = performance.now() - started;
          await browser.close();
          return ms;
        }
      }
    }
    await sleep(20);
  }
}

async function measure(name, start) {
  const port = await freePort();
  const t0 = performance.now();
  const proc = start(port);
  const ms = await drawn(port, t0);
  await sleep(IDLE * 1000);
  const pids = tree(proc.pid);
  const before = ticks(pids);
  const hostBefore = procStat(proc.pid).ticks;
  await sleep(WINDOW * 1000);
  const all = tree(proc.pid);
  const cpu = ((ticks(all) - before) / HZ / WINDOW) * 100;
  const mem = all.reduce((s, p) => s + pss(p), 0);
  const host = { cpu: ((procStat(proc.pid).ticks - hostBefore) / HZ / WINDOW) * 100, mem: pss(proc.pid) };
  proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
  return { name, ms, cpu, mem, procs: all.length, host };
}

// The plain tab gets the page from a small static server with the same files.
const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.svg': 'image/svg+xml' };
const server = http.createServer((req, res) => {
  let p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  if (p === '/' || !path.extname(p)) p = '/index.html';
  try {
    const body = readFileSync(path.join(WEB, path.normalize(p)));
    res.setHeader('content-type', TYPES[path.extname(p)] || 'application/octet-stream');
    res.end(body);
  } catch { res.statusCode = 404; res.end(); }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

const startOurs = () => measure('vesk-chat (desktop program)', (port) => {
  const dirs = freshHome();
  return spawn(DESKTOP_BIN, [], { env: { ...process.env, ...homeEnv(dirs), VESK_DEVTOOLS_PORT: String(port) }, stdio: 'ignore' });
});

const startTab = () => measure('chromium tab (same page)', (port) => spawn('/usr/lib/chromium/chromium', [
  `--user-data-dir=${mkdtempSync(path.join(process.env.VESK_SCRATCH || os.tmpdir(), 'bench-tab-'))}`, '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps', '--password-store=basic',
  '--window-size=1200,780', '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows', `--remote-debugging-port=${port}`,
  ...(process.getuid() === 0 ? ['--no-sandbox', '--test-type'] : []), pageUrl,
], { stdio: 'ignore' }));
const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
const runs = { ours: [], tab: [] };
for (let i = 0; i < ROUNDS; i++) {
  runs.ours.push(await startOurs());
  runs.tab.push(await startTab());
}
const summary = (list) => ({
  name: list[0].name, ms: median(list.map((r) => r.ms)), cpu: median(list.map((r) => r.cpu)),
  mem: median(list.map((r) => r.mem)), procs: median(list.map((r) => r.procs)),
  host: { cpu: median(list.map((r) => r.host.cpu)), mem: median(list.map((r) => r.host.mem)) },
});
const ours = summary(runs.ours);
const tab = summary(runs.tab);
server.close();

const row = (cells) => cells.map((c, i) => String(c).padEnd(i === 0 ? 30 : 16)).join('');
console.log(`median of ${ROUNDS} rounds: start to landing page drawn; then ${IDLE} s idle and a ${WINDOW} s window (CPU as % of one core, PSS memory)`);
console.log(row(['', 'start→drawn ms', 'CPU % (tree)', 'PSS MiB (tree)', 'processes', 'host CPU %', 'host PSS MiB']));
for (const r of [ours, tab]) {
  console.log(row([r.name, r.ms.toFixed(0), r.cpu.toFixed(2), r.mem.toFixed(1), r.procs,
    r === ours ? r.host.cpu.toFixed(2) : '–', r === ours ? r.host.mem.toFixed(1) : '–']));
}
console.log(row(['difference (ours − tab)', (ours.ms - tab.ms).toFixed(0), (ours.cpu - tab.cpu).toFixed(2), (ours.mem - tab.mem).toFixed(1), ours.procs - tab.procs, '', '']));
console.log(`host process: ${ours.host.mem.toFixed(1)} MiB (limit 30), ${ours.host.cpu.toFixed(2)} % of a core idle`);
