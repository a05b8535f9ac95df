import { test } from 'node:test';
import assert from 'node:assert/strict';

// A host stub: records calls and answers from a table.
const sent = [];
const answers = {};
globalThis.veskHost = {
  invoke(cmd, args, options) {
    sent.push({ cmd, args, options });
    const a = answers[cmd];
    return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
  },
};
const events = new EventTarget();
globalThis.addEventListener = events.addEventListener.bind(events);
const native = await import('../../../web/js/native.js');
const tick = () => new Promise((r) => setTimeout(r, 0));

test('each wrapper sends its command with its argument object', async () => {
  const start = { id: 'window:7', fps: 60, systemAudio: false, mic: true };
  const cases = [
    [() => native.listMedia(), 'media_list', {}],
    [() => native.openMedia('video', 'a.mp4'), 'media_open', { kind: 'video', name: 'a.mp4' }],
    [() => native.revealMedia('picture', 'b.png'), 'media_reveal', { kind: 'picture', name: 'b.png' }],
    [() => native.deleteMedia('video', 'c.webm'), 'media_delete', { kind: 'video', name: 'c.webm' }],
    [() => native.openMediaFolder('video'), 'media_folder', { kind: 'video' }],
    [() => native.recSources(), 'rec_sources', {}],
    [() => native.recStart(start), 'rec_start', { args: start }],
    [() => native.recStop(), 'rec_stop', {}],
    [() => native.recStatus(), 'rec_status', {}],
    [() => native.recSetMic(false), 'rec_set_mic', { on: false }],
    [() => native.invoke('take_links'), 'take_links', {}],
  ];
  for (const [call, cmd, args] of cases) {
    sent.length = 0;
    await call();
    assert.equal(sent.length, 1, cmd);
    assert.equal(sent[0].cmd, cmd);
    assert.deepEqual(sent[0].args, args, cmd);
  }
});

test('the host answer and error text reach the caller unchanged', async () => {
  answers.rec_stop = () => Promise.resolve({ name: 'a.mp4', path: '/v/a.mp4', secs: 3, size: 9 });
  assert.deepEqual(await native.recStop(), { name: 'a.mp4', path: '/v/a.mp4', secs: 3, size: 9 });
  answers.rec_start = () => Promise.reject('Already recording.');
  await assert.rejects(native.recStart({}), (e) => e === 'Already recording.');
  answers.rec_set_mic = () => Promise.reject('busy');
  assert.equal(await native.recSetMic(true), undefined);
});

test('writeMedia sends the bytes as the body with the three headers', async () => {
  const buf = new Uint8Array([9, 1, 2, 3, 9]);
  const cases = [
    [[new Uint8Array([1, 2, 3])], [1, 2, 3], '0'],
    [[new Uint8Array([1, 2, 3]).buffer, true], [1, 2, 3], '1'],
    [[new DataView(buf.buffer, 1, 3), false], [1, 2, 3], '0'],
  ];
  for (const [[bytes, append], want, flag] of cases) {
    sent.length = 0;
    await native.writeMedia('video', 'vesk chat 2026-01-02 03-04-05.webm', bytes, append);
    const [{ cmd, args, options }] = sent;
    assert.equal(cmd, 'media_write');
    assert.ok(args instanceof Uint8Array);
    assert.deepEqual([...args], want);
    assert.deepEqual(options, { headers: { 'x-kind': 'video', 'x-name': 'vesk chat 2026-01-02 03-04-05.webm', 'x-append': flag } });
  }
});

test('nativeRecorder asks the host once per page, also for callers that come before its answer', async () => {
  sent.length = 0;
  let resolve;
  answers.rec_supported = () => new Promise((r) => { resolve = r; });
  const first = native.nativeRecorder();
  await tick();
  const second = native.nativeRecorder();
  resolve(true);
  assert.deepEqual(await Promise.all([first, second]), [true, true]);
  answers.rec_supported = () => Promise.reject('gone');
  assert.equal(await native.nativeRecorder(), true);
  assert.equal(sent.filter((c) => c.cmd === 'rec_supported').length, 1);
});

test('onInviteLinks drains at once and on every vesk-link event, and one bad link costs no other', async () => {
  const queue = ['vesk-chat://join#a', 'vesk-chat://join#b'];
  answers.take_links = () => Promise.resolve(queue.splice(0));
  const got = [];
  native.onInviteLinks((url) => {
    if (url.endsWith('#bad')) throw new Error('cannot open');
    got.push(url);
  });
  await tick();
  assert.deepEqual(got, ['vesk-chat://join#a', 'vesk-chat://join#b']);
  queue.push('vesk-chat://join#bad', 'vesk-chat://join#c', 42);
  events.dispatchEvent(new Event('vesk-link'));
  await tick();
  assert.deepEqual(got.slice(2), ['vesk-chat://join#c']);
  answers.take_links = () => Promise.reject('poisoned');
  events.dispatchEvent(new Event('vesk-link'));
  await tick();
  answers.take_links = () => Promise.resolve(null);
  events.dispatchEvent(new Event('vesk-link'));
  await tick();
  assert.equal(got.length, 3);
});
