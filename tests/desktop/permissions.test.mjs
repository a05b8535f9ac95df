// Microphone and camera go to the program's own page without a prompt; every other kind keeps
// chromium's own handling, and no other page (loopback numbers and "localhost" included) gets to ask.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startDesktop, standInOpener, until, pageTargets, freshHome, ORIGIN } from '../helpers/desktop.mjs';

let app, server, port, opener;
before(async () => {
  server = http.createServer((req, res) => { res.setHeader('content-type', 'text/html'); res.end('<!doctype html><title>other</title>'); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  port = server.address().port;
  const dirs = freshHome();
  opener = standInOpener(dirs.root);
  app = await startDesktop({ dirs, env: opener.env });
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

// The answer for every other address is the gate's (its unit test has them all). Here: no other page,
// loopback numbers and "localhost" included, ever shows in the window to ask for anything. A
// navigation there is refused and the address goes to the system browser; a new page is closed.
test('pages of other origins never get into the window to ask', async () => {
  for (const host of ['127.0.0.1', 'localhost']) {
    const url = `http://${host}:${port}/`;
    await assert.rejects(app.page.goto(url), /ERR_ABORTED|ERR_FAILED|ERR_BLOCKED/, host);
    assert.ok(app.page.url().startsWith(ORIGIN), `${host}: ${app.page.url()}`);
    await until(() => opener.opened().some((args) => args[0] === url), `${url} in the system browser`);
  }
  const before = app.browser.contexts()[0].pages().length;
  const other = await app.browser.contexts()[0].newPage().catch(() => null);
  await until(async () => (await pageTargets(app.browser)).length === 1, 'the new page to close');
  assert.equal(before, 1);
  if (other) assert.ok(other.isClosed() || !(await other.evaluate(() => true).catch(() => false)));
  assert.deepEqual(await query(app.page, ['microphone', 'camera']), { microphone: 'granted', camera: 'granted' });
});
