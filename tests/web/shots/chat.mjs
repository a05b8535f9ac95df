// Screenshots of the chat in both themes, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/chat.mjs DIR [WEB]
// One fixed moment and one fixed log: groups, a day separator, mark-up, a reply, reactions (mine
// among them), an edited message, a deleted one, a notice, a mention, an opened spoiler and a
// vanishing message. WEB serves another web folder, so two versions of the page can be put side by
// side; each run also writes the log's markup (chat-log.html) beside the pictures.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startRelay } from '../../helpers/relay.mjs';
import { launchBrowser } from '../../helpers/browser.mjs';
import { routeFiles } from '../../helpers/page-env.mjs';
import { CSP, zoveHtml } from '../e2e/zove-fixture.mjs';

const [dir, web] = process.argv.slice(2);
if (!dir) {
  console.error('usage: chat.mjs DIR [WEB]');
  process.exit(2);
}
mkdirSync(dir, { recursive: true });

const NOW = new Date(2026, 5, 10, 14, 30, 0).getTime();
const MIN = 60_000;

const CHAT_JS = `
import { createZove } from '/js/zove.js';
import { h } from '/js/ui.js';
window.sent = [];
window.zove = createZove({
  log: document.querySelector('.log'),
  composer: document.querySelector('.composer'),
  welcome: h('<div class="welcome"><h1>Welcome to the room</h1></div>'),
  me: () => ({ id: 'me', name: 'Ann' }),
  lookOf: (id, name) => ({ pic: '', hue: name === 'Cy' ? 200 : -1 }),
  send: (p) => { window.sent.push(p); },
  placeholder: 'Message Test room',
});
window.zove.renderLog();
window.ready = true;
`;

// What the room would hand the chat, in order: [operation, ...arguments].
const zove = (id, text, name, ts, extra = {}) => ({ k: 'zove', id, text, name, ts, ...extra });
const STEPS = [
  ['onHistory', [
    { id: 'y1', from: 'p1', name: 'Bo', text: 'See you all tomorrow', ts: NOW - 20 * 60 * MIN, re: null, ttl: 0, edited: false, rx: {} },
    { id: 'y2', from: 'p2', name: 'Cy', text: 'Bye **all**', ts: NOW - 20 * 60 * MIN + MIN, re: null, ttl: 0, edited: true, rx: { '👋': { p1: 'Bo' } } },
  ]],
  ['system', 'Bo joined'],
  ['onZove', 'p1', zove('a', 'Morning! Notes are at https://notes.example/today.', 'Bo', NOW - 30 * MIN)],
  ['onZove', 'p1', zove('b', 'And `make check` passes *again*', 'Bo', NOW - 29 * MIN)],
  ['onZove', 'p1', zove('c', 'this one goes', 'Bo', NOW - 28 * MIN)],
  ['onZove', 'p1', zove('d', 'Third in the group', 'Bo', NOW - 27 * MIN)],
  ['onDelete', 'p1', { id: 'c' }],
  ['onZove', 'p2', zove('e', 'Nice. @ann can you look at ||the secret||?', 'Cy', NOW - 20 * MIN)],
  ['onEdit', 'p2', { id: 'e', text: 'Nice. @ann can you look at ||the secret|| today?' }],
  ['onZove', 'p2', zove('f', '🎉🔥', 'Cy', NOW - 19 * MIN)],
  ['onReact', 'p1', { id: 'a', e: '👍', on: true }, 'Bo'],
  ['onReact', 'p2', { id: 'a', e: '👍', on: true }, 'Cy'],
  ['onReact', 'p2', { id: 'a', e: '🚀', on: true }, 'Cy'],
  ['onZove', 'p1', zove('g', '```\nconst x = 1; // **not bold**\n```', 'Bo', NOW - 5 * MIN,
    { re: { id: 'e', name: 'Cy', text: 'Nice. @ann can you look at ||the secret|| today?' } })],
  ['onZove', 'p1', zove('h', 'This vanishes soon', 'Bo', NOW - 2 * MIN, { ttl: 600 })],
  ['system', 'Cy is now Cyrus'],
];

const relay = await startRelay(web ? { web: path.resolve(web) } : {});
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 900, height: 900 } });
  const page = await context.newPage();
  await routeFiles(page, relay.url, { '/chat.html': zoveHtml('/chat.js'), '/chat.js': CHAT_JS }, { csp: CSP });
  await page.clock.install({ time: NOW });
  await page.clock.pauseAt(NOW);
  await page.goto(`${relay.url}/chat.html`);
  await page.waitForFunction(() => window.ready === true);
  for (const [op, ...args] of STEPS) await page.evaluate(([o, a]) => window.zove[o](...a), [op, args]);
  // My own message, sent through the composer, and my reaction on Bo's.
  await page.locator('.composer textarea').fill('On it, *after* lunch');
  await page.locator('.composer textarea').press('Enter');
  await page.locator('.msg[data-id="a"] .rx').first().click();
  // A spoiler I opened, and a whole redraw after it.
  await page.locator('.msg[data-id="e"] .spoiler').click();
  await page.evaluate(() => window.zove.refresh());
  await page.mouse.move(0, 0);
  // The clock stands still: let the frames that draw the log run.
  await page.clock.runFor(100);
  writeFileSync(path.join(dir, 'chat-log.html'), await page.locator('.log').evaluate((l) =>
    `<!-- scrolled ${l.scrollTop} of ${l.scrollHeight - l.clientHeight} -->\n${l.innerHTML.replace(/"[0-9a-f-]{36}"/g, '"ID"')}`));
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => { document.documentElement.dataset.theme = th; }, theme);
    // Transitions run on the real clock: the picture waits for them to end.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'), null, { polling: 50 });
    await page.screenshot({ path: path.join(dir, `chat-${theme}.png`) });
  }
  console.log(`screenshots in ${dir}`);
} finally {
  await browser.close();
  await relay.stop();
}
