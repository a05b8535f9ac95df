// The recorder controller in a real page: the in-page recorder in a plain tab (a drawn canvas and
// the browser's fake microphone, files read back with ffprobe), and the native path and the desktop
// program's streamed writes against the fake host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { reject, calls } from '../../helpers/fake-bridge.mjs';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { holdDate } from '../../helpers/page-clock.mjs';

const env = pageEnv();
let scratch;
before(() => {
  scratch = mkdtempSync(path.join(tmpdir(), 'vesk-rec-'));
});
after(() => {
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
  const { page, errors: all } = await env.open(t, {
    context: { acceptDownloads: true }, init: [pageHelpers], bridge: script, fixture: true,
  });
  const errors = { get list() { return scriptErrors(all); } };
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

// A fake host that records like the real one: `rec_status` answers from the page's script while a
// recording runs and null otherwise.
const HOST = {
  rec_supported: true,
  rec_start: (args, ctx) => {
    const s = ctx.state;
    if (s.startFails) throw s.startFails;
    const go = () => {
      s.running = true;
      s.polls = 0;
      return { name: 'vesk chat 2026-01-02 03-04-05.mp4' };
    };
    if (!s.holdStart) return go();
    return new Promise((resolve) => { s.release = () => resolve(go()); });
  },
  rec_status: (args, ctx) => {
    const s = ctx.state;
    if (!s.running) return s.leftRunning || null;
    const seq = s.statuses || [{}];
    const st = seq[Math.min(s.polls++, seq.length - 1)];
    if (st === 'reject') throw 'busy';
    if (st === 'null') return null;
    return { name: 'vesk chat 2026-01-02 03-04-05.mp4', secs: s.polls, ended: false, error: null, system_sound: true, ...st };
  },
  rec_stop: (args, ctx) => {
    const s = ctx.state;
    s.running = false;
    s.leftRunning = null;
    s.stops = (s.stops || 0) + 1;
    const answer = () => {
      if (s.stopFails) throw s.stopFails;
      return { name: 'vesk chat 2026-01-02 03-04-05.mp4', path: '/home/u/Videos/vesk chat/x.mp4', secs: 7, size: 12345 };
    };
    if (s.holdStop && s.stops === 1) return new Promise((resolve, rej) => { s.releaseStop = () => { try { resolve(answer()); } catch (e) { rej(e); } }; });
    return answer();
  },
};

const SAVED = { name: 'vesk chat 2026-01-02 03-04-05.mp4', kind: 'video', secs: 7, size: 12345 };
const CHOICE = { id: 'screen:1', fps: 60, systemAudio: true, mic: false };

test('native recordings follow the host status: one note, errors and stops, saved with the host details', async (t) => {
  const cases = [
    {
      what: 'computer sound lost, then the source went away; a second recording notes again',
      choice: { ...CHOICE, mic: true },
      statuses: [{ system_sound: false }, { system_sound: false }, { system_sound: false, ended: true }],
      twice: true,
      log: ['change', 'note', 'change', 'saved', 'change', 'note', 'change', 'saved'],
    },
    {
      what: 'computer sound lost without a mic asked for: the recording has no sound',
      statuses: [{ system_sound: false }, { system_sound: false, ended: true }],
      log: ['change', 'note', 'change', 'saved'],
      note: "The sound couldn't be captured, so the recording has no sound.",
    },
    {
      what: 'the sound server is unreachable: one note for both',
      choice: { ...CHOICE, mic: true },
      statuses: [{ system_sound: false, mic: false }, { system_sound: false, mic: false, ended: true }],
      log: ['change', 'note', 'change', 'saved'],
      note: "The sound couldn't be captured, so the recording has no sound.",
    },
    {
      what: 'computer sound not asked for: no note of it',
      choice: { ...CHOICE, systemAudio: false, mic: true },
      statuses: [{ system_sound: false }, { system_sound: false, ended: true }],
      log: ['change', 'change', 'saved'],
    },
    {
      what: 'the microphone failed: one note, then the source went away',
      choice: { ...CHOICE, mic: true },
      statuses: [{ mic: false }, { mic: false }, { mic: false, ended: true }],
      log: ['change', 'note', 'change', 'saved'],
      note: "Your mic couldn't be captured, so it isn't in the recording.",
    },
    {
      what: 'an error, then a normal stop',
      statuses: [{ error: 'The capture failed: device lost' }],
      log: ['change', 'error', 'change', 'saved'],
      errors: ['The capture failed: device lost'],
    },
    {
      what: 'an error and a failing stop',
      statuses: [{ error: 'The capture failed: device lost', ended: true }],
      stopFails: 'Nothing was recorded.',
      log: ['change', 'error', 'change', 'error'],
      errors: ['The capture failed: device lost', 'Nothing was recorded.'],
    },
    {
      what: 'null and failed polls change nothing until the user stops',
      statuses: ['null', 'reject', 'null', {}],
      userStop: 3300,
      log: ['change', 'change', 'saved'],
      minPolls: 3,
    },
  ];
  await Promise.all(cases.map(async (c) => {
    const { page, errors } = await newPage(t, HOST);
    const choice = c.choice || CHOICE;
    const out = await page.evaluate(async ({ c, choice }) => {
      const s = globalThis.__veskFake.state;
      s.statuses = c.statuses;
      s.stopFails = c.stopFails;
      const { Recorder } = await import('/js/recorder.js');
      const r = T.watch(new Recorder());
      const ends = () => T.log.filter((e) => e.type === 'saved' || (e.type === 'error' && !r.active && !r.stopping)).length;
      const during = [];
      for (let round = 0; round < (c.twice ? 2 : 1); round++) {
        const before = T.log.length;
        await r.startNative({ ...choice, extra: 'dropped' });
        during.push({ active: r.active, mode: r.mode, name: r.name, fresh: Date.now() - r.startedAt < 500, noted: r.noted });
        if (c.userStop) {
          await T.wait(c.userStop);
          await r.stop();
        } else {
          for (let i = 0; i < 120 && !(T.log.length > before && T.log.at(-1).type !== 'change' && !r.active && !r.stopping); i++) await T.wait(50);
        }
      }
      return { during, log: T.log, ends: ends(), active: r.active, polls: s.polls };
    }, { c, choice });
    assert.deepEqual(out.log.map((e) => e.type), c.log, c.what);
    for (const d of out.during) {
      assert.deepEqual(d, { active: true, mode: 'native', name: SAVED.name, fresh: true, noted: false }, c.what);
    }
    assert.equal(out.active, false, c.what);
    for (const e of out.log.filter((x) => x.type === 'note')) {
      assert.equal(e.detail.message, c.note || "Your computer's sound couldn't be captured, so only your mic is recorded.", c.what);
    }
    assert.deepEqual(out.log.filter((x) => x.type === 'error').map((x) => x.detail.message), c.errors || [], c.what);
    for (const e of out.log.filter((x) => x.type === 'saved')) assert.deepEqual(e.detail, SAVED, c.what);
    if (c.minPolls) assert.ok(out.polls >= c.minPolls, `${c.what}: ${out.polls} polls`);
    const starts = await calls(page, 'rec_start');
    for (const call of starts) assert.deepEqual(call.args, { args: choice }, c.what);
    assert.equal((await calls(page, 'rec_stop')).length, c.twice ? 2 : 1, c.what);
    // The first status check comes a second after the start, then one a second.
    const [start] = starts;
    const [firstPoll] = (await calls(page, 'rec_status')).filter((p) => p.at > start.at);
    assert.ok(firstPoll.at - start.at >= 950, `${c.what}: first check after ${firstPoll.at - start.at} ms`);
    assert.deepEqual(errors.list, [], c.what);
  }));
});

test('a refused native start rejects with the host text and changes nothing', async (t) => {
  const { page } = await newPage(t, HOST);
  const out = await page.evaluate(async (CHOICE) => {
    globalThis.__veskFake.state.startFails = 'That screen or window is gone. Pick it again.';
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const err = await r.startNative(CHOICE).then(() => 'resolved', (e) => e);
    await T.wait(1300);
    return { err, state: [r.mode, r.startedAt, r.name, r.poll, r.active], log: T.log };
  }, CHOICE);
  assert.equal(out.err, 'That screen or window is gone. Pick it again.');
  assert.deepEqual(out.state, [null, 0, '', null, false]);
  assert.deepEqual(out.log, []);
  // Only the look at load asked for the status: no timer runs.
  assert.equal((await calls(page, 'rec_status')).length, 1);
});

test('starts and stops that overlap: one start, one stop, and no recording left running', async (t) => {
  const { page } = await newPage(t, HOST);
  const out = await page.evaluate(async (CHOICE) => {
    const s = globalThis.__veskFake.state;
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());

    // Starts while one is in flight do nothing; a stop then waits for it and stops it at once.
    s.holdStart = true;
    const p1 = r.startNative(CHOICE);
    const p2 = r.startNative(CHOICE);
    const p3 = r.startWeb({ screen: T.canvasTrack(), screenAudio: null, mic: null });
    await T.wait(100);
    const stopped = r.stop();
    s.release();
    await Promise.all([p1, p2, p3, stopped]);
    const pending = { same: p1 === p2 && p2 === p3, active: r.active, log: T.log.map((e) => e.type) };
    s.holdStart = false;
    T.log.length = 0;

    // While recording: another start resolves at once; two stops are one.
    await r.startNative(CHOICE);
    await r.startNative({ ...CHOICE, id: 'window:9' });
    const a = r.stop();
    const b = r.stop();
    await Promise.all([a, b]);
    const twice = { same: a === b, stopping: r.stopping, log: T.log.map((e) => e.type) };
    T.log.length = 0;

    // A new recording while the host still finishes the last one gets a stop of its own.
    s.holdStop = true;
    s.stops = 0;
    await r.startNative(CHOICE);
    const first = r.stop();
    await r.startNative(CHOICE);
    const second = r.stop();
    s.releaseStop();
    await Promise.all([first, second]);
    return { pending, twice, overlap: { different: first !== second, stops: s.stops, log: T.log.map((e) => e.type) } };
  }, CHOICE);
  assert.deepEqual(out.pending, { same: true, active: false, log: ['change', 'change', 'saved'] });
  assert.deepEqual(out.twice, { same: true, stopping: null, log: ['change', 'change', 'saved'] });
  assert.deepEqual(out.overlap, { different: true, stops: 2, log: ['change', 'change', 'change', 'change', 'saved', 'saved'] });
  const starts = await calls(page, 'rec_start');
  assert.equal(starts.length, 4);
  for (const call of starts) assert.deepEqual(call.args, { args: CHOICE });
  assert.equal((await calls(page, 'rec_stop')).length, 4);
});

test('a page loaded during a native recording takes it over and can stop it', async (t) => {
  const { page } = await newPage(t, {
    ...HOST,
    rec_status: (args, ctx) => (ctx.state.gone ? null
      : { name: 'vesk chat 2026-03-04 05-06-07.mp4', secs: 42, ended: false, error: null, system_sound: true }),
    rec_stop: (args, ctx) => {
      ctx.state.gone = true;
      return { name: 'vesk chat 2026-03-04 05-06-07.mp4', path: '/v/x.mp4', secs: 43, size: 99 };
    },
  });
  const out = await page.evaluate(async () => {
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const other = new Recorder();
    for (let i = 0; i < 40 && !r.active; i++) await T.wait(25);
    await T.wait(100);
    const adopted = { mode: r.mode, name: r.name, ago: Math.round((Date.now() - r.startedAt) / 1000), other: other.active };
    await r.stop();
    return { adopted, log: T.log };
  });
  assert.deepEqual(out.adopted, { mode: 'native', name: 'vesk chat 2026-03-04 05-06-07.mp4', ago: 42, other: false });
  assert.deepEqual(out.log.map((e) => e.type), ['change', 'change', 'saved']);
  assert.deepEqual(out.log[2].detail, { name: 'vesk chat 2026-03-04 05-06-07.mp4', kind: 'video', secs: 43, size: 99 });
});

test('a recorder stopped before the host answers takes nothing over, so the next one can', async (t) => {
  const { page } = await newPage(t, {
    ...HOST,
    rec_status: (args, ctx) => {
      const st = { name: 'vesk chat 2026-03-04 05-06-07.mp4', secs: 42, ended: false, error: null, system_sound: true };
      if (ctx.state.asked) return st;
      ctx.state.asked = true;
      return new Promise((resolve) => { ctx.state.answer = () => resolve(st); });
    },
  });
  const out = await page.evaluate(async () => {
    const s = globalThis.__veskFake.state;
    const { Recorder } = await import('/js/recorder.js');
    const left = T.watch(new Recorder());
    for (let i = 0; i < 40 && !s.answer; i++) await T.wait(25);
    await left.stop(); // the room is left while the host has not answered yet
    s.answer();
    await T.wait(1500); // past one poll interval
    const dead = { active: left.active, log: T.log.length, asked: globalThis.__veskFake.calls.filter((c) => c.cmd === 'rec_status').length };
    const next = new Recorder();
    for (let i = 0; i < 40 && !next.active; i++) await T.wait(25);
    return { dead, next: next.active };
  });
  // The left recorder asked once and never polled; the next one takes the recording over.
  assert.deepEqual(out, { dead: { active: false, log: 0, asked: 1 }, next: true });
});

test('in the desktop program an in-page recording is written piece by piece into one playable file', async (t) => {
  const { page, errors } = await newPage(t, {
    rec_supported: false,
    media_write: (body, ctx) => `/home/u/Videos/vesk chat/${ctx.headers['x-name']}`,
  });
  const out = await page.evaluate(async () => {
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    await r.startWeb({ screen: T.canvasTrack(), screenAudio: null, mic: await T.mic() });
    await T.wait(4500);
    await r.stop();
    return { name: r.name, log: T.log };
  });
  assert.match(out.name, NAME);
  assert.deepEqual(out.log.map((e) => e.type), ['change', 'change', 'saved']);
  const saved = out.log[2].detail;
  assert.deepEqual(Object.keys(saved), ['name', 'kind', 'secs']);
  assert.equal(saved.name, out.name);
  const writes = await calls(page, 'media_write');
  assert.ok(writes.length >= 2, `${writes.length} writes`);
  writes.forEach((w, i) => {
    assert.equal(w.raw, true);
    assert.deepEqual(w.headers, { 'x-kind': 'video', 'x-name': out.name, 'x-append': i === 0 ? '0' : '1' });
  });
  const file = path.join(scratch, `written-${out.name}`);
  writeFileSync(file, Buffer.concat(writes.map((w) => Buffer.from(w.args))));
  const streams = probe(file);
  for (const type of ['video', 'audio']) {
    const s = streams.find((x) => x.type === type);
    assert.ok(s && s.length > 3.8 && s.length < 5.3, `${type}: ${JSON.stringify(s)}`);
  }
  assert.deepEqual(errors.list, []);
});

test('in the desktop program an in-page recording never takes the name of a file or of the one before it', async (t) => {
  const there = 'vesk chat 2026-01-02 03-04-05.webm';
  const { page, errors } = await newPage(t, {
    rec_supported: false,
    media_list: [{ name: there, kind: 'video', size: 10, modified: 1 }],
    media_write: (body, ctx) => `/home/u/Videos/vesk chat/${ctx.headers['x-name']}`,
  });
  // Both recordings start in the second in which the file already there was made.
  await page.evaluate(holdDate, [2026, 0, 2, 3, 4, 5]);
  const out = await page.evaluate(async () => {
    const { Recorder } = await import('/js/recorder.js');
    const r = T.watch(new Recorder());
    const names = [];
    await r.startWeb({ screen: T.canvasTrack(), screenAudio: null, mic: null });
    names.push(r.name);
    await T.wait(2500);
    // A new start at once, while the first one's last pieces are still on their way.
    const first = r.stop();
    await r.startWeb({ screen: T.canvasTrack(), screenAudio: null, mic: null });
    names.push(r.name);
    await T.wait(2500);
    await Promise.all([first, r.stop()]);
    return { names, saved: T.types('saved').map((e) => e.detail.name) };
  });
  assert.deepEqual(out.names, ['vesk chat 2026-01-02 03-04-05 (2).webm', 'vesk chat 2026-01-02 03-04-05 (3).webm']);
  assert.deepEqual(out.saved, out.names);
  const writes = await calls(page, 'media_write');
  assert.ok(!writes.some((w) => w.headers['x-name'] === there), 'the file already there was written to');
  for (const name of out.names) {
    const own = writes.filter((w) => w.headers['x-name'] === name);
    assert.deepEqual(own.map((w) => w.headers['x-append']), own.map((_, i) => (i === 0 ? '0' : '1')), name);
    // Each file holds its own recording whole.
    const file = path.join(scratch, `apart-${name}`);
    writeFileSync(file, Buffer.concat(own.map((w) => Buffer.from(w.args))));
    const video = probe(file).find((x) => x.type === 'video');
    assert.ok(video && video.length > 1.8 && video.length < 3.5, `${name}: ${JSON.stringify(video)}`);
  }
  assert.deepEqual(errors.list, []);
});

test('a failed write ends the in-page recording with one error and no save', async (t) => {
  for (const failAt of [1, 2]) {
    const { page } = await newPage(t, {
      media_write: (body, ctx) => {
        ctx.state.writes = (ctx.state.writes || 0) + 1;
        if (ctx.state.writes === ctx.state.failAt) throw 'No space left on device (os error 28)';
        return '/v/x';
      },
    });
    const out = await page.evaluate(async (failAt) => {
      globalThis.__veskFake.state.failAt = failAt;
      const { Recorder } = await import('/js/recorder.js');
      const r = T.watch(new Recorder());
      await r.startWeb({ screen: T.canvasTrack(), screenAudio: null, mic: null });
      for (let i = 0; i < 200 && r.active; i++) await T.wait(50);
      const endedItself = !r.active;
      await r.stop();
      await T.wait(2500);
      return { endedItself, log: T.log };
    }, failAt);
    assert.equal(out.endedItself, true, `fail at ${failAt}`);
    assert.deepEqual(out.log.map((e) => e.type), ['change', 'error', 'change'], `fail at ${failAt}`);
    assert.equal(out.log[1].detail.message, "Couldn't save the recording: No space left on device (os error 28)");
    assert.equal((await calls(page, 'media_write')).length, failAt, `fail at ${failAt}`);
  }
});
