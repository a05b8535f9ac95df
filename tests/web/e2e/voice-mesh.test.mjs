// Calls between several pages through the real relay, with the browser's fake devices, each page a
// Signal and a Voice wired as the room wires them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../../helpers/browser.mjs';
import { pageEnv, sleep } from '../../helpers/page-env.mjs';
import { callPage } from '../../helpers/call-page.mjs';
import { ANSWER_TIMEOUT_MS } from '../../../web/js/voice.js';

// What the tests see of a page: what it sent, what the call reported, and what came in.
const FIXTURE = callPage(`
const sent = [];
const events = [];
const send = signal.send.bind(signal);
signal.send = (p, to) => {
  sent.push({ k: p.k, to, type: p.d?.type, sid: p.sid, v: p.v });
  return send(p, to);
};
signal.addEventListener('down', () => {
  for (const id of [...voice.links.keys()]) voice.syncPeer(id, false);
  members.clear();
});
for (const t of ['state', 'local', 'speaking', 'remote', 'conn', 'ping', 'warn']) {
  voice.addEventListener(t, (e) => events.push([t, e.detail ?? null]));
}
const got = [];
signal.addEventListener('message', (e) => got.push({ k: e.detail.body.k, from: e.detail.from, type: e.detail.body.d?.type }));

// Bytes received per kind from one member, from the inbound RTP statistics.
async function inbound(id) {
  const out = { audio: 0, video: 0 };
  const link = voice.links.get(id);
  if (!link) return out;
  (await link.pc.getStats()).forEach((r) => { if (r.type === 'inbound-rtp') out[r.kind] += r.bytesReceived || 0; });
  return out;
}
Object.assign(window.call, { sent, events, got, inbound });`);

// Fails every request for sound, as a member who refused the microphone.
const NO_MIC = `{
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  md.getUserMedia = (c) => (c && c.audio ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : real(c));
}`;

// Holds the microphone prompt open while `window.promptOpen` is pending, and makes the answer time-out
// too long to matter: a pair then links only by answering the offer it has.
const PROMPT = `{
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  md.getUserMedia = async (c) => {
    if (c && c.audio && window.promptOpen) await window.promptOpen;
    return real(c);
  };
  const realTimeout = window.setTimeout.bind(window);
  window.setTimeout = (f, ms, ...rest) => realTimeout(f, ms === ${ANSWER_TIMEOUT_MS} ? 3_600_000 : ms, ...rest);
}`;

const env = pageEnv();
const contexts = [];

async function member(ref, { init, from } = {}) {
  const { page, errors, context } = await env.open(null, {
    browser: from, init: init ? [init] : [], route: { '/call.html*': FIXTURE }, csp: false,
  });
  contexts.push(context);
  await page.goto(`${env.relay.url}/call.html?ref=${ref}`);
  await page.waitForFunction(() => window.call?.signal.ready, null, { timeout: 20_000 });
  const id = await page.evaluate(() => window.call.signal.id);
  return { page, errors, id };
}

async function closeAll() {
  while (contexts.length) await contexts.pop().close();
}

const newRef = () => randomBytes(16).toString('base64url');

/** Waits until the member holds exactly these links, all connected. */
function linked(m, ids, timeout = 20_000) {
  return m.page.waitForFunction(
    (want) => {
      const { voice } = window.call;
      return voice.links.size === want.length && want.every((id) => voice.connectionState(id) === 'connected');
    },
    [...ids].sort(),
    { timeout },
  );
}

const inbound = (m, id) => m.page.evaluate((peer) => window.call.inbound(peer), id);
const sdpSent = (m) => m.page.evaluate(() => window.call.sent.filter((s) => s.k === 'sdp').map((s) => ({ type: s.type, sid: s.sid, to: s.to })));

// Only descriptions of one type, one per link. A busy machine may outlast the wait for an answer;
// the call then offers again on a new link, which is its own negotiation.
function oncePerLink(sent, type) {
  assert.ok(sent.length >= 1, `no ${type}`);
  assert.deepEqual(sent.map((d) => d.type), sent.map(() => type));
  assert.equal(new Set(sent.map((d) => d.sid)).size, sent.length, `one ${type} per link`);
}

/** Resolves with the measure once it holds still for a second (frames in flight have landed), within a time limit. */
async function settles(read, what, timeout = 20_000) {
  let last = await read();
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    await sleep(1000);
    const now = await read();
    if (now === last) return now;
    last = now;
  }
  return assert.fail(`${what} did not settle`);
}

