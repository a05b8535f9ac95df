import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openRoom } from '../../../web/js/crypto.js';
import { Signal, frameBytes, fitsFrame, MAX_FRAME } from '../../../web/js/signal.js';
import { FakeSocket } from './fake-socket.mjs';

const NOW = 1_765_000_000_000;
const SECRET = 'SignalTestRoom_0123456';
const OTHER = 'SignalTestRoom_012345Z';

let room;
let otherRoom;
let realSocket;

beforeEach(async () => {
  room = await openRoom(SECRET);
  otherRoom = await openRoom(OTHER);
  realSocket = globalThis.WebSocket;
  globalThis.WebSocket = FakeSocket;
  FakeSocket.all = [];
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
});
afterEach(() => {
  mock.timers.reset();
  globalThis.WebSocket = realSocket;
});

function record(sig) {
  const log = [];
  for (const type of ['down', 'welcome', 'peer-join', 'peer-leave', 'error', 'message']) {
    sig.addEventListener(type, (e) => log.push([type, e.detail]));
  }
  return log;
}

// A connected channel with id "me", plus a helper that delivers a sealed body from "bob".
async function joined(r = room) {
  const sig = new Signal(r, 'ws://relay.test/ws');
  const log = record(sig);
  sig.connect();
  const ws = FakeSocket.all.at(-1);
  ws.open();
  ws.receive({ t: 'welcome', id: 'me', peers: ['bob'] });
  await sig.inQ;
  const deliver = async (body, { from = 'bob', seal = room } = {}) => {
    ws.receive({ t: 'msg', from, d: await seal.seal(body) });
    await sig.inQ;
  };
  return { sig, ws, log, deliver };
}

const body = (extra = {}) => ({ k: 'zove', text: 'hi', f: 'bob', n: crypto.randomUUID(), ts: NOW, ...extra });

describe('joining and relay frames', () => {
  test('the constructor connects nothing and sets its fields in order', () => {
    const sig = new Signal(room, 'ws://relay.test/ws');
    assert.deepEqual(Object.keys(sig), ['room', 'url', 'id', 'ws', 'closed', 'retry', 'seen', 'inQ', 'outQ']);
    assert.equal(sig.ready, false);
    assert.equal(FakeSocket.all.length, 0);
  });

  test('joins by room id on open, then reports the relay frames', async () => {
    const sig = new Signal(room, 'ws://relay.test/ws');
    const log = record(sig);
    sig.connect();
    const ws = FakeSocket.all[0];
    assert.equal(ws.url, 'ws://relay.test/ws');
    assert.equal(ws.protocols, undefined);
    assert.deepEqual(ws.sent, []);
    ws.open();
    assert.deepEqual(ws.sent, [JSON.stringify({ t: 'join', room: room.roomId })]);
    assert.equal(sig.ready, false); // open, but no welcome yet
    ws.receive({ peers: [], id: 'me', t: 'welcome' });
    ws.receive({ t: 'join', id: 'carol' });
    ws.receive({ t: 'leave', id: 'carol' });
    ws.receive({ t: 'error', code: 'full' });
    await sig.inQ;
    assert.equal(sig.id, 'me');
    assert.equal(sig.ready, true);
    assert.deepEqual(log, [
      ['welcome', { id: 'me', peers: [] }],
      ['peer-join', { id: 'carol' }],
      ['peer-leave', { id: 'carol' }],
      ['error', { code: 'full' }],
    ]);
    assert.equal(ws.readyState, 1); // an error frame does not close the socket
  });
});

