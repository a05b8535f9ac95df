// Processor and memory cost of a four-member call with every camera on, all members in one browser
// with the fake camera, measured once with the default settings and once with the efficiency settings
// off, printed side by side with their ratio.
//
//   scripts/isolated node bench/call/efficiency.mjs [--seconds N] [--warmup N]
//
// CPU is the time that all of the browser's processes spent on a core during the window, as a
// percentage of one core, divided by the four members; memory is the proportional set size (PSS) of
// all of its processes at the end of the window, divided by four.
import { randomBytes } from 'node:crypto';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { callPage } from '../../tests/helpers/call-page.mjs';
import { HZ, descendants, pssKiB, ticks } from './procs.mjs';

const MEMBERS = 4;
const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const SECONDS = arg('--seconds', 20);
const WARMUP = arg('--warmup', 8);

// The user's settings for each run; the first is what a new install has.
const MODES = [
  { name: 'default settings', settings: {} },
  {
    name: 'efficiency off',
    // the camera at its full 720p and 30 fps, the richest voice, and the codec browsers choose by themselves
    settings: {
      profile: 'custom', camRes: 720, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64,
      custom: { camRes: 720, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 }, codec: 'vp8',
    },
  },
];

// The page: a Signal and a Voice wired as the room wires them, and what each link sends.
const PAGE = callPage(`
async function sending() {
  const out = [];
  for (const link of voice.links.values()) {
    const stats = await link.pc.getStats();
    stats.forEach((r) => {
      if (r.type === 'outbound-rtp' && r.kind === 'video' && r.bytesSent) {
        out.push({ codec: stats.get(r.codecId)?.mimeType, w: r.frameWidth, h: r.frameHeight, fps: r.framesPerSecond, bytes: r.bytesSent });
      }
    });
  }
  return out;
}
window.call.sending = sending;`);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(relay, mode) {
  const browser = await launchBrowser({ args: ['--disable-features=LocalNetworkAccessChecks'] });
  try {
    // everything this script started except the relay: the browser and its helpers
    const skip = new Set(descendants(relay.proc.pid));
    const browserPids = () => descendants(process.pid).filter((p) => p !== process.pid && !skip.has(p));
    const ref = randomBytes(16).toString('base64url');
    const pages = [];
    for (let i = 0; i < MEMBERS; i++) {
      const ctx = await browser.newContext();
      const page = await ctx.newPage();
      await page.addInitScript((s) => localStorage.setItem('vesk.settings.v1', JSON.stringify(s)), mode.settings);
      await page.route(`${relay.url}/call.html*`, (r) => r.fulfill({ contentType: 'text/html', body: PAGE }));
      await page.goto(`${relay.url}/call.html?ref=${ref}`);
      await page.waitForFunction(() => window.call?.signal.ready, null, { timeout: 20_000 });
      pages.push(page);
    }
    for (const page of pages) {
      await page.evaluate(async () => {
        await window.call.voice.join();
        await window.call.voice.setCamera(true);
      });
    }
    for (const page of pages) {
      await page.waitForFunction(
        (n) => window.call.voice.links.size === n && [...window.call.voice.links.keys()].every((id) => window.call.voice.connectionState(id) === 'connected'),
        MEMBERS - 1,
        { timeout: 30_000 },
      );
    }
    await sleep(WARMUP * 1000);
    const before = await Promise.all(pages.map((p) => p.evaluate(() => window.call.sending())));
    const cpuTicks = (pids) => [...ticks(pids).values()].reduce((a, b) => a + b, 0);
    const t0 = cpuTicks(browserPids());
    const s0 = process.hrtime.bigint();
    await sleep(SECONDS * 1000);
    const t1 = cpuTicks(browserPids());
    const secs = Number(process.hrtime.bigint() - s0) / 1e9;
    const mem = pssKiB(browserPids());
    const after = await Promise.all(pages.map((p) => p.evaluate(() => window.call.sending())));
    const streams = after.flat();
    const sentBytes = after.flat().reduce((a, s) => a + s.bytes, 0) - before.flat().reduce((a, s) => a + s.bytes, 0);
    const capture = await pages[0].evaluate(() => window.call.voice.local.cam.getSettings());
    return {
      name: mode.name,
      cpu: ((t1 - t0) / HZ / secs) * 100 / MEMBERS,
      memMiB: mem / 1024 / MEMBERS,
      kbpsPerStream: (sentBytes * 8) / 1000 / secs / streams.length,
      codec: [...new Set(streams.map((s) => s.codec))].join(', '),
      size: `${capture.width}x${capture.height}@${capture.frameRate}`,
      sent: streams.length ? `${streams[0].w}x${streams[0].h}@${Math.round(streams[0].fps || 0)}` : '-',
      streams: streams.length,
    };
  } finally {
    await browser.close();
  }
}

const relay = await startRelay();
try {
  const results = [];
  for (const mode of MODES) results.push(await measure(relay, mode));
  const [on, off] = results;
  const pad = (s, n) => String(s).padEnd(n);
  console.log(`four-member call, every camera on, ${SECONDS} s after ${WARMUP} s warm-up; per member:`);
  console.log(`${pad('', 18)}${pad('CPU % of a core', 17)}${pad('memory MiB', 12)}${pad('video kbps/stream', 19)}${pad('codec', 12)}${pad('camera', 16)}sent`);
  for (const r of results) {
    console.log(`${pad(r.name, 18)}${pad(r.cpu.toFixed(1), 17)}${pad(r.memMiB.toFixed(0), 12)}${pad(r.kbpsPerStream.toFixed(0), 19)}${pad(r.codec, 12)}${pad(r.size, 16)}${r.sent}`);
  }
  console.log(`ratio default/off: CPU ${(on.cpu / off.cpu).toFixed(2)}, memory ${(on.memMiB / off.memMiB).toFixed(2)}`);
} finally {
  await relay.stop();
}
