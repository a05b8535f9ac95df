// The relay serves the page to a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../../helpers/relay.mjs';
import { launchBrowser } from '../../helpers/browser.mjs';

test('chromium opens "/" from the relay and gets the page', async () => {
  const relay = await startRelay();
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    const res = await page.goto(relay.url + '/');
    assert.equal(res.status(), 200);
    assert.equal(await page.title(), 'vesk chat');
    assert.equal(await page.evaluate(() => window.isSecureContext), true);
  } finally {
    await browser.close();
    await relay.stop();
  }
});