describe('sending', () => {
  test('sends nothing before the welcome', async () => {
    const sig = new Signal(room, 'ws://relay.test/ws');
    assert.equal(await sig.send({ k: 'typing' }), undefined);
    sig.connect();
    FakeSocket.all[0].open();
    await sig.send({ k: 'typing' });
    await sig.outQ;
    assert.equal(FakeSocket.all[0].sent.length, 1); // the join alone
  });

  test('seals the payload with sender, nonce and time; "to" only when given', async () => {
    const { sig, ws } = await joined();
    for (const to of [undefined, '', null, 'bob']) sig.send({ k: 'meta', name: 'x', ts: 5, by: 'me' }, to);
    await sig.outQ;
    const frames = ws.frames().slice(1);
    assert.deepEqual(frames.map((f) => Object.keys(f)), [['t', 'd'], ['t', 'd'], ['t', 'd'], ['t', 'to', 'd']]);
    assert.equal(frames[3].to, 'bob');
    const bodies = await Promise.all(frames.map((f) => room.open(f.d)));
    for (const b of bodies) {
      // A payload member named like a channel member keeps its place and takes the channel's value.
      assert.deepEqual(Object.keys(b), ['k', 'name', 'ts', 'by', 'f', 'n']);
      assert.equal(b.f, 'me');
      assert.equal(b.ts, NOW);
      assert.match(b.n, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    }
    assert.equal(new Set(bodies.map((b) => b.n)).size, 4);
  });

  test('wire order is call order even when an earlier seal is slower', async () => {
    // The first payload seals slowest; without the chain it would go out last.
    let calls = 0;
    const slow = {
      roomId: room.roomId, open: room.open,
      seal: async (v) => {
        const rounds = 5 - calls++;
        for (let i = 0; i < rounds * 10; i++) await new Promise((r) => setImmediate(r));
        return room.seal(v);
      },
    };
    const { sig, ws } = await joined(slow);
    const promises = [0, 1, 2, 3, 4].map((i) => sig.send({ k: 'ice', i }, 'bob'));
    await Promise.all(promises);
    const order = await Promise.all(ws.frames().slice(1).map(async (f) => (await room.open(f.d)).i));
    assert.deepEqual(order, [0, 1, 2, 3, 4]);
  });

  test('a payload queued before the socket was lost is dropped, not sent on the next one', async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const held = { roomId: room.roomId, open: room.open, seal: async (v) => { await gate; return room.seal(v); } };
    const { sig, ws } = await joined(held);
    const p = sig.send({ k: 'sdp' }, 'bob');
    ws.drop();
    await sig.inQ;
    mock.timers.tick(500);
    const next = FakeSocket.all[1];
    next.open();
    next.receive({ t: 'welcome', id: 'me2', peers: [] });
    await sig.inQ;
    release();
    assert.equal(await p, undefined); // settles without an error
    assert.equal(ws.sent.length, 1);
    assert.equal(next.sent.length, 1); // its own join only
  });

  test('a caller may hand in the clock reading the body carries', async () => {
    const { sig, ws } = await joined();
    await sig.send({ k: 'meta', name: 'x', ts: 1, by: 'me' }, undefined, NOW - 7);
    assert.equal((await room.open(ws.frames()[1].d)).ts, NOW - 7);
  });

  test('a payload over the relay limit is dropped with a warning, the socket stays', async () => {
    const { sig, ws } = await joined();
    for (const [payload, to] of [[{ k: 'typing' }, undefined], [{ k: 'zove', text: '漢字 "q" \\ \ud800' }, 'bob']]) {
      await sig.send(payload, to);
      const raw = ws.sent.at(-1);
      const body = await room.open(JSON.parse(raw).d);
      assert.equal(frameBytes(body, to), Buffer.byteLength(raw), JSON.stringify(payload));
    }
    const before = ws.sent.length;
    // Just under and just over the limit, as a body with this id, a nonce and a 13-digit time.
    const sized = (n) => ({ k: 'zove', text: 'a'.repeat(n) });
    let n = 0;
    for (let step = 1 << 16; step; step >>= 1) if (fitsFrame(sized(n + step), 'me', 'bob')) n += step;
    assert.ok(frameBytes({ ...sized(n), f: 'me', n: crypto.randomUUID(), ts: NOW }, 'bob') <= MAX_FRAME);
    const warn = mock.method(console, 'warn', () => {});
    await sig.send(sized(n + 1), 'bob');
    warn.mock.restore();
    assert.equal(ws.sent.length, before, 'over the limit: not sent');
    // One warning that names the kind, so a dropped payload can be found.
    assert.deepEqual(warn.mock.calls.map((c) => c.arguments.at(-1)), ['zove']);
    assert.equal(sig.fits(sized(n), 'bob'), true);
    await sig.send(sized(n), 'bob');
    assert.equal(ws.sent.length, before + 1);
    assert.ok(Buffer.byteLength(ws.sent.at(-1)) <= MAX_FRAME);
    assert.equal(ws.readyState, 1);
  });

  test('a payload is turned into JSON once per send, its size check included', async () => {
    const { sig, ws } = await joined();
    let calls = 0;
    await sig.send({ k: 'zove', text: { toJSON: () => { calls += 1; return 'hi'; } } });
    assert.equal(calls, 1);
    assert.equal((await room.open(ws.frames()[1].d)).text, 'hi');
  });

  test('a failing seal drops that payload and the chain goes on', async () => {
    const { sig, ws } = await joined();
    const cyclic = {};
    cyclic.self = cyclic;
    await sig.send({ k: 'zove', bad: cyclic });
    await sig.send({ k: 'zove', ok: 1 });
    assert.equal(ws.sent.length, 2);
    assert.equal((await room.open(ws.frames()[1].d)).ok, 1);
  });
});

