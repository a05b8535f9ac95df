// The chat between pages through the real relay: each page runs a channel and a chat wired the way a
// room wires them, and a scripted member sends the frames that no page would.
import test, { afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { CSP, zoveHtml, say } from './zove-fixture.mjs';
import { joinPeer } from '../../helpers/peer.mjs';

const HTML = zoveHtml('/zove-room.js');

// A room in miniature: names come from presence (answered for newcomers), payloads go to the chat by kind, and a page opened
// with ?hands=1 hands its history to every newcomer in pieces of at most 20,000 units of JSON.
const ROOM_JS = `
import { createZove } from '/js/zove.js';
import { h } from '/js/ui.js';
import { openRoom } from '/js/crypto.js';
import { Signal } from '/js/signal.js';
const q = new URLSearchParams(location.search);
const myName = q.get('name');
const room = await openRoom(q.get('room'));
const signal = new Signal(room, location.origin.replace(/^http/, 'ws') + '/ws');
const names = new Map();
window.incoming = [];
const zove = createZove({
  log: document.querySelector('.log'),
  composer: document.querySelector('.composer'),
  welcome: h('<div class="welcome"><h1>Welcome</h1></div>'),
  me: () => ({ id: signal.id || '', name: myName }),
  lookOf: () => ({ pic: '', hue: -1 }),
  send: (p, ts) => { signal.send(p, undefined, ts); },
  onIncoming: (m) => window.incoming.push(m.id),
  placeholder: 'Message room',
});
zove.renderLog();
signal.addEventListener('welcome', () => {
  signal.send({ k: 'presence', name: myName, r: true });
});
signal.addEventListener('peer-join', ({ detail: { id } }) => {
  if (!q.get('hands')) return;
  let piece = [];
  let size = 0;
  for (const m of zove.history()) {
    const len = JSON.stringify(m).length;
    if (piece.length && size + len > 20000) { signal.send({ k: 'history', msgs: piece }, id); piece = []; size = 0; }
    piece.push(m);
    size += len;
  }
  if (piece.length) signal.send({ k: 'history', msgs: piece }, id);
});
signal.addEventListener('message', ({ detail: { from, body } }) => {
  switch (body.k) {
    case 'presence':
      names.set(from, body.name);
      if (body.r) signal.send({ k: 'presence', name: myName }, from);
      break;
    case 'zove': zove.onZove(from, body, names.get(from)); break;
    case 'edit': zove.onEdit(from, body); break;
    case 'del': zove.onDelete(from, body); break;
    case 'react': zove.onReact(from, body, names.get(from)); break;
    case 'history': zove.onHistory(body.msgs); break;
    default:
  }
});
signal.connect();
window.zove = zove;
window.signal = signal;
`;

const CODE = 'legal-winter-thank-year';

const env = pageEnv();
const contexts = [];

afterEach(async () => {
  for (const c of contexts.splice(0)) await c.close();
});

async function member(name, { hands = false, clock = false, code = CODE } = {}) {
  const { page, errors, context } = await env.open(null, {
    context: { viewport: { width: 1100, height: 700 } },
    route: { '/fixture.html*': HTML, '/zove-room.js': ROOM_JS }, csp: CSP,
  });
  contexts.push(context);
  page.pageErrors = () => scriptErrors(errors);
  if (clock) await page.clock.install();
  const params = new URLSearchParams({ room: code, name, ...(hands ? { hands: '1' } : {}) });
  await page.goto(`${env.relay.url}/fixture.html?${params}`);
  await page.waitForFunction(() => window.signal?.ready === true);
  page.peerId = await page.evaluate(() => window.signal.id);
  return page;
}

// Whole redraws wait for the next frame: what a case reads comes after it.
const drawn = (page) => page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => r()); }));
const bodies = async (page) => {
  await drawn(page);
  return page.$$eval('.log .msg .msg-body', (els) => els.map((e) => e.textContent));
};
const msgIds = (page) => page.$$eval('.log .msg', (els) => els.map((e) => e.dataset.id));
const byText = (page, text) => page.locator('.log .msg', { has: page.locator('.msg-body', { hasText: text }) });

// Frames from one sender arrive in order: once its marker shows, everything it sent before was handled.
async function marker(peer, page, text) {
  await peer.send({ k: 'zove', id: `marker-${text}`, text, name: 'Mal' });
  await byText(page, text).waitFor();
}

