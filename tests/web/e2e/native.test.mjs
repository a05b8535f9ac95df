// The page's host bridge in a real page: in a plain tab, and with the fake desktop host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { reject, hang, calls, sendLink, setAnswer, waitForCall } from '../../helpers/fake-bridge.mjs';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';

const env = pageEnv();

async function newPage(t, script, opts) {
  const { page, errors: all } = await env.open(t, { bridge: script, links: opts?.links, fixture: true });
  // Script errors only: a missing style sheet or icon is no concern of these tests.
  const errors = { get list() { return scriptErrors(all); } };
  return { page, errors };
}

test('in a plain tab every wrapper rejects, nativeRecorder is false and recSetMic resolves', async (t) => {
  const { page, errors } = await newPage(t);
  const out = await page.evaluate(async () => {
    const n = await import('/js/native.js');
    const e = await import('/js/endpoint.js');
    const calls = {
      invoke: () => n.invoke('take_links'), writeMedia: () => n.writeMedia('video', 'a.webm', new Uint8Array(2)),
      listMedia: () => n.listMedia(), openMedia: () => n.openMedia('video', 'a.mp4'),
      revealMedia: () => n.revealMedia('video', 'a.mp4'), deleteMedia: () => n.deleteMedia('video', 'a.mp4'),
      openMediaFolder: () => n.openMediaFolder('video'), recSources: () => n.recSources(),
      recStart: () => n.recStart({ id: 'screen:1', fps: 30, systemAudio: true, mic: true }),
      recStop: () => n.recStop(), recStatus: () => n.recStatus(),
    };
    const rejected = {};
    for (const [name, call] of Object.entries(calls)) {
      rejected[name] = await call().then(() => 'resolved', (err) => (err instanceof Error ? err.message : `not an Error: ${err}`));
    }
    let fnCalled = false;
    n.onInviteLinks(() => { fnCalled = true; });
    globalThis.dispatchEvent(new Event('vesk-link'));
    await new Promise((r) => setTimeout(r, 50));
    return {
      desktop: [n.DESKTOP, e.DESKTOP], rejected, native: await n.nativeRecorder(), mic: await n.recSetMic(true),
      fnCalled, external: e.openExternal('https://example.com'), host: 'veskHost' in globalThis,
    };
  });
  assert.deepEqual(out.desktop, [false, false]);
  for (const [name, message] of Object.entries(out.rejected)) assert.equal(message, 'Only in the desktop app', name);
  assert.equal(out.native, false);
  assert.equal(out.mic, undefined);
  assert.equal(out.fnCalled, false);
  assert.equal(out.external, false);
  assert.equal(out.host, false);
  assert.deepEqual(errors.list, []);
});

test('nativeRecorder asks the host once per page load; a failure counts as false', async (t) => {
  const { page } = await newPage(t, { rec_supported: true });
  const answers = await page.evaluate(async () => {
    const n = await import('/js/native.js');
    const first = await n.nativeRecorder();
    return [first, await n.nativeRecorder(), await n.nativeRecorder()];
  });
  assert.deepEqual(answers, [true, true, true]);
  assert.equal((await calls(page, 'rec_supported')).length, 1);

  await setAnswer(page, 'rec_supported', reject('no capture here'));
  await page.reload();
  const again = await page.evaluate(async () => {
    const n = await import('/js/native.js');
    return [await n.nativeRecorder(), await n.nativeRecorder()];
  });
  assert.deepEqual(again, [false, false]);
  assert.equal((await calls(page, 'rec_supported')).length, 1);
});

