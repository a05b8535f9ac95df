// The call over a real channel whose socket the test drives, with a stand-in peer connection: what
// happens to negotiation when the channel drops in the middle of it.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openRoom } from '../../../web/js/crypto.js';
import { Signal } from '../../../web/js/signal.js';
import { Voice, KINDS } from '../../../web/js/voice.js';
import { FakeSocket } from './fake-socket.mjs';

const NOW = 1_765_000_000_000;

// A connection that plays the engine's part: each operation settles a turn later, or when released
// while `held`; one still pending when the connection closes never settles, as in the browser.
class FakePC {
  static all = [];
  static held = false;
  static parked = [];
  constructor(config) {
    this.config = config;
    this.closed = false;
    this.signalingState = 'stable';
    this.connectionState = 'new';
    this.localDescription = null;
    this.remoteDescription = null;
    this.transceivers = [];
    FakePC.all.push(this);
  }
  #op(fn) {
    return new Promise((resolve, reject) => {
      const run = () => {
        if (this.closed) return;
        try {
          resolve(fn());
        } catch (e) {
          reject(e);
        }
      };
      if (FakePC.held) FakePC.parked.push(run);
      else setImmediate(run);
    });
  }
  addTransceiver(kind) {
    const t = {
      direction: 'sendrecv',
      receiver: { track: { kind } },
      sender: {
        track: null,
        replaceTrack: async (track) => { t.sender.track = track; },
        getParameters: () => ({ encodings: [{}] }),
        setParameters: async () => {},
      },
    };
    this.transceivers.push(t);
    return t;
  }
  getTransceivers() {
    return [...this.transceivers];
  }
  createOffer() {
    return this.#op(() => ({ type: 'offer', sdp: 'offer' }));
  }
  createAnswer() {
    return this.#op(() => ({ type: 'answer', sdp: 'answer' }));
  }
  setLocalDescription(d) {
    return this.#op(() => {
      this.localDescription = d;
      this.signalingState = d.type === 'offer' ? 'have-local-offer' : 'stable';
    });
  }
  setRemoteDescription(d) {
    return this.#op(() => {
      this.remoteDescription = d;
      if (d.type === 'offer' && !this.transceivers.length) for (const k of KINDS) this.addTransceiver(k);
      this.signalingState = d.type === 'offer' ? 'have-remote-offer' : 'stable';
    });
  }
  addIceCandidate() {
    return this.#op(() => {});
  }
  close() {
    this.closed = true;
  }
}

let room;
const saved = {};

beforeEach(async () => {
  room = await openRoom('VoiceChannelTestRoom_0');
  for (const k of ['WebSocket', 'RTCPeerConnection', 'navigator']) saved[k] = Object.getOwnPropertyDescriptor(globalThis, k);
  globalThis.WebSocket = FakeSocket;
  globalThis.RTCPeerConnection = FakePC;
  // No microphone: the call is joined listen-only, which is all these cases need.
  const mediaDevices = { getUserMedia: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) };
  Object.defineProperty(globalThis, 'navigator', { value: { mediaDevices }, configurable: true, writable: true });
  FakeSocket.all = [];
  FakePC.all = [];
  FakePC.held = false;
  FakePC.parked = [];
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: NOW });
});
afterEach(() => {
  mock.timers.reset();
  for (const [k, d] of Object.entries(saved)) {
    if (d) Object.defineProperty(globalThis, k, d);
    else delete globalThis[k];
  }
});

/** A channel and a call wired as the room wires them, joined as "me" (larger than "bob", who offers). */
async function inCall() {
  const sig = new Signal(room, 'ws://relay.test/ws');
  const voice = new Voice(sig, []);
  sig.addEventListener('message', ({ detail: { from, body } }) => {
    if (['sdp', 'ice', 'vis'].includes(body.k)) voice.handle(from, body);
  });
  sig.addEventListener('down', () => {
    for (const id of [...voice.links.keys()]) voice.syncPeer(id, false);
  });
  const welcome = async (id) => {
    const ws = FakeSocket.all.at(-1);
    ws.open();
    ws.receive({ t: 'welcome', id, peers: ['bob'] });
    await sig.inQ;
    voice.syncPeer('bob', true); // bob's presence says he is in the call
    return ws;
  };
  sig.connect();
  const ws = await welcome('me');
  await voice.join();
  const offer = (socket, sid, from = 'bob') => deliver(socket, { k: 'sdp', sid, d: { type: 'offer', sdp: 'offer' } }, from);
  const ice = (socket, sid, from = 'bob') => deliver(socket, { k: 'ice', sid, c: { candidate: 'candidate:1' } }, from);
  return { sig, voice, ws, welcome, offer, ice };
}