test('mark-up shows on the other page, HTML stays text, and an arrow-up edit shows "(edited)"', async () => {
  const ann = await member('Ann');
  const bo = await member('Bo');
  await say(ann, '**hi** <script>window.pwned = 1</script> see http://ex.am/ple.');
  const seen = byText(bo, 'see');
  await seen.waitFor();
  assert.equal(await seen.locator('strong').textContent(), 'hi');
  assert.equal(await seen.locator('a').getAttribute('href'), 'http://ex.am/ple');
  assert.equal(await seen.locator('script').count(), 0);
  assert.equal(await seen.locator('.msg-body').textContent(), 'hi <script>window.pwned = 1</script> see http://ex.am/ple.');
  assert.equal(await seen.locator('.msg-name').textContent(), 'Ann');
  // Bo may copy Ann's message, not edit or delete it.
  assert.equal(await seen.locator('[data-mact="edit"], [data-mact="del"]').count(), 0);
  assert.equal(await seen.locator('[data-mact="copy"]').count(), 1);
  assert.equal(await byText(ann, 'see').locator('[data-mact="edit"]').count(), 1);

  const input = ann.locator('.composer textarea');
  await input.press('ArrowUp');
  await input.fill('hi again, *edited*');
  await input.press('Enter');
  const edited = bo.locator('.log .msg .edited');
  await edited.waitFor();
  assert.equal(await edited.textContent(), '(edited)');
  assert.deepEqual(await bodies(bo), ['hi again, edited']);
  assert.equal(await bo.locator('.log .msg-body em').textContent(), 'edited');
  assert.deepEqual(await bo.evaluate(() => window.incoming.length), 1);
  assert.equal(await bo.evaluate(() => window.pwned), undefined);
  await bo.screenshot({ path: '/tmp/zove-relay-edit.png' });
  assert.deepEqual(ann.pageErrors(), []);
  assert.deepEqual(bo.pageErrors(), []);
});

test('only the author can edit or delete a message', async () => {
  const ann = await member('Ann');
  const bo = await member('Bo');
  const mal = await joinPeer(env.relay.wsUrl, CODE);
  try {
    await say(ann, 'mine to keep');
    await byText(bo, 'mine to keep').waitFor();
    const [id] = await msgIds(bo);

    await mal.send({ k: 'edit', id, text: 'forged edit' });
    await mal.send({ k: 'del', id });
    // Claiming Ann's id inside the sealed body does not help either: the channel checks the sender.
    await mal.send({ k: 'edit', id, text: 'forged as Ann' }, { f: ann.peerId });
    await mal.send({ k: 'del', id }, { f: ann.peerId });
    await marker(mal, bo, 'after the forgeries');
    await marker(mal, ann, 'after the forgeries');
    for (const page of [ann, bo]) {
      assert.deepEqual(await bodies(page), ['mine to keep', 'after the forgeries']);
      assert.equal(await page.locator('.log .edited').count(), 0);
    }

    // Mal's own message is Mal's to change.
    await mal.send({ k: 'zove', id: 'mal-1', text: 'from mal', name: 'Mal' });
    await mal.send({ k: 'edit', id: 'mal-1', text: 'from mal, changed' });
    await byText(bo, 'from mal, changed').locator('.edited').waitFor();
    await mal.send({ k: 'del', id: 'mal-1' });
    await bo.waitForFunction(() => !document.querySelector('.msg[data-id="mal-1"]'));

    // Ann deletes hers for everyone.
    const mine = byText(ann, 'mine to keep');
    await mine.hover();
    await mine.locator('[data-mact="del"]').click();
    await bo.waitForFunction(() => !document.querySelector('.log .msg .msg-body')?.textContent.includes('mine to keep'));
    assert.deepEqual(await bodies(bo), ['after the forgeries']);
    const del = await mal.next('del');
    assert.deepEqual([del.from, del.body.id], [ann.peerId, id]);
  } finally {
    await mal.close();
  }
});