describe('receiving', () => {
  test('raises a message for a body that passes every check', async () => {
    const { log, deliver } = await joined();
    const b = body({ extra: [1] });
    await deliver(b);
    assert.deepEqual(log.at(-1), ['message', { from: 'bob', body: b }]);
  });

  test('drops what fails a check, and goes on with the next frame', async () => {
    const { ws, sig, log, deliver } = await joined();
    const base = log.length;
    const n = crypto.randomUUID();
    const cases = [
      () => deliver(body({ f: 'carol' })), // forged sender
      () => deliver(body(), { from: 'carol' }),
      () => deliver(body({ f: undefined }), { from: undefined }),
      () => deliver(body({ f: 1 }), { from: '1' }), // same text, another JSON type
      () => deliver(body({ n: 7 })),
      () => deliver(body({ n: undefined })),
      () => deliver(body(), { seal: otherRoom }), // sealed in another room
      () => deliver(body({ ts: NOW - 900_001 })),
      () => deliver(body({ ts: NOW + 900_001 })),
      () => deliver(body({ ts: 'soon' })),
      () => deliver(body({ ts: undefined })),
      () => deliver(null), () => deliver(0), () => deliver(''), () => deliver(false),
      async () => { ws.receive({ t: 'msg', from: 'bob', d: 'not sealed' }); await sig.inQ; },
      async () => { ws.receive('{"t":"msg",'); await sig.inQ; },
      async () => { ws.receive(new ArrayBuffer(8)); await sig.inQ; },
      async () => { ws.receive({ id: 'x' }); await sig.inQ; },
      async () => { ws.receive({ t: 'surprise', id: 'x' }); await sig.inQ; },
      async () => { ws.receive('null'); await sig.inQ; },
      async () => { ws.receive('"welcome"'); await sig.inQ; },
      async () => { // a changed byte
        const d = await room.seal(body());
        ws.receive({ t: 'msg', from: 'bob', d: (d[0] === 'A' ? 'B' : 'A') + d.slice(1) });
        await sig.inQ;
      },
    ];
    for (const [i, run] of cases.entries()) {
      await run();
      assert.equal(log.length, base, `case ${i} raised an event`);
    }
    assert.equal(sig.id, 'me');
    assert.equal(sig.seen.size, 0);
    await deliver(body({ n }));
    assert.equal(log.length, base + 1);
  });

  test('accepts a clock difference of exactly 15 minutes either way', async () => {
    const { log, deliver } = await joined();
    await deliver(body({ ts: NOW - 900_000 }));
    await deliver(body({ ts: NOW + 900_000 }));
    await deliver(body({ ts: String(NOW + 1) })); // read as a number
    assert.deepEqual(log.slice(1).map(([, d]) => d.body.ts), [NOW - 900_000, NOW + 900_000, String(NOW + 1)]);
  });

  test('handles one sealed text once; a nonce counts only once every check has passed', async () => {
    const { ws, sig, log, deliver } = await joined();
    const n = crypto.randomUUID();
    await deliver(body({ n, f: 'carol' }), { from: 'bob' }); // forged: must not burn the nonce
    await deliver(body({ n, ts: NOW - 1_000_000 })); // stale: must not burn it either
    const d = await room.seal(body({ n }));
    for (let i = 0; i < 3; i++) ws.receive({ t: 'msg', from: 'bob', d });
    await sig.inQ;
    await deliver(body({ n, text: 'again' })); // same nonce, new text
    assert.equal(log.filter(([t]) => t === 'message').length, 1);
    assert.equal(sig.seen.get(n), NOW);
  });

  test('frames held behind a slow opening are raised after it, in arrival order', async () => {
    let first = true;
    const slow = {
      roomId: room.roomId, seal: room.seal,
      open: async (d) => { if (first) { first = false; for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r)); } return room.open(d); },
    };
    const { ws, sig, log } = await joined(slow);
    ws.receive({ t: 'msg', from: 'bob', d: await room.seal(body({ i: 0 })) });
    ws.receive({ t: 'join', id: 'carol' });
    ws.receive({ t: 'msg', from: 'bob', d: await room.seal(body({ i: 1 })) });
    await sig.inQ;
    assert.deepEqual(log.slice(1).map(([t, d]) => (t === 'message' ? d.body.i : t)), [0, 'peer-join', 1]);
  });

  test('frames that came before a close are raised before its down; a welcome among them names nobody', async () => {
    let release;
    const held = {
      roomId: room.roomId, seal: room.seal,
      open: async (d) => { await new Promise((r) => { release = r; }); return room.open(d); },
    };
    const { ws, sig, log } = await joined(held);
    ws.receive({ t: 'msg', from: 'bob', d: await room.seal(body({ k: 'del', i: 1 })) });
    ws.receive({ t: 'leave', id: 'carol' });
    ws.receive({ t: 'welcome', id: 'stale', peers: [] });
    await new Promise((r) => setImmediate(r));
    ws.drop();
    assert.equal(sig.id, null);
    release();
    await sig.inQ;
    assert.deepEqual(log.slice(1).map(([t, d]) => (t === 'message' ? d.body.i : t)), [1, 'peer-leave', 'down']);
    assert.equal(sig.id, null);
    // The next socket goes on as usual.
    mock.timers.tick(500);
    const next = FakeSocket.all[1];
    next.open();
    next.receive({ t: 'welcome', id: 'me2', peers: [] });
    next.receive({ t: 'msg', from: 'bob', d: await room.seal(body({ i: 2 })) });
    await new Promise((r) => setImmediate(r));
    release();
    await sig.inQ;
    assert.deepEqual(log.slice(4).map(([t, d]) => (t === 'message' ? d.body.i : t)), ['welcome', 2]);
    assert.equal(sig.id, 'me2');
  });

  test('the replay memory is pruned of old nonces once it passes 4,000', async () => {
    const { sig, log, deliver } = await joined();
    const old = NOW - 1_800_001;
    for (let i = 0; i < 3_998; i++) sig.seen.set(`old-${i}`, old);
    sig.seen.set('edge', NOW - 1_800_000); // not earlier than the cut: stays
    await deliver(body());
    assert.equal(sig.seen.size, 4_000); // not past the mark yet
    await deliver(body());
    assert.equal(sig.seen.size, 3);
    assert.ok(sig.seen.has('edge'));
    assert.equal(log.filter(([t]) => t === 'message').length, 2);
  });
});

