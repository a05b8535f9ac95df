// The whole page in Firefox (firefox-esr over WebDriver BiDi) beside chromium, through the real relay:
// chat both ways, a log at its end that follows its newest message as it grows, a profile edit closed
// without a change event, the settings window at 420 px, a call's own speaking ring, presses on a
// camera's picture where Firefox would put its own control, the keyboard and a double-click on the
// stage's tiles, the stage and the message box in a low window and at 400% zoom, my own screen's panel
// at every tile size, and the contrast of controls' states on the pixels Firefox draws. VESK_SHOTS=<dir>
// keeps screenshots of the room and the settings window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { pageEnv, scriptErrors, until } from '../../helpers/page-env.mjs';
import { launchFirefox, watchFirefoxErrors } from '../../helpers/firefox.mjs';
import { newCode } from '../../../web/js/crypto.js';
import { TABS } from '../../../web/js/settings-ui.js';
import { chosenTabHidden, tabsUnderClose } from './settings-fixture.mjs';
import { callGeometry, callFaults } from './room-fixture.mjs';
import { selfShareCuts } from './stage-fixture.mjs';
import { showStates, statesIn } from './contrast-fixture.mjs';
import { ACCENTS } from '../../../web/js/ui.js';

const SHOTS = process.env.VESK_SHOTS || '';
const env = pageEnv({ relay: { ice: '[]' } });
let firefox;

before(async () => {
  // Firefox runs a sound graph (my own level in a call) only where there is a sound output.
  if (!process.env.PULSE_SERVER) throw new Error('run this test through scripts/isolated --pulse');
  await env.ready();
  firefox = await launchFirefox();
});
after(async () => {
  await firefox?.close();
});

const wait = (what, fn, timeout = 20_000) => until(fn, what, timeout, 100);

// A member who opens an invite link, gives a name and joins, in either browser. Both page kinds
// answer goto, evaluate, click, screenshot and keyboard.press alike; typing differs.
async function enter(m, code, name) {
  await m.page.goto(`${env.relay.url}/#${code}`);
  await m.page.waitForSelector('.invite-hero input[name=name], form input[name=name]');
  await m.type('input[name=name]', name);
  await m.page.keyboard.press('Enter');
  await m.page.waitForSelector('.room', { timeout: 20_000 });
  return m;
}

async function inFirefox(t, code, name, viewport = { width: 1280, height: 820 }) {
  const context = await firefox.createBrowserContext();
  t.after(() => context.close());
  // A window of its own: as a tab of a shared window, every member but the last would be a hidden
  // tab, which gets no frames, and clicks there wait for one.
  const page = await context.newPage({ type: 'window' });
  const errors = watchFirefoxErrors(page);
  await page.setViewport(viewport);
  const m = { page, errors, name, type: (sel, text) => page.type(sel, text) };
  return enter(m, code, name);
}

async function inChromium(t, code, name) {
  const { page, errors } = await env.open(t, { context: { viewport: { width: 1280, height: 820 } } });
  return enter({ page, errors, name, type: (sel, text) => page.fill(sel, text) }, code, name);
}

const texts = (m, sel) => m.page.evaluate((s) => [...document.querySelectorAll(s)].map((e) => e.textContent.trim()), sel);
const sees = (m, names) => wait(`${m.name} to see ${names.join(', ')}`, async () => {
  const list = await texts(m, '.member-list .member-name');
  return names.every((n) => list.some((l) => l.startsWith(n)));
});

async function say(m, text) {
  await m.type('.composer textarea', text);
  await m.page.keyboard.press('Enter');
}

async function shot(m, file) {
  if (!SHOTS) return;
  await mkdir(SHOTS, { recursive: true });
  await m.page.screenshot({ path: path.join(SHOTS, file) });
}

const noErrors = (...members) => {
  for (const m of members) assert.deepEqual(scriptErrors(m.errors), [], m.name);
};