test('reactions toggle and count on both pages', async () => {
  const ann = await member('Ann');
  const bo = await member('Bo');
  const mal = await joinPeer(env.relay.wsUrl, CODE);
  try {
    await say(ann, 'react here');
    const onBo = byText(bo, 'react here');
    const onAnn = byText(ann, 'react here');
    await onBo.waitFor();
    const chips = (loc) => loc.locator('.rx').evaluateAll((els) =>
      els.map((e) => `${e.querySelector('span').textContent}${e.querySelector('b').textContent}${e.classList.contains('mine') ? '*' : ''}:${e.title}`));
    const until = async (loc, want) => {
      for (let i = 0; i < 100; i++) {
        if (JSON.stringify(await chips(loc)) === JSON.stringify(want)) return;
        await new Promise((r) => setTimeout(r, 50));
      }
      assert.deepEqual(await chips(loc), want);
    };

    await onBo.hover();
    await onBo.locator('.msg-tools [data-e="👍"]').click();
    await until(onAnn, ['👍1:Bo']);
    await onAnn.locator('.rx').click();
    await until(onBo, ['👍2*:Bo, Ann']);
    await until(onAnn, ['👍2*:Bo, Ann']);
    // Read out, a chip is its emoji and count, pressed when I am among those who reacted.
    assert.equal(await onAnn.getByRole('button', { name: '👍 2', exact: true, pressed: true }).count(), 1);
    await onBo.locator('.rx').click();
    await until(onAnn, ['👍1*:Ann']);
    assert.equal(await onBo.getByRole('button', { name: '👍 1', exact: true, pressed: false }).count(), 1);
    await onAnn.locator('.rx').click();
    await until(onBo, []);
    await until(onAnn, []);

    // A flag, a keycap and a long sequence are dropped; an emoji off the picker shows, and so does
    // one followed by more.
    const [id] = await msgIds(bo);
    for (const e of ['🇫🇷', '1️⃣', '👨‍👩‍👧‍👦‍👦‍👦']) await mal.send({ k: 'react', id, e, on: true });
    for (const e of ['🫠', '👍👍']) await mal.send({ k: 'react', id, e, on: true });
    await until(onBo, ['🫠1:Anonymous', '👍👍1:Anonymous']);
    await until(onAnn, ['🫠1:Anonymous', '👍👍1:Anonymous']);
  } finally {
    await mal.close();
  }
});

test('a vanishing message disappears at its ts + ttl, live or handed over', async () => {
  const bo = await member('Bo', { clock: true });
  const mal = await joinPeer(env.relay.wsUrl, CODE);
  try {
    const now = await bo.evaluate(() => Date.now());
    // Sealed five minutes ago with a minute to live: gone before it arrives.
    await mal.send({ k: 'zove', id: 'v0', text: 'too late', name: 'Mal', ttl: 60 }, { ts: now - 5 * 60_000 });
    // Sealed 30 s ago: half a minute left here, as on the sender's page.
    await mal.send({ k: 'zove', id: 'v1', text: 'gone in half a minute', name: 'Mal', ttl: 60 }, { ts: now - 30_000 });
    // Handed over, it vanishes by its own time: ten seconds from now.
    await mal.send({ k: 'history', msgs: [{ id: 'v2', from: mal.id, name: 'Mal', text: 'handed over', ts: now - 50_000, re: null, ttl: 60, edited: false, rx: {} }] }, { to: bo.peerId });
    await marker(mal, bo, 'stays');
    assert.deepEqual(await bodies(bo), ['handed over', 'gone in half a minute', 'stays']);
    assert.deepEqual(await bo.evaluate(() => window.incoming), ['v1', 'marker-stays']);
    await bo.clock.fastForward(12_000);
    assert.deepEqual(await bodies(bo), ['gone in half a minute', 'stays']);
    await bo.clock.fastForward(15_000);
    assert.deepEqual(await bodies(bo), ['gone in half a minute', 'stays']);
    await bo.clock.fastForward(5_000);
    assert.deepEqual(await bodies(bo), ['stays']);
  } finally {
    await mal.close();
  }
});

test('150 messages hand over to a newcomer as exactly the last 100, in order, once', async () => {
  const ann = await member('Ann', { hands: true });
  const mal = await joinPeer(env.relay.wsUrl, CODE);
  try {
    const filler = 'y'.repeat(400);
    const t0 = Date.now() - 150_000;
    for (let i = 0; i < 150; i++) await mal.send({ k: 'zove', id: `m${i}`, text: `${i} ${filler}`, name: 'Mal' }, { ts: t0 + i * 1000 });
    await ann.waitForFunction(() => document.querySelectorAll('.log .msg').length === 150);

    const bo = await member('Bo');
    const join = await mal.nextFrame('join');
    assert.equal(join.id, bo.peerId);
    // A second member hands over the same messages: the newcomer keeps one copy of each.
    const again = (await ann.evaluate(() => window.zove.history())).slice(-40);
    await mal.send({ k: 'history', msgs: again }, { to: bo.peerId });
    await bo.waitForFunction(() => document.querySelectorAll('.log .msg').length >= 100);
    await marker(mal, bo, 'done');
    const ids = await msgIds(bo);
    assert.deepEqual(ids, [...Array.from({ length: 100 }, (_, i) => `m${i + 50}`), 'marker-done']);
    assert.equal((await bodies(bo))[0], `50 ${filler}`);
    assert.deepEqual(await bo.evaluate(() => window.incoming), ['marker-done']);
    assert.equal(await bo.locator('.log .msg .msg-name').first().textContent(), 'Mal');
    // Mal's messages are Mal's on the newcomer too: the handed-over sender id is kept.
    const first = (await bo.evaluate(() => window.zove.history()))[0];
    assert.equal(first.from, mal.id.slice(0, 16));
  } finally {
    await mal.close();
  }
});
