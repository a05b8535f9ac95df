// The call's negotiation and control rules in one page: the Voice talks to a stand-in channel that
// records what it sends, and a bare peer connection in the same page plays the other member.
import test from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { holdTimers } from '../../helpers/page-clock.mjs';

const FIXTURE = `<!doctype html><meta charset="utf-8"><title>rules</title>
<script type="module">
import { Voice } from '/js/voice.js';
import * as settings from '/js/settings.js';

// A stand-in channel: it only records what the call sends.
function makeVoice(id, ice = []) {
  const sent = [];
  const events = [];
  const signal = Object.assign(new EventTarget(), {
    id,
    ready: true,
    send(p, to) { sent.push({ ...p, to }); return Promise.resolve(); },
  });
  const voice = new Voice(signal, ice);
  for (const t of ['state', 'local', 'speaking', 'remote', 'conn', 'ping', 'warn']) {
    voice.addEventListener(t, (e) => events.push([t, e.detail ?? null]));
  }
  return { voice, signal, sent, events, settle: async () => { for (let i = 0; i < 3; i++) await voice.q; } };
}

// The other member: a bare connection that offers or answers like a peer would.
async function peerOffer(kinds) {
  const pc = new RTCPeerConnection();
  for (const k of kinds) pc.addTransceiver(k, { direction: 'sendrecv' });
  await pc.setLocalDescription(await pc.createOffer());
  return { pc, sdp: pc.localDescription.sdp };
}
async function peerAnswer(offerSdp) {
  const pc = new RTCPeerConnection();
  await pc.setRemoteDescription({ type: 'offer', sdp: offerSdp });
  await pc.setLocalDescription(await pc.createAnswer());
  return { pc, sdp: pc.localDescription.sdp };
}
// Polls \`f\` every 50 ms until it holds, at most \`tries\` times; gives its last value.
async function until(f, tries = 200) {
  for (let i = 0; i < tries && !f(); i++) await new Promise((r) => setTimeout(r, 50));
  return f();
}
window.t = { makeVoice, peerOffer, peerAnswer, settings, until };
window.ready = true;
</script>`;

// Media requests that the test can hold open or refuse, and that record what they gave out.
const DEVICES = `{
  const md = navigator.mediaDevices;
  const gum = md.getUserMedia.bind(md);
  const gdm = md.getDisplayMedia.bind(md);
  window.media = { denyMic: false, delay: 0, tracks: [], asked: [] };
  md.getUserMedia = async (c) => {
    window.media.asked.push(c);
    if (window.media.delay) await new Promise((r) => setTimeout(r, window.media.delay));
    if (c && c.audio && window.media.denyMic) throw new DOMException('denied', 'NotAllowedError');
    const s = await gum(c);
    window.media.tracks.push(...s.getTracks());
    return s;
  };
  md.getDisplayMedia = async (c) => {
    window.media.asked.push(c);
    const s = await gdm(c);
    window.media.tracks.push(...s.getTracks());
    return s;
  };
  // the answer time-out and the grace after a lost connection, shortened so the test need not wait
  const realTimeout = window.setTimeout.bind(window);
  const short = { 15000: 300, 4000: 300 };
  window.shortTimers = short;
  window.setTimeout = (f, ms, ...rest) => realTimeout(f, short[ms] ?? ms, ...rest);
}`;

const env = pageEnv();
let page;
let errors;

async function freshPage() {
  let context;
  ({ page, errors, context } = await env.open(null, { init: [DEVICES], route: { '/rules.html': FIXTURE }, csp: false }));
  await page.goto(`${env.relay.url}/rules.html`);
  await page.waitForFunction(() => window.ready);
  return context;
}

