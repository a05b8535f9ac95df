// The host command table through the real bridge: argument errors, unknown names, what answers the
// same whatever the body, and how failures arrive (a plain string).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop, invoke } from '../helpers/desktop.mjs';

let app;
before(async () => { app = await startDesktop(); });
after(async () => { await app?.stop(); });

const missing = (cmd, key) => `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
const bytes = (cmd, key) => `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} expected a value for key ${key} but the IPC call used a bytes payload`;
const wrongType = (cmd, key, found, want) => `invalid args \`${key}\` for command \`${cmd}\`: invalid type: ${found}, expected ${want}`;

test('argument errors name the key, the command and the reason, first argument first', async () => {
  const raw = new Uint8Array([1, 2, 3]);
  const cases = [
    ['media_open', { name: 'a.mp4' }, missing('media_open', 'kind')],
    ['media_open', { kind: 'video' }, missing('media_open', 'name')],
    ['media_open', raw, bytes('media_open', 'kind')],
    ['media_reveal', { kind: 'video', name: 7 }, wrongType('media_reveal', 'name', 'number `7`', 'a string')],
    ['media_delete', [], missing('media_delete', 'kind')],
    ['media_folder', {}, missing('media_folder', 'kind')],
    ['media_folder', { kind: 5 }, wrongType('media_folder', 'kind', 'number `5`', 'a string')],
    ['media_folder', { kind: null }, wrongType('media_folder', 'kind', 'null', 'a string')],
    ['rec_set_mic', { on: 'true' }, wrongType('rec_set_mic', 'on', 'string "true"', 'a boolean')],
    ['rec_set_mic', { on: 1 }, wrongType('rec_set_mic', 'on', 'number `1`', 'a boolean')],
    ['rec_set_mic', { On: true }, missing('rec_set_mic', 'on')],
    ['rec_set_mic', raw, bytes('rec_set_mic', 'on')],
    ['rec_start', {}, missing('rec_start', 'args')],
    ['rec_start', raw, bytes('rec_start', 'args')],
  ];
  for (const [cmd, args, want] of cases) {
    assert.deepEqual(await invoke(app.page, cmd, args), { err: want, type: 'string' }, `${cmd} ${JSON.stringify(args)}`);
  }
});

test('a malformed rec_start args object is refused with the reader reason inside the argument text', async () => {
  const r = await invoke(app.page, 'rec_start', { args: { id: 5 } });
  assert.equal(r.type, 'string');
  assert.match(r.err, /^invalid args `args` for command `rec_start`: ./);
});

test('names match exactly, byte for byte', async () => {
  for (const name of ['rec_stop ', 'REC_STOP', 'Rec_stop', '', 'rec-stop', 'nope', 'shell:close']) {
    assert.deepEqual(await invoke(app.page, name, {}), { err: `Command ${name} not found`, type: 'string' }, name);
  }
});

test('commands without arguments answer the same whatever body and headers come with them', async () => {
  const bodies = [[{}, undefined], [{ junk: 1 }, { headers: { 'x-kind': 'video' } }], [new Uint8Array([9]), undefined], ['text', undefined]];
  for (const cmd of ['rec_supported', 'rec_status', 'take_links', 'media_list', 'rec_stop']) {
    const answers = [];
    for (const [args, opts] of bodies) answers.push(await invoke(app.page, cmd, args, opts));
    for (const a of answers) assert.deepEqual(a, answers[0], cmd);
  }
  assert.deepEqual(await invoke(app.page, 'take_links', {}), { ok: [] });
  assert.deepEqual(await invoke(app.page, 'rec_status', {}), { ok: null });
  assert.equal(typeof (await invoke(app.page, 'rec_supported', {})).ok, 'boolean');
  assert.ok(Array.isArray((await invoke(app.page, 'media_list', {})).ok));
  assert.deepEqual(await invoke(app.page, 'rec_set_mic', { on: false, extra: 'ignored' }), { ok: null });
});

test('media_write takes raw bytes with its headers, and a JSON body is refused', async () => {
  const headers = { 'X-Kind': 'video', 'x-name': 'bridge test.webm', 'x-append': '0' };
  const wrote = await invoke(app.page, 'media_write', new Uint8Array([1, 2, 3, 4]), { headers });
  assert.equal(typeof wrote.ok, 'string', JSON.stringify(wrote));
  assert.match(wrote.ok, /bridge test\.webm$/);
  const listed = (await invoke(app.page, 'media_list', {})).ok;
  assert.ok(listed.some((e) => e.name === 'bridge test.webm' && e.kind === 'video' && e.size === 4), JSON.stringify(listed));
  assert.deepEqual(await invoke(app.page, 'media_write', { a: 1 }, { headers }), { err: 'expected raw bytes', type: 'string' });
  // A recording's piece is megabytes; it travels whole and appends.
  const big = await app.page.evaluate(async (h) => {
    const bytes = new Uint8Array(3 * 1024 * 1024).map((_, i) => i % 251);
    await globalThis.veskHost.invoke('media_write', bytes, { headers: { ...h, 'x-append': '1' } });
    const list = await globalThis.veskHost.invoke('media_list', {});
    return list.find((e) => e.name === 'bridge test.webm').size;
  }, headers);
  assert.equal(big, 4 + 3 * 1024 * 1024);
});

test('many calls at once are each answered once', async () => {
  const results = await app.page.evaluate(() => Promise.allSettled(Array.from({ length: 40 }, (_, i) =>
    globalThis.veskHost.invoke(i % 2 ? 'take_links' : 'media_list', {}))));
  assert.equal(results.length, 40);
  assert.ok(results.every((r) => r.status === 'fulfilled'));
});

test('only the top frame of the own page is answered', async () => {
  const got = await app.page.evaluate(async () => {
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    await new Promise((r) => { frame.onload = r; document.body.append(frame); });
    const w = frame.contentWindow;
    const seen = [];
    w.__veskSettle = (...a) => seen.push(a);
    const hasHost = typeof w.veskHost;
    const binding = typeof w.__veskBridge;
    if (typeof w.__veskBridge === 'function') w.__veskBridge(JSON.stringify({ id: 1, cmd: 'take_links', args: {}, headers: {} }));
    await new Promise((r) => setTimeout(r, 700));
    frame.remove();
    return { hasHost, binding, seen };
  });
  // The binding reaches every frame; the host must still not answer a frame below the top.
  assert.deepEqual(got, { hasHost: 'undefined', binding: 'function', seen: [] });
  assert.deepEqual(await invoke(app.page, 'take_links', {}), { ok: [] });
});
