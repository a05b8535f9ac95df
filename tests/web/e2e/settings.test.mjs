// The settings object against the browser's real local storage, across page loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';

const env = pageEnv();

const read = (page) =>
  page.evaluate(async () => {
    const m = await import('/js/settings.js');
    return { settings: JSON.parse(JSON.stringify(m.settings)), stored: localStorage.getItem('vesk.settings.v1') };
  });

test('saved settings come back on the next load; bad stored values do not break loading', async (t) => {
  const { page, errors: all } = await env.open(t, { fixture: true });

  const first = await read(page);
  assert.equal(first.stored, null, 'nothing is written at load');
  await page.evaluate(async () => {
    const m = await import('/js/settings.js');
    m.save({ name: 'Ann', theme: 'light' });
    m.setQuality('camFps', 24);
    m.rememberRoom('abandon-ability-able-about', 'Cedar Grove', 'https://relay.example.com');
    m.save({ volumes: { ...m.settings.volumes, Bo: 0.3 } });
  });
  await page.reload();
  const second = await read(page);
  assert.equal(second.settings.name, 'Ann');
  assert.equal(second.settings.theme, 'light');
  assert.equal(second.settings.profile, 'custom');
  assert.equal(second.settings.camFps, 24);
  assert.deepEqual(second.settings.recentRooms.map((r) => r.name), ['Cedar Grove']);
  assert.deepEqual(second.settings.volumes, { Bo: 0.3 });

  // Another version (or a hand edit) left values of the wrong type behind.
  await page.evaluate(() => localStorage.setItem('vesk.settings.v1', JSON.stringify({
    name: 'Ann', recentRooms: { not: 'a list' }, volumes: 'loud', custom: null, extra: 1,
  })));
  await page.reload();
  const third = await page.evaluate(async () => {
    const m = await import('/js/settings.js');
    m.rememberRoom('zoo-zoo-zoo-zoo', 'Zoo', 'https://relay.example.com');
    m.applyProfile('custom');
    return { rooms: m.settings.recentRooms.length, volume: m.storedVolume('constructor'), camRes: m.settings.camRes, extra: m.settings.extra };
  });
  assert.deepEqual(third, { rooms: 1, volume: 1, camRes: 1080, extra: 1 });
  assert.deepEqual(scriptErrors(all), []);
});
