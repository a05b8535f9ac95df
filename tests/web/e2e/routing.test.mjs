// Routing on the URL fragment in a browser tab served by the relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, watchErrors } from '../../helpers/browser.mjs';
import { pageEnv, storedSettings as stored } from '../../helpers/page-env.mjs';
import { openRoom, roomName } from '../../../web/js/crypto.js';

const env = pageEnv({ relay: { ice: '[]' } });

const named = (name) => `(() => {
  if (!localStorage.getItem('vesk.settings.v1')) localStorage.setItem('vesk.settings.v1', JSON.stringify({ name: ${JSON.stringify(name)} }));
})();`;

async function tab(t, { name = 'Ann' } = {}) {
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 800 } }, init: name ? [{ content: named(name) }] : [],
  });
  return { page, errors };
}


test('a room code in another spelling becomes the canonical one without a history entry, and the room opens', async (t) => {
  const { page, errors } = await tab(t);
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('.landing .hero');
  const before = await page.evaluate(() => history.length);
  await page.evaluate(() => { location.hash = 'Orbi_MAPLE%20suga.velv'; });
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(await page.evaluate(() => location.hash), '#orbit-maple-sugar-velvet');
  // the messy fragment took one entry; the canonical one replaced it
  assert.equal(await page.evaluate(() => history.length), before + 1);
  await page.goBack();
  await page.waitForSelector('.landing .hero');
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.deepEqual(errors, []);
});

test('a fragment that is no room reference gives the plain landing page and goes from the address', async (t) => {
  for (const hash of ['#not-a-room', '#orbit-maple-sugar', '#%E0%A4%A']) {
    const { page, errors } = await tab(t);
    await page.goto(`${env.relay.url}/${hash}`);
    await page.waitForSelector('.landing .hero');
    assert.equal(page.url(), `${env.relay.url}/`, hash);
    assert.equal(await page.$('.invite-hero'), null);
    // a later bad fragment is replaced too: it leaves no entry of its own behind
    const length = await page.evaluate(() => history.length);
    await page.evaluate((h) => { location.hash = h; }, hash);
    await page.waitForFunction(() => location.href.indexOf('#') < 0);
    assert.equal(await page.evaluate(() => history.length), length + 1);
    await page.goBack();
    assert.equal(page.url(), `${env.relay.url}/`);
    assert.deepEqual(errors, []);
  }
});

test('two quick routes open only the later room, even when the earlier one finishes last', async (t) => {
  const { page, errors } = await tab(t);
  const first = 'legal-winter-thank-year';
  const second = 'orbit-maple-sugar-velvet';
  // Counts the configuration answers the page has read: once both are in, both routes are past their fetch.
  await page.addInitScript(() => {
    const json = Response.prototype.json;
    Response.prototype.json = function counted() {
      return json.call(this).then((v) => {
        if (new URL(this.url).pathname === '/config.json') globalThis.configsRead = (globalThis.configsRead || 0) + 1;
        return v;
      });
    };
  });
  // The first route's configuration is held until the later room is shown.
  let asked;
  const firstAsked = new Promise((res) => { asked = res; });
  let release;
  const held = new Promise((res) => { release = res; });
  let calls = 0;
  await page.route('**/config.json', async (r) => {
    calls += 1;
    if (calls === 1) {
      asked();
      await held;
    }
    await r.fulfill({ contentType: 'application/json', body: '{"iceServers":[]}' });
  });
  await page.goto(`${env.relay.url}/#${first}`);
  await firstAsked;
  await page.waitForSelector('.joining');
  await page.evaluate((h) => { location.hash = h; }, second);
  await page.waitForSelector('.room', { timeout: 20000 });
  // The earlier route's keys are ready (the page caches them per reference), so once its answer is
  // read nothing is left for it to wait on: it ends in the same turn, after the later room is in.
  await page.evaluate(async (ref) => { await (await import('/js/crypto.js')).openRoom(ref); }, first);
  release();
  await page.waitForFunction(() => globalThis.configsRead === 2);
  const want = roomName((await openRoom(second)).fingerprint);
  assert.equal(await page.textContent('.room-name'), want);
  assert.equal(await page.$$eval('.room', (els) => els.length), 1);
  assert.equal(await page.evaluate(() => location.hash), `#${second}`);
  const rooms = (await stored(page)).recentRooms.map((e) => e.ref);
  assert.deepEqual(rooms, [second], 'the earlier room was never entered');
  assert.deepEqual(errors, []);
});

test('in a tab the room opens even when the relay\'s configuration cannot be read', async (t) => {
  for (const how of ['abort', 'status', 'null']) {
    const { page } = await tab(t);
    await page.route('**/config.json', (r) => {
      if (how === 'abort') return r.abort();
      if (how === 'status') return r.fulfill({ status: 500, body: 'no' });
      return r.fulfill({ contentType: 'application/json', body: 'null' });
    });
    await page.goto(`${env.relay.url}/#orbit-maple-sugar-velvet`);
    await page.waitForSelector('.room', { timeout: 20000 });
    assert.equal(await page.$('.toast.bad'), null, how);
  }
});