async function deliver(socket, payload, from) {
  socket.receive({ t: 'msg', from, d: await room.seal({ ...payload, f: from, n: crypto.randomUUID(), ts: Date.now() }) });
}

const turn = () => new Promise((r) => setImmediate(r));

/** The descriptions sent to one member on a socket, opened. */
async function answers(ws, to = 'bob') {
  const out = [];
  for (const f of ws.frames().filter((x) => x.t === 'msg' && x.to === to)) {
    const b = await room.open(f.d);
    if (b.k === 'sdp') out.push([b.d.type, b.sid]);
  }
  return out;
}

// Waits are bounded in turns, not time, only so that a stalled call fails instead of hanging; the bound
// is far above what opening a sealed frame takes on a busy machine.
const TURNS = 100_000;

/** Waits for the call to answer on `ws` (a stalled call never does). */
async function answered(ws, to = 'bob') {
  for (let i = 0; i < TURNS && !(await answers(ws, to)).length; i++) await turn();
  return answers(ws, to);
}

/** Holds the engine's operations, runs `cut` while one is pending, then lets them go (the closed never settle). */
async function cutWhilePending(cut) {
  FakePC.held = true;
  for (let i = 0; i < TURNS && !FakePC.parked.length; i++) await turn();
  assert.equal(FakePC.parked.length, 1, 'an operation is pending');
  await cut();
  FakePC.held = false;
  for (const run of FakePC.parked.splice(0)) run();
}

// A connection closed in the middle of an operation never settles it; the call's one chain must go on.
const CUTS = [
  {
    name: 'my channel drops while an offer is being applied',
    async run({ sig, voice, ws, welcome, offer }) {
      await offer(ws, 's1');
      await cutWhilePending(async () => {
        ws.drop();
        await sig.inQ;
        assert.equal(voice.links.size, 0);
      });
      mock.timers.tick(500);
      const next = await welcome('me2');
      await offer(next, 's2');
      return [next, 'bob', 's2'];
    },
  },
  {
    name: 'the peer leaves while its candidate is being added',
    async run({ voice, ws, offer, ice }) {
      await offer(ws, 's1');
      assert.deepEqual(await answered(ws), [['answer', 's1']]);
      await ice(ws, 's1');
      await cutWhilePending(() => voice.syncPeer('bob', false));
      // back with a new id after a reload
      voice.syncPeer('bo', true);
      await offer(ws, 's2', 'bo');
      return [ws, 'bo', 's2'];
    },
  },
];

test('a link dropped while its connection is busy does not stall the call: the next offer is answered', async () => {
  for (const { name, run } of CUTS) {
    FakeSocket.all = [];
    FakePC.all = [];
    const call = await inCall();
    const [socket, peer, sid] = await run(call);
    assert.deepEqual(await answered(socket, peer), [['answer', sid]], name);
    assert.deepEqual([call.voice.links.get(peer).sid, call.voice.active], [sid, true], name);
    call.voice.leave();
    call.sig.close();
  }
});

test('an offer that comes while the channel is closing starts no negotiation; the pair links anew after reconnecting', async () => {
  const { sig, voice, ws, welcome, offer } = await inCall();
  await offer(ws, 's1');
  ws.readyState = 2; // the close has begun; the frame before it is still raised, ahead of `down`
  await sig.inQ;
  assert.equal(sig.id, 'me');
  await voice.q;
  await turn();
  assert.deepEqual([FakePC.all.length, voice.links.size], [0, 0]);
  ws.drop();
  await sig.inQ;

  mock.timers.tick(500);
  const next = await welcome('me2');
  await offer(next, 's2');
  assert.deepEqual(await answered(next), [['answer', 's2']]);
  assert.deepEqual([FakePC.all.length, voice.links.get('bob').sid], [1, 's2']);
  voice.leave();
});
