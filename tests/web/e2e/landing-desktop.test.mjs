// The landing page and routing as the desktop program shows them (a fake host bridge on the page):
// the server field and its check, an unreachable relay, remembered rooms with servers, app links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { startRelay } from '../../helpers/relay.mjs';
import { calls, sendLink } from '../../helpers/fake-bridge.mjs';
import { pageEnv, seedSettings, storedSettings as stored, until } from '../../helpers/page-env.mjs';

const env = pageEnv({ relay: { ice: '[]' } });
let other;
let dead;

// A loopback port that nothing listens on.
const closedPort = () => new Promise((resolve) => {
  const srv = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = srv.address();
    srv.close(() => resolve(port));
  });
});

before(async () => {
  other = await startRelay({ ice: '[]' });
  dead = await closedPort();
});

after(async () => {
  await other?.stop();
});

const host = (url) => url.replace(/^https?:\/\//, '');

async function desk(t, settings = null, { links = [], clock = false, hash = '' } = {}) {
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 800 } }, bridge: {}, links,
    init: settings ? [seedSettings(settings)] : [],
  });
  const configs = [];
  const sockets = [];
  const asked = [];
  page.on('request', (r) => {
    asked.push(r.url());
    if (r.url().endsWith('/config.json')) configs.push(r.url().replace('/config.json', ''));
  });
  // Playwright reports a socket at its handshake, which may come after the room is drawn: wait for it.
  page.on('websocket', (ws) => sockets.push(ws.url()));
  if (clock) await page.clock.install();
  await page.goto(`${env.relay.url}/${hash}`);
  // Requests are reported in order: once a marker request is in, any the page made before it is too,
  // so a check that nothing was fetched is not decided by how soon it looks.
  let marks = 0;
  const settled = async () => {
    const mark = `${env.relay.url}/favicon.svg?mark=${++marks}`;
    await page.evaluate((m) => fetch(m).then(() => {}), mark);
    await until(() => asked.includes(mark), 'the marker request');
  };
  return { page, errors, configs, sockets, settled };
}

const status = (page) => page.$eval('.server-status', (el) => ({ text: el.textContent, cls: el.className }));
const testShown = (page) => page.$eval('.server-test', (el) => !el.hidden);

