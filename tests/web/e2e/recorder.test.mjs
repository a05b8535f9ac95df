// The recorder controller in a real page: the in-page recorder in a plain tab (a drawn canvas and
// the browser's fake microphone, files read back with ffprobe), and the native path and the desktop
// program's streamed writes against the fake host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startRelay } from '../../helpers/relay.mjs';
import { launchBrowser, watchErrors } from '../../helpers/browser.mjs';
import { installFakeBridge, reject, calls, openFixture, waitForCall } from '../../helpers/fake-bridge.mjs';

let relay;
let browser;
let scratch;
before(async () => {
  relay = await startRelay();
  browser = await launchBrowser();
  scratch = mkdtempSync(path.join(tmpdir(), 'vesk-rec-'));
});
after(async () => {
  await browser?.close();
  await relay?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Runs in the page before its modules: sources to record and an event log for a Recorder.
function pageHelpers() {
  globalThis.T = {
    log: [],
    canvasTrack() {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 180;
      const g = c.getContext('2d');
      let n = 0;
      setInterval(() => {
        g.fillStyle = `hsl(${(n += 9) % 360} 80% 50%)`;
        g.fillRect(0, 0, 320, 180);
        g.fillStyle = '#fff';
        g.fillRect(n % 300, 80, 20, 20);
      }, 33);
      return c.captureStream(30).getVideoTracks()[0];
    },
    async mic() {
      return (await navigator.mediaDevices.getUserMedia({ audio: true })).getAudioTracks()[0];
    },
    tone() {
      const ctx = new AudioContext();
      const osc = ctx.createOscillator();
      const dest = ctx.createMediaStreamDestination();
      osc.connect(dest);
      osc.start();
      return dest.stream.getAudioTracks()[0];
    },
    watch(rec) {
      for (const type of ['change', 'note', 'error', 'saved']) {
        rec.addEventListener(type, (e) => T.log.push(e.detail === null || e.detail === undefined ? { type } : { type, detail: e.detail }));
      }
      return rec;
    },
    types: (type) => T.log.filter((e) => !type || e.type === type),
    wait: (ms) => new Promise((r) => setTimeout(r, ms)),
  };
}

async function newPage(t, script) {
  const context = await browser.newContext({ acceptDownloads: true });
  t.after(() => context.close());
  const page = await context.newPage();
  const all = watchErrors(page);
  const errors = { get list() { return all.filter((e) => !e.startsWith('Failed to load resource')); } };
  await page.addInitScript(pageHelpers);
  if (script) await installFakeBridge(page, script);
  await openFixture(page, relay.url);
  return { page, errors };
}

// Streams of a media file with the time at which each ends (last packet's time plus its length).
function probe(file) {
  const out = spawnSync('ffprobe', ['-v', 'error', '-show_entries',
    'stream=index,codec_type,codec_name:packet=stream_index,pts_time,duration_time', '-of', 'json', file],
  { encoding: 'utf8' });
  assert.equal(out.status, 0, `ffprobe failed: ${out.stderr}`);
  const data = JSON.parse(out.stdout);
  return (data.streams || []).map((s) => {
    const packets = (data.packets || []).filter((p) => p.stream_index === s.index && p.pts_time !== undefined);
    const end = Math.max(0, ...packets.map((p) => Number(p.pts_time) + (Number(p.duration_time) || 0)));
    const start = Math.min(...packets.map((p) => Number(p.pts_time)));
    return { type: s.codec_type, codec: s.codec_name, length: end - start, packets: packets.length };
  });
}

const NAME = /^vesk chat \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}\.(mp4|webm)$/;

test('in a plain tab a 3 s recording downloads one file with about 3 s of picture and sound', async (t) => {
  const { page, errors } = await newPage(t);
  const download = page.waitForEvent('download', { timeout: 20000 });
  const out = await page.evaluate(async () => {
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const screen = T.canvasTrack();
    await r.startWeb({ screen, screenAudio: null, mic: await T.mic() });
    const during = { active: r.active, mode: r.mode, sameVideo: r.video === screen, name: r.name };
    await T.wait(3000);
    const a = r.stop();
    const b = r.stop();
    const same = a === b;
    await Promise.all([a, b]);
    return { during, same, after: { active: r.active, video: r.video, stopping: r.stopping, live: screen.readyState }, log: T.log };
  });
  assert.deepEqual(out.during, { active: true, mode: 'web', sameVideo: true, name: out.during.name });
  assert.match(out.during.name, NAME);
  assert.equal(out.same, true);
  // A track that the room passed in is never stopped by the recorder.
  assert.deepEqual(out.after, { active: false, video: null, stopping: null, live: 'live' });
  assert.deepEqual(out.log.map((e) => e.type), ['change', 'change', 'saved']);
  const saved = out.log[2].detail;
  assert.equal(saved.name, out.during.name);
  assert.equal(saved.kind, 'video');
  assert.equal(saved.download, true);
  assert.ok(saved.secs >= 3 && saved.secs <= 4, `secs ${saved.secs}`);

  const d = await download;
  assert.equal(d.suggestedFilename(), out.during.name);
  const file = path.join(scratch, d.suggestedFilename());
  await d.saveAs(file);
  const streams = probe(file);
  const video = streams.find((s) => s.type === 'video');
  const audio = streams.find((s) => s.type === 'audio');
  assert.ok(video && audio, JSON.stringify(streams));
  for (const s of [video, audio]) assert.ok(s.length > 2.4 && s.length < 3.8, `${s.type} lasts ${s.length} s`);
  assert.ok(video.packets > 40, `only ${video.packets} video frames`);
  assert.deepEqual(errors.list, []);
});

test('computer sound is recorded only where the page can leave its own sound out; two sounds are mixed', async (t) => {
  const cases = [
    { exclude: false, system: true, mic: false, audio: false },
    { exclude: false, system: true, mic: true, audio: true },
    { exclude: true, system: true, mic: false, audio: true },
    { exclude: true, system: true, mic: true, audio: true },
  ];
  for (const c of cases) {
    const { page, errors } = await newPage(t);
    const download = page.waitForEvent('download', { timeout: 20000 });
    const out = await page.evaluate(async (c) => {
      // Whether the platform can leave the page's sound out of a capture is what it reports here.
      const real = navigator.mediaDevices.getSupportedConstraints.bind(navigator.mediaDevices);
      navigator.mediaDevices.getSupportedConstraints = () => ({ ...real(), restrictOwnAudio: c.exclude });
      const made = [];
      const Real = globalThis.AudioContext;
      globalThis.AudioContext = class extends Real {
        constructor(...a) { super(...a); made.push(this); }
      };
      const screenAudio = c.system ? T.tone() : null;
      const mic = c.mic ? await T.mic() : null;
      const before = made.length;
      const { Recorder } = await import('/js/recorder.js');
      const r = T.watch(new Recorder());
      await r.startWeb({ screen: T.canvasTrack(), screenAudio, mic });
      const mixes = made.length - before;
      await T.wait(1500);
      await r.stop();
      return { mixes, closed: made.slice(before).map((ctx) => ctx.state), saved: T.types('saved').length };
    }, c);
    assert.equal(out.saved, 1);
    assert.equal(out.mixes, c.exclude && c.mic ? 1 : 0, `mixes for ${JSON.stringify(c)}`);
    for (const state of out.closed) assert.equal(state, 'closed');
    const d = await download;
    const file = path.join(scratch, `mix-${cases.indexOf(c)}-${d.suggestedFilename()}`);
    await d.saveAs(file);
    const types = probe(file).map((s) => s.type);
    assert.equal(types.includes('audio'), c.audio, `${JSON.stringify(c)}: ${types}`);
    assert.ok(types.includes('video'));
    assert.deepEqual(errors.list, []);
  }
});

test('the recorded screen ending stops the recording and saves it', async (t) => {
  const { page } = await newPage(t);
  const download = page.waitForEvent('download', { timeout: 20000 });
  const out = await page.evaluate(async () => {
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const screen = T.canvasTrack();
    await r.startWeb({ screen, screenAudio: null, mic: null });
    await T.wait(1200);
    screen.dispatchEvent(new Event('ended'));
    for (let i = 0; i < 100 && !T.types('saved').length; i++) await T.wait(50);
    return { active: r.active, log: T.log.map((e) => e.type) };
  });
  assert.deepEqual(out, { active: false, log: ['change', 'change', 'saved'] });
  assert.match((await download).suggestedFilename(), NAME);
});

test('a refused screen prompt rejects startWeb and leaves the recorder idle', async (t) => {
  const { page } = await newPage(t);
  const out = await page.evaluate(async () => {
    navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const err = await r.startWeb({ screen: null, screenAudio: null, mic: null }).then(() => null, (e) => e.name);
    return { err, active: r.active, log: T.log };
  });
  assert.deepEqual(out, { err: 'NotAllowedError', active: false, log: [] });
});

test('a screen the recorder asked for itself is stopped with the recording, also when a stop came during the prompt', async (t) => {
  const { page } = await newPage(t);
  const out = await page.evaluate(async () => {
    let release;
    const asked = [];
    const streams = [];
    navigator.mediaDevices.getDisplayMedia = (opts) => {
      asked.push(opts);
      const stream = new MediaStream([T.canvasTrack()]);
      streams.push(stream);
      return new Promise((r) => { release = () => r(stream); });
    };
    const canExclude = !!navigator.mediaDevices.getSupportedConstraints().restrictOwnAudio;
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());

    // A stop while the user still picks a screen: nothing may start, the capture is let go.
    const first = r.startWeb({ screen: null, screenAudio: null, mic: null });
    const again = r.startWeb({ screen: null, screenAudio: null, mic: null });
    const stopped = r.stop();
    release();
    const firstErr = await first.then(() => null, (e) => e.name);
    await stopped;
    const cancelled = {
      firstErr, again: again === first, prompts: asked.length, active: r.active, log: T.log.length,
      released: streams[0].getVideoTracks()[0].readyState,
    };

    const next = r.startWeb({ screen: null, screenAudio: null, mic: null });
    release();
    await next;
    const video = r.video;
    await T.wait(500);
    await r.stop();
    return { cancelled, canExclude, opts: asked[0], videoAfter: video.readyState, log: T.log.map((e) => e.type) };
  });
  assert.deepEqual(out.cancelled, { firstErr: 'AbortError', again: true, prompts: 1, active: false, log: 0, released: 'ended' });
  assert.equal(out.opts.selfBrowserSurface, 'exclude');
  assert.deepEqual(out.opts.video, { frameRate: { ideal: 30, max: 30 } });
  assert.equal(out.opts.systemAudio, out.canExclude ? 'include' : 'exclude');
  if (out.canExclude) {
    assert.deepEqual(out.opts.audio, { restrictOwnAudio: true, echoCancellation: false, noiseSuppression: false, autoGainControl: false });
  } else {
    assert.equal(out.opts.audio, false);
  }
  assert.equal(out.videoAfter, 'ended');
  assert.deepEqual(out.log, ['change', 'change', 'saved']);
});
