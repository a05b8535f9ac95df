// Screenshots of a room in both looks, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/room.mjs DIR [WEB]
// Ann with Bob, a scripted member who talks and reacts: the room, its menu, Bob's profile card, two
// toasts over a reply being written with a vanishing time set, the call (Bob says he is muted and
// deafened, shows his camera, shares his screen and records it), a narrow window with the sidebar
// open and with the toasts, the call with a camera in a short window (760 × 435), and the call at 400%
// zoom (also with the stage hidden behind "Show call") and at twice the text size; the room and the
// call in forced colours (a high-contrast theme); two cameras, then a screen too, at 200% and 400% zoom
// of a 1280 × 800 window (the column at its top, at the message box, with the member panel open, and
// the settings window); five tiles with my own shared screen among them at 1280 × 815. WEB serves
// another web folder, so two versions can be compared.
import path from 'node:path';
import { seedSettings } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { holdToasts, SCREEN } from '../e2e/room-fixture.mjs';
import { shots } from './run.mjs';

const web = process.argv[3];
const AT = Date.UTC(2026, 0, 2, 3, 4, 5);
const REMEMBERED = [
  { ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', server: '', at: AT },
  { ref: 'legal-winter-thank-year', name: 'Band practice', server: '', at: AT - 86_400_000 },
];
const CODES = ['gentle-harbor-island-acid', 'gentle-harbor-island-act', 'gentle-harbor-island-actor', 'gentle-harbor-island-adapt',
  'gentle-harbor-island-actress', 'gentle-harbor-island-actual', 'gentle-harbor-island-across'];

await shots('room.mjs', async ({ relay, browser, file }) => {
  const open = async (code, { width = 1280, height = 800, scale = 1, font = 0, bobVoice = {} } = {}) => {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, reducedMotion: 'reduce' });
    await context.grantPermissions(['microphone', 'camera'], { origin: relay.url });
    await context.addInitScript(seedSettings({ name: 'Ann Lee', status: 'Tuning the cello', recentRooms: REMEMBERED }));
    await context.addInitScript(SCREEN);
    const page = await context.newPage();
    if (font) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: font, fixed: Math.round(font * 13 / 16) } });
    }
    await page.goto(`${relay.url}/#${code}`);
    await page.waitForFunction(() => !!document.querySelector('.member-list .member')?.dataset.who);
    const bob = await joinPeer(relay.wsUrl, code);
    await bob.send({
      k: 'presence', name: 'Bob Stone', st: 'Away from the desk', pv: '', hue: 140, r: false,
      voice: { in: false, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0, ...bobVoice },
    });
    const say = (id, text, extra = {}) => bob.send({ k: 'zove', id, text, name: 'Bob Stone', ...extra });
    await say('m1', 'Morning! The notes are at https://notes.example/today and `make check` passes.');
    await say('m2', '@Ann Lee can you look at ||the secret|| today?');
    await say('m3', 'This one vanishes', { ttl: 600 });
    await page.locator('.composer textarea').fill('On it, *after* lunch');
    await page.locator('.composer textarea').press('Enter');
    await bob.send({ k: 'react', id: 'm1', e: '👍', on: true });
    await page.waitForSelector('.msg[data-id="m1"] .rx');
    await page.click('.msg[data-id="m1"] .rx');
    await bob.send({ k: 'react', id: 'm1', e: '🚀', on: true });
    await page.waitForSelector('.msg[data-id="m1"] .rx:nth-child(2)');
    await page.mouse.move(0, 0);
    return { page, context, bob };
  };
  const theme = (page, th) => page.evaluate(async (t) => (await import('/js/ui.js')).applyTheme(t, 'orange'), th);
  const settle = (page) => page.waitForTimeout(300);
  // Two toasts held on screen above a reply being written with a vanishing time set; then taken away again.
  const toasts = (page) => holdToasts(page, ['Reconnected', ['Saved “vesk chat 2026-01-02.mp4” to Videos › vesk chat', 'Show']]);
  const replying = async (page) => {
    await page.hover('.msg[data-id="m2"]');
    await page.click('.msg[data-id="m2"] [data-mact="reply"]');
    await page.locator('.composer textarea').fill('Looking at it now');
    await page.click('.c-btn[data-cact="ttl"]');
    await page.click('.popover [data-s="60"]');
    await page.mouse.move(0, 0);
  };
  const done = async (page) => {
    await page.evaluate(() => document.getElementById('toasts').replaceChildren());
    await page.click('.c-btn[data-cact="ttl"]');
    await page.click('.popover [data-s="0"]');
    await page.locator('.composer textarea').press('Escape');
    await page.locator('.composer textarea').fill('');
  };

  const room = await open(CODES[0]);
  for (const th of ['dark', 'light']) {
    await theme(room.page, th);
    await settle(room.page);
    await room.page.screenshot({ path: file(`room-${th}`) });
    await room.page.click('.room-title');
    await settle(room.page);
    await room.page.screenshot({ path: file(`room-menu-${th}`) });
    await room.page.keyboard.press('Escape');
    await room.page.click('.member-list li:not(:first-child) > .member');
    await settle(room.page);
    await room.page.screenshot({ path: file(`room-card-${th}`) });
    await room.page.keyboard.press('Escape');
    await replying(room.page);
    await toasts(room.page);
    await settle(room.page);
    await room.page.screenshot({ path: file(`room-toasts-${th}`) });
    await done(room.page);
  }

  const call = await open(CODES[1], { bobVoice: { in: true, muted: true, deaf: true, cam: true, screen: true, rec: true, ago: 1 } });
  await call.page.click('.welcome [data-act="join"]');
  await call.page.waitForSelector('.stage:not([hidden]) .tile');
  for (const th of ['dark', 'light']) {
    await theme(call.page, th);
    await settle(call.page);
    await call.page.screenshot({ path: file(`room-call-${th}`) });
  }
  for (const th of ['dark', 'light']) {
    for (const [x, name] of [[room, 'room'], [call, 'room-call']]) {
      await x.page.emulateMedia({ forcedColors: 'active', colorScheme: th });
      await theme(x.page, th);
      await settle(x.page);
      await x.page.screenshot({ path: file(`${name}-forced-${th}`) });
    }
  }

  const narrow = await open(CODES[2], { width: 390, height: 760 });
  await narrow.page.click('.topbar [data-act="menu"]');
  await settle(narrow.page);
  await narrow.page.screenshot({ path: file('room-narrow-sidebar') });
  await narrow.page.click('.scrim', { position: { x: 370, y: 400 } });
  await replying(narrow.page);
  await toasts(narrow.page);
  await settle(narrow.page);
  await narrow.page.screenshot({ path: file('room-narrow-toasts') });

  for (const [name, size] of [['room-zoom-400', { width: 320, height: 256 }], ['room-text-200', { font: 32 }]]) {
    const z = await open(CODES[3], size);
    await z.page.evaluate(() => document.querySelector('.welcome [data-act="join"]').click());
    await z.page.waitForSelector('.stage:not([hidden]) .tile');
    await settle(z.page);
    await z.page.screenshot({ path: file(name) });
    await z.page.evaluate(() => document.querySelector('.composer').scrollIntoView({ block: 'nearest' }));
    await z.page.screenshot({ path: file(`${name}-composer`) });
    if (size.width) {
      await z.page.click('.stage [data-act="stage"]');
      await settle(z.page);
      await z.page.screenshot({ path: file(`${name}-peek`) });
    }
    await z.bob.close();
    await z.context.close();
  }
  const short = await open(CODES[4], { width: 760, height: 435, bobVoice: { in: true, cam: true, ago: 1 } });
  await short.page.click('.welcome [data-act="join"]');
  await short.page.waitForSelector('.stage.has-video');
  for (const th of ['dark', 'light']) {
    await theme(short.page, th);
    await settle(short.page);
    await short.page.screenshot({ path: file(`room-call-short-${th}`) });
  }
  for (const x of [room, call, narrow, short]) await x.bob.close();

  // A call at 200% and 400% zoom of a 1280 × 800 window: my camera and Bob's, then Bob's screen too;
  // the column at its top, at the message box and with the member panel open; then the settings window.
  const press = (page, sel) => page.evaluate((s) => document.querySelector(s).click(), sel);
  for (const [zoom, share] of [[200, false], [400, false], [200, true], [400, true]]) {
    const name = `room-zoom-${zoom}-${share ? 'share' : 'cams'}`;
    const z = await open(CODES[5], { width: 128000 / zoom, height: 80000 / zoom, scale: zoom / 100,
      bobVoice: { in: true, cam: true, screen: share, ago: 1 } });
    await press(z.page, '.welcome [data-act="join"]');
    await z.page.waitForSelector('.stage:not([hidden]) .tile');
    await press(z.page, '.callbar [data-act="cam"]');
    await z.page.waitForSelector('.tile.has-stream video', { state: 'attached' });
    await z.page.evaluate(() => document.activeElement?.blur());
    await z.page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
    await settle(z.page);
    await z.page.screenshot({ path: file(name) });
    await z.page.evaluate(() => document.querySelector('.composer').scrollIntoView({ block: 'nearest' }));
    await settle(z.page);
    await z.page.screenshot({ path: file(`${name}-composer`) });
    await z.page.evaluate(() => { document.querySelector('.main').scrollTop = 0; });
    await press(z.page, '.topbar [data-act="members"]');
    await settle(z.page);
    await z.page.screenshot({ path: file(`${name}-members`) });
    if (!share) {
      await press(z.page, '.topbar [data-act="members"]');
      await press(z.page, '.rail [data-act="settings"], .side [data-act="settings"]');
      await z.page.waitForSelector('.modal.settings');
      await settle(z.page);
      await z.page.screenshot({ path: file(`${name}-settings`) });
    }
    await z.bob.close();
    await z.context.close();
  }

  // Five tiles with my own screen among them (1280 × 815): my screen and camera, Bob's screen and
  // camera, and Cy.
  const five = await open(CODES[6], { width: 1280, height: 815, bobVoice: { in: true, cam: true, screen: true, ago: 1 } });
  const cy = await joinPeer(relay.wsUrl, CODES[6]);
  await cy.send({ k: 'presence', name: 'Cy Park', st: '', pv: '', hue: 20, r: false,
    voice: { in: true, muted: true, deaf: false, cam: false, screen: false, rec: false, ago: 2 } });
  await five.page.click('.welcome [data-act="join"]');
  await five.page.waitForSelector('.stage:not([hidden]) .tile');
  await five.page.click('.callbar [data-act="screen"]');
  await five.page.waitForFunction(() => document.querySelectorAll('.tiles > .tile').length === 5);
  await five.page.mouse.move(0, 0);
  await settle(five.page);
  await five.page.screenshot({ path: file('room-call-five') });
  await cy.close();
  await five.bob.close();
}, { ice: '[]', ...(web ? { web: path.resolve(web) } : {}) });
