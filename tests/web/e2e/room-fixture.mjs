// A page that opens one room the way the router does (keys, then enterRoom into #app) and leaves it
// when the fragment empties, served at the relay's origin under the page's own CSP.
import { afterEach } from 'node:test';
import { watchErrors } from '../../helpers/browser.mjs';
import { routeFiles } from '../../helpers/page-env.mjs';

export { say } from './zove-fixture.mjs';

export const CODE = 'legal-winter-thank-year';

const HTML = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>vesk chat</title><link rel="icon" href="/favicon.svg"><link rel="stylesheet" href="/css/app.css">
<script type="module" src="/room-fixture.js"></script></head>
<body><div id="app"></div><div id="toasts" aria-live="polite"></div></body></html>`;

const MODULE = `
import { openRoom } from '/js/crypto.js';
import { enterRoom } from '/js/room.js';
import { settings, save } from '/js/settings.js';
import { applyTheme } from '/js/ui.js';
const q = new URLSearchParams(location.search);
if (q.has('name')) save({ name: q.get('name') });
if (q.has('status')) save({ status: q.get('status') });
applyTheme(settings.theme, settings.accent);
const ref = q.get('room');
const room = await openRoom(ref);
const app = document.getElementById('app');
window.leave = enterRoom(app, ref, room, [], location.origin);
addEventListener('hashchange', () => {
  if (location.hash.length > 1 || !window.leave) return;
  window.leave();
  window.leave = null;
  app.replaceChildren();
  window.left = true;
});
`;

// Lets a test hide and show the page the way a switched tab or minimised window would.
const VISIBILITY = `(() => {
  let hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { get: () => hidden, configurable: true });
  Object.defineProperty(Document.prototype, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible'), configurable: true });
  window.setHidden = (v) => { hidden = !!v; document.dispatchEvent(new Event('visibilitychange')); };
})();`;

// The screen prompt answers with a moving canvas, as a person picking a screen would.
export const SCREEN = `(() => {
  if (!navigator.mediaDevices) return;
  navigator.mediaDevices.getDisplayMedia = async () => {
    const c = document.createElement('canvas');
    c.width = 320; c.height = 180;
    const ctx = c.getContext('2d');
    let i = 0;
    setInterval(() => { ctx.fillStyle = 'hsl(' + ((i += 7) % 360) + ' 70% 50%)'; ctx.fillRect(0, 0, 320, 180); }, 40);
    return c.captureStream(15);
  };
})();`;

/**
 * Opens the room as `name` in a new context of `browser`; resolves once the page is welcomed.
 * @returns {Promise<import('playwright-core').Page & {errors: string[], context: any}>}
 */
export async function openMember(browser, relay, name, { width = 1300, height = 800, code = CODE, wait = true, status, setup } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
  const page = await context.newPage();
  page.errors = watchErrors(page);
  page.context_ = context;
  await page.addInitScript(VISIBILITY);
  await page.addInitScript(SCREEN);
  await routeFiles(page, relay.url, { '/fixture.html*': HTML, '/room-fixture.js': MODULE });
  if (setup) await setup(page);
  const params = new URLSearchParams({ room: code, name, ...(status ? { status } : {}) });
  await page.goto(`${relay.url}/fixture.html?${params}#${code}`);
  // My own entry carries my peer id once the relay has welcomed me.
  if (wait) await page.waitForFunction(() => !!document.querySelector('.member-list .member')?.dataset.who);
  return page;
}

/**
 * Members for the tests of a file that uses `env` (page-env.mjs): `member(name, opts)` is openMember in
 * env's browser at env's relay (or at opts.relay); they, and whatever else goes into `opened`, close
 * after each test.
 */
export function roomMembers(env) {
  const opened = [];
  afterEach(async () => {
    for (const x of opened.splice(0)) await x.close().catch(() => {});
  });
  const member = async (name, opts = {}) => {
    const page = await openMember(env.browser, opts.relay || env.relay, name, opts);
    opened.push(page.context_);
    return page;
  };
  return { member, opened };
}