test('the smaller peer id offers, by UTF-16 code units; a bad ICE list still makes links', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const out = [];
    for (const [me, peer] of [['B', 'a'], ['a', 'B'], ['10', '9'], ['9', '10']]) {
      const c = window.t.makeVoice(me, [{ urls: 'turn:127.0.0.1:3478' }, { urls: 'ftp://x' }]);
      await c.voice.join();
      c.voice.syncPeer(peer, true);
      await c.settle();
      const link = c.voice.links.get(peer);
      out.push({
        me, peer, ice: c.voice.iceServers, link: !!link, offerer: link?.offerer ?? null,
        offers: c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'offer' && s.to === peer).length,
        tx: link?.tx.map((x) => [x.receiver.track.kind, x.direction]) ?? [],
      });
      c.voice.leave();
    }
    // An entry that passes the filter yet the engine refuses: the link is built again without servers.
    const c = window.t.makeVoice('B', [{ urls: 'stun:127.0.0.1:99999' }]);
    await c.voice.join();
    c.voice.syncPeer('a', true);
    await c.settle();
    out.push({ refused: c.voice.iceServers.length, link: !!c.voice.links.get('a'),
      servers: c.voice.links.get('a')?.pc.getConfiguration().iceServers.length ?? null });
    c.voice.leave();
    return out;
  });
  const four = [['audio', 'sendrecv'], ['video', 'sendrecv'], ['video', 'sendrecv'], ['audio', 'sendrecv']];
  assert.deepEqual(got, [
    { me: 'B', peer: 'a', ice: [], link: true, offerer: true, offers: 1, tx: four },
    { me: 'a', peer: 'B', ice: [], link: false, offerer: null, offers: 0, tx: [] },
    { me: '10', peer: '9', ice: [], link: true, offerer: true, offers: 1, tx: four },
    { me: '9', peer: '10', ice: [], link: false, offerer: null, offers: 0, tx: [] },
    { refused: 1, link: true, servers: 0 },
  ]);
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('offers are answered only from a member in the call, with four transceivers of the right kinds', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const c = window.t.makeVoice('m');
    await c.voice.join();
    const answers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'answer').map((s) => [s.to, s.sid]);
    const offer = async (from, sid, kinds) => {
      const p = await window.t.peerOffer(kinds);
      c.voice.handle(from, { k: 'sdp', sid, d: { type: 'offer', sdp: p.sdp } });
      await c.settle();
      return p;
    };
    const av = ['audio', 'video', 'video', 'audio'];
    const out = {};
    // a member the room has not reported in the call could otherwise listen in: its offer waits, and is
    // forgotten once its presence says it is out
    await offer('a', 's1', av);
    out.unknown = [c.voice.links.has('a'), answers().length];
    c.voice.syncPeer('a', false);
    c.voice.syncPeer('a', true);
    await c.settle();
    out.forgotten = [c.voice.links.has('a'), answers().length];
    // an offer from a larger id is dropped: this side offers to it
    c.voice.syncPeer('z', true);
    await c.settle();
    await offer('z', 'sz', av);
    out.larger = [c.voice.links.get('z').offerer, c.voice.links.get('z').sid !== 'sz', answers().length];
    await offer('a', 's2', ['audio', 'video', 'video']);
    out.three = [c.voice.links.has('a'), answers().length];
    await offer('a', 's3', ['audio', 'audio', 'video', 'video']);
    out.kinds = [c.voice.links.has('a'), answers().length];
    const good = await offer('a', 's4', av);
    const link = c.voice.links.get('a');
    out.good = [link.sid, link.offerer, link.ready, link.tx.length, answers()];
    // the other side takes the answer, then restarts ICE in the same session
    const ans = c.sent.find((s) => s.k === 'sdp' && s.d.type === 'answer');
    await good.pc.setRemoteDescription(ans.d);
    await good.pc.setLocalDescription(await good.pc.createOffer({ iceRestart: true }));
    const streams = [...link.streams.values()];
    c.voice.handle('a', { k: 'sdp', sid: 's4', d: { type: 'offer', sdp: good.pc.localDescription.sdp } });
    await c.settle();
    out.restart = [c.voice.links.get('a') === link, [...link.streams.values()].every((s, i) => s === streams[i]), streams.length, answers().length];
    // a new session replaces the link
    const removedBefore = c.events.filter(([t, d]) => t === 'remote' && d.id === 'a').length;
    await offer('a', 's5', av);
    out.replaced = [c.voice.links.get('a') !== link, c.voice.links.get('a').sid, link.pc.signalingState,
      c.events.filter(([t, d]) => t === 'remote' && d.id === 'a').length > removedBefore, answers().at(-1)];
    // malformed payloads change nothing
    for (const body of [null, { k: 'sdp' }, { k: 'sdp', sid: 's6', d: { type: 'offer' } }, { k: 'sdp', sid: 's6', d: { type: 'pranswer', sdp: 'x' } }, { k: 'ice', sid: 's5' }]) {
      c.voice.handle('a', body);
    }
    await c.settle();
    out.after = [c.voice.links.get('a').sid, answers().length];

    // a member that offers before its presence says it is in the call (from its microphone prompt) is
    // answered once it does: its last offer, with that session's candidates
    const added = [];
    const addIce = RTCPeerConnection.prototype.addIceCandidate;
    RTCPeerConnection.prototype.addIceCandidate = function (cand) {
      added.push(cand.candidate);
      return addIce.call(this, cand);
    };
    const cand = (port) => ({ candidate: `candidate:1 1 udp 2122260223 127.0.0.1 ${port} typ host generation 0`, sdpMid: '0', sdpMLineIndex: 0 });
    await offer('b', 'sb1', av);
    c.voice.handle('b', { k: 'ice', sid: 'sb1', c: cand(50001) });
    await offer('b', 'sb2', av);
    c.voice.handle('b', { k: 'ice', sid: 'sb2', c: cand(50002) });
    c.voice.handle('b', { k: 'ice', sid: 'sb1', c: cand(50003) });
    await c.settle();
    out.early = [c.voice.links.has('b'), answers().length];
    c.voice.syncPeer('b', true);
    await c.settle();
    RTCPeerConnection.prototype.addIceCandidate = addIce;
    out.late = [c.voice.links.get('b')?.sid, c.voice.links.get('b')?.ready, answers().slice(3), added.map((x) => x.split(' ')[5])];
    // a newer offer that is taken before the held one's turn supersedes it
    await offer('c', 'sc1', av);
    const newer = await window.t.peerOffer(av);
    c.voice.handle('c', { k: 'sdp', sid: 'sc2', d: { type: 'offer', sdp: newer.sdp } });
    c.voice.syncPeer('c', true);
    await c.settle();
    out.superseded = [c.voice.links.get('c')?.sid, answers().filter(([to]) => to === 'c')];
    c.voice.leave();
    return out;
  });
  assert.deepEqual(got.unknown, [false, 0]);
  assert.deepEqual(got.forgotten, [false, 0]);
  assert.deepEqual(got.larger, [true, true, 0]);
  assert.deepEqual(got.three, [false, 0]);
  assert.deepEqual(got.kinds, [false, 0]);
  assert.deepEqual(got.good, ['s4', false, true, 4, [['a', 's4']]]);
  assert.deepEqual(got.restart, [true, true, 4, 2]);
  assert.deepEqual(got.replaced, [true, 's5', 'closed', true, ['a', 's5']]);
  assert.deepEqual(got.after, ['s5', 3]);
  assert.deepEqual(got.early, [false, 3]);
  assert.deepEqual(got.late, ['sb2', true, [['b', 'sb2']], ['50002']]);
  assert.deepEqual(got.superseded, ['sc2', [['c', 'sc2']]]);
  await ctx.close();
});

