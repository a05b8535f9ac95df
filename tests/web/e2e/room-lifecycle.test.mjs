// A room that has been left stays left: answers, prompts and payloads that come in after the teardown
// open nothing, record nothing and change no setting.
import test from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { installFakeBridge, calls } from '../../helpers/fake-bridge.mjs';
import { roomMembers, until, pageErrors, toasts } from './room-fixture.mjs';

const env = pageEnv();
const { member, opened } = roomMembers(env);
let rooms = 0;
const WORDS = ['acid', 'acoustic', 'acquire', 'across', 'act', 'action'];
const freshCode = () => ['dolphin', 'garage', 'mutual', WORDS[rooms++ % WORDS.length]].join('-');

// The host's answer to `rec_supported` waits until the test gives it with window.answerRec(value).
const pendingHost = {
  rec_supported: () => new Promise((resolve) => { globalThis.answerRec = resolve; }),
  rec_sources: [{ id: 'screen:1', kind: 'screen', title: 'Screen 1', app: 'Built-in', width: 1920, height: 1080, thumb: null }],
  rec_start: { name: 'vesk chat 2026-12-16 06-20-00.mp4' },
};

// The screen prompt stays open until window.answerPrompt(); every stream it gave is kept.
const HELD_PROMPT = `(() => {
  const md = navigator.mediaDevices;
  const give = md.getDisplayMedia.bind(md);
  window.prompts = 0;
  window.prompted = [];
  md.getDisplayMedia = async (c) => {
    window.prompts += 1;
    await new Promise((r) => { window.answerPrompt = r; });
    const s = await give(c);
    window.prompted.push(s);
    return s;
  };
})();`;

// Opening a sealed payload waits while window.holdOpen is set; window.opening counts the waits.
const HELD_OPEN = `(() => {
  const open = SubtleCrypto.prototype.decrypt;
  window.opening = 0;
  SubtleCrypto.prototype.decrypt = async function (...args) {
    if (window.holdOpen) {
      window.opening += 1;
      await window.holdOpen;
    }
    return open.apply(this, args);
  };
})();`;

// The document listeners added while window.watchListeners is set, until they are removed again.
const DOC_LISTENERS = `(() => {
  const add = Document.prototype.addEventListener;
  const remove = Document.prototype.removeEventListener;
  window.docListeners = new Set();
  Document.prototype.addEventListener = function (type, fn, opt) {
    if (window.watchListeners) window.docListeners.add(fn);
    return add.call(this, type, fn, opt);
  };
  Document.prototype.removeEventListener = function (type, fn, opt) {
    window.docListeners.delete(fn);
    return remove.call(this, type, fn, opt);
  };
})();`;

const leave = async (page) => {
  await page.evaluate(() => { location.hash = ''; });
  await until(page, () => window.left === true);
};

// Lets the page run every task that is already queued, and the ones those queue, a few rounds deep.
const settle = (page) => page.evaluate(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
});

test('leaving while the host is asked whether it records: no picker opens and nothing records', async () => {
  const ann = await member('Ann', { code: freshCode(), setup: (page) => installFakeBridge(page, pendingHost) });
  await ann.click('.topbar [data-act="rec"]');
  await until(ann, () => typeof globalThis.answerRec === 'function');
  await leave(ann);
  await ann.evaluate(() => globalThis.answerRec(true));
  await settle(ann);
  assert.equal(await ann.locator('.modal-wrap').count(), 0);
  const cmds = (await calls(ann)).map((c) => c.cmd);
  assert.deepEqual(cmds.filter((c) => c === 'rec_sources' || c === 'rec_start'), []);
  assert.deepEqual(pageErrors(ann), []);
});

test('leaving while an in-page start waits: no screen prompt comes later, and an open one records nothing', async () => {
  // In the desktop program without a native recorder: the host answers only after the room is left.
  const host = { ...pendingHost };
  const ann = await member('Ann', {
    code: freshCode(),
    setup: async (page) => {
      await installFakeBridge(page, host);
      await page.addInitScript(HELD_PROMPT);
    },
  });
  await ann.click('.topbar [data-act="rec"]');
  await until(ann, () => typeof globalThis.answerRec === 'function');
  await leave(ann);
  await ann.evaluate(() => globalThis.answerRec(false));
  await settle(ann);
  assert.equal(await ann.evaluate(() => window.prompts), 0, 'no screen prompt after leaving');

  // In a browser: the screen prompt is open when the room is left, and answered afterwards.
  const bob = await member('Bob', { code: freshCode(), setup: (page) => page.addInitScript(HELD_PROMPT) });
  await bob.click('.topbar [data-act="rec"]');
  await until(bob, () => window.prompts === 1);
  await leave(bob);
  await bob.evaluate(() => window.answerPrompt());
  await until(bob, () => window.prompted.length === 1
    && window.prompted[0].getTracks().every((t) => t.readyState === 'ended'));
  await settle(bob);
  assert.deepEqual(await toasts(bob), []);
  assert.deepEqual([...pageErrors(ann), ...pageErrors(bob)], []);
});

test('a payload that was still being opened when the room was left changes no setting', async () => {
  const code = freshCode();
  const ann = await member('Ann', { code, setup: (page) => page.addInitScript(HELD_OPEN) });
  const eve = await joinPeer(env.relay.wsUrl, code);
  opened.push(eve);
  const stored = () => ann.evaluate(() => localStorage.getItem('vesk.settings.v1'));
  const before = await stored();
  assert.match(before, new RegExp(code), 'the room is remembered');

  await ann.evaluate(() => { window.holdOpen = new Promise((r) => { window.releaseOpen = r; }); });
  await eve.send({ k: 'meta', name: 'Late name', ts: Date.now(), by: 'Eve' });
  await until(ann, () => window.opening === 1);
  await leave(ann);
  await ann.evaluate(() => {
    window.holdOpen = null;
    window.releaseOpen();
  });
  await settle(ann);
  assert.equal(await stored(), before);
  assert.equal(await ann.title(), 'vesk chat');
  assert.deepEqual(pageErrors(ann), []);
});

test('leaving with the room menu open takes its document listeners too', async () => {
  const ann = await member('Ann', { code: freshCode(), setup: (page) => page.addInitScript(DOC_LISTENERS) });
  await ann.evaluate(() => { window.watchListeners = true; });
  await ann.click('.room-title');
  await ann.waitForSelector('.popover');
  await settle(ann);
  await ann.evaluate(() => { window.watchListeners = false; });
  assert.ok(await ann.evaluate(() => window.docListeners.size) >= 2, 'the menu listens on the document');
  await leave(ann);
  assert.equal(await ann.locator('.popover').count(), 0);
  assert.equal(await ann.evaluate(() => window.docListeners.size), 0);
  assert.deepEqual(pageErrors(ann), []);
});