test('the desktop landing page: root class, server field focused while no server is stored, honest facts', async (t) => {
  const { page, errors } = await desk(t);
  await page.waitForSelector('.landing form');
  const view = await page.evaluate(() => ({
    desktop: document.documentElement.classList.contains('desktop'),
    focused: document.activeElement?.name,
    placeholder: document.querySelector('input[name=server]').placeholder,
    spell: document.querySelector('input[name=server]').spellcheck,
    hint: document.querySelector('.server-status').textContent,
    test: document.querySelector('.server-test').hidden,
    facts: [...document.querySelectorAll('.facts li')].map((li) => li.textContent.trim()),
  }));
  assert.equal(view.desktop, true);
  assert.equal(view.focused, 'server');
  assert.match(view.placeholder, /^e\.g\. https:\/\//);
  assert.equal(view.spell, false);
  assert.equal(view.hint, 'The link from whoever runs your vesk server.');
  assert.equal(view.test, true);
  for (const text of view.facts) assert.doesNotMatch(text, /graphics card|can’t capture/);
  assert.deepEqual((await calls(page, 'take_links')).map((c) => c.args), [{}], 'the waiting links are drained once at start');
  assert.deepEqual(errors, []);
});

test('server check: typing waits 450 ms, both schemes are tried, a failure retries every 5 s for 5 minutes, then the final hint', async (t) => {
  const { page, configs, settled } = await desk(t, null, { clock: true });
  await page.waitForSelector('.landing form');
  // From here only the test moves time, however slow the machine is.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.type('input[name=server]', `localhost:${dead}`);
  await page.clock.runFor(449);
  await settled();
  assert.deepEqual(configs, [], 'no check while typing');
  await page.clock.runFor(1);
  await page.waitForSelector('.server-status.wait');
  assert.deepEqual(configs, [`http://localhost:${dead}`, `https://localhost:${dead}`], 'the guessed scheme first');
  const waiting = await status(page);
  assert.equal(waiting.cls, 'server-status field-hint wait');
  assert.match(waiting.text, new RegExp(`^Can't reach http://localhost:${dead} yet\\. Retrying… `));
  assert.match(waiting.text, /A brand-new link can take a few minutes to come online\.$/);
  assert.equal(await testShown(page), true);

  // an automatic retry 5 s later, without "Checking…"
  await page.clock.runFor(4900);
  await settled();
  assert.equal(configs.length, 2);
  await page.clock.runFor(100);
  assert.notEqual((await status(page)).text, 'Checking…');
  await until(() => configs.length >= 4);
  assert.deepEqual(configs.slice(2), configs.slice(0, 2));

  // past the 5 minutes the next failure is final
  await page.clock.fastForward('05:00');
  await page.waitForSelector('.server-status.bad');
  const final = await status(page);
  assert.match(final.text, new RegExp(`^Can't reach http://localhost:${dead}\\. Check it matches`));
  assert.doesNotMatch(final.text, /ipconfig|Windows/);
  const before = configs.length;
  await page.clock.runFor(10_000);
  await settled();
  assert.equal(configs.length, before, 'no more retries');

  // the test button opens the address that was tried in the system browser
  await page.click('.server-test');
  assert.deepEqual((await calls(page, 'shell:open_url')).map((c) => c.args), [{ url: `http://localhost:${dead}` }]);

  // a new own check restarts the 5 minutes
  await page.fill('input[name=server]', `localhost:${dead}`);
  await page.clock.runFor(450);
  await page.waitForSelector('.server-status.wait');

  // a working address: connected, stored, the test button hidden
  await page.fill('input[name=server]', `127.0.0.1:${env.relay.port}`);
  await page.clock.runFor(450);
  await page.waitForSelector('.server-status.good');
  assert.equal((await status(page)).text, `Connected to 127.0.0.1:${env.relay.port}`);
  assert.equal((await stored(page)).server, env.relay.url);
  assert.equal(await testShown(page), false);
});

test('the server check ends with its landing page: no typing timer fires and the request in flight is dropped', async (t) => {
  const { page, configs, settled } = await desk(t, null, { clock: true });
  await page.waitForSelector('.landing form');
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  // This address never answers, so its check stays in flight.
  await page.route('http://127.0.0.1:9/config.json', () => {});
  const dropped = page.waitForEvent('requestfailed', { predicate: (r) => r.url() === 'http://127.0.0.1:9/config.json' });
  await page.type('input[name=server]', 'http://127.0.0.1:9');
  await page.clock.runFor(450);
  await until(() => configs.length === 1, 'the check to start');
  // More typing, then the page goes before its wait is over: the invited page takes its place.
  await page.fill('input[name=server]', `http://127.0.0.1:${dead}`);
  await page.evaluate(() => { location.hash = '#orbit-maple-sugar-velvet'; });
  await page.waitForSelector('.invite-hero');
  await dropped;
  await page.clock.runFor(60_000);
  await settled();
  assert.deepEqual(configs, ['http://127.0.0.1:9']);
});

test('server field: a bad address says so at once; a relay without ICE servers does not pass; a change checks at once', async (t) => {
  const { page, configs, settled } = await desk(t);
  await page.waitForSelector('.landing form');
  await page.fill('input[name=server]', 'ws://relay.test');
  await page.press('input[name=server]', 'Tab');
  await page.waitForSelector('.server-status.bad');
  assert.equal((await status(page)).text, 'That doesn’t look like a server address.');
  // an emptied field gets its hint back; a field of blanks holds something, so it is told off too
  const shows = (text, cls) => page.waitForFunction(([t, c]) => {
    const el = document.querySelector('.server-status');
    return el.textContent === t && el.className === c;
  }, [text, cls], { timeout: 5000 });
  await page.fill('input[name=server]', '');
  await page.press('input[name=server]', 'Tab');
  await shows('The link from whoever runs your vesk server.', 'server-status field-hint');
  await page.fill('input[name=server]', '   ');
  await page.press('input[name=server]', 'Tab');
  await shows('That doesn’t look like a server address.', 'server-status field-hint bad');
  await settled();
  assert.deepEqual(configs, []);

  // A server whose configuration names no ICE servers (the relay always names a list).
  const bare = http.createServer((req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    res.setHeader('content-type', 'application/json');
    res.end('{}');
  });
  await new Promise((resolve) => bare.listen(0, '127.0.0.1', resolve));
  t.after(() => bare.close());
  const bareUrl = `http://127.0.0.1:${bare.address().port}`;
  await page.fill('input[name=server]', bareUrl);
  await page.press('input[name=server]', 'Tab');
  await page.waitForSelector('.server-status.wait');
  assert.deepEqual(configs, [bareUrl], 'a typed scheme is tried alone, at once on change');
  assert.equal((await stored(page)).server, undefined);
});

test('pasting an invite link into the server field splits it into the server and the code', async (t) => {
  const { page } = await desk(t);
  await page.waitForSelector('.landing form');
  await page.fill('input[name=server]', `${env.relay.url}/#orbit-maple-sugar-velvet`);
  assert.equal(await page.inputValue('input[name=server]'), env.relay.url);
  assert.equal(await page.inputValue('.code-input'), 'orbit-maple-sugar-velvet');
  assert.equal(await page.$$eval('.code-chips .chip.ok', (els) => els.length), 4);
  await page.waitForSelector('.server-status.good', { timeout: 5000 });
});

test('opening a room needs a server that passed its check: the field is focused, no toast', async (t) => {
  const { page, sockets } = await desk(t, { name: 'Ann' });
  await page.waitForSelector('.landing form');
  await page.click('[data-create]');
  await page.waitForFunction(() => document.activeElement?.name === 'server');
  assert.equal((await status(page)).text, 'The link from whoever runs your vesk server.');
  assert.equal(await page.$('.toast'), null);
  assert.equal(await page.evaluate(() => location.hash), '');

  await page.fill('input[name=server]', host(env.relay.url));
  await page.click('[data-create]');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal((await stored(page)).server, env.relay.url);
  await until(() => sockets.some((u) => u.startsWith(env.relay.wsUrl)), 'a socket to the relay');
});

// Holds the page's requests for `url` until the returned function lets them go on, or fail.
async function hold(page, url, { fail = false } = {}) {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  await page.route(url, async (r) => {
    await gate;
    await (fail ? r.abort() : r.continue());
  });
  return release;
}

test('a server typed over a checked one and used at once is checked first: the room opens on it, or nothing opens', async (t) => {
  const { page, sockets } = await desk(t, { name: 'Ann', server: env.relay.url });
  await page.waitForSelector('.server-status.good');
  // Created while the typed relay's check is still out: the room waits for it and opens there.
  const answer = await hold(page, `${other.url}/config.json`);
  await page.fill('input[name=server]', other.url);
  await page.click('[data-create]');
  answer();
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal((await stored(page)).server, other.url);
  await until(() => sockets.length, 'a socket');
  assert.deepEqual(sockets.map((u) => u.startsWith(other.wsUrl)), [true]);

  // Joined by a bare code while a dead address is being checked: its failure shows and no room opens.
  await page.evaluate(() => { location.hash = ''; });
  await page.waitForSelector('.server-status.good');
  const refuse = await hold(page, `http://127.0.0.1:${dead}/config.json`, { fail: true });
  await page.fill('.code-input', 'legal winter thank year');
  await page.fill('input[name=server]', `http://127.0.0.1:${dead}`);
  await page.click('[data-join]');
  refuse();
  await page.waitForSelector('.room, .server-status.wait');
  assert.equal(await page.$('.room'), null, 'no room on the relay checked before');
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'server');
  assert.equal((await stored(page)).server, other.url);
  assert.equal(sockets.length, 1);
});