/** Resolves once the measure of a member's received bytes grows, within a time limit. */
async function rises(read, what, timeout = 10_000) {
  const first = await read();
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    await sleep(300);
    if ((await read()) > first) return;
  }
  assert.fail(`${what} did not rise`);
}

test('two members: the smaller id offers once, sound flows both ways, camera switching sends no description', async () => {
  const ref = newRef();
  const a = await member(ref);
  const b = await member(ref);
  for (const m of [a, b]) await m.page.evaluate(() => window.call.voice.join());
  await linked(a, [b.id]);
  await linked(b, [a.id]);

  const [small, large] = a.id < b.id ? [a, b] : [b, a];
  assert.equal(await small.page.evaluate((id) => window.call.voice.links.get(id).offerer, large.id), true);
  assert.equal(await large.page.evaluate((id) => window.call.voice.links.get(id).offerer, small.id), false);
  const before = { small: await sdpSent(small), large: await sdpSent(large) };
  oncePerLink(before.small, 'offer');
  oncePerLink(before.large, 'answer');

  await rises(async () => (await inbound(a, b.id)).audio, 'sound at a');
  await rises(async () => (await inbound(b, a.id)).audio, 'sound at b');

  // the large side shows its camera: on, off and on again
  await large.page.evaluate(() => window.call.voice.setCamera(true));
  await rises(async () => (await inbound(small, large.id)).video, 'camera at the other side');
  const camSender = () => large.page.evaluate((id) => {
    const { voice } = window.call;
    const track = voice.links.get(id).tx[1].sender.track;
    return track === null ? null : track === voice.local.cam;
  }, small.id);
  assert.equal(await camSender(), true);
  await large.page.evaluate(() => window.call.voice.setCamera(false));
  assert.equal(await camSender(), null);
  await large.page.evaluate(() => window.call.voice.setCamera(true));
  assert.equal(await camSender(), true);
  await rises(async () => (await inbound(small, large.id)).video, 'camera after switching it on again');
  assert.deepEqual(await sdpSent(small), before.small);
  assert.deepEqual(await sdpSent(large), before.large);
  const remoteCam = await small.page.evaluate((id) => window.call.voice.remoteStream(id, 'cam')?.getVideoTracks().length, large.id);
  assert.equal(remoteCam, 1);

  // playback volume of the peer's voice is held to 0..1; the peer's screen sound would stay at 1
  const volumes = await small.page.evaluate((id) => {
    const { voice } = window.call;
    const el = voice.links.get(id).audio.get('mic');
    const seen = [el.volume];
    voice.setVolume(id, 1.5); seen.push(el.volume);
    voice.setVolume(id, -0.2); seen.push(el.volume);
    voice.setVolume(id, 0.25); seen.push(el.volume);
    return { seen, screenAudio: voice.links.get(id).audio.get('screenAudio')?.volume ?? null, roles: [...voice.links.get(id).audio.keys()] };
  }, large.id);
  assert.deepEqual(volumes.seen, [1, 1, 0, 0.25]);
  assert.deepEqual(volumes.roles.sort(), ['mic', 'screenAudio']);
  assert.equal(volumes.screenAudio, 1);

  assert.deepEqual([...a.errors, ...b.errors], []);
  await closeAll();
});

test('an offer made while my microphone prompt is open is answered once my presence says I am in the call', async () => {
  const ref = newRef();
  const a = await member(ref, { init: PROMPT });
  const b = await member(ref, { init: PROMPT });
  const [small, large] = a.id < b.id ? [a, b] : [b, a];
  // the smaller id joins, and its prompt stays open while the larger joins: it offers from the prompt
  await small.page.evaluate(() => {
    window.promptOpen = new Promise((r) => { window.letPromptGo = r; });
    window.joining = window.call.voice.join();
  });
  await large.page.evaluate(() => window.call.voice.join());
  await small.page.waitForFunction((id) => window.call.sent.some((s) => s.type === 'offer' && s.to === id), large.id, { timeout: 20_000 });
  // the larger has the offer, and has dealt with it, while the smaller's presence still says it is out
  await large.page.waitForFunction((id) => window.call.got.some((g) => g.type === 'offer' && g.from === id), small.id, { timeout: 20_000 });
  await large.page.evaluate(async () => { for (let i = 0; i < 3; i++) await window.call.voice.q; });
  await small.page.evaluate(async () => {
    window.letPromptGo();
    await window.joining;
  });
  await linked(small, [large.id]);
  await linked(large, [small.id]);
  // one session, the one offered from the prompt (a busy machine may add an ICE restart of it)
  const sids = new Set((await sdpSent(small)).filter((d) => d.type === 'offer').map((d) => d.sid));
  const link = await small.page.evaluate((id) => {
    const { voice } = window.call;
    return { sid: voice.links.get(id).sid, mic: voice.links.get(id).tx[0].sender.track === voice.local.mic && !!voice.local.mic };
  }, large.id);
  assert.deepEqual([...sids], [link.sid]);
  assert.equal(link.mic, true, 'the link made during the prompt carries the microphone');
  await rises(async () => (await inbound(large, small.id)).audio, 'sound from the member whose prompt was open');
  assert.deepEqual([...a.errors, ...b.errors], []);
  await closeAll();
});

