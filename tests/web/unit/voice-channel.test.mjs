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
  const offer = async (socket, sid) => {
    const d = await room.seal({ k: 'sdp', sid, d: { type: 'offer', sdp: 'offer' }, f: 'bob', n: crypto.randomUUID(), ts: Date.now() });
    socket.receive({ t: 'msg', from: 'bob', d });
  };
  return { sig, voice, ws, welcome, offer };
}

const turn = () => new Promise((r) => setImmediate(r));

/** The descriptions sent to bob on a socket, opened. */
async function answers(ws) {
  const out = [];
  for (const f of ws.frames().filter((x) => x.t === 'msg' && x.to === 'bob')) {
    const b = await room.open(f.d);
    if (b.k === 'sdp') out.push([b.d.type, b.sid]);
  }
  return out;
}

/** Waits, a bounded number of turns, for the call to answer on `ws` (a stalled call never does). */
async function answered(ws) {
  for (let i = 0; i < 1000 && !(await answers(ws)).length; i++) await turn();
  return answers(ws);
}

test('an offer whose answer is cut off by the drop does not stall the call: the offer after reconnecting is answered', async () => {
  const { sig, voice, ws, welcome, offer } = await inCall();
  FakePC.held = true; // the engine is still applying the offer when the channel drops
  await offer(ws, 's1');
  await sig.inQ;
  for (let i = 0; i < 5 && !FakePC.parked.length; i++) await turn();
  assert.equal(FakePC.parked.length, 1, 'the offer is being applied');
  ws.drop();
  await sig.inQ;
  assert.equal(voice.links.size, 0);
  FakePC.held = false;
  for (const run of FakePC.parked.splice(0)) run(); // closed: never settles

  mock.timers.tick(500);
  const next = await welcome('me2');
  await offer(next, 's2');
  assert.deepEqual(await answered(next), [['answer', 's2']]);
  assert.equal(voice.links.get('bob').sid, 's2');
  assert.equal(voice.active, true);
  voice.leave();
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