test('writeMedia sends the raw bytes with x-kind, x-name and x-append', async (t) => {
  const { page } = await newPage(t, { media_write: (args, ctx) => `/home/u/Videos/vesk chat/${ctx.headers['x-name']}` });
  const paths = await page.evaluate(async () => {
    const n = await import('/js/native.js');
    const name = 'vesk chat 2026-12-16 05-40-00.webm';
    return [
      await n.writeMedia('video', name, new Uint8Array([0, 1, 254, 255])),
      await n.writeMedia('video', name, new Uint8Array([7, 8]).buffer, true),
    ];
  });
  assert.deepEqual(paths, Array(2).fill('/home/u/Videos/vesk chat/vesk chat 2026-12-16 05-40-00.webm'));
  const sent = await calls(page, 'media_write');
  assert.deepEqual(sent.map((c) => [c.raw, c.args, c.headers]), [
    [true, [0, 1, 254, 255], { 'x-kind': 'video', 'x-name': 'vesk chat 2026-12-16 05-40-00.webm', 'x-append': '0' }],
    [true, [7, 8], { 'x-kind': 'video', 'x-name': 'vesk chat 2026-12-16 05-40-00.webm', 'x-append': '1' }],
  ]);
});

test('host error texts reach the caller as plain strings', async (t) => {
  const { page } = await newPage(t, { rec_start: reject('Already recording.'), media_delete: reject('No such file') });
  const out = await page.evaluate(async () => {
    const n = await import('/js/native.js');
    const why = (p) => p.then(() => 'resolved', (e) => [typeof e, String(e)]);
    return [await why(n.recStart({ id: 'screen:1', fps: 30, systemAudio: false, mic: false })), await why(n.deleteMedia('video', 'x.mp4'))];
  });
  assert.deepEqual(out, [['string', 'Already recording.'], ['string', 'No such file']]);
  assert.deepEqual((await calls(page, 'rec_start'))[0].args, { args: { id: 'screen:1', fps: 30, systemAudio: false, mic: false } });
});

test('onInviteLinks drains once at start and again on every vesk-link event', async (t) => {
  const start = 'vesk-chat://join?s=relay.example.com#abandon-ability-able-about';
  const { page, errors } = await newPage(t, {}, { links: [start] });
  await page.evaluate(async () => {
    const n = await import('/js/native.js');
    globalThis.got = [];
    n.onInviteLinks((url) => globalThis.got.push(url));
  });
  await waitForCall(page, 'take_links');
  await page.waitForFunction(() => globalThis.got.length === 1);
  assert.deepEqual(await page.evaluate(() => globalThis.got), [start]);

  // An event with nothing queued calls fn never; two links in quick succession each arrive once.
  await page.evaluate(() => globalThis.dispatchEvent(new Event('vesk-link')));
  await waitForCall(page, 'take_links', { count: 2 });
  assert.equal(await sendLink(page, 'vesk-chat://join#zoo-zoo-zoo-zoo'), true);
  assert.equal(await sendLink(page, 'vesk-chat://join#able-able-able-able'), true);
  await waitForCall(page, 'take_links', { count: 4 });
  await page.waitForFunction(() => globalThis.got.length === 3);
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await page.evaluate(() => globalThis.got), [
    start, 'vesk-chat://join#zoo-zoo-zoo-zoo', 'vesk-chat://join#able-able-able-able',
  ]);
  assert.deepEqual(errors.list, []);
});

test('a failing drain is silent and the next event drains again', async (t) => {
  const { page, errors } = await newPage(t, { take_links: reject('busy') });
  await page.evaluate(async () => {
    const n = await import('/js/native.js');
    globalThis.got = [];
    n.onInviteLinks((url) => globalThis.got.push(url));
  });
  await waitForCall(page, 'take_links');
  await setAnswer(page, 'take_links', ['vesk-chat://join#zoo-zoo-zoo-zoo']);
  await page.evaluate(() => globalThis.dispatchEvent(new Event('vesk-link')));
  await page.waitForFunction(() => globalThis.got.length === 1);
  assert.deepEqual(errors.list, []);
});

test('openExternal hands the address to the shell and does not wait for it', async (t) => {
  const { page } = await newPage(t, { 'shell:open_url': hang() });
  const out = await page.evaluate(async () => {
    const e = await import('/js/endpoint.js');
    return [e.DESKTOP, e.openExternal('https://relay.example.com')];
  });
  assert.deepEqual(out, [true, true]);
  assert.deepEqual((await calls(page, 'shell:open_url')).map((c) => c.args), [{ url: 'https://relay.example.com' }]);
});