test('candidates wait for the answer; answers and candidates of another session are dropped; an unanswered offer starts over, three times at most', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const c = window.t.makeVoice('a');
    await c.voice.join();
    c.voice.syncPeer('z', true);
    await c.settle();
    const link = c.voice.links.get('z');
    const offer = c.sent.find((s) => s.k === 'sdp' && s.d.type === 'offer');
    const peer = await window.t.peerAnswer(offer.d.sdp);
    const cand = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host generation 0', sdpMid: '0', sdpMLineIndex: 0 };
    c.voice.handle('z', { k: 'ice', sid: 'other', c: cand });
    c.voice.handle('z', { k: 'ice', sid: link.sid, c: cand });
    await c.settle();
    const out = { waiting: link.pendingIce.length, sid: link.sid === offer.sid };
    c.voice.handle('z', { k: 'sdp', sid: 'other', d: { type: 'answer', sdp: peer.sdp } });
    await c.settle();
    out.wrongAnswer = link.pc.signalingState;
    c.voice.handle('z', { k: 'sdp', sid: link.sid, d: { type: 'answer', sdp: peer.sdp } });
    await c.settle();
    out.answered = [link.pc.signalingState, link.ready, link.pendingIce.length];
    // answered in time: no new offer after the time-out would have passed
    await new Promise((r) => setTimeout(r, 800));
    out.keptAfterAnswer = [c.voice.links.get('z') === link, c.sent.filter((s) => s.k === 'sdp').length];

    // a member that never answers: the link is dropped and called again with a new session
    c.voice.syncPeer('zz', true);
    await c.settle();
    const first = c.voice.links.get('zz');
    await new Promise((r) => setTimeout(r, 800));
    await c.settle();
    const offersToZz = c.sent.filter((s) => s.k === 'sdp' && s.to === 'zz').map((s) => s.sid);
    const now = c.voice.links.get('zz');
    out.overdue = [first.pc.signalingState, now !== first, offersToZz.length >= 2, new Set(offersToZz).size === offersToZz.length,
      c.events.some(([t, d]) => t === 'remote' && d.id === 'zz')];
    // an answer the engine refuses keeps the wait, so that offer too starts over
    c.voice.syncPeer('zr', true);
    await c.settle();
    const refused = c.voice.links.get('zr');
    c.voice.handle('zr', { k: 'sdp', sid: refused.sid, d: { type: 'answer', sdp: 'v=0\r\nnot a description\r\n' } });
    await c.settle();
    out.refused = [refused.pc.signalingState];
    await new Promise((r) => setTimeout(r, 800));
    await c.settle();
    out.refused.push(c.voice.links.get('zr') !== refused, c.sent.filter((s) => s.k === 'sdp' && s.to === 'zr').length >= 2);
    c.voice.syncPeer('zr', false);
    // once the member is out of the call nothing calls it again
    c.voice.syncPeer('zz', false);
    const count = c.sent.filter((s) => s.to === 'zz' && s.k === 'sdp').length;
    await new Promise((r) => setTimeout(r, 800));
    await c.settle();
    out.stopped = [c.voice.links.has('zz'), c.sent.filter((s) => s.to === 'zz' && s.k === 'sdp').length === count];
    // a member that never answers is called anew three times; the last offer stays open, and an
    // answer to it still links the pair
    c.voice.syncPeer('zy', true);
    const toZy = () => c.sent.filter((s) => s.k === 'sdp' && s.to === 'zy');
    await window.t.until(() => toZy().length >= 4);
    for (let i = 0; i < 4; i++) {
      await new Promise((r) => setTimeout(r, 300));
      await c.settle();
    }
    const last = c.voice.links.get('zy');
    out.givenUp = [toZy().length, last.sid === toZy().at(-1).sid, last.pc.signalingState];
    const late = await window.t.peerAnswer(toZy().at(-1).d.sdp);
    c.voice.handle('zy', { k: 'sdp', sid: last.sid, d: { type: 'answer', sdp: late.sdp } });
    await c.settle();
    out.givenUp.push(last.pc.signalingState, last.ready);
    c.voice.leave();
    return out;
  });
  assert.deepEqual(got, {
    waiting: 1, sid: true, wrongAnswer: 'have-local-offer', answered: ['stable', true, 0],
    keptAfterAnswer: [true, 1],
    overdue: ['closed', true, true, true, true],
    refused: ['have-local-offer', true, true],
    stopped: [false, true],
    givenUp: [4, true, 'have-local-offer', 'stable', true],
  });
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('an offer that the engine cannot make starts over with a new session', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    delete window.shortTimers[15000]; // the answer time-out is not what brings the new offer here
    const out = {};
    for (const step of ['createOffer', 'setLocalDescription']) {
      const c = window.t.makeVoice('a');
      await c.voice.join();
      const proto = RTCPeerConnection.prototype;
      const real = proto[step];
      proto[step] = function () {
        proto[step] = real;
        return Promise.reject(new DOMException('refused', 'OperationError'));
      };
      c.voice.syncPeer('z', true);
      await c.settle();
      const first = c.voice.links.get('z');
      const offers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'offer');
      const failed = [first.pc.signalingState, offers().length];
      await window.t.until(() => offers().length, 400);
      await c.settle();
      const now = c.voice.links.get('z');
      out[step] = [...failed, first.pc.signalingState, now !== first, offers().map((o) => o.sid === now?.sid), now?.pc.signalingState];
      c.voice.leave();
    }
    return out;
  });
  for (const step of ['createOffer', 'setLocalDescription']) {
    assert.deepEqual(got[step], ['stable', 0, 'closed', true, [true], 'have-local-offer'], step);
  }
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('an offer that the engine refuses to answer is taken again on a new connection, with its candidates', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const av = ['audio', 'video', 'video', 'audio'];
    const cand = (port) => ({ candidate: `candidate:1 1 udp 2122260223 127.0.0.1 ${port} typ host generation 0`, sdpMid: '0', sdpMLineIndex: 0 });
    const proto = RTCPeerConnection.prototype;
    const addIce = proto.addIceCandidate;
    const added = new Map();
    proto.addIceCandidate = function (c) {
      added.set(this, (added.get(this) || 0) + 1);
      return addIce.call(this, c);
    };
    const out = {};
    for (const step of ['setRemoteDescription', 'createAnswer', 'setLocalDescription']) {
      const c = window.t.makeVoice('m');
      await c.voice.join();
      c.voice.syncPeer('a', true);
      const peer = await window.t.peerOffer(av);
      const real = proto[step];
      proto[step] = function () {
        proto[step] = real;
        return Promise.reject(new DOMException('refused', 'OperationError'));
      };
      c.voice.handle('a', { k: 'sdp', sid: 's1', d: { type: 'offer', sdp: peer.sdp } });
      // more candidates than any list keeps
      for (let i = 0; i < 70; i++) c.voice.handle('a', { k: 'ice', sid: 's1', c: cand(50000 + i) });
      await c.settle();
      const first = c.voice.links.get('a');
      const answers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'answer');
      const failed = [answers().length, first.offer?.ice.length, first.pendingIce.length];
      await window.t.until(() => answers().length, 400);
      await c.settle();
      const now = c.voice.links.get('a');
      const taken = answers().length ? await peer.pc.setRemoteDescription(answers()[0].d).then(() => peer.pc.signalingState) : null;
      out[step] = {
        failed, first: first.pc.signalingState, anew: now !== first, sid: now?.sid, answers: answers().map((s) => s.sid),
        ready: now?.ready, candidates: added.get(now?.pc) ?? 0, taken,
      };
      c.voice.leave();
      peer.pc.close();
    }
    proto.addIceCandidate = addIce;
    return out;
  });
  for (const step of ['setRemoteDescription', 'createAnswer', 'setLocalDescription']) {
    assert.deepEqual(got[step], {
      failed: [0, 64, step === 'setRemoteDescription' ? 64 : 0], first: 'closed', anew: true, sid: 's1', answers: ['s1'],
      ready: true, candidates: 64, taken: 'stable',
    }, step);
  }
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('a refused offer is taken again a few times at most; a refused restart, an offer answered meanwhile and a lost channel take nothing again', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const av = ['audio', 'video', 'video', 'audio'];
    const proto = RTCPeerConnection.prototype;
    const realRemote = proto.setRemoteDescription;
    // How the engine takes the coming offers, one entry per offer: 'refuse', 'pass', or a promise
    // that it waits for first. Past the list it takes them.
    let plan = [];
    proto.setRemoteDescription = async function (d) {
      const how = d.type === 'offer' ? plan.shift() : 'pass';
      if (how === 'refuse') throw new DOMException('refused', 'OperationError');
      if (how instanceof Promise) await how;
      return realRemote.call(this, d);
    };
    // Every connection the call makes (the other member's have no bundle policy), and the retry's wait
    // made short; `retried` resolves as its timer fires.
    const RealPC = window.RTCPeerConnection;
    let made = 0;
    window.RTCPeerConnection = class extends RealPC {
      constructor(config) {
        super(config);
        if (config?.bundlePolicy) made += 1;
      }
    };
    window.shortTimers[2000] = 100;
    const setTimer = window.setTimeout;
    let fired = () => {};
    const retried = () => new Promise((r) => { fired = r; });
    window.setTimeout = (f, ms, ...rest) => setTimer(ms === 2000 ? () => { f(); fired(); } : f, ms, ...rest);
    const warned = [];
    const warn = console.warn;
    console.warn = (...args) => { warned.push(args.join(' ')); warn(...args); };
    const idle = async (c) => {
      // several retry waits, for whatever would still come
      for (let i = 0; i < 5; i++) {
        await c.settle();
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    const start = async () => {
      const c = window.t.makeVoice('m');
      await c.voice.join();
      c.voice.syncPeer('a', true);
      const answers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'answer').map((s) => s.sid);
      const offer = (sid, sdp) => c.voice.handle('a', { k: 'sdp', sid, d: { type: 'offer', sdp } });
      made = 0;
      warned.length = 0;
      return { c, answers, offer };
    };
    const out = {};

    // An engine that refuses every offer: three new connections, then the link stays as it is. A new
    // session is still answered, and once a link of the pair connected a refusal is retried again.
    {
      const { c, answers, offer } = await start();
      const peer = await window.t.peerOffer(av);
      plan = Array(20).fill('refuse');
      offer('s1', peer.sdp);
      await window.t.until(() => warned.some((w) => w.includes('no more tries')));
      await idle(c);
      const link = c.voice.links.get('a');
      out.always = [made, answers(), link?.sid, link?.ready, link?.pc.signalingState];
      plan = [];
      offer('s2', (await window.t.peerOffer(av)).sdp);
      await window.t.until(() => c.voice.links.get('a')?.ready);
      const ready = c.voice.links.get('a');
      Object.defineProperty(ready.pc, 'connectionState', { get: () => 'connected' });
      ready.pc.onconnectionstatechange();
      plan = ['refuse'];
      offer('s3', (await window.t.peerOffer(av)).sdp);
      await window.t.until(() => answers().includes('s3'));
      out.afterReady = answers();
      c.voice.leave();
      peer.pc.close();
    }

    // A restart offer that the engine refuses, on a link that is only disconnected: the link stays.
    {
      const { c, answers, offer } = await start();
      const peer = await window.t.peerOffer(av);
      offer('s1', peer.sdp);
      await window.t.until(() => answers().length === 1);
      await c.settle();
      const link = c.voice.links.get('a');
      Object.defineProperty(link.pc, 'connectionState', { get: () => 'disconnected' });
      await peer.pc.setRemoteDescription(c.sent.find((s) => s.k === 'sdp').d);
      await peer.pc.setLocalDescription(await peer.pc.createOffer({ iceRestart: true }));
      plan = ['refuse'];
      made = 0;
      offer('s1', peer.pc.localDescription.sdp);
      await idle(c);
      out.restart = [c.voice.links.get('a') === link, link.pc.signalingState, made, answers()];
      c.voice.leave();
      peer.pc.close();
    }

    // The same offer again, answered after the retry's timer fired: the retry is called off.
    {
      const { c, answers, offer } = await start();
      const peer = await window.t.peerOffer(av);
      const fires = retried();
      plan = ['refuse', fires];
      offer('s1', peer.sdp);
      offer('s1', peer.sdp);
      await fires;
      await window.t.until(() => answers().length);
      await idle(c);
      const link = c.voice.links.get('a');
      out.answeredMeanwhile = [!!link, link?.ready, link?.pc.signalingState, made, answers()];
      c.voice.leave();
      peer.pc.close();
    }

    // The retry fires while my channel is going down: nothing is taken again, not after it is back.
    {
      const { c, answers, offer } = await start();
      const peer = await window.t.peerOffer(av);
      const fires = retried();
      plan = ['refuse'];
      offer('s1', peer.sdp);
      await c.settle();
      c.signal.ready = false;
      await fires;
      await c.settle();
      c.signal.dispatchEvent(new Event('down'));
      for (const id of [...c.voice.links.keys()]) c.voice.syncPeer(id, false);
      Object.assign(c.signal, { id: 'm2', ready: true });
      c.voice.syncPeer('a', true);
      await idle(c);
      out.channelLost = [c.voice.links.has('a'), made, answers()];
      c.voice.leave();
      peer.pc.close();
    }
    console.warn = warn;
    return out;
  });
  assert.deepEqual(got, {
    always: [4, [], 's1', false, 'stable'],
    afterReady: ['s2', 's3'],
    restart: [true, 'stable', 0, ['s1']],
    answeredMeanwhile: [true, true, 'stable', 1, ['s1']],
    channelLost: [false, 1, []],
  });
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('the offering side restarts ICE when its connection fails or stays disconnected; the answering side never does', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    // Only the grace is shortened here: on a busy machine a shortened answer time-out can pass before
    // the answer is taken, and its new offer would be counted as a restart.
    delete window.shortTimers[15000];
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    // a link whose connection state the test sets by hand
    async function answeredLink(me, peer) {
      const c = window.t.makeVoice(me);
      await c.voice.join();
      c.voice.syncPeer(peer, true);
      await c.settle();
      let link = c.voice.links.get(peer);
      if (link) {
        const offer = c.sent.find((s) => s.k === 'sdp');
        const ans = await window.t.peerAnswer(offer.d.sdp);
        c.voice.handle(peer, { k: 'sdp', sid: link.sid, d: { type: 'answer', sdp: ans.sdp } });
      } else {
        const p = await window.t.peerOffer(['audio', 'video', 'video', 'audio']);
        c.voice.handle(peer, { k: 'sdp', sid: 's1', d: { type: 'offer', sdp: p.sdp } });
      }
      await c.settle();
      link = c.voice.links.get(peer);
      // the real connection's own state changes no longer reach the call
      const handler = link.pc.onconnectionstatechange;
      link.pc.onconnectionstatechange = null;
      let state = 'new';
      Object.defineProperty(link.pc, 'connectionState', { get: () => state });
      const to = (s) => { state = s; handler(); };
      c.events.length = 0;
      const offers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'offer');
      return { c, link, to, offers };
    }
    const out = {};
    const o = await answeredLink('a', 'z');
    o.to('disconnected');
    await wait(100);
    o.to('connected');
    await wait(500);
    await o.c.settle();
    out.recovered = o.offers().length;
    o.to('failed');
    await wait(50);
    await o.c.settle();
    const restart = o.offers().at(-1);
    out.failed = [o.offers().length, restart.sid === o.link.sid, o.c.voice.links.get('z') === o.link];
    out.ufragChanged = /a=ice-ufrag:(\S+)/.exec(restart.d.sdp)[1] !== /a=ice-ufrag:(\S+)/.exec(o.offers()[0].d.sdp)[1];
    out.conn = o.c.events.filter(([t]) => t === 'conn').map(([, d]) => `${d.id}:${d.state}`);
    // a restart offer waits for the stable state: a second failure while it is open sends nothing
    o.to('failed');
    await wait(50);
    await o.c.settle();
    out.whileOpen = o.offers().length;
    o.c.voice.leave();

    const d = await answeredLink('a', 'y');
    d.to('disconnected');
    await wait(450); // past the grace
    await d.c.settle();
    out.stayedDown = d.offers().length;
    d.c.voice.leave();

    const b = await answeredLink('m', 'b');
    b.to('failed');
    await wait(100);
    b.to('disconnected');
    await wait(600);
    await b.c.settle();
    out.answerer = [b.link.offerer, b.offers().length];
    b.c.voice.leave();
    return out;
  });
  assert.deepEqual(got, {
    recovered: 1,
    failed: [2, true, true],
    ufragChanged: true,
    conn: ['z:disconnected', 'z:connected', 'z:failed'],
    whileOpen: 2,
    stayedDown: 2,
    answerer: [false, 0],
  });
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('a restart that the other side leaves unanswered: a link that connects again stays, and a pair starts over three times at most until a link of it connects', async () => {
  const ctx = await freshPage();
  await page.evaluate(holdTimers, [15000, 4000]);
  const got = await page.evaluate(async () => {
    // The call's connections take the states that the test gives them; the engine's own do not reach it.
    const RealPC = window.RTCPeerConnection;
    window.RTCPeerConnection = class extends RealPC {
      constructor(config) {
        super(config);
        this.mine = !!config?.bundlePolicy; // the other member's have none
        this.state = 'new';
      }
      get connectionState() { return this.mine ? this.state : super.connectionState; }
      set onconnectionstatechange(f) {
        if (this.mine) this.changed = f;
        else super.onconnectionstatechange = f;
      }
    };
    const c = window.t.makeVoice('a');
    await c.voice.join();
    const offers = () => c.sent.filter((s) => s.k === 'sdp' && s.d.type === 'offer');
    const link = () => c.voice.links.get('z');
    const to = async (state) => {
      link().pc.state = state;
      link().pc.changed();
      await c.settle();
    };
    // The other member answers the first offer of every session, and never a restart.
    const answered = new Set();
    const answerNew = async () => {
      for (const o of offers()) {
        if (answered.has(o.sid)) continue;
        answered.add(o.sid);
        const peer = await window.t.peerAnswer(o.d.sdp);
        c.voice.handle('z', { k: 'sdp', sid: o.sid, d: { type: 'answer', sdp: peer.sdp } });
        peer.pc.close();
      }
      await c.settle();
    };
    const restarted = async () => {
      await window.t.until(() => link().pc.signalingState === 'have-local-offer');
      await c.settle();
    };
    // The wait for an answer runs out.
    const timeOut = async () => {
      window.heldTimers.run(15000);
      await c.settle();
    };
    const out = {};

    c.voice.syncPeer('z', true);
    await c.settle();
    await answerNew();
    const first = link();
    await to('connected');
    // A blip: the restart goes out after the grace, nothing answers it, and the connection comes back.
    await to('disconnected');
    window.heldTimers.run(4000);
    await restarted();
    await to('connected');
    await timeOut();
    await timeOut();
    out.recovered = [link() === first, offers().length, first.pc.signalingState];
    // The same link failing later, its restart still unanswered, starts over.
    await to('failed');
    await timeOut();
    out.failedLater = [link() !== first, new Set(offers().map((o) => o.sid)).size];

    // Links that are answered and fail, each restart left unanswered; one of them connects first.
    out.startedOver = [];
    for (const fate of ['failed', 'connected', 'failed', 'failed', 'failed', 'failed']) {
      await answerNew();
      const before = link();
      if (fate === 'connected') await to('connected');
      await to('failed');
      await restarted();
      await timeOut();
      out.startedOver.push(link() !== before);
    }
    out.last = [link().pc.signalingState, window.heldTimers.waiting(15000)];
    c.voice.leave();
    return out;
  });
  assert.deepEqual(got, {
    recovered: [true, 2, 'have-local-offer'],
    failedLater: [true, 2],
    // the count went back to none only when the second link here connected
    startedOver: [true, true, true, true, false, false],
    last: ['have-local-offer', 0],
  });
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('microphone: listen-only, unmuting, deafening, reopening, and leaving while the prompt is open', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const c = window.t.makeVoice('a');
    const { voice, events } = c;
    const out = {};
    const take = () => events.splice(0).map(([t, d]) => (d?.message ? `${t}:${d.message}` : t));
    window.media.denyMic = true;
    await voice.join();
    out.listenOnly = [voice.active, voice.muted, voice.local.mic, take()];
    voice.setMuted(false);
    out.unmute = [voice.muted, take()];
    window.media.denyMic = false;
    await voice.restartMic();
    out.reopened = [!!voice.local.mic, voice.local.mic.enabled, voice.muted, voice.local.mic.contentHint, take()];
    voice.setMuted(false);
    voice.setDeafened(true);
    take();
    out.deafened = [voice.local.mic.enabled, voice.muted];
    voice.setMuted(false);
    out.undeafen = [voice.deafened, voice.muted, voice.local.mic.enabled, take()];
    voice.setMuted(true);
    const mic = voice.local.mic;
    take();
    voice.leave();
    out.leave = [take(), mic.readyState, voice.muted, voice.joinedAt, voice.local.mic];
    await voice.join();
    out.rejoin = [voice.muted, voice.local.mic.enabled];
    voice.leave();

    // leaving while the prompt is open: the late track is stopped and the call stays left
    window.media.delay = 300;
    const before = window.media.tracks.length;
    const joining = voice.join();
    voice.leave();
    await joining;
    const late = window.media.tracks.slice(before);
    out.leftEarly = [voice.active, voice.local.mic, late.length, late.every((t) => t.readyState === 'ended')];

    // a link made while the prompt is open carries the microphone once it is granted (on a slow
    // machine the shortened answer time-out may have replaced the link by then: judge the current one)
    const joining2 = voice.join();
    voice.syncPeer('z', true);
    await c.settle();
    const early = voice.links.get('z').tx[0].sender.track;
    await joining2;
    const sending = () => voice.links.get('z')?.tx[0]?.sender.track;
    await window.t.until(() => sending() === voice.local.mic);
    out.carried = [early, sending() === voice.local.mic && !!voice.local.mic];
    window.media.delay = 0;
    voice.leave();
    return out;
  });
  assert.deepEqual(got.listenOnly, [true, true, null, ['warn:No microphone access, so you joined listen-only.', 'state']]);
  assert.deepEqual(got.unmute, [true, ['warn:No microphone available.']]);
  assert.deepEqual(got.reopened, [true, false, true, 'speech', []]);
  assert.deepEqual(got.deafened, [false, false]);
  assert.deepEqual(got.undeafen, [false, false, true, ['state', 'state']]);
  assert.deepEqual(got.leave, [['local', 'speaking', 'state'], 'ended', true, 0, null]);
  assert.deepEqual(got.rejoin, [true, false]);
  assert.deepEqual(got.leftEarly, [false, null, 1, true]);
  assert.deepEqual(got.carried, [null, true]);
  await ctx.close();
});

