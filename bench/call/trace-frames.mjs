// Where a call's drawing goes, from chromium's own tracing: N members of ours (or of the bare mesh)
// in one headless browser, audio only, traced over a window. It prints per member the busy time of
// each kind of thread, how many frames the pages drew and what each cost on the main thread and in
// the GPU process, and how many layouts were partial. With --out the trace is kept for a closer look.
//
//   scripts/isolated node bench/call/trace-frames.mjs [--side ours|bare] [--n 4] [--seconds 8] [--warmup 6] [--out trace.json]
import { writeFileSync } from 'node:fs';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { openBare } from './bare.mjs';
import { openApp } from './app.mjs';
import { arg, sleep } from './cli.mjs';

const SIDE = arg('--side', 'ours');
const N = Number(arg('--n', 4));
const SECONDS = Number(arg('--seconds', 8));
const WARMUP = Number(arg('--warmup', 6));
const OUT = arg('--out', '');
const VIEWPORT = { width: 1280, height: 800 };
// a task as the scheduler runs it; the outermost one on a thread is its busy time
const TASK = /^(ThreadControllerImpl::)?RunTask$/;
const CATEGORIES = [
  'toplevel', 'cc', 'viz', 'gpu', 'blink', 'benchmark', 'devtools.timeline',
  'disabled-by-default-devtools.timeline', 'disabled-by-default-devtools.timeline.invalidationTracking',
];

const relay = await startRelay({ ice: '[]' });
const browser = await launchBrowser();
try {
  if (SIDE === 'ours') await openApp(browser, relay, N, { viewport: VIEWPORT });
  else await openBare(browser, relay, N, { cam: false, viewport: VIEWPORT });
  await sleep(WARMUP * 1000);
  const cdp = await browser.newBrowserCDPSession();
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: CATEGORIES, recordMode: 'recordAsMuchAsPossible' } });
  await sleep(SECONDS * 1000);
  await cdp.send('Tracing.end');
  await done;
  if (OUT) writeFileSync(OUT, JSON.stringify({ traceEvents: events }));
  summarize(events);
} finally {
  await browser.close();
  await relay.stop();
}

/** Per member: the busy time of each kind of thread (outermost tasks only), and the frames drawn. */
function summarize(events) {
  const procName = new Map();
  const threadName = new Map();
  for (const e of events) {
    if (e.ph !== 'M') continue;
    if (e.name === 'process_name') procName.set(e.pid, e.args.name);
    if (e.name === 'thread_name') threadName.set(`${e.pid}:${e.tid}`, e.args.name);
  }
  // the browser's own pages (the tab strip and the like) are not members
  const ours = (pid) => !/WebUI/.test(procName.get(pid) || '');
  const tasks = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !TASK.test(e.name) || !ours(e.pid)) continue;
    const k = `${e.pid}:${e.tid}`;
    if (!tasks.has(k)) tasks.set(k, []);
    tasks.get(k).push(e);
  }
  const busy = new Map();
  for (const [k, list] of tasks) {
    list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const name = `${(procName.get(list[0].pid) || '?').replace(/ .*/, '')}/${(threadName.get(k) || '?').replace(/\d+$/, '')}`;
    let end = -Infinity;
    for (const e of list) {
      if (e.ts < end) continue;
      end = e.ts + e.dur;
      busy.set(name, (busy.get(name) || 0) + (e.tdur ?? e.dur));
    }
  }
  const pct = (us) => ((us / 1e6 / SECONDS / N) * 100).toFixed(2).padStart(6);
  console.log(`${SIDE}, ${N} members, ${SECONDS} s traced; per member, % of one core, by thread:`);
  for (const [t, us] of [...busy].sort((a, b) => b[1] - a[1]).slice(0, 14)) console.log(`  ${pct(us)}  ${t}`);
  // the outermost events of a name (some are traced twice, one inside the other)
  const count = (name) => {
    const out = [];
    const end = new Map();
    for (const e of events.filter((x) => x.name === name && x.ph === 'X' && ours(x.pid)).sort((a, b) => a.ts - b.ts)) {
      const k = `${e.pid}:${e.tid}`;
      if (e.ts < (end.get(k) ?? -Infinity)) continue;
      end.set(k, e.ts + e.dur);
      out.push(e);
    }
    return out;
  };
  const ms = (list) => list.reduce((x, e) => x + (e.tdur ?? e.dur ?? 0), 0) / 1e3;
  const frames = count('ProxyMain::BeginMainFrame');
  const draws = count('Display::DrawAndSwap');
  const layouts = count('Layout').filter((e) => e.args?.beginData);
  const partial = layouts.filter((e) => e.args.beginData.partialLayout).length;
  const per = (x) => (x / SECONDS / N).toFixed(2);
  console.log(`main frames ${per(frames.length)}/s per member, ${(ms(frames) / (frames.length || 1)).toFixed(2)} ms each;`
    + ` drawn ${per(draws.length)}/s, ${(ms(draws) / (draws.length || 1)).toFixed(2)} ms each in the GPU process;`
    + ` layouts ${per(layouts.length)}/s (${partial} of ${layouts.length} partial)`);
}