// One session description as the tests read it: per media section its kind, the codec of each payload
// type in the order listed, and the Opus format parameters.
function sections(sdp) {
  return sdp.split('\r\nm=').slice(1).map((sec) => {
    const [kind, , , ...pts] = sec.split('\r\n')[0].split(' ');
    const codec = Object.fromEntries([...sec.matchAll(/a=rtpmap:(\d+) ([^/\r]+)/g)].map((m) => [m[1], m[2].toUpperCase()]));
    const fmtp = Object.fromEntries([...sec.matchAll(/a=fmtp:(\d+) (.*)/g)].map((m) => [m[1], m[2]]));
    const opus = pts.find((pt) => codec[pt] === 'OPUS');
    const params = opus ? Object.fromEntries(fmtp[opus].split(';').map((kv) => kv.split('='))) : null;
    return { kind, codecs: pts.map((pt) => codec[pt]), params };
  });
}

test('a real call\'s descriptions carry each side\'s codec order and the Opus parameters for voice and computer sound', async () => {
  const ref = newRef();
  const a = await member(ref);
  const b = await member(ref);
  // Each side puts another video codec first, and asks for voice at its own bitrate.
  const own = new Map([[a, ['vp9', 'VP9', 32]], [b, ['vp8', 'VP8', 48]]]);
  for (const [m, [codec, , kbps]] of own) {
    await m.page.evaluate(([c, k]) => window.call.settings.save({ codec: c, audioKbps: k }), [codec, kbps]);
    await m.page.evaluate(() => window.call.voice.join());
  }
  await linked(a, [b.id]);
  await linked(b, [a.id]);
  for (const [m, other] of [[a, b], [b, a]]) {
    const [, first, kbps] = own.get(m);
    const sdp = await m.page.evaluate((id) => window.call.voice.links.get(id).pc.localDescription.sdp, other.id);
    const [mic, cam, screen, sound] = sections(sdp);
    assert.deepEqual([mic.kind, cam.kind, screen.kind, sound.kind], ['audio', 'video', 'video', 'audio']);
    for (const video of [cam, screen]) assert.equal(video.codecs[0], first, `${first} leads the video codecs`);
    assert.deepEqual(
      [mic.params.useinbandfec, mic.params.usedtx, mic.params.stereo, mic.params.maxaveragebitrate],
      ['1', '1', '0', String(kbps * 1000)], 'voice: mono, DTX, error correction, the chosen bitrate',
    );
    assert.deepEqual(
      ['useinbandfec', 'usedtx', 'stereo', 'sprop-stereo', 'cbr', 'maxplaybackrate', 'maxaveragebitrate'].map((k) => sound.params[k]),
      ['1', '0', '1', '1', '0', '48000', '160000'], 'computer sound: stereo music rate without DTX',
    );
  }
  await closeAll();
});

test('three members make a full mesh; when one leaves the other two keep their link', async () => {
  const ref = newRef();
  const ms = [await member(ref), await member(ref), await member(ref)];
  for (const m of ms) await m.page.evaluate(() => window.call.voice.join());
  for (const m of ms) await linked(m, ms.filter((o) => o !== m).map((o) => o.id));

  // each pair negotiated exactly once, by its smaller id
  const sent = await Promise.all(ms.map(sdpSent));
  ms.forEach((m, i) => {
    const offers = sent[i].filter((d) => d.type === 'offer');
    assert.deepEqual([...new Set(offers.map((d) => d.to))].sort(), ms.filter((o) => m.id < o.id).map((o) => o.id).sort());
    if (offers.length) oncePerLink(offers, 'offer');
  });

  const [gone, ...stay] = ms;
  await gone.page.evaluate(() => window.call.voice.leave());
  assert.equal(await gone.page.evaluate(() => window.call.voice.links.size), 0);
  for (const m of stay) await linked(m, stay.filter((o) => o !== m).map((o) => o.id));
  const remote = await stay[0].page.evaluate((id) => window.call.events.some(([t, d]) => t === 'remote' && d.id === id), gone.id);
  assert.equal(remote, true);
  // the two left still hear each other
  await rises(async () => (await inbound(stay[0], stay[1].id)).audio, 'sound between the two left');
  assert.deepEqual(ms.flatMap((m) => m.errors), []);
  await closeAll();
});