test('plain http on a name other than localhost shows only the secure-connection card', async () => {
  const insecure = await launchBrowser({ args: ['--host-resolver-rules=MAP relay.test 127.0.0.1'] });
  try {
    const page = await insecure.newPage();
    const errors = watchErrors(page);
    await page.goto(`http://relay.test:${env.relay.port}/#orbit-maple-sugar-velvet`);
    await page.waitForSelector('.card.center');
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    assert.equal(await page.textContent('.card.center h1'), 'A secure connection is required');
    assert.equal((await page.textContent('.card.center p.sub')).trim(),
      'vesk chat encrypts everything on your device, which browsers only allow over HTTPS (or on localhost). '
      + 'Use the vesk chat desktop app, or open this server through an https:// address.');
    assert.equal(await page.$$eval('#app > *', (els) => els.length), 1);
    assert.equal(await page.$('form, .room'), null);
    // changing the fragment shows the same card again, nothing else
    await page.evaluate(() => {
      globalThis.shownView = document.querySelector('#app > *');
      location.hash = '';
    });
    // the route has run once the view is drawn anew
    await page.waitForFunction(() => document.querySelector('#app > *') !== globalThis.shownView);
    assert.equal(await page.$('form'), null);
    assert.equal(await page.$eval('#app > *', (el) => el.querySelector('.card.center h1')?.textContent), 'A secure connection is required');
    assert.deepEqual(errors, []);
  } finally {
    await insecure.close();
  }
});

test('a failing derivation returns to the landing page with a notice instead of waiting for ever', async (t) => {
  // with a name the room was being opened; without one, its invitation
  for (const name of ['Ann', '']) {
    const { page } = await tab(t, { name });
    await page.addInitScript(() => {
      const subtle = globalThis.crypto.subtle;
      const real = subtle.deriveBits.bind(subtle);
      subtle.deriveBits = (algo, ...rest) =>
        (algo && algo.name === 'PBKDF2' ? Promise.reject(new DOMException('broken', 'OperationError')) : real(algo, ...rest));
    });
    await page.goto(`${env.relay.url}/#orbit-maple-sugar-velvet`);
    await page.waitForSelector('.toast.bad');
    assert.equal(await page.textContent('.toast.bad .toast-text'), 'Couldn’t open that room. Try again.');
    await page.waitForSelector('.landing .hero');
    assert.equal(await page.evaluate(() => location.hash), '', name);
    // The notice it replaced may stay a moment, out of sight (.gone), for a screen reader to leave.
    assert.equal(await page.$('.joining:not(.gone *)'), null);
  }
});

test('without a stored name a valid fragment shows the invitation; joining from it opens the room', async (t) => {
  const { page, errors } = await tab(t, { name: '' });
  const ref = 'orbit-maple-sugar-velvet';
  const room = await openRoom(ref);
  await page.goto(`${env.relay.url}/#${ref}`);
  await page.waitForSelector('.invite-hero');
  const hero = await page.evaluate(() => {
    const badge = document.querySelector('.invite-hero .room-badge');
    return {
      badge: badge.textContent,
      hue: badge.style.getPropertyValue('--room-h'),
      h1: document.querySelector('.invite-hero h1').textContent,
      code: document.querySelector('.invite-hero .code-line')?.textContent,
      button: document.querySelector('form button[type=submit]').textContent.trim(),
      focused: document.activeElement?.name,
      create: !!document.querySelector('[data-create], .code-input, .recent'),
    };
  });
  const name = roomName(room.fingerprint);
  assert.equal(hero.h1, name);
  assert.equal(hero.button, `Join ${name}`);
  assert.equal(hero.code, 'orbit · maple · sugar · velvet');
  assert.equal(hero.badge, name.split(' ').map((w) => w[0]).join(''));
  assert.equal(Number(hero.hue), Math.round((room.fingerprint[2] * 360) / 255));
  assert.equal(hero.focused, 'name');
  assert.equal(hero.create, false);

  await page.click('form button[type=submit]');
  await page.waitForSelector('.toast');
  assert.equal(await page.textContent('.toast .toast-text'), 'Type your name first.');
  assert.equal(await page.$('.room'), null);

  await page.fill('input[name=name]', '  Zed  ');
  await page.press('input[name=name]', 'Enter');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal((await stored(page)).name, 'Zed');
  assert.deepEqual(errors, []);
});

test('an invitation to a remembered room shows its remembered name', async (t) => {
  const { page } = await tab(t, { name: '' });
  await page.addInitScript(() => localStorage.setItem('vesk.settings.v1', JSON.stringify({
    recentRooms: [{ ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', server: '', at: 1 }],
  })));
  await page.goto(`${env.relay.url}/#orbit-maple-sugar-velvet`);
  await page.waitForSelector('.invite-hero');
  assert.equal(await page.textContent('.invite-hero h1'), 'Night Owls');
  assert.equal((await page.textContent('form button[type=submit]')).trim(), 'Join Night Owls');
  assert.equal(await page.textContent('.invite-hero .room-badge'), 'NO');
});

test('a route takes an open dialog or menu off the page and ends the room', async (t) => {
  const { page, errors } = await tab(t);
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws));
  await page.goto(`${env.relay.url}/#orbit-maple-sugar-velvet`);
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(sockets.length, 1);
  await page.click('.topbar [data-act=invite]');
  await page.waitForSelector('.modal-wrap');
  await page.evaluate(() => {
    const pop = document.createElement('div');
    pop.className = 'popover';
    document.body.append(pop);
  });
  await page.evaluate(() => { location.hash = ''; });
  await page.waitForSelector('.landing .hero');
  assert.equal(await page.$('.modal-wrap, .popover, .room'), null);
  if (!sockets[0].isClosed()) await sockets[0].waitForEvent('close', { timeout: 5000 });
  assert.equal(sockets.length, 1, 'no new connection for the landing page');
  assert.deepEqual(errors, []);
});

test('the theme "system" follows the system\'s colour scheme while the page is open', async (t) => {
  const { page } = await tab(t);
  await page.addInitScript(() => localStorage.setItem('vesk.settings.v1', JSON.stringify({ theme: 'system', accent: 'blue' })));
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('.landing form');
  const look = () => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.style.getPropertyValue('--accent')]);
  assert.deepEqual(await look(), ['dark', '#4d8ef7']);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
});