test('with the relay down, opening a room names the full address in a notice and goes back to the landing page', async (t) => {
  const base = `http://127.0.0.1:${dead}`;
  const { page } = await desk(t, { name: 'Ann', server: base }, { hash: '#orbit-maple-sugar-velvet' });
  await page.waitForSelector('.toast.bad');
  assert.equal(await page.textContent('.toast.bad .toast-text'), `Can't reach the server at ${base}. Is it running?`);
  await page.waitForSelector('.landing form');
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.inputValue('input[name=server]'), base);
});

test('a remembered room with a server switches the field to it and checks it before opening', async (t) => {
  const ref = 'orbit-maple-sugar-velvet';
  const { page, configs, sockets } = await desk(t, {
    name: 'Ann', server: other.url, recentRooms: [{ ref, name: 'Night Owls', server: env.relay.url, at: 1 }],
  });
  await page.waitForSelector('.server-status.good');
  // as drawn, not only as held: the two blanks on each side of the dot stay visible
  assert.equal(await page.innerText('.recent-meta'), `orbit · maple · sugar · velvet  ·  ${host(env.relay.url)}`);
  await page.click('.recent-item');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.ok(configs.includes(env.relay.url));
  assert.equal((await stored(page)).server, env.relay.url);
  await until(() => sockets.some((u) => u.startsWith(env.relay.wsUrl)), 'a socket to the relay');
  assert.ok(!sockets.some((u) => u.startsWith(other.wsUrl)));
});

