// Microphone and camera go to the program's own page without a prompt; every other kind, and every
// other page (loopback numbers and "localhost" included), keeps chromium's own handling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startDesktop } from '../helpers/desktop.mjs';

let app, server, port;
before(async () => {
  server = http.createServer((req, res) => { res.setHeader('content-type', 'text/html'); res.end('<!doctype html><title>other</title>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  app = await startDesktop();
});
after(async () => { await app?.stop(); server?.close(); });

const query = (page, names) => page.evaluate(async (list) => {
  const out = {};
  for (const name of list) out[name] = (await navigator.permissions.query({ name })).state;
  return out;
}, names);

test('the own page gets the microphone and camera without a prompt, and nothing else', async () => {
  assert.deepEqual(await query(app.page, ['microphone', 'camera', 'geolocation', 'notifications']), {
    microphone: 'granted', camera: 'granted', geolocation: 'prompt', notifications: 'prompt',
  });
  const tracks = await app.page.evaluate(async () => {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true });
    const kinds = s.getTracks().map((t) => t.kind);
    s.getTracks().forEach((t) => t.stop());
    return kinds;
  });
  assert.deepEqual(tracks, ['audio']);
});

test('pages of other origins keep the prompt', async () => {
  const ctx = app.browser.contexts()[0];
  for (const host of ['127.0.0.1', 'localhost']) {
    const other = await ctx.newPage();
    try {
      await other.goto(`http://${host}:${port}/`);
      assert.deepEqual(await query(other, ['microphone', 'camera']), { microphone: 'prompt', camera: 'prompt' }, host);
    } finally {
      await other.close();
    }
  }
});