/**
 * The call and the chat in the window: the height of each tile shown, tiles cut by the stage's tile
 * area and tiles whose name tag is cut, whether the call bar is whole, the stage or the column scroll,
 * and whether the stage and the chat can each be brought whole into sight by scrolling the column
 * (which is left at its top).
 */
export const callGeometry = (page) => page.evaluate(() => {
  const main = document.querySelector('.main');
  const stage = document.querySelector('.stage');
  const box = (el) => el.getBoundingClientRect();
  const inside = (a, b) => a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5 && a.left >= b.left - 0.5 && a.right <= b.right + 0.5;
  const shown = (el) => el.getClientRects().length > 0;
  const tiles = [...stage.querySelectorAll('.tiles > .tile')].filter(shown);
  const got = {
    tiles: tiles.map((t) => Math.round(box(t).height)),
    cutTiles: tiles.filter((t) => !inside(box(t), box(stage.querySelector('.tiles')))).map((t) => t.dataset.key),
    cutTags: tiles.filter((t) => {
      const tag = t.querySelector('.tile-label');
      return shown(tag) && !inside(box(tag), box(t));
    }).map((t) => t.dataset.key),
    bar: inside(box(stage.querySelector('.callbar')), box(stage)),
    stageScrolls: stage.scrollHeight > stage.clientHeight + 1,
    columnScrolls: main.scrollHeight > main.clientHeight + 1,
    share: stage.offsetHeight / main.clientHeight,
  };
  for (const [name, el] of [['stage', stage], ['chat', document.querySelector('.zove')]]) {
    main.scrollTop = 0;
    const bottom = box(el).bottom - box(main).top - main.clientTop;
    main.scrollTop = Math.max(0, bottom - main.clientHeight);
    got[name] = inside(box(el), box(main)) && inside(box(el), { top: 0, bottom: innerHeight, left: 0, right: innerWidth });
  }
  main.scrollTop = 0;
  return got;
});

/** What is wrong in a `callGeometry`; `fits` says that the stage and the chat fit together there. */
export const callFaults = (got, fits) => [
  got.tiles.some((h) => h < 48) && `tiles ${got.tiles.join(', ')} px high`,
  got.cutTiles.length && `tiles cut on ${got.cutTiles}`,
  got.cutTags.length && `name tags cut on ${got.cutTags}`,
  !got.bar && 'the call bar cut',
  got.stageScrolls && 'the stage scrolls in itself',
  !got.stage && 'the stage cannot be brought whole into sight',
  !got.chat && 'the chat cannot be brought whole into sight',
  fits && got.columnScrolls && 'the column scrolls where both fit',
].filter(Boolean);

/** Waits for `fn` to hold in the page. */
export const until = (page, fn, arg, timeout = 8000) => page.waitForFunction(fn, arg, { timeout });

/** Page errors other than failed loads (a relay that is down makes those). */
export const pageErrors = (page) => page.errors.filter((e) => !/Failed to load resource|WebSocket/.test(e));

export const memberNames = (page) =>
  page.$$eval('.member-list .member .member-name', (els) => els.map((e) => e.textContent));

export const notices = (page) => page.$$eval('.log .sys > span:not(.sys-dot)', (els) => els.map((e) => e.textContent));

export const toasts = (page) => page.$$eval('#toasts .toast .toast-text', (els) => els.map((e) => e.textContent));

/**
 * Shows toasts that stay on screen, their timers to leave never set: each entry is a text, or
 * [text, label] for one with an action, whose press sets `globalThis.shown`.
 */
export const holdToasts = (page, entries) => page.evaluate(async (list) => {
  const { toast } = await import('/js/ui.js');
  const later = globalThis.setTimeout;
  globalThis.setTimeout = () => 0;
  try {
    for (const entry of list) {
      const [text, label] = [].concat(entry);
      toast(text, '', label ? { action: [label, () => { globalThis.shown = true; }] } : {});
    }
  } finally {
    globalThis.setTimeout = later;
  }
}, entries);