test('sender parameters follow the profile, and a hidden viewer stops my video toward it only', async () => {
  const ref = newRef();
  const [me, hidden, viewer] = [await member(ref), await member(ref), await member(ref)];
  for (const m of [me, hidden, viewer]) await m.page.evaluate(() => window.call.voice.join());
  await linked(me, [hidden.id, viewer.id]);
  await me.page.evaluate(() => window.call.voice.setCamera(true));

  const params = (id) => me.page.evaluate(async (peer) => {
    const { voice } = window.call;
    await voice.q;
    return voice.links.get(peer).tx.map((t) => {
      const p = t.sender.getParameters();
      const e = p.encodings[0];
      return { maxBitrate: e.maxBitrate, maxFramerate: e.maxFramerate, active: e.active, pref: p.degradationPreference };
    });
  }, id);

  const saver = await params(viewer.id);
  assert.deepEqual(saver.map((e) => e.maxBitrate), [24_000, 289_000, 1_200_000, 160_000]);
  assert.deepEqual([saver[1].maxFramerate, saver[2].maxFramerate], [15, 10]);
  assert.deepEqual(saver.map((e) => e.active), [true, true, false, true]);
  assert.deepEqual([saver[1].pref, saver[2].pref], ['balanced', 'maintain-resolution']);

  await me.page.evaluate(() => {
    window.call.settings.applyProfile('quality');
    window.call.voice.retune();
  });
  const quality = await params(viewer.id);
  assert.deepEqual(quality.map((e) => e.maxBitrate), [64_000, 1_885_000, 3_750_000, 160_000]);
  assert.deepEqual([quality[1].maxFramerate, quality[2].maxFramerate], [30, 30]);

  // the hidden member asks for no video: my camera stops toward it, not toward the other viewer
  // (its own link to the viewer must be up, or there is no one to tell yet)
  await hidden.page.waitForFunction((id) => window.call.voice.links.get(id)?.ready === true, viewer.id);
  await hidden.page.evaluate(() => window.call.voice.setWantVideo(false));
  await me.page.waitForFunction((id) => window.call.voice.links.get(id).wantsOurVideo === false, hidden.id);
  assert.equal((await params(hidden.id))[1].active, false);
  assert.equal((await params(viewer.id))[1].active, true);
  const hiddenBefore = await settles(async () => (await inbound(hidden, me.id)).video, 'camera bytes at the hidden member');
  await rises(async () => (await inbound(viewer, me.id)).video, 'camera at the viewer');
  await sleep(1000);
  assert.equal((await inbound(hidden, me.id)).video, hiddenBefore, 'no camera toward the hidden member');

  await hidden.page.evaluate(() => window.call.voice.setWantVideo(true));
  await me.page.waitForFunction((id) => window.call.voice.links.get(id).wantsOurVideo === true, hidden.id);
  assert.equal((await params(hidden.id))[1].active, true);
  await rises(async () => (await inbound(hidden, me.id)).video, 'camera back at the once hidden member');
  // a camera switched off is inactive toward everyone at the next tuning
  await me.page.evaluate(() => window.call.voice.setCamera(false));
  assert.deepEqual([(await params(hidden.id))[1].active, (await params(viewer.id))[1].active], [false, false]);
  const vis = await hidden.page.evaluate(() => window.call.sent.filter((s) => s.k === 'vis').map((s) => [s.to, s.v]));
  assert.deepEqual(vis.sort(), [[me.id, false], [me.id, true], [viewer.id, false], [viewer.id, true]].sort());
  await closeAll();
});