test('chat both ways between Firefox and chromium, and between two Firefox members', async (t) => {
  const code = newCode();
  const fern = await inFirefox(t, code, 'Fern');
  const finn = await inFirefox(t, code, 'Finn');
  const cleo = await inChromium(t, code, 'Cleo');
  for (const [m, others] of [[fern, ['Finn', 'Cleo']], [finn, ['Fern', 'Cleo']], [cleo, ['Fern', 'Finn']]]) await sees(m, others);
  // each Firefox member is shown, in a window of its own, and gets frames
  for (const m of [fern, finn]) assert.equal(await m.page.evaluate(() => document.visibilityState), 'visible', m.name);

  const lines = { Fern: `ferns ${randomBytes(3).toString('hex')}`, Finn: 'finn here, in Firefox too', Cleo: 'cleo from chromium' };
  for (const m of [fern, finn, cleo]) await say(m, lines[m.name]);
  for (const m of [fern, finn, cleo]) {
    await wait(`${m.name} to read every line`, async () => {
      const bodies = await texts(m, '.log .msg-body');
      return Object.values(lines).every((l) => bodies.includes(l));
    });
  }
  await shot(fern, 'firefox-room.png');

  // Spoilers opened in Firefox, by a press and by Enter, stay open when another member's delete
  // draws the log again; Enter leaves the focus on the words.
  await say(cleo, 'look at ||the secret|| now');
  const spoiler = '.log .msg:last-child .spoiler';
  for (const m of [fern, finn]) await m.page.waitForSelector(spoiler);
  await fern.page.click(spoiler);
  await finn.page.focus(spoiler);
  await finn.page.keyboard.press('Enter');
  assert.equal(await finn.page.evaluate(() => document.activeElement.textContent), 'the secret');
  const row = cleo.page.locator('.log .msg', { hasText: lines.Cleo });
  await row.hover();
  await row.locator('[data-mact="del"]').click();
  for (const m of [fern, finn]) {
    await wait(`${m.name} to see the delete`, async () => !(await texts(m, '.log .msg-body')).includes(lines.Cleo));
    assert.deepEqual(await texts(m, '.log .spoiler.shown'), ['the secret'], m.name);
  }
  noErrors(fern, finn, cleo);
});

