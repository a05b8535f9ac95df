// The scripted peer that other browser tests lean on, against the real relay (no browser).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../../helpers/relay.mjs';
import { joinPeer } from '../../helpers/peer.mjs';

const CODE = 'bright orbit ten vast';
let relay;
before(async () => { relay = await startRelay(); });
after(async () => { await relay?.stop(); });

test('peers meet from two spellings; waits take by kind or predicate and leave the rest queued', async () => {
  const a = await joinPeer(relay.wsUrl, CODE);
  const b = await joinPeer(relay.wsUrl, 'BRIG-ORBI-TEN-VAST');
  assert.equal(a.room, b.room);
  assert.equal(typeof a.id, 'string');
  assert.notEqual(a.id, b.id);
  assert.deepEqual(await a.nextFrame('join'), { t: 'join', id: b.id });

  await a.send({ k: 'presence', name: 'A' });
  await a.send({ k: 'zove', text: 'one' });
  await a.send({ k: 'zove', text: 'two' }, { to: b.id, ts: 5, n: 'fixed' });
  assert.equal((await b.next('zove')).body.text, 'one');
  const two = await b.next((m) => m.body.text === 'two');
  assert.deepEqual(two, { from: a.id, body: { k: 'zove', text: 'two', f: a.id, n: 'fixed', ts: 5 } });
  assert.equal((await b.next()).body.k, 'presence'); // skipped above, still queued
  assert.equal(b.received.length, 3);
  await b.expectNone(null, 200);
  await assert.rejects(b.next('zove', 100), /no message zove within 100 ms/);

  b.sendRaw('not json'); // the relay drops it; the connection lives on
  await b.send({ k: 'typing' });
  assert.equal((await a.next('typing')).from, b.id);

  const seen = [];
  const reading = (async () => { for await (const m of b) seen.push(m.body.i); })();
  for (let i = 0; i < 5; i++) await a.send({ k: 'ice', i });
  await a.close();
  assert.deepEqual(await b.nextFrame('leave'), { t: 'leave', id: a.id });
  await b.close();
  await reading; // the iterator ends when the connection closes
  assert.deepEqual(seen, [0, 1, 2, 3, 4]);
});