test('camera and screen ride on fixed transceivers; hidden video is announced as links become ready', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const c = window.t.makeVoice('a');
    const { voice } = c;
    await voice.join();
    // the camera switched on before anyone else is in the call waits for the links
    await voice.setCamera(true);
    voice.setWantVideo(false);
    voice.syncPeer('z', true);
    await c.settle();
    const link = voice.links.get('z');
    const out = { cam: [link.tx[1].sender.track === voice.local.cam, voice.local.cam.contentHint] };
    out.visBeforeReady = c.sent.filter((s) => s.k === 'vis').length;
    const offer = c.sent.find((s) => s.k === 'sdp');
    const peer = await window.t.peerAnswer(offer.d.sdp);
    voice.handle('z', { k: 'sdp', sid: link.sid, d: { type: 'answer', sdp: peer.sdp } });
    await c.settle();
    out.visOnReady = c.sent.filter((s) => s.k === 'vis').map((s) => [s.to, s.v]);
    voice.setWantVideo(true);
    out.visLater = c.sent.filter((s) => s.k === 'vis').map((s) => [s.to, s.v]);

    await voice.setCamera(false);
    out.camOff = [link.tx[1].sender.track, voice.camOn];
    await voice.setScreen(true);
    out.screen = [link.tx[2].sender.track === voice.local.screen, voice.local.screen.contentHint,
      voice.local.screenAudio ? [link.tx[3].sender.track === voice.local.screenAudio, voice.local.screenAudio.contentHint] : null];
    const asked = window.media.asked.at(-1);
    out.asked = [!!(asked.audio && asked.audio.restrictOwnAudio), asked.systemAudio,
      navigator.mediaDevices.getSupportedConstraints().restrictOwnAudio === true];
    const shared = [voice.local.screen, voice.local.screenAudio];
    // the user ends the share through the browser: the call lets go of it
    voice.local.screen.dispatchEvent(new Event('ended'));
    await new Promise((r) => setTimeout(r, 100));
    await c.settle();
    out.ended = [voice.screenOn, link.tx[2].sender.track, shared.every((t) => !t || t.readyState === 'ended')];
    out.noNewDescription = c.sent.filter((s) => s.k === 'sdp').length;

    // two overlapping camera requests leave one camera track
    const before = window.media.tracks.length;
    await Promise.all([voice.setCamera(true), voice.setCamera(true)]);
    const cams = window.media.tracks.slice(before).filter((t) => t.kind === 'video');
    out.overlap = [cams.length, cams.filter((t) => t.readyState === 'live').length, cams.some((t) => t === voice.local.cam && t.readyState === 'live')];
    voice.leave();
    out.leftTracks = window.media.tracks.filter((t) => t.readyState === 'live').length;
    return out;
  });
  assert.deepEqual(got.cam, [true, 'motion']);
  assert.equal(got.visBeforeReady, 0);
  assert.deepEqual(got.visOnReady, [['z', false]]);
  assert.deepEqual(got.visLater, [['z', false], ['z', true]]);
  assert.deepEqual(got.camOff, [null, false]);
  assert.equal(got.screen[0], true);
  assert.equal(got.screen[1], 'detail');
  // computer sound is asked for, and shared, only where the browser can keep the page's own sound out
  if (got.asked[2]) {
    assert.deepEqual(got.asked, [true, 'include', true]);
    assert.deepEqual(got.screen[2], [true, 'music']);
  } else {
    assert.deepEqual(got.asked, [false, 'exclude', false]);
    assert.equal(got.screen[2], null);
  }
  assert.deepEqual(got.ended, [false, null, true]);
  assert.equal(got.noNewDescription, 1);
  assert.deepEqual(got.overlap, [2, 1, true]);
  assert.equal(got.leftTracks, 0);
  assert.deepEqual(errors, []);
  await ctx.close();
});

