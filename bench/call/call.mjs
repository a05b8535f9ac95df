// What a call costs, beside what a bare WebRTC mesh costs: all members of a case in one headless
// browser with the fake microphone (and camera), ours through the app's own page and buttons, the
// reference a page with only the WebRTC calls (bare.mjs). Each case is measured for ours and for the
// reference in turn, in a fresh browser each, and the rounds alternate which goes first, so that a
// change in the machine's load falls on both.
//
//   scripts/isolated node bench/call/call.mjs [--rounds 3] [--seconds 15] [--warmup 8] [--cases audio2,cam4]
//
// Per member: the CPU time of all of the browser's processes over the window as a percentage of one
// core, divided by the members, and the renderers' share of it; the median over the rounds, and the
// ratio ours / bare of the medians.
import { rmSync } from 'node:fs';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { descendants, loadAvg, window as cpuWindow } from './procs.mjs';
import { openBare } from './bare.mjs';
import { openApp } from './app.mjs';
import { talkFile } from './talk.mjs';
import { arg, sleep } from './cli.mjs';

const ROUNDS = Number(arg('--rounds', 3));
const SECONDS = Number(arg('--seconds', 15));
const WARMUP = Number(arg('--warmup', 8));
const VIEWPORT = { width: 1280, height: 800 };

const CASES = [
  { key: 'room4', label: 'room, no call, 4 members', n: 4, call: false },
  { key: 'audio2', label: 'audio only, 2 members', n: 2 },
  { key: 'audio4', label: 'audio only, 4 members', n: 4 },
  { key: 'audio6', label: 'audio only, 6 members', n: 6 },
  { key: 'cam4', label: 'cameras on, 4 members', n: 4, cam: true },
  // everyone's ring comes and goes as in a conversation (talk.mjs)
  { key: 'talk4', label: 'talking, 4 members', n: 4, talk: true },
];
const only = arg('--cases', '');
const cases = only ? CASES.filter((c) => only.split(',').includes(c.key)) : CASES;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

const TALK = talkFile();

async function measure(relay, c, side) {
  const browser = await launchBrowser({ args: c.talk ? [`--use-file-for-fake-audio-capture=${TALK}`] : [] });
  try {
    const skip = new Set(descendants(relay.proc.pid));
    const pids = () => descendants(process.pid).filter((p) => p !== process.pid && !skip.has(p));
    if (side === 'ours') await openApp(browser, relay, c.n, { call: c.call !== false, cam: !!c.cam, viewport: VIEWPORT });
    else await openBare(browser, relay, c.n, { cam: !!c.cam, viewport: VIEWPORT });
    await sleep(WARMUP * 1000);
    const load = loadAvg();
    const w = cpuWindow(pids);
    await sleep(SECONDS * 1000);
    const r = w.stop();
    return { total: r.total / c.n, renderer: (r.by.renderer || 0) / c.n, by: r.by, load };
  } finally {
    await browser.close();
  }
}

const relay = await startRelay({ ice: '[]' });
const results = new Map(cases.map((c) => [c.key, { ours: [], bare: [] }]));
const loads = [];
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const c of cases) {
      // a room without a call has no reference; it stands against the aim of 2 % of a core
      const sides = c.call === false ? ['ours'] : round % 2 ? ['bare', 'ours'] : ['ours', 'bare'];
      for (const side of sides) {
        const r = await measure(relay, c, side);
        results.get(c.key)[side].push(r);
        loads.push(r.load);
        const by = Object.entries(r.by).map(([k, v]) => `${k} ${(v / c.n).toFixed(1)}`).join(', ');
        console.error(`round ${round + 1} ${c.key} ${side}: ${r.total.toFixed(1)} per member (${by}), load ${r.load}`);
      }
    }
  }
} finally {
  await relay.stop();
  rmSync(TALK, { force: true });
}

const pad = (s, n) => String(s).padEnd(n);
const f = (x) => (x === undefined ? '–' : x.toFixed(1));
console.log(`per member, % of one core; median of ${ROUNDS} rounds of ${SECONDS} s after ${WARMUP} s warm-up;`
  + ` load average ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
console.log(`${pad('', 28)}${pad('ours total', 12)}${pad('bare total', 12)}${pad('ratio', 8)}${pad('ours renderer', 15)}${pad('bare renderer', 15)}ratio`);
for (const c of cases) {
  const { ours, bare } = results.get(c.key);
  const o = median(ours.map((r) => r.total));
  const orr = median(ours.map((r) => r.renderer));
  const b = bare.length ? median(bare.map((r) => r.total)) : undefined;
  const br = bare.length ? median(bare.map((r) => r.renderer)) : undefined;
  const ratio = (x, y) => (y ? (x / y).toFixed(2) : '–');
  console.log(`${pad(c.label, 28)}${pad(f(o), 12)}${pad(f(b), 12)}${pad(ratio(o, b), 8)}${pad(f(orr), 15)}${pad(f(br), 15)}${ratio(orr, br)}`);
}
