// A relay started exactly as the README shows it (`vesk-relay --listen HOST:PORT --web DIR`, nothing
// more) passes the desktop program's server check, which reads its /config.json from another origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startDesktop } from '../helpers/desktop.mjs';
import { startRelay } from '../helpers/relay.mjs';
import { WEB } from '../helpers/paths.mjs';

let app, relay;
before(async () => {
  relay = await startRelay();
  app = await startDesktop();
});
after(async () => { await app?.stop(); await relay?.stop(); });

test('the server check accepts a relay started as the README shows it', async () => {
  assert.deepEqual(relay.proc.spawnargs.slice(1), ['--listen', '127.0.0.1:0', '--web', WEB], 'no --ice, nothing else');
  const { page } = app;
  await page.waitForSelector('input[name=server]');
  await page.fill('input[name=server]', relay.url);
  await page.press('input[name=server]', 'Tab');
  await page.waitForSelector('.server-status.good', { timeout: 30_000 });
  assert.equal(await page.textContent('.server-status'), `Connected to 127.0.0.1:${relay.port}`);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')).server), relay.url);
});