test('alone in the call my own light never comes on and there is no round trip', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    const c = window.t.makeVoice('a');
    await c.voice.join();
    await new Promise((r) => setTimeout(r, 3300));
    const out = [c.voice.ticks >= 12, c.voice.speaking.size, c.voice.ping, c.events.filter(([t]) => t === 'speaking' || t === 'ping').length];
    c.voice.leave();
    return out;
  });
  assert.deepEqual(got, [true, 0, null, 0]);
  await ctx.close();
});

test('where my sender\'s statistics carry no level, my own light follows my microphone; a round trip of 0 counts', async () => {
  const ctx = await freshPage();
  const got = await page.evaluate(async () => {
    // The link is never answered here: it must outlive the test, not start over.
    delete window.shortTimers[15000];
    // A steady tone as my microphone, and a count of the sound graphs the call makes beside it.
    const toneCtx = new AudioContext();
    const osc = toneCtx.createOscillator();
    const dest = toneCtx.createMediaStreamDestination();
    osc.connect(dest);
    osc.start();
    navigator.mediaDevices.getUserMedia = async () => new MediaStream([dest.stream.getAudioTracks()[0].clone()]);
    const made = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(...a) {
        super(...a);
        made.push(this);
      }
    };
    const { until } = window.t;
    // My sender's statistics as the test gives them (no media-source record when `source` is
    // null); the link counts as connected for the round trip.
    const reports = (source, rtt) => async () => new Map([
      ...(source ? [['m', { type: 'media-source', kind: 'audio', ...source }]] : []),
      ['p', { type: 'candidate-pair', nominated: true, state: 'succeeded', currentRoundTripTime: rtt }],
    ]);
    // Given from the sender's making on: a tick may read it before the link has settled.
    const call = async (source, rtt) => {
      RTCRtpSender.prototype.getStats = reports(source, rtt);
      const c = window.t.makeVoice('a');
      await c.voice.join();
      c.voice.syncPeer('z', true);
      await c.settle();
      const link = c.voice.links.get('z');
      Object.defineProperty(link.pc, 'connectionState', { value: 'connected' });
      return c;
    };
    const out = {};
    // An engine that gives my level (quiet here): no sound graph, no light, whatever the microphone does.
    const c = await call({ audioLevel: 0 }, 0.02);
    await until(() => c.voice.ping !== null);
    out.quiet = [c.voice.speaking.has('a'), made.length, c.voice.ping];
    c.voice.leave();
    // Engines that give none, in a record or with no record at all: my microphone is measured,
    // and the graph goes with the call.
    for (const [what, source] of [['record without a level', {}], ['no record', null]]) {
      const before = made.length;
      const c = await call(source, 0);
      const lit = await until(() => c.voice.speaking.has('a'));
      await until(() => c.voice.ping !== null);
      const { ping } = c.voice;
      const graphs = made.length - before;
      c.voice.setMuted(true);
      const muted = await until(() => !c.voice.speaking.has('a'));
      c.voice.leave();
      const closed = await until(() => made.every((m) => m.state === 'closed'));
      out[what] = { lit, ping, graphs, muted, closed };
    }
    // A tick that reads my sender before my microphone is on it makes no graph; one made where the
    // engine gave no level goes as soon as it gives one, while the call goes on.
    {
      const before = made.length;
      const c = await call(null, 0.02);
      const sender = c.voice.links.get('z').tx[0].sender;
      const mic = c.voice.local.mic;
      await sender.replaceTrack(null);
      const t0 = c.voice.ticks;
      await until(() => c.voice.ticks >= t0 + 4);
      const early = made.length - before;
      await sender.replaceTrack(mic);
      const lit = await until(() => c.voice.speaking.has('a'));
      const graphs = made.length - before;
      sender.getStats = reports({ audioLevel: 0.5 }, 0.02);
      const gone = await until(() => made.slice(before).every((m) => m.state === 'closed'));
      const t1 = c.voice.ticks;
      await until(() => c.voice.ticks >= t1 + 4);
      out.levelsCome = { early, lit, graphs, gone, still: c.voice.speaking.has('a'), after: made.length - before };
      c.voice.leave();
    }
    osc.stop();
    await toneCtx.close();
    return out;
  });
  assert.deepEqual(got.quiet, [false, 0, 20]);
  const want = { lit: true, ping: 0, graphs: 1, muted: true, closed: true };
  for (const what of ['record without a level', 'no record']) assert.deepEqual(got[what], want, what);
  assert.deepEqual(got.levelsCome, { early: 0, lit: true, graphs: 1, gone: true, still: true, after: 1 });
  assert.deepEqual(errors, []);
  await ctx.close();
});
