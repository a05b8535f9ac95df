// The relay serves the page to a real browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';

const env = pageEnv();

test('chromium opens "/" from the relay and gets the page', async (t) => {
  const { page } = await env.open(t);
  const res = await page.goto(env.relay.url + '/');
  assert.equal(res.status(), 200);
  assert.equal(await page.title(), 'vesk chat');
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
});
