// The signalling channel in a real browser against the real relay, with scripted peers from Node.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createCipheriv } from 'node:crypto';
import { startRelay } from '../../helpers/relay.mjs';
import { pageEnv, sleep, until as waitUntil } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { openRoom, toB64u, fromB64u } from '../../../web/js/crypto.js';

const VEC = JSON.parse(readFileSync(new URL('../fixtures/crypto-vector.json', import.meta.url), 'utf8'));
const CODE = VEC.code.ref;

const env = pageEnv({ relay: false });

// Polls from Node, so that it works while the page's own timers are fake.
const until = (page, fn, arg, what, timeoutMs = 10_000) => waitUntil(() => page.evaluate(fn, arg), what, timeoutMs, 20);

// A page at the relay's origin that runs one Signal; its events collect in window.log.
async function openMember(relay, ref, { setup } = {}) {
  const { page, errors, context } = await env.open(null);
  if (setup) await setup(page);
  await page.route(relay.url + '/fixture.html', (r) => r.fulfill({ contentType: 'text/html', body: '<!doctype html><title>signal</title>' }));
  await page.goto(relay.url + '/fixture.html');
  await page.evaluate(async ({ ref, wsUrl }) => {
    const { openRoom: open } = await import('/js/crypto.js');
    const { Signal } = await import('/js/signal.js');
    const sig = new Signal(await open(ref), wsUrl);
    window.sig = sig;
    window.log = [];
    for (const t of ['down', 'welcome', 'peer-join', 'peer-leave', 'error', 'message']) {
      sig.addEventListener(t, (e) => window.log.push({ t, detail: e.detail, closed: sig.closed }));
    }
    sig.connect();
  }, { ref, wsUrl: relay.wsUrl });
  await until(page, () => window.sig.ready, null, 'welcome');
  const id = await page.evaluate(() => window.sig.id);
  const events = (t) => page.evaluate((type) => window.log.filter((e) => e.t === type), t);
  return { context, page, errors, id, events };
}

describe('two pages and scripted peers in one room', { timeout: 90_000 }, () => {
  let relay;
  before(async () => { relay = await startRelay(); });
  after(async () => { await relay?.stop(); });

  test('payloads arrive in order, addressed ones only at their receiver; joins and leaves are told', async () => {
    const a = await openMember(relay, CODE);
    const b = await openMember(relay, 'Legal Winter Thank Year'); // another spelling, same room
    const c = await joinPeer(relay.wsUrl, CODE);
    await until(a.page, (id) => window.log.some((e) => e.t === 'peer-join' && e.detail.id === id), c.id, 'join of c');

    // Fired without waiting, in sizes that seal in different times.
    await a.page.evaluate((to) => {
      for (let i = 0; i < 40; i++) window.sig.send({ k: 'zove', i, pad: 'x'.repeat((i * 997) % 6000) });
      window.sig.send({ k: 'sdp', i: 'direct' }, to);
      return window.sig.outQ;
    }, b.id);
    await until(b.page, () => window.log.filter((e) => e.t === 'message').length === 41, null, '41 messages at b');
    const got = (await b.events('message')).map((e) => e.detail);
    assert.deepEqual(got.map((m) => m.body.i), [...Array(40).keys(), 'direct']);
    assert.ok(got.every((m) => m.from === a.id && m.body.f === a.id));
    for (let i = 0; i < 40; i++) assert.equal((await c.next('zove')).body.i, i);
    await c.expectNone('sdp', 300);

    await c.send({ k: 'ptr', x: 0.5 }, { to: a.id });
    await until(a.page, () => window.log.some((e) => e.t === 'message'), null, 'message at a');
    assert.deepEqual((await a.events('message')).map((e) => [e.detail.from, e.detail.body.x]), [[c.id, 0.5]]);
    assert.equal((await b.events('message')).length, 41);

    await c.close();
    await until(b.page, (id) => window.log.some((e) => e.t === 'peer-leave' && e.detail.id === id), c.id, 'leave of c');

    await a.page.evaluate(() => window.sig.close());
    await until(b.page, (id) => window.log.some((e) => e.t === 'peer-leave' && e.detail.id === id), a.id, 'leave of a');
    await sleep(700); // past the first reconnection wait
    assert.deepEqual(await a.events('down'), [{ t: 'down', detail: null, closed: true }]);
    assert.equal(await a.page.evaluate(() => window.sig.id), null);
    assert.equal(await a.page.evaluate(() => window.sig.send({ k: 'zove' })), undefined);
    assert.deepEqual([...a.errors, ...b.errors], []);
    await a.context.close();
    await b.context.close();
  });

  test('forged, replayed, stale, foreign and broken frames are dropped', async () => {
    let routed;
    const b = await openMember(relay, CODE, {
      setup: (page) => page.routeWebSocket(/\/ws$/, (ws) => { ws.connectToServer(); routed = ws; }),
    });
    const c = await joinPeer(relay.wsUrl, CODE);
    const e = await joinPeer(relay.wsUrl, CODE);
    const other = await openRoom('SomeOtherRoomSecret_xy');
    const sealRaw = (plain) => {
      const iv = Buffer.alloc(12, 9);
      const cipher = createCipheriv('aes-256-gcm', Buffer.from(VEC.code.keyHex, 'hex'), iv);
      cipher.setAAD(Buffer.from(VEC.code.roomId));
      const ct = Buffer.concat([cipher.update(plain), cipher.final()]);
      return toB64u(Buffer.concat([iv, ct, cipher.getAuthTag()]));
    };

    const first = await c.send({ k: 'zove', i: 1 });
    await c.send({ k: 'zove', i: 'forged' }, { f: e.id }); // c speaks in e's name
    c.sendRaw(JSON.stringify({ t: 'msg', d: first })); // replay of the first
    await c.send({ k: 'zove', i: 'past' }, { ts: Date.now() - 900_001 });
    await c.send({ k: 'zove', i: 'future' }, { ts: Date.now() + 905_000 });
    await c.send({ k: 'zove', i: 'foreign' }, { room: other });
    c.sendRaw(JSON.stringify({ t: 'msg', d: '***' }));
    c.sendRaw(JSON.stringify({ t: 'msg', d: sealRaw(Buffer.from('{"k":"zove"')) })); // not JSON inside
    c.sendRaw(JSON.stringify({ t: 'msg', d: toB64u(fromB64u(first).subarray(0, 27)) }));
    const flipped = fromB64u(await c.room.seal({ k: 'zove', i: 'flipped', f: c.id, n: crypto.randomUUID(), ts: Date.now() }));
    flipped[20] ^= 4;
    c.sendRaw(JSON.stringify({ t: 'msg', d: toB64u(flipped) }));
    // Straight into the page's socket: what no relay should send.
    for (const junk of ['not json', Buffer.from([0x7b, 0x7d]), '{"no":"t"}', '{"t":"nope","id":"x"}', '[1,2]', 'null']) {
      routed.send(junk);
    }
    await c.send({ k: 'zove', i: 2 }, { ts: Date.now() - 880_000 }); // old, but within the window
    await e.send({ k: 'zove', i: 3 });
    await c.send({ k: 'zove', i: 4 });

    await until(b.page, () => window.log.filter((x) => x.t === 'message').length >= 4, null, 'four messages');
    await sleep(300);
    const got = (await b.events('message')).map((x) => [x.detail.from, x.detail.body.i]);
    // In order from each sender; two senders' frames may cross on their way through the relay.
    const from = (id) => got.filter(([f]) => f === id).map(([, i]) => i);
    assert.equal(got.length, 4, JSON.stringify(got));
    assert.deepEqual([from(c.id), from(e.id)], [[1, 2, 4], [3]]);
    assert.equal(await b.page.evaluate(() => window.sig.ready), true);
    assert.deepEqual(b.errors, []);
    await c.close();
    await e.close();
    await b.context.close();
  });
});