describe('connection loss and closing', () => {
  test('reconnects after 500, 1,000, 2,000, 4,000, 8,000 ms, then every 10,000 ms; a welcome resets', async () => {
    const { sig, log } = await joined();
    const attempts = () => FakeSocket.all.length;
    FakeSocket.all[0].drop();
    assert.equal(sig.id, null);
    await sig.inQ;
    assert.deepEqual(log.at(-1), ['down', null]);
    for (const wait of [500, 1_000, 2_000, 4_000, 8_000, 10_000, 10_000, 10_000]) {
      const before = attempts();
      mock.timers.tick(wait - 1);
      assert.equal(attempts(), before, `no attempt before ${wait} ms`);
      mock.timers.tick(1);
      assert.equal(attempts(), before + 1, `an attempt after ${wait} ms`);
      FakeSocket.all.at(-1).drop(); // refused before it opened
      await sig.inQ;
    }
    assert.equal(sig.retry, 9);
    mock.timers.tick(10_000);
    const ws = FakeSocket.all.at(-1);
    ws.open();
    ws.receive({ t: 'welcome', id: 'me-again', peers: [] });
    await sig.inQ;
    assert.equal(sig.retry, 0);
    assert.equal(sig.id, 'me-again');
    assert.deepEqual(ws.frames()[0], { t: 'join', room: room.roomId });
    ws.drop();
    await sig.inQ;
    const before = attempts();
    mock.timers.tick(499);
    assert.equal(attempts(), before);
    mock.timers.tick(1);
    assert.equal(attempts(), before + 1);
    assert.equal(log.filter(([t]) => t === 'down').length, 10);
  });

  test('close on an open socket gives exactly one down and no reconnection', async () => {
    const { sig, log } = await joined();
    let closedAtDown;
    sig.addEventListener('down', () => { closedAtDown = sig.closed; });
    sig.close();
    sig.close();
    await new Promise((r) => setImmediate(r));
    mock.timers.tick(60_000);
    assert.deepEqual(log.filter(([t]) => t === 'down'), [['down', null]]);
    assert.equal(closedAtDown, true);
    assert.equal(FakeSocket.all.length, 1);
    assert.equal(sig.ready, false);
  });

  test('close during a reconnection wait prevents the attempt', async () => {
    const { sig, log } = await joined();
    FakeSocket.all[0].drop();
    await sig.inQ;
    mock.timers.tick(200);
    sig.close();
    mock.timers.tick(60_000);
    assert.equal(FakeSocket.all.length, 1);
    assert.equal(log.filter(([t]) => t === 'down').length, 1);
  });

  test('a replaced socket raises nothing, whatever it still delivers', async () => {
    const { sig, log } = await joined();
    const old = FakeSocket.all[0];
    const before = log.length;
    sig.connect();
    const current = FakeSocket.all[1];
    current.open();
    const frames = [
      { t: 'welcome', id: 'stale', peers: [] },
      { t: 'join', id: 'carol' },
      { t: 'leave', id: 'carol' },
      { t: 'error', code: 'full' },
      { t: 'msg', from: 'bob', d: await room.seal(body()) },
    ];
    for (const f of frames) old.receive(f);
    old.drop();
    await sig.inQ;
    assert.deepEqual(log.slice(before), []);
    assert.equal(sig.ready, false);
    current.receive({ t: 'welcome', id: 'fresh', peers: [] });
    await sig.inQ;
    assert.equal(sig.id, 'fresh');
    assert.equal(sig.seen.size, 0);
  });

  test('an address the platform refuses at once closes like a failed open and is retried', async () => {
    const sig = new Signal(room, 'ws://relay.test/ws');
    const log = record(sig);
    const real = globalThis.WebSocket;
    let refusals = 1;
    globalThis.WebSocket = class extends FakeSocket {
      constructor(...args) {
        if (refusals-- > 0) throw new DOMException('bad address', 'SyntaxError');
        super(...args);
      }
    };
    try {
      sig.connect();
      await sig.inQ;
      assert.deepEqual(log, [['down', null]]);
      assert.equal(sig.ready, false);
      mock.timers.tick(500);
      assert.equal(FakeSocket.all.length, 1);
      FakeSocket.all[0].open();
      FakeSocket.all[0].receive({ t: 'welcome', id: 'me', peers: [] });
      await sig.inQ;
      assert.equal(sig.ready, true);
    } finally {
      globalThis.WebSocket = real;
    }
  });
});