test('a member whose channel drops stays in the call, and every pair links anew after it reconnects', async () => {
  const ref = newRef();
  const a = await member(ref);
  const b = await member(ref);
  for (const m of [a, b]) await m.page.evaluate(() => window.call.voice.join());
  await linked(a, [b.id]);
  const before = await a.page.evaluate((id) => {
    const { voice } = window.call;
    window.keptMic = voice.local.mic;
    return voice.links.get(id).sid;
  }, b.id);
  await a.page.evaluate(() => window.call.signal.ws.close());
  await a.page.waitForFunction((old) => window.call.signal.ready && window.call.signal.id !== old, a.id, { timeout: 10_000 });
  const again = await a.page.evaluate(() => window.call.signal.id);
  await linked(a, [b.id]);
  await linked(b, [again]);
  const after = await a.page.evaluate((id) => {
    const { voice, events } = window.call;
    return {
      sid: voice.links.get(id).sid, active: voice.active, mic: voice.local.mic === window.keptMic && voice.local.mic.readyState,
      dropped: events.filter(([t, d]) => t === 'remote' && d.id === id).length > 0,
    };
  }, b.id);
  assert.notEqual(after.sid, before);
  assert.deepEqual([after.active, after.mic, after.dropped], [true, 'live', true]);
  assert.equal(await b.page.evaluate((id) => window.call.voice.links.has(id), a.id), false);
  await rises(async () => (await inbound(b, again)).audio, 'sound after reconnecting');
  await closeAll();
});

test('without microphone access a member joins listen-only and still hears the call', async () => {
  const ref = newRef();
  const talker = await member(ref);
  const listener = await member(ref, { init: NO_MIC });
  await talker.page.evaluate(() => window.call.voice.join());
  await listener.page.evaluate(() => window.call.voice.join());
  const state = await listener.page.evaluate(() => {
    const { voice, events } = window.call;
    return { warns: events.filter(([t]) => t === 'warn').map(([, d]) => d.message), muted: voice.muted, mic: voice.local.mic, active: voice.active };
  });
  assert.deepEqual(state, { warns: ['No microphone access, so you joined listen-only.'], muted: true, mic: null, active: true });
  await linked(listener, [talker.id]);
  await rises(async () => (await inbound(listener, talker.id)).audio, 'sound at the listener');
  await closeAll();
});

test('a steady tone lights the speaking set on both sides, and the round trip shows', async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vesk-tone-'));
  const tone = path.join(dir, 'tone.wav');
  execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone, 'synth', '4', 'sine', '440', 'vol', '0.5']);
  const toned = await launchBrowser({ args: [`--use-file-for-fake-audio-capture=${tone}`] });
  try {
    const ref = newRef();
    const a = await member(ref, { from: toned });
    const b = await member(ref, { from: toned });
    for (const m of [a, b]) await m.page.evaluate(() => window.call.voice.join());
    await linked(a, [b.id]);
    await linked(b, [a.id]);
    const lit = (m, ids, on = true) => m.page.waitForFunction(
      ([want, yes]) => want.every((id) => window.call.voice.speaking.has(id) === yes),
      [ids, on], { timeout: 10_000 },
    );
    await lit(a, [a.id, b.id]);
    await lit(b, [a.id, b.id]);
    assert.ok(await a.page.evaluate(() => window.call.events.some(([t]) => t === 'speaking')));

    // the round trip comes with the twelfth tick, as a whole number of milliseconds
    await a.page.waitForFunction(() => window.call.voice.ping !== null, null, { timeout: 10_000 });
    const ping = await a.page.evaluate(() => [window.call.voice.ping, window.call.events.some(([t]) => t === 'ping')]);
    assert.ok(Number.isInteger(ping[0]) && ping[0] >= 0 && ping[0] < 1000, String(ping[0]));
    assert.equal(ping[1], true);

    // muting puts my own light out at once, and the other side's shortly after
    await a.page.evaluate(() => window.call.voice.setMuted(true));
    await lit(a, [a.id], false);
    await lit(b, [a.id], false);
    assert.equal(await a.page.evaluate((id) => window.call.voice.speaking.has(id), b.id), true);

    // with the rings off the set empties and stays empty, while the meter keeps ticking
    await b.page.evaluate(() => { window.call.settings.settings.speakingRings = false; });
    await lit(b, [a.id, b.id], false);
    const ticks = await b.page.evaluate(() => window.call.voice.ticks);
    await b.page.waitForFunction((t) => window.call.voice.ticks >= t + 3, ticks, { timeout: 20_000 });
    assert.equal(await b.page.evaluate(() => window.call.voice.speaking.size), 0);
    await closeAll();
  } finally {
    await toned.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