test('reconnects on the fixed schedule, resets it on welcome, and stops when closed', { timeout: 90_000 }, async () => {
  let relay = await startRelay();
  const port = relay.port;
  const a = await openMember(relay, CODE, {
    setup: async (page) => {
      await page.addInitScript(() => {
        const Real = window.WebSocket;
        window.sockets = [];
        window.WebSocket = class extends Real {
          constructor(...args) { super(...args); window.sockets.push(this); }
        };
      });
      await page.clock.install();
    },
  });
  try {
    const count = () => a.page.evaluate(() => window.sockets.length);
    const lastClosed = () => until(a.page, () => window.sockets.at(-1).readyState === 3, null, 'refused attempt');
    await a.page.clock.pauseAt(Date.now() + 1_000);

    await relay.stop();
    await until(a.page, () => window.log.some((e) => e.t === 'down'), null, 'down');
    for (const wait of [500, 1_000, 2_000, 4_000, 8_000, 10_000, 10_000]) {
      const before = await count();
      await a.page.clock.runFor(wait - 1);
      assert.equal(await count(), before, `no attempt before ${wait} ms`);
      await a.page.clock.runFor(1);
      assert.equal(await count(), before + 1, `an attempt after ${wait} ms`);
      await lastClosed();
    }

    relay = await startRelay({ listen: `127.0.0.1:${port}` });
    await a.page.clock.runFor(10_000);
    await until(a.page, () => window.sig.ready, null, 'welcome after the relay came back');
    assert.equal(await a.page.evaluate(() => window.sig.retry), 0);
    assert.equal((await a.events('welcome')).length, 2);

    await relay.stop();
    await until(a.page, () => window.log.filter((e) => e.t === 'down').length === 9, null, 'second loss');
    const before = await count();
    await a.page.clock.runFor(499);
    assert.equal(await count(), before);
    await a.page.clock.runFor(1);
    assert.equal(await count(), before + 1, 'the series starts again at 500 ms');
    await lastClosed();

    await a.page.clock.runFor(300);
    await a.page.evaluate(() => window.sig.close());
    await a.page.clock.runFor(60_000);
    assert.equal(await count(), before + 1, 'no attempt after close');
    assert.deepEqual(a.errors.filter((e) => !/WebSocket/.test(e)), []);
  } finally {
    await a.context.close();
    await relay.stop();
  }
});
