// The whole page as two people use it in browser tabs through the relay: create a room, invite, join,
// chat both ways, call with sound, share a screen, record in the tab, leave, find the room again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import { pageEnv, until as waitUntil } from '../../helpers/page-env.mjs';

const env = pageEnv({ relay: { ice: '[]' } });

// Every peer connection the page makes, so the test can read its statistics.
const TRACK_PCS = `(() => {
  const Base = globalThis.RTCPeerConnection;
  if (!Base) return;
  const all = [];
  globalThis.__pcs = all;
  globalThis.RTCPeerConnection = class extends Base {
    constructor(...args) { super(...args); all.push(this); }
  };
})();`;

async function person(t) {
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 860 }, acceptDownloads: true },
    permissions: ['clipboard-read', 'clipboard-write'], init: [{ content: TRACK_PCS }],
  });
  return { page, errors };
}

const inboundAudioBytes = (page) => page.evaluate(async () => {
  let sum = 0;
  for (const pc of globalThis.__pcs || []) {
    if (pc.connectionState === 'closed') continue;
    const stats = await pc.getStats();
    stats.forEach((s) => { if (s.type === 'inbound-rtp' && s.kind === 'audio') sum += s.bytesReceived || 0; });
  }
  return sum;
});

const until = (what, fn, timeout = 15000) => waitUntil(fn, what, timeout, 100);

const memberNames = (page) => page.$$eval('.member-list .member-name', (els) => els.map((e) => e.textContent));
const bodies = (page) => page.$$eval('.log .msg-body', (els) => els.map((e) => e.textContent));

test('two people create, invite, join, chat, call, share, record, leave and find the room again', async (t) => {
  const a = await person(t);
  const b = await person(t);

  // Ann creates a room from the plain landing page.
  await a.page.goto(`${env.relay.url}/`);
  await a.page.fill('input[name=name]', 'Ann');
  await a.page.click('[data-create]');
  await a.page.waitForSelector('.room', { timeout: 20000 });
  const code = await a.page.evaluate(() => location.hash.slice(1));
  assert.match(code, /^[a-z]+-[a-z]+-[a-z]+-[a-z]+$/);
  const roomName = await a.page.textContent('.room-name');

  // She copies the invite link from the invite window.
  await a.page.click('.topbar [data-act=invite]');
  await a.page.click('.invite [data-copy=link]');
  await a.page.waitForSelector('.invite [data-copy=link].done');
  const link = await a.page.evaluate(() => navigator.clipboard.readText());
  assert.equal(link, `${env.relay.url}/#${code}`);
  await a.page.keyboard.press('Escape');

  // Bob opens it, is invited to the room by its name, gives his name and joins.
  await b.page.goto(link);
  await b.page.waitForSelector('.invite-hero');
  assert.equal(await b.page.textContent('.invite-hero h1'), roomName);
  assert.equal((await b.page.textContent('form button[type=submit]')).trim(), `Join ${roomName}`);
  await b.page.fill('input[name=name]', 'Bob');
  await b.page.press('input[name=name]', 'Enter');
  await b.page.waitForSelector('.room', { timeout: 20000 });

  await until('each to see the other', async () =>
    (await memberNames(a.page)).some((n) => n.startsWith('Bob')) && (await memberNames(b.page)).some((n) => n.startsWith('Ann')));

  // Chat both ways.
  await a.page.fill('.composer textarea', 'hello from Ann');
  await a.page.press('.composer textarea', 'Enter');
  await until('Bob to get the message', async () => (await bodies(b.page)).includes('hello from Ann'));
  await b.page.fill('.composer textarea', 'hi Ann, Bob here');
  await b.page.press('.composer textarea', 'Enter');
  await until('Ann to get the answer', async () => (await bodies(a.page)).includes('hi Ann, Bob here'));

  // Both join the call and hear each other.
  await a.page.click('.channel.voice-ch');
  await a.page.waitForSelector('.voice-panel:not([hidden])');
  await until('Bob to see Ann in the call', () => b.page.evaluate(() => document.querySelectorAll('.voice-list .voice-member').length === 1));
  await b.page.click('.channel.voice-ch');
  await until('sound both ways', async () => (await inboundAudioBytes(a.page)) > 2000 && (await inboundAudioBytes(b.page)) > 2000, 25000);

  // Ann shares her screen; Bob gets its tile with a picture.
  await a.page.click('.vp-actions [data-act=screen]');
  await until('Bob to see the screen tile', () => b.page.evaluate(() => {
    const tile = document.querySelector('.tile[data-key^="s:"]');
    const video = tile && tile.querySelector('video');
    return !!video && video.videoWidth > 0;
  }), 25000);

  // Ann records in the tab and gets a download.
  await a.page.click('.vp-actions [data-act=rec]');
  await until('the recording to run', () => a.page.evaluate(() =>
    document.querySelector('.vp-actions [data-act=rec]').classList.contains('recording')
    || /\d:\d\d/.test(document.querySelector('.vp-actions [data-act=rec]').textContent)));
  await new Promise((r) => setTimeout(r, 2500));
  const download = a.page.waitForEvent('download', { timeout: 20000 });
  await a.page.click('.vp-actions [data-act=rec]');
  const file = await download;
  assert.match(file.suggestedFilename(), /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(webm|mp4)$/);
  assert.ok((await stat(await file.path())).size > 10_000, 'the download holds a recording');

  // Bob leaves for his landing page; Ann is told.
  await b.page.click('.rail-home');
  await b.page.waitForSelector('.landing .hero');
  await until('Ann to see Bob leave', () => a.page.evaluate(() => document.querySelector('.log').textContent.includes('Bob left')));

  // Ann goes home too and finds the room among her rooms.
  await a.page.click('.rail-home');
  await a.page.waitForSelector('.recent-list .recent-item');
  const listed = await a.page.$$eval('.recent-item', (els) => els.map((e) => ({
    name: e.querySelector('.recent-name').textContent,
    meta: e.querySelector('.recent-meta')?.textContent ?? '',
  })));
  assert.deepEqual(listed, [{ name: roomName, meta: code.split('-').join(' · ') }]);
  assert.equal(await a.page.evaluate(() => location.hash), '');

  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
});
