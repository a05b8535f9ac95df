// Where the audio-only gap between ours and the bare mesh goes, thread by thread: ours as it is,
// ours with the call clock stopped, ours with speaking rings off (no meter reads), ours with both,
// the bare mesh, and the bare mesh with a one-second text clock of its own. Each variant in a fresh
// browser, the rounds in alternating order, as in call.mjs. The variants only switch things off for
// the measurement; the app is unchanged.
//
//   scripts/isolated node bench/call/shares.mjs [--n 4] [--rounds 3] [--seconds 12] [--warmup 6]
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { descendants, HZ, threadTicks } from './procs.mjs';
import { openBare } from './bare.mjs';
import { openApp } from './app.mjs';
import { arg, sleep } from './cli.mjs';

const N = Number(arg('--n', 4));
const ROUNDS = Number(arg('--rounds', 3));
const SECONDS = Number(arg('--seconds', 12));
const WARMUP = Number(arg('--warmup', 6));
const VIEWPORT = { width: 1280, height: 800 };

// the view's only one-second timer is the call clock
const NO_CLOCK = '{ const every = setInterval; window.setInterval = (f, ms, ...a) => (ms === 1000 ? 0 : every(f, ms, ...a)); }';
const NO_RINGS = { speakingRings: false };
const BARE_CLOCK = () => {
  const span = document.createElement('span');
  span.style.color = '#fff';
  document.body.prepend(span);
  const t0 = Date.now();
  setInterval(() => {
    span.textContent = `0:${String(Math.floor((Date.now() - t0) / 1000) % 60).padStart(2, '0')}`;
  }, 1000);
};
const VARIANTS = [
  { key: 'ours' },
  { key: 'no clock', init: [NO_CLOCK] },
  { key: 'no rings', settings: NO_RINGS },
  { key: 'neither', init: [NO_CLOCK], settings: NO_RINGS },
  { key: 'bare', bare: true },
  { key: 'bare+clock', bare: true, clock: true },
];
// the threads a frame runs on: the page's main thread (which also runs the page's script), its
// compositor and raster workers, and the GPU process (which composites in software here)
const DRAWING = /^(renderer\/(chromium|Compositor|CompositorTileW|ThreadPoolForeg)|gpu\/)/;

async function measure(relay, v) {
  const browser = await launchBrowser();
  try {
    const skip = new Set(descendants(relay.proc.pid));
    const pids = () => descendants(process.pid).filter((p) => p !== process.pid && !skip.has(p));
    if (v.bare) {
      const pages = await openBare(browser, relay, N, { cam: false, viewport: VIEWPORT });
      if (v.clock) for (const page of pages) await page.evaluate(BARE_CLOCK);
    } else {
      await openApp(browser, relay, N, { viewport: VIEWPORT, settings: v.settings, init: v.init });
    }
    await sleep(WARMUP * 1000);
    const a = threadTicks(pids());
    const t0 = process.hrtime.bigint();
    await sleep(SECONDS * 1000);
    const b = threadTicks(pids());
    const secs = Number(process.hrtime.bigint() - t0) / 1e9;
    const by = new Map();
    for (const [id, t] of b) {
      const pct = ((t.ticks - (a.get(id)?.ticks ?? 0)) / HZ / secs / N) * 100;
      by.set(t.key, (by.get(t.key) || 0) + pct);
    }
    return by;
  } finally {
    await browser.close();
  }
}

const relay = await startRelay({ ice: '[]' });
const sums = new Map(VARIANTS.map((v) => [v.key, new Map()]));
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const v of round % 2 ? [...VARIANTS].reverse() : VARIANTS) {
      const by = await measure(relay, v);
      for (const [k, pct] of by) sums.get(v.key).set(k, (sums.get(v.key).get(k) || 0) + pct / ROUNDS);
      console.error(`round ${round + 1} ${v.key}: ${[...by.values()].reduce((x, y) => x + y, 0).toFixed(1)} per member`);
    }
  }
} finally {
  await relay.stop();
}

const keys = VARIANTS.map((v) => v.key);
const w = 12;
const row = (label, vals) => console.log(vals.map((x) => x.toFixed(2).padStart(w)).join('') + '   ' + label);
console.log(`${N} members, audio only; per member, % of one core; mean of ${ROUNDS} rounds of ${SECONDS} s after ${WARMUP} s`);
console.log(keys.map((k) => k.padStart(w)).join(''));
const threads = [...new Set(keys.flatMap((k) => [...sums.get(k).keys()]))];
const of = (k, pick) => [...sums.get(k)].filter(([t]) => pick(t)).reduce((x, [, v]) => x + v, 0);
const shown = threads.map((t) => [t, keys.map((k) => sums.get(k).get(t) || 0)])
  .filter(([, vs]) => Math.max(...vs) >= 0.3 || Math.max(...vs) - Math.min(...vs) >= 0.1)
  .sort((x, y) => Math.max(...y[1]) - Math.max(...x[1]));
for (const [t, vs] of shown) row(t, vs);
row('main, compositor, raster and GPU', keys.map((k) => of(k, (t) => DRAWING.test(t))));
row('total', keys.map((k) => of(k, () => true)));