test('in Firefox the log at its end follows the newest message as a reaction and a longer edit make it grow', async (t) => {
  const code = newCode();
  const fern = await inFirefox(t, code, 'Fern');
  const cleo = await inChromium(t, code, 'Cleo');
  await sees(fern, ['Cleo']);
  await sees(cleo, ['Fern']);
  await say(cleo, Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'));
  await say(cleo, 'the newest one');
  // What is left below the visible part, and how much of the newest row is out of sight.
  const outOfSight = () => fern.page.evaluate(() => {
    const l = document.querySelector('.log');
    const box = l.getBoundingClientRect();
    const row = [...l.querySelectorAll('.msg')].at(-1).getBoundingClientRect();
    return Math.max(0, l.scrollHeight - l.scrollTop - l.clientHeight, row.bottom - (box.top + l.clientTop + l.clientHeight));
  });
  const inSight = (what) => wait(`the newest message whole in sight after ${what} (${fern.name})`, async () => (await outOfSight()) < 2);
  await wait('Fern to read the newest', async () => (await texts(fern, '.log .msg-body')).includes('the newest one'));
  await inSight('it came');

  const newest = cleo.page.locator('.log .msg', { hasText: 'the newest one' });
  await newest.hover();
  await newest.locator('[data-mact="react"][data-e="👍"]').click();
  await wait('the reaction in Firefox', () => fern.page.evaluate(() => !!document.querySelector('.log .msg:last-child .rx')));
  await inSight('a reaction');

  await cleo.page.focus('.composer textarea');
  await cleo.page.keyboard.press('ArrowUp');
  await cleo.page.fill('.composer textarea', `the newest one, now ${'much longer '.repeat(60)}\nand\non\nmore\nlines`);
  await cleo.page.keyboard.press('Enter');
  await wait('the edit in Firefox', async () => (await texts(fern, '.log .msg-body')).some((b) => b.includes('much longer')));
  await inSight('a longer edit');
  noErrors(fern, cleo);
});

test('in Firefox a profile edit is kept when Escape or a press beside closes the window; at 420 px the tabs scroll under a thin bar, the chosen one shows whole and none goes under the close button', async (t) => {
  const code = newCode();
  const fern = await inFirefox(t, code, 'Fern');
  const cleo = await inChromium(t, code, 'Cleo');
  await sees(cleo, ['Fern']);

  // The edit stays in the field, which keeps the focus while the window goes: no change event.
  const edit = async (sel, text, close) => {
    await fern.page.click('.me-bar [data-act=settings]');
    await fern.page.waitForSelector('.modal.settings .profile-form');
    await fern.page.evaluate((s) => { document.querySelector(s).select(); }, sel);
    await fern.page.keyboard.type(text);
    await shot(fern, 'firefox-settings.png');
    await close();
    await wait('the window to go', async () => !(await fern.page.$('.modal-wrap')));
  };
  await edit('.profile-form input.input', 'Fern Gully', () => fern.page.keyboard.press('Escape'));
  await edit('.profile-form input[maxlength="64"]', 'out for lunch', () => fern.page.mouse.click(4, 4));
  const saved = await fern.page.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')));
  assert.deepEqual([saved.name, saved.status], ['Fern Gully', 'out for lunch']);
  assert.equal(await fern.page.evaluate(() => document.querySelector('.me-name').textContent), 'Fern Gully');
  // and the room was told: the other member sees the new name and status
  await sees(cleo, ['Fern Gully']);
  await wait('Cleo to see the status', async () => (await texts(cleo, '.member-list .member-sub')).includes('out for lunch'));

  // A narrow window: the tab row scrolls sideways under a thin bar, not the engine's default one.
  await fern.page.setViewport({ width: 420, height: 820 });
  // the side panel with its settings button is a drawer at this width
  await fern.page.evaluate(() => document.querySelector('.me-bar [data-act=settings]').click());
  await fern.page.waitForSelector('.modal.settings .profile-form');
  const bar = await fern.page.evaluate(() => {
    const tabs = document.querySelector('.tabs');
    const border = parseFloat(getComputedStyle(tabs).borderBottomWidth);
    return { scrolls: tabs.scrollWidth > tabs.clientWidth, thickness: tabs.offsetHeight - tabs.clientHeight - border };
  });
  assert.equal(bar.scrolls, true);
  assert.ok(bar.thickness > 0 && bar.thickness <= 8, `a bar ${bar.thickness}px thick`);
  await shot(fern, 'firefox-settings-420.png');
  // from the close button, which has the focus, to the chosen tab; then the arrow keys choose each tab
  // in turn: its label whole in the row, and no tab under the close button
  await fern.page.keyboard.press('Tab');
  const hidden = [];
  const walked = new Set();
  for (const key of ['ArrowRight', 'ArrowLeft']) {
    for (let i = 1; i < TABS.length; i++) {
      await fern.page.keyboard.press(key);
      const tab = await fern.page.$eval('.tab[aria-selected="true"]', (el) => el.dataset.tab);
      walked.add(tab);
      const how = [await chosenTabHidden(fern.page), ...(await tabsUnderClose(fern.page)).map((under) => `${under} under the close button`)];
      if (how.some(Boolean)) hidden.push(`${key} to ${tab}: ${how.filter(Boolean)}`);
    }
  }
  assert.deepEqual(hidden, []);
  assert.equal(walked.size, TABS.length, `the arrows chose ${[...walked]}`);
  noErrors(fern, cleo);
});

/** Fern in Firefox and Cleo in chromium, in a new room, both joining its call. */
async function callOfTwo(t) {
  const code = newCode();
  const fern = await inFirefox(t, code, 'Fern');
  const cleo = await inChromium(t, code, 'Cleo');
  await sees(fern, ['Cleo']);
  await fern.page.click('.channel.voice-ch');
  await cleo.page.click('.channel.voice-ch');
  return { fern, cleo };
}

test('in a call with chromium, my own speaking ring lights in Firefox, the other side sees it, and the round trip shows', async (t) => {
  const { fern, cleo } = await callOfTwo(t);
  const connected = (m) => m.page.evaluate(() => document.querySelector('.vp-text')?.textContent === 'Voice connected');
  await wait('the call to connect', async () => (await connected(fern)) && (await connected(cleo)), 30_000);

  // Firefox's fake microphone plays a steady tone.
  await wait('my own ring in Firefox', () => fern.page.evaluate(() => !!document.querySelector('.me-avatar.speaking')));
  await wait('Cleo to see Fern speak', () => cleo.page.evaluate(() =>
    [...document.querySelectorAll('.voice-list .voice-member.speaking .member-name')].some((e) => e.textContent === 'Fern')));
  await wait('the round trip in Firefox', async () => /^\d+ ms$/.test(await fern.page.evaluate(() => document.querySelector('.vp-ping')?.textContent ?? '')));
  await shot(fern, 'firefox-call.png');

  // muted, my ring goes out
  await fern.page.click('.me-bar [data-act=mute]');
  await wait('my ring to go out', () => fern.page.evaluate(() => !document.querySelector('.me-avatar.speaking')));
  noErrors(fern, cleo);
});

// Where Firefox shows its "Pop out this video" toggle over a video: near the right edge, a little below
// the middle (measured at both sizes here, on a mirrored picture too).
const TOGGLE_AT = [0.45, 0.52, 0.59, 0.66, 0.73, 0.8];

/**
 * Presses the video that `sel` picks down its right edge, where the toggle shows once the pointer is
 * over the video, as a person's pointer comes to each spot; resolves with the presses that reached
 * the page as clicks on the video's tile or preview.
 */
async function pressesDownTheRightEdge(page, sel) {
  await page.evaluate(() => {
    if (!('reached' in window)) {
      document.addEventListener('click', (e) => { if (e.target.closest('.tile, .cam-preview')) window.reached++; }, { capture: true });
    }
    window.reached = 0;
  });
  for (const at of TOGGLE_AT) {
    // the layout may move between presses (a pressed tile takes the focus)
    const r = await page.$eval(sel, (v) => v.getBoundingClientRect().toJSON());
    const [x, y] = [r.right - 40, r.top + r.height * at];
    await page.mouse.move(r.left + r.width / 2, r.top + r.height / 2);
    await page.mouse.move(x, y, { steps: 4 });
    await page.mouse.click(x, y);
  }
  return page.evaluate(() => window.reached);
}

test('in Firefox a press on a camera on the stage or on the camera preview reaches the page, not a browser control over it', async (t) => {
  const { fern, cleo } = await callOfTwo(t);
  await cleo.page.click('.callbar [data-act="cam"]');
  const playing = (sel) => fern.page.$eval(sel, (v) => v.videoWidth > 0 && !v.paused).catch(() => false);
  await wait("Cleo's camera on Fern's stage", () => playing('.tile.has-stream video'), 30_000);
  assert.equal(await pressesDownTheRightEdge(fern.page, '.tile.has-stream video'), TOGGLE_AT.length, 'presses on the stage');

  await fern.page.click('.me-bar [data-act=settings]');
  await fern.page.waitForSelector('.modal.settings');
  await fern.page.click('.tab[data-tab="av"]');
  await fern.page.click('[data-cam]');
  await wait('the preview to play', () => playing('.cam-preview video'));
  assert.equal(await pressesDownTheRightEdge(fern.page, '.cam-preview video'), TOGGLE_AT.length, 'presses on the preview');
  // nor does the preview's picture take the focus, by a press or by Tab (it has no name to say)
  const tag = () => fern.page.evaluate(() => document.activeElement.tagName.toLowerCase());
  assert.notEqual(await tag(), 'video', 'a press on the preview');
  await fern.page.focus('[data-cam]');
  await fern.page.keyboard.down('Shift');
  await fern.page.keyboard.press('Tab');
  await fern.page.keyboard.up('Shift');
  assert.notEqual(await tag(), 'video', 'Tab back from the preview button');
  noErrors(fern, cleo);
});

test('in Firefox a real press gives the keyboard to the tile of a screen or a camera, Tab stops on no video, and a double-click on an enlarged zoomed screen resets it and keeps it enlarged, and on a tool presses that tool alone', async (t) => {
  const { fern, cleo } = await callOfTwo(t);
  await cleo.page.click('.callbar [data-act="cam"]');
  await cleo.page.click('.callbar [data-act="screen"]');
  const playing = (sel) => fern.page.$eval(sel, (v) => v.videoWidth > 0 && !v.paused).catch(() => false);
  const screen = '.tile.screen.has-stream';
  const cam = '.tile.has-stream:not(.screen)';
  await wait("Cleo's screen and camera on Fern's stage", async () => (await playing(`${screen} video`)) && playing(`${cam} video`), 30_000);
  const { mouse, keyboard } = fern.page;
  const middle = (sel) => fern.page.$eval(sel, (el) => {
    const r = el.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  // What has the keyboard: a tile by the kind of its key, a tool by its action, else the element's tag.
  const holder = () => fern.page.evaluate(() => {
    const a = document.activeElement;
    if (a.matches('.tile')) return `tile ${a.dataset.key.slice(0, 1)}`;
    return a.dataset.tact ? `tool ${a.dataset.tact}` : a.tagName.toLowerCase();
  });
  const read = (sel) => fern.page.$eval(sel, (el) => ({
    enlarged: el.classList.contains('is-focus'),
    scale: Number(/scale\(([\d.]+)\)/.exec(el.querySelector('.zoomer').style.transform)?.[1] ?? 1),
  }));

  // A press on the camera enlarges it and leaves the keyboard on its tile, where Enter shrinks it again.
  await mouse.click(...await middle(cam));
  assert.equal(await holder(), 'tile u');
  assert.equal((await read(cam)).enlarged, true);
  await keyboard.press('Enter');
  assert.equal((await read(cam)).enlarged, false);

  // A press on the screen: + zooms it.
  await mouse.click(...await middle(screen));
  assert.equal(await holder(), 'tile s');
  await keyboard.press('+');
  assert.deepEqual(await read(screen), { enlarged: true, scale: 1.18 });
  // Tab from there goes through the tiles' own stops and tools, never a video.
  const stops = [];
  for (let i = 0; i < 5; i++) {
    await keyboard.press('Tab');
    stops.push(await holder());
  }
  assert.deepEqual(stops, ['tool point', 'tool reset', 'tool full', 'tile u', 'tool full']);

  // Zoomed further by the wheel, a double-click on its middle resets it, and it stays enlarged.
  const [x, y] = await middle(screen);
  await mouse.move(x, y);
  for (let i = 0; i < 2; i++) await mouse.wheel({ deltaY: -100 });
  await wait('the wheel to zoom', async () => (await read(screen)).scale > 1.5);
  await mouse.click(x, y, { count: 2 });
  assert.deepEqual(await read(screen), { enlarged: true, scale: 1 });

  // On a tool, the second click presses nothing that the first moved under the pointer: not Point,
  // which takes the place of Reset as it goes with the zoom, nor the tile, which full screen puts there.
  for (let i = 0; i < 2; i++) await mouse.wheel({ deltaY: -100 });
  await wait('the wheel to zoom again', async () => (await read(screen)).scale > 1.3);
  const pointing = () => fern.page.$eval(`${screen} [data-tact="point"]`, (b) => b.getAttribute('aria-pressed'));
  for (const act of ['reset', 'full']) {
    const [tx, ty] = await middle(`${screen} [data-tact="${act}"]`);
    await mouse.move(tx, ty);
    await mouse.click(tx, ty, { count: 2 });
    if (act === 'full') await wait('full screen', () => fern.page.evaluate(() => document.fullscreenElement?.dataset.key?.startsWith('s:')));
    assert.deepEqual({ ...await read(screen), pointing: await pointing() }, { enlarged: true, scale: 1, pointing: 'false' }, `a double-click on ${act}`);
  }
  await fern.page.evaluate(() => document.exitFullscreen());
  noErrors(fern, cleo);
});

test('in Firefox a call keeps its tile and call bar in sight and the chat its message box, and at 400% zoom the column scrolls to each', async (t) => {
  const fern = await inFirefox(t, newCode(), 'Fern');
  await fern.page.click('.channel.voice-ch');
  await wait('my tile on the stage', () => fern.page.evaluate(() => !!document.querySelector('.stage:not([hidden]) .tile')));
  const bad = [];
  // width, height, whether the stage and the chat fit together, and a long draft
  const sizes = [[760, 435, true], [760, 435, true, true], [640, 400, true], [320, 256, false], [320, 200, false]];
  const measure = async (what) => {
    for (const [width, height, fits, draft] of sizes) {
      await fern.page.setViewport({ width, height });
      await fern.page.evaluate((d) => { document.querySelector('.composer textarea').style.height = d ? '180px' : ''; }, !!draft);
      const faults = callFaults(await callGeometry(fern.page), fits);
      if (faults.length) bad.push(`${what}, ${width} × ${height}${draft ? ', a long draft' : ''}: ${faults.join('; ')}`);
    }
  };
  await measure('no camera');
  await fern.page.evaluate(() => document.querySelector('.callbar [data-act="cam"]').click());
  await wait('my camera on the stage', () => fern.page.evaluate(() => document.querySelector('.stage').classList.contains('has-video')));
  await measure('my camera');
  assert.deepEqual(bad, []);
  noErrors(fern);
});

test('in Firefox my own screen\'s panel shows each of its texts whole or not at all, at every tile size', async (t) => {
  const context = await firefox.createBrowserContext();
  t.after(() => context.close());
  const page = await context.newPage({ type: 'window' });
  const errors = watchFirefoxErrors(page);
  await page.setViewport({ width: 1000, height: 700 });
  await page.goto(`${env.relay.url}/`);
  // The stage over the landing page, against a stand-in call: five tiles, my screen and my face, Bo's
  // screen and camera, and Cy.
  await page.evaluate(async () => {
    const { createStage } = await import('/js/stage.js');
    const section = document.createElement('section');
    section.className = 'stage has-video';
    section.style.cssText = 'position: fixed; top: 0; left: 0; z-index: 100;';
    section.innerHTML = '<div class="tiles"></div>';
    document.body.append(section);
    const voice = { local: { cam: null }, speaking: new Set(), remoteStream: () => null, connectionState: () => 'connected' };
    const stage = createStage({ tiles: section.firstChild, voice, send: () => {}, lookOf: () => ({ pic: '', hue: 120 }) });
    const person = (id, name, v, self = false) => ({
      id, name, self, v: { in: true, muted: false, deaf: false, cam: false, screen: false, rec: false, ...v }, look: { pic: '', hue: 30 }, mirror: false,
    });
    stage.render([person('me1', 'Me', { screen: true }, true), person('bo', 'Bo', { screen: true, cam: true }), person('cy', 'Cy')]);
  });
  const { cut, largest } = await selfShareCuts(page);
  assert.deepEqual(cut, [], `\n${cut.join('\n')}`);
  assert.deepEqual(largest, ['whole', 'whole']);
  assert.deepEqual(scriptErrors(errors), []);
});

test('in Firefox the chosen tab, a switch off and the knob of one on, a slider\'s unfilled track and my own reaction stand at 3:1 on the drawn pixels, in every accent and both looks', async (t) => {
  const context = await firefox.createBrowserContext();
  t.after(() => context.close());
  const page = await context.newPage({ type: 'window' });
  await page.setViewport({ width: 1100, height: 760 });
  // the page's own shell, emptied of the landing page
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('#app > *');
  await page.evaluate(() => document.querySelector('#app').replaceChildren());
  await showStates(page);
  const bad = [];
  for (const theme of ['dark', 'light']) {
    for (const accent of Object.keys(ACCENTS)) {
      await page.evaluate(async ([th, a]) => (await import('/js/ui.js')).applyTheme(th, a), [theme, accent]);
      for (const [what, ratio] of await statesIn(page)) if (ratio < 3) bad.push(`${what} ${theme} ${accent}: ${ratio.toFixed(2)}`);
    }
  }
  assert.deepEqual(bad, []);
});