test('a remembered room whose server is no address shows it, and opening it says so instead of using another relay', async (t) => {
  const { page, sockets } = await desk(t, {
    name: 'Ann', server: env.relay.url, recentRooms: [{ ref: 'orbit-maple-sugar-velvet', name: 'Den', server: 'ws://relay.test', at: 1 }],
  });
  await page.waitForSelector('.server-status.good');
  assert.equal(await page.innerText('.recent-meta'), 'orbit · maple · sugar · velvet  ·  ws://relay.test');
  await page.click('.recent-item');
  await page.waitForSelector('.server-status.bad');
  assert.equal((await status(page)).text, 'That doesn’t look like a server address.');
  assert.equal(await page.inputValue('input[name=server]'), 'ws://relay.test');
  assert.equal(await page.evaluate(() => location.hash), '');
  assert.equal(await page.$('.room'), null);
  assert.ok(!sockets.length);
});

test('joining by a link that names another server switches to that server first', async (t) => {
  const { page, sockets } = await desk(t, { name: 'Ann', server: env.relay.url });
  await page.waitForSelector('.server-status.good');
  await page.fill('.code-input', `${other.url}/#legal-winter-thank-year`);
  await page.press('.code-input', 'Enter');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(await page.evaluate(() => location.hash), '#legal-winter-thank-year');
  assert.equal((await stored(page)).server, other.url);
  await until(() => sockets.some((u) => u.startsWith(other.wsUrl)), 'a socket to the other relay');
});

test('app links open their room on their server; one for the open room re-enters it on the new server', async (t) => {
  const ref = 'orbit-maple-sugar-velvet';
  const link = (base) => `vesk-chat://join?s=${encodeURIComponent(base)}#${ref}`;
  const { page, sockets, errors } = await desk(t, { name: 'Ann' }, { links: ['vesk-chat://join#nothing', link(env.relay.url)] });
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(await page.evaluate(() => location.hash), `#${ref}`);
  assert.equal((await stored(page)).server, env.relay.url);
  await page.waitForFunction(() => document.querySelector('.member-list')?.textContent.includes('Ann'));
  const before = await page.evaluate(() => history.length);

  assert.equal(await sendLink(page, link(other.url)), true);
  await until(() => sockets.some((u) => u.startsWith(other.wsUrl)), 'the room to be entered again on the link\'s server');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal((await stored(page)).server, other.url);
  assert.equal(await page.evaluate(() => history.length), before, 'same fragment, no new entry');
  assert.deepEqual(errors, []);
});
