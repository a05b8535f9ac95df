// The call stage in one page against a stand-in call: streams are canvas captures that the test adds
// and removes, so tile reuse, focus, pointers, pan and the tools can be driven case by case.
import test, { beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { selfShareCuts } from './stage-fixture.mjs';

const HTML = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8"><title>tiles</title>
<link rel="stylesheet" href="/css/app.css"><link rel="stylesheet" href="/tiles-fixture.css">
<script type="module" src="/tiles-fixture.js"></script></head>
<body><section class="stage has-video"><div class="tiles"></div></section><div class="tall"></div><div id="toasts"></div></body></html>`;

const CSS = '.stage { width: 960px; height: 540px; display: flex; flex-direction: column; } .tall { height: 2000px; }';

const JS = `
import { createStage } from '/js/stage.js';

// A picture of the given size that keeps producing frames.
function picture(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const g = c.getContext('2d');
  let n = 0;
  setInterval(() => { g.fillStyle = n++ % 2 ? '#335' : '#353'; g.fillRect(0, 0, w, h); }, 50);
  return c.captureStream(20);
}
const voice = {
  local: { cam: null },
  streams: new Map(),
  speaking: new Set(),
  conns: new Map(),
  remoteStream(id, role) { return this.streams.get(id + '/' + role) ?? null; },
  connectionState(id) { return this.conns.get(id) ?? null; },
};
const sent = [];
const stage = createStage({
  tiles: document.querySelector('.tiles'), voice, send: (p) => sent.push(p), lookOf: () => ({ pic: '', hue: 120 }),
});
const flags = (v = {}) => ({ in: true, muted: false, deaf: false, cam: false, screen: false, rec: false, ...v });
const person = (id, name, v, extra = {}) => ({ id, name, self: false, v: flags(v), look: { pic: '', hue: 30 }, mirror: true, ...extra });
window.fx = { stage, voice, sent, picture, flags, person, createStage };
window.ready = true;
`;

const env = pageEnv();
let page;
let errors;

beforeEach(async () => {
  await page?.context().close();
  ({ page, errors } = await env.open(null, {
    context: { viewport: { width: 1000, height: 700 } },
    route: { '/tiles.html': HTML, '/tiles-fixture.js': JS, '/tiles-fixture.css': CSS },
  }));
  await page.goto(`${env.relay.url}/tiles.html`);
  await page.waitForFunction(() => window.ready);
});

/** Me, and Bo sharing a 1280 × 720 screen whose picture is playing. */
async function withScreen() {
  await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    voice.streams.set('bo/screen', picture(1280, 720));
    voice.conns.set('bo', 'connected');
    window.people = [person('me1', 'Me', {}, { self: true }), person('bo', 'Bo', { screen: true })];
    stage.render(window.people);
  });
  await page.waitForFunction(() => document.querySelector('.tile[data-key="s:bo"] video').videoWidth > 0);
}

const center = (sel) => page.$eval(sel, (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
});

test('render: entries, counts and video in line with the people', async () => {
  const out = await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    const tiles = document.querySelector('.tiles');
    const snap = (ret) => ({
      ret,
      keys: [...tiles.children].map((t) => t.dataset.key),
      count: tiles.dataset.count,
      video: tiles.classList.contains('has-video'),
    });
    const rows = [snap(stage.render([]))];
    // a sharer with the camera off: screen first, then the avatar tile
    rows.push(snap(stage.render([person('me1', 'Me', {}, { self: true }), person('bo', 'Bo', { screen: true })])));
    // the last person's screen is foremost
    rows.push(snap(stage.render([person('a', 'A', { screen: true }), person('b', 'B', { screen: true })])));
    // twelve people, three screens: the count stops at 9
    const many = Array.from({ length: 12 }, (_, i) => person('p' + i, 'P' + i, { screen: i < 3 }));
    rows.push(snap(stage.render(many)));
    // a camera makes video even without a stream yet
    rows.push(snap(stage.render([person('c', 'C', { cam: true })])));
    voice.streams.set('c/cam', picture(64, 48));
    return rows;
  });
  assert.deepEqual(out[0], { ret: false, keys: [], count: '0', video: false });
  assert.deepEqual(out[1], { ret: true, keys: ['s:bo', 'u:me1', 'u:bo'], count: '3', video: true });
  assert.deepEqual(out[2].keys, ['s:b', 's:a', 'u:a', 'u:b']);
  assert.equal(out[3].count, '9');
  assert.equal(out[3].keys.length, 15);
  assert.deepEqual(out[4], { ret: true, keys: ['u:c'], count: '1', video: true });
  assert.deepEqual(errors, []);
});

test('tiles are kept across renders: same element, same video source, face rebuilt only when its key changes', async () => {
  const out = await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    const cam = picture(64, 48).getVideoTracks()[0];
    voice.local.cam = cam;
    const me = (extra = {}) => person('me1', 'Me', { cam: true }, { self: true, ...extra });
    stage.render([me(), person('bo', 'Bo', {})]);
    const tile = document.querySelector('.tile[data-key="u:me1"]');
    const bo = document.querySelector('.tile[data-key="u:bo"]');
    const src = tile.querySelector('video').srcObject;
    const face = bo.querySelector('.face-wrap');
    const pic1 = 'data:image/png;base64,AAAA';
    const pic2 = 'data:image/png;base64,BBBB';
    stage.render([me(), person('bo', 'Bo', {}, { look: { pic: pic1, hue: 30 } })]);
    const face2 = bo.querySelector('.face-wrap');
    // same length of picture text, same name and hue: the old face stays
    stage.render([me(), person('bo', 'Bo', {}, { look: { pic: pic2, hue: 30 } })]);
    const face3 = bo.querySelector('.face-wrap');
    stage.render([person('bo', 'Bo', { muted: true, rec: true }, { look: { pic: pic2, hue: 30 } }), me()]);
    const after = {
      same: document.querySelector('.tile[data-key="u:me1"]') === tile,
      sameSrc: tile.querySelector('video').srcObject === src,
      track: src.getVideoTracks()[0] === cam,
      mirror: tile.classList.contains('mirror'),
      label: tile.querySelector('.tile-name').textContent,
      order: [...document.querySelector('.tiles').children].map((t) => t.dataset.key),
      rebuilt: face2 !== face,
      kept: face3 === face2,
      boIcons: [...bo.querySelectorAll('.tile-icons > *')].map((e) => e.getAttribute('class')),
      boConnecting: bo.classList.contains('connecting'),
      meConnecting: tile.classList.contains('connecting'),
    };
    // a new camera track gives a new stream
    voice.local.cam = picture(64, 48).getVideoTracks()[0];
    stage.render([me(), person('bo', 'Bo', {})]);
    after.newSrc = tile.querySelector('video').srcObject !== src;
    // a tile that leaves and comes back is built anew
    stage.render([me()]);
    stage.render([me(), person('bo', 'Bo', {})]);
    after.fresh = document.querySelector('.tile[data-key="u:bo"]') !== bo;
    return after;
  });
  assert.deepEqual(out, {
    same: true,
    sameSrc: true,
    track: true,
    mirror: true,
    label: 'Me (you)',
    order: ['u:bo', 'u:me1'],
    rebuilt: true,
    kept: true,
    boIcons: ['i', 'rec-dot'],
    boConnecting: true,
    meConnecting: false,
    newSrc: true,
    fresh: true,
  });
  assert.deepEqual(errors, []);
});

test('names are text, never markup', async () => {
  const html = await page.evaluate(() => {
    const { stage, person, voice, picture } = window.fx;
    const evil = '<img src=x onerror="window.pwned=1">';
    voice.streams.set('x/screen', picture(64, 48));
    stage.render([person('x', evil, { screen: true })]);
    stage.onPointer('x', { k: 'ptr', s: 'x', x: 0.5, y: 0.5 }, evil, 10);
    return {
      names: [...document.querySelectorAll('.tile-name, .ptr-name')].map((e) => e.textContent),
      imgs: document.querySelectorAll('.tiles img').length,
    };
  });
  assert.equal(html.imgs, 0);
  assert.ok(html.names.includes(`<img src=x onerror="window.pwned=1">'s screen`));
});

test('received pointers: what is drawn, moved, hidden or dropped', async () => {
  await withScreen();
  // [body, what the pointer of "bo" is afterwards: null (none) or its placed spot]
  const cases = [
    [{ k: 'ptr', s: 'bo', x: 0.25, y: 0.75 }, [0.25, 0.75]],
    [{ k: 'ptr', s: 'bo', x: '0.5', y: '0.5' }, [0.5, 0.5]], // numeric text counts
    [{ k: 'ptr', s: 'bo', x: 1.01, y: 0.5 }, [0.5, 0.5]], // past the right edge: ignored
    [{ k: 'ptr', s: 'bo', x: 0.5, y: -0.5 }, [0.5, -0.5]], // above the picture's top edge: placed there
    [{ k: 'ptr', s: 'bo', x: 0.5, y: -1.5 }, [0.5, -0.5]], // further above: ignored
    [{ k: 'ptr', s: 'bo', x: -7, y: 3 }, [0.5, -0.5]], // a y out of range makes no hide either
    [{ k: 'ptr', s: 'bo', x: 0.5, y: 0.5 }, [0.5, 0.5]],
    [{ k: 'ptr', s: 'bo', x: 0.5, y: 1.5 }, [0.5, 0.5]],
    [{ k: 'ptr', s: 'bo', x: Infinity, y: 0 }, [0.5, 0.5]],
    [{ k: 'ptr', s: 'bo', y: 0.5 }, [0.5, 0.5]], // no x
    [{ k: 'ptr', s: 'bo', x: null, y: 0.5 }, [0.5, 0.5]],
    [{ k: 'ptr', s: 'bo', x: '', y: 0.5 }, [0.5, 0.5]],
    [{ k: 'ptr', s: 42, x: 0.1, y: 0.1 }, [0.5, 0.5]], // s not text
    [{ k: 'ptr', s: 'nobody', x: 0.1, y: 0.1 }, [0.5, 0.5]], // no such screen
    [{ k: 'ptr', s: 'bo', x: 0, y: 1 }, [0, 1]], // corners included
    [{ k: 'ptr', s: 'bo', x: -0.0001, y: 0 }, null], // any negative x hides
    [{ k: 'ptr', s: 'bo', x: -1, y: 0 }, null], // hiding what is not shown changes nothing
    [{ k: 'ptr', s: 'bo', x: 1, y: 0 }, [1, 0]],
  ];
  const got = await page.evaluate((list) => {
    const { stage } = window.fx;
    const layer = document.querySelector('.tile[data-key="s:bo"] .ptr-layer');
    const video = document.querySelector('.tile[data-key="s:bo"] video');
    const w = layer.clientWidth;
    const h = layer.clientHeight;
    const scale = Math.min(w / video.videoWidth, h / video.videoHeight);
    const bw = video.videoWidth * scale;
    const bh = video.videoHeight * scale;
    return list.map(([body]) => {
      stage.onPointer('ann', body, 'Ann', 200);
      const els = layer.querySelectorAll('.ptr[data-p="ann"]');
      if (!els.length) return null;
      const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(els[0].style.transform);
      return [els.length, (Number(m[1]) - (w - bw) / 2) / bw, (Number(m[2]) - (h - bh) / 2) / bh];
    });
  }, cases);
  cases.forEach(([body, want], i) => {
    const label = JSON.stringify(body);
    if (want === null) {
      assert.equal(got[i], null, label);
    } else {
      assert.ok(got[i], `${label} leaves a pointer`);
      assert.equal(got[i][0], 1, `${label}: one pointer per sender`);
      assert.ok(Math.abs(got[i][1] - want[0]) < 1e-6 && Math.abs(got[i][2] - want[1]) < 1e-6, `${label} at ${got[i].slice(1)}`);
    }
  });
  assert.deepEqual(errors, []);
});

test('a pointer keeps its first name; clicks ring at most a few at a time, each for 700 ms', async () => {
  await withScreen();
  const out = await page.evaluate(async () => {
    const { stage } = window.fx;
    const layer = document.querySelector('.tile[data-key="s:bo"] .ptr-layer');
    stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5 }, 'Ann', 200);
    stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.6, y: 0.5 }, 'Annie', 10);
    const el = layer.querySelector('.ptr');
    const first = { name: el.querySelector('.ptr-name').textContent, hue: el.style.getPropertyValue('--h') };
    const rings = [];
    for (const c of [1, 0, false, '', null, true]) {
      stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5, c }, 'Ann', 200);
      rings.push(el.querySelectorAll('.ptr-ring').length);
    }
    for (let i = 0; i < 20; i++) stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5, c: 1 }, 'Ann', 200);
    const burst = el.querySelectorAll('.ptr-ring').length;
    await new Promise((r) => setTimeout(r, 800));
    return { first, rings, burst, later: el.querySelectorAll('.ptr-ring').length };
  });
  assert.deepEqual(out.first, { name: 'Ann', hue: '200' });
  assert.deepEqual(out.rings, [1, 1, 1, 1, 1, 2]);
  assert.ok(out.burst >= 1 && out.burst <= 3, `${out.burst} rings after a burst of 20 clicks`);
  assert.equal(out.later, 0);
});

test('pointers need a picture: none on a tile without one, and they go with the stream', async () => {
  await withScreen();
  const out = await page.evaluate(() => {
    const { stage, voice, person } = window.fx;
    stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5 }, 'Ann', 200);
    const before = document.querySelectorAll('.ptr').length;
    voice.streams.delete('bo/screen');
    stage.render([person('me1', 'Me', {}, { self: true }), person('bo', 'Bo', { screen: true })]);
    const cleared = document.querySelectorAll('.ptr').length;
    stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5 }, 'Ann', 200);
    // my own screen tile never shows a picture either
    stage.render([person('me1', 'Me', { screen: true }, { self: true })]);
    stage.onPointer('ann', { k: 'ptr', s: 'me1', x: 0.5, y: 0.5 }, 'Ann', 200);
    return { before, cleared, after: document.querySelectorAll('.ptr').length };
  });
  assert.deepEqual(out, { before: 1, cleared: 0, after: 0 });
});

test('a shared screen whose picture has not arrived takes no focus, no zoom and lets the page scroll', async () => {
  await page.evaluate(() => {
    const { stage, person } = window.fx;
    stage.render([person('me1', 'Me', {}, { self: true }), person('bo', 'Bo', { screen: true })]);
  });
  const tile = '.tile[data-key="s:bo"]';
  const c = await center(tile);
  await page.mouse.click(c.x, c.y);
  await page.mouse.wheel(0, 300);
  await page.waitForFunction(() => window.scrollY > 0, null, { timeout: 2000 });
  const state = await page.$eval(tile, (el) => ({
    focus: el.classList.contains('is-focus'),
    zoomed: el.classList.contains('zoomed') || el.querySelector('.zoomer').style.transform !== '',
    tools: getComputedStyle(el.querySelector('.tile-tools')).display,
    point: el.querySelector('[data-tact="point"]').hidden,
    face: !!el.querySelector('.face-wrap .avatar'),
  }));
  assert.deepEqual(state, { focus: false, zoomed: false, tools: 'none', point: true, face: true });
});

test('focus: a click toggles it on tiles with a picture; it ends when the tile leaves or loses its picture', async () => {
  await withScreen();
  const focus = () => page.evaluate(() => ({
    tiles: [...document.querySelectorAll('.tile.is-focus')].map((t) => t.dataset.key),
    box: document.querySelector('.tiles').classList.contains('focus'),
  }));
  await page.click('.tile[data-key="u:bo"]');
  assert.deepEqual(await focus(), { tiles: [], box: false }, 'an avatar tile takes no focus');
  await page.click('.tile[data-key="s:bo"]');
  assert.deepEqual(await focus(), { tiles: ['s:bo'], box: true });
  await page.click('.tile[data-key="s:bo"]');
  assert.deepEqual(await focus(), { tiles: [], box: false });
  await page.click('.tile[data-key="s:bo"]');
  // the stream drops out while the share flag is still up
  await page.evaluate(() => {
    window.fx.voice.streams.delete('bo/screen');
    window.fx.stage.render(window.people);
  });
  assert.deepEqual(await focus(), { tiles: [], box: false });
  // and a focused tile that leaves takes focus with it
  await page.evaluate(() => window.fx.voice.streams.set('bo/screen', window.fx.picture(1280, 720)));
  await page.evaluate(() => window.fx.stage.render(window.people));
  await page.waitForFunction(() => document.querySelector('.tile[data-key="s:bo"] video').videoWidth > 0);
  await page.click('.tile[data-key="s:bo"]');
  await page.evaluate(() => window.fx.stage.render([window.people[0]]));
  assert.deepEqual(await focus(), { tiles: [], box: false });
  assert.deepEqual(errors, []);
});

test('pan: small moves leave the click free, larger ones swallow it; double-click resets', async () => {
  await withScreen();
  const tile = '.tile[data-key="s:bo"]';
  const c = await center(tile);
  await page.mouse.move(c.x, c.y);
  for (let i = 0; i < 4; i++) await page.mouse.wheel(0, -100);
  await page.waitForFunction((s) => document.querySelector(s).classList.contains('zoomed'), tile);
  const read = () => page.$eval(tile, (el) => ({ t: el.querySelector('.zoomer').style.transform, focus: el.classList.contains('is-focus') }));
  const before = await read();

  // 3 px in all: a click, so focus toggles
  await page.mouse.down();
  await page.mouse.move(c.x + 2, c.y + 1);
  await page.mouse.up();
  assert.equal((await read()).focus, true);

  // a real drag: the picture moves and the click that ends it does nothing
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 40, c.y + 30, { steps: 4 });
  await page.mouse.up();
  const dragged = await read();
  assert.notEqual(dragged.t, before.t);
  assert.equal(dragged.focus, true, 'the drag did not toggle focus');

  // double-click: zoom back to 1, and its two clicks toggle focus twice
  await page.mouse.dblclick(c.x, c.y);
  const reset = await page.$eval(tile, (el) => ({
    t: el.querySelector('.zoomer').style.transform, zoomed: el.classList.contains('zoomed'), focus: el.classList.contains('is-focus'),
  }));
  assert.deepEqual(reset, { t: '', zoomed: false, focus: true });
  assert.deepEqual(errors, []);
});

test('a double-click on a zoomed screen resets its zoom and leaves it enlarged or not, though its first click moves the tile; on Reset it presses Reset alone', async () => {
  await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    voice.streams.set('bo/screen', picture(1280, 720));
    voice.streams.set('bo/cam', picture(640, 480));
    voice.conns.set('bo', 'connected');
    stage.render([person('me1', 'Me', {}, { self: true }), person('bo', 'Bo', { screen: true, cam: true })]);
  });
  await page.waitForFunction(() => [...document.querySelectorAll('.tile video')].filter((v) => v.videoWidth > 0).length === 2);
  const tile = '.tile[data-key="s:bo"]';
  const read = () => page.evaluate((sel) => ({
    t: document.querySelector(sel).querySelector('.zoomer').style.transform,
    focus: [...document.querySelectorAll('.tile.is-focus')].map((el) => el.dataset.key),
  }), tile);
  const at = (fy) => page.$eval(tile, (el, f) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height * f };
  }, fy);
  // Where on the tile, and whether it is enlarged first. Unenlarged, the enlarged tile still lies
  // under the pointer; enlarged, the first click shrinks it away, leaving a gap or Bo's camera there.
  for (const [enlarged, fy] of [[false, 0.5], [true, 0.5], [true, 0.75]]) {
    if ((await read()).focus.length !== (enlarged ? 1 : 0)) await page.click(tile);
    const p = await at(fy);
    await page.mouse.move(p.x, p.y);
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    await page.waitForFunction((sel) => document.querySelector(sel).classList.contains('zoomed'), tile);
    await page.mouse.dblclick(p.x, p.y);
    assert.deepEqual(await read(), { t: '', focus: enlarged ? ['s:bo'] : [] }, `enlarged ${enlarged}, at ${fy}`);
  }
  // On a tool it is that tool's gesture: Reset goes with the zoom, and the Point button that slides
  // into its place under the pointer takes no second click.
  const p = await at(0.5);
  await page.mouse.move(p.x, p.y);
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
  await page.waitForFunction((sel) => document.querySelector(sel).classList.contains('zoomed'), tile);
  const reset = await center(`${tile} [data-tact="reset"]`);
  await page.mouse.move(reset.x, reset.y);
  await page.mouse.dblclick(reset.x, reset.y);
  const after = { ...await read(), point: await page.$eval(`${tile} [data-tact="point"]`, (b) => b.getAttribute('aria-pressed')) };
  assert.deepEqual(after, { t: '', focus: ['s:bo'], point: 'false' }, 'a double-click on Reset');
  assert.deepEqual(errors, []);
});

test('keyboard: a tile with a picture is one named Tab stop; Enter and Space focus it, keys zoom, pan and point, Reset leaves the focus on it', async () => {
  await withScreen();
  const tile = '.tile[data-key="s:bo"]';
  const read = () => page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return {
      on: document.activeElement === el,
      focus: el.classList.contains('is-focus'),
      zoomed: el.classList.contains('zoomed'),
      t: el.querySelector('.zoomer').style.transform,
    };
  }, tile);
  const stops = await page.evaluate(() => [...document.querySelectorAll('.tiles .tile')]
    .filter((el) => el.tabIndex === 0)
    .map((el) => [el.dataset.key, el.getAttribute('role'), el.getAttribute('aria-label')]));
  assert.deepEqual(stops, [['s:bo', 'group', "Bo's screen"]], 'avatar tiles are no stops');

  await page.keyboard.press('Tab');
  assert.equal((await read()).on, true);
  await page.waitForFunction((sel) => getComputedStyle(document.querySelector(`${sel} .tile-tools`)).opacity === '1', tile);
  await page.keyboard.press('Enter');
  assert.equal((await read()).focus, true);
  await page.keyboard.press(' ');
  assert.equal((await read()).focus, false);
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'Space did not scroll the page');

  await page.keyboard.press('+');
  await page.keyboard.press('+');
  const zoomed = await read();
  assert.equal(zoomed.zoomed, true);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  const panned = await read();
  assert.notEqual(panned.t, zoomed.t);
  assert.equal(await page.evaluate(() => window.scrollY), 0, 'a zoomed picture takes the arrows');
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.deepEqual(await read(), { on: true, focus: false, zoomed: false, t: '' });
  await page.keyboard.press('+');
  await page.keyboard.press('0');
  assert.equal((await read()).zoomed, false);

  // Reset goes with the zoom; the focus stays on the tile, not on nothing
  await page.keyboard.press('+');
  await page.keyboard.press('Tab'); // Point
  await page.keyboard.press('Tab'); // Reset
  assert.equal(await page.evaluate(() => document.activeElement.dataset.tact), 'reset');
  await page.keyboard.press('Enter');
  assert.deepEqual(await read(), { on: true, focus: false, zoomed: false, t: '' });

  // unzoomed, the arrows scroll the page as usual
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => window.scrollY > 0);

  // Pointing: Point with Enter, back on the tile the arrows move my pointer from the middle, which I
  // see too; its last place is sent even when the keys came faster than the updates; Enter clicks there.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval(`${tile} [data-tact="point"]`, (b) => b.getAttribute('aria-pressed')), 'true');
  await page.keyboard.press('Shift+Tab');
  await page.evaluate(() => { window.fx.sent.length = 0; });
  for (const k of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowUp']) await page.keyboard.press(k);
  // the updates are paced, so the last key's place may go out a little after the first ones
  await page.waitForFunction(() => window.fx.sent.at(-1)?.x === 0.56 && window.fx.sent.at(-1)?.y === 0.48);
  assert.deepEqual(await page.evaluate(() => window.fx.sent.at(-1)), { k: 'ptr', s: 'bo', x: 0.56, y: 0.48 });
  assert.equal(await page.$$eval(`${tile} .ptr`, (els) => els.map((el) => el.dataset.p).join()), 'me');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.fx.sent.at(-1)), { k: 'ptr', s: 'bo', x: 0.56, y: 0.48, c: 1 });
  assert.equal(await page.$$eval(`${tile} .ptr-ring`, (els) => els.length), 1);
  assert.equal((await read()).focus, false, 'a click while pointing is no focus');
  assert.deepEqual(errors, []);
});

test('pointing: switching screens hides the old one first; leaving the screen set ends pointing with a hide', async () => {
  await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    voice.streams.set('a/screen', picture(640, 360));
    voice.streams.set('b/screen', picture(640, 360));
    window.people = [person('me1', 'Me', {}, { self: true }), person('a', 'A', { screen: true }), person('b', 'B', { screen: true })];
    stage.render(window.people);
  });
  await page.waitForFunction(() => [...document.querySelectorAll('.tile.screen video')].every((v) => v.videoWidth > 0));
  const press = (k) => page.$eval(`.tile[data-key="${k}"] [data-tact="point"]`, (b) => b.click());
  await press('s:a');
  await page.evaluate(() => { window.fx.sent.length = 0; });
  const a = await center('.tile[data-key="s:a"] video');
  await page.mouse.move(a.x, a.y);
  await press('s:b');
  const b = await center('.tile[data-key="s:b"] video');
  await page.waitForTimeout(60); // past the 50 ms since the last move sent
  await page.mouse.move(b.x, b.y);
  const sent = await page.evaluate(() => window.fx.sent.map((p) => [p.s, p.x < 0 ? 'hide' : 'at']));
  const firstB = sent.findIndex(([s]) => s === 'b');
  const hideA = sent.findIndex(([s, w]) => s === 'a' && w === 'hide');
  assert.ok(hideA >= 0 && firstB > hideA, JSON.stringify(sent));
  const pressed = await page.$$eval('[data-tact="point"]', (bs) => bs.map((x) => x.getAttribute('aria-pressed')));
  assert.deepEqual(pressed, ['true', 'false']); // b's tile comes first

  await page.evaluate(() => {
    window.fx.sent.length = 0;
    window.fx.stage.render(window.people.slice(0, 2));
  });
  const last = await page.evaluate(() => window.fx.sent);
  assert.deepEqual(last, [{ k: 'ptr', s: 'b', x: -1, y: 0 }]);
  assert.equal(await page.$$eval('.tile.pointing', (els) => els.length), 0);

  // clear sends nothing and leaves an empty stage
  await press('s:a');
  await page.evaluate(() => { window.fx.sent.length = 0; window.fx.stage.clear(); });
  assert.deepEqual(await page.evaluate(() => ({
    sent: window.fx.sent.length, kids: document.querySelector('.tiles').children.length,
  })), { sent: 0, kids: 0 });
  assert.deepEqual(errors, []);
});

test('speaking() marks person tiles from the call set and leaves screens alone', async () => {
  await withScreen();
  const marks = await page.evaluate(() => {
    window.fx.voice.speaking = new Set(['bo']);
    window.fx.stage.speaking();
    return [...document.querySelectorAll('.tile')].map((t) => [t.dataset.key, t.classList.contains('speaking')]);
  });
  assert.deepEqual(marks, [['s:bo', false], ['u:me1', false], ['u:bo', true]]);
});

// Rings come and go all through a call; a fade would repaint the page for every frame of it.
test('a speaking ring shows in full at once and goes at once, with nothing left animating', async () => {
  await withScreen();
  const seen = await page.evaluate(() => {
    const { stage, voice } = window.fx;
    const tile = document.querySelector('.tile[data-key="u:bo"]');
    const ring = () => [getComputedStyle(tile).boxShadow, getComputedStyle(tile.querySelector('.face-wrap .avatar')).boxShadow];
    const off = ring();
    voice.speaking = new Set(['bo']);
    stage.speaking();
    const on = ring();
    const running = document.getAnimations().length;
    voice.speaking = new Set();
    stage.speaking();
    return { off, on, running, after: ring(), left: document.getAnimations().length };
  });
  assert.deepEqual(seen.off, ['none', 'none']);
  assert.ok(seen.on.every((v) => v !== 'none'), String(seen.on));
  assert.equal(seen.running, 0);
  assert.deepEqual(seen.after, ['none', 'none']);
  assert.equal(seen.left, 0);
});

/**
 * Every button shown on the tiles, as "key act", and those that cannot be pressed whole: a spot of
 * the button's box (its centre, or a corner inside its rounding) where another element lies on top.
 */
const pressable = () => page.evaluate(() => {
  const seen = [];
  const blocked = [];
  for (const b of document.querySelectorAll('.tiles button')) {
    if (!b.checkVisibility()) continue;
    const tile = b.closest('.tile');
    const what = `${tile.dataset.key} ${b.dataset.tact || b.dataset.act}`;
    seen.push(what);
    const r = b.getBoundingClientRect();
    const t = tile.getBoundingClientRect();
    const k = parseFloat(getComputedStyle(b).borderTopLeftRadius) * (1 - Math.SQRT1_2) + 1;
    const spots = [[r.left + r.width / 2, r.top + r.height / 2], [r.left + k, r.top + k], [r.right - k, r.top + k],
      [r.left + k, r.bottom - k], [r.right - k, r.bottom - k]];
    for (const [x, y] of spots) {
      const hit = document.elementFromPoint(x, y);
      if (b.contains(hit)) continue;
      const at = `${Math.round(x - t.left)},${Math.round(y - t.top)} of a ${Math.round(t.width)} × ${Math.round(t.height)} tile`;
      blocked.push(`${what} at ${at}: ${hit ? hit.getAttribute('class') || hit.tagName : 'nothing'}`);
    }
  }
  return { seen: seen.sort(), blocked };
});

test('every button on a tile can be pressed whole, at every tile size and in the focus layout', async () => {
  // Two screens and two people: my own screen's panel with "Stop sharing", Bo's screen and camera with their tools.
  await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    voice.streams.set('bo/screen', picture(1280, 720));
    voice.streams.set('bo/cam', picture(640, 480));
    voice.conns.set('bo', 'connected');
    stage.render([person('me1', 'Me', { screen: true }, { self: true }), person('bo', 'Bo', { screen: true, cam: true })]);
  });
  await page.waitForFunction(() => [...document.querySelectorAll('.tile.has-stream video')].filter((v) => v.videoWidth > 0).length === 2);
  // Zoomed in, so that Bo's screen shows its Reset button too.
  await page.focus('.tile[data-key="s:bo"]');
  await page.keyboard.press('+');
  const all = ['s:bo full', 's:bo point', 's:bo reset', 's:me1 screen', 'u:bo full'];
  // Stage sizes, below the room's least height too: a 2 × 2 grid of tiles from about 250 px high (160
  // with the stage at 360) down to their least, 48 px, a narrow one, and the focus layout with the
  // others at the side, down to their least too.
  const sizes = [[960, 540, true], [960, 360, true], [640, 280, true], [480, 210, true], [560, 165, true], [300, 200, false],
    [380, 150, false], [360, 120, false]];
  const found = [];
  for (const [w, hgt, focus] of sizes) {
    await page.$eval('.stage', (el, [sw, sh]) => { Object.assign(el.style, { width: `${sw}px`, height: `${sh}px`, minHeight: '0' }); }, [w, hgt]);
    for (const focused of focus ? [false, true] : [false]) {
      if (focused) await page.keyboard.press('Enter');
      const { seen, blocked } = await pressable();
      assert.deepEqual(seen, all, `${w} × ${hgt}${focused ? ', focus' : ''}: every button shows`);
      found.push(...blocked.map((b) => `${w} × ${hgt}${focused ? ' focus' : ''}: ${b}`));
      // My face, where it shows, lies whole in its tile and clear of the label.
      const face = await page.$eval('.tile[data-key="u:me1"]', (t) => {
        const f = t.querySelector('.face-wrap');
        if (!f || !f.getClientRects().length) return 'none';
        const [a, b, l] = [f, t, t.querySelector('.tile-label')].map((el) => el.getBoundingClientRect());
        if (a.top < b.top || a.bottom > b.bottom || a.left < b.left || a.right > b.right) return 'cut by its tile';
        return a.right <= l.left || a.left >= l.right || a.bottom <= l.top || a.top >= l.bottom ? 'clear' : 'under its label';
      });
      if (face !== 'none' && face !== 'clear') found.push(`${w} × ${hgt}${focused ? ' focus' : ''}: my face ${face}`);
      if (focused) await page.keyboard.press('Enter');
    }
  }
  assert.deepEqual(found, [], `\n${found.join('\n')}`);
  assert.deepEqual(errors, []);
});

test('my own screen\'s panel shows each of its texts whole or not at all, at every tile size', async () => {
  // Five tiles: my screen and my face, Bo's screen and camera, and Cy.
  await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    voice.streams.set('bo/screen', picture(1280, 720));
    voice.streams.set('bo/cam', picture(640, 480));
    for (const id of ['bo', 'cy']) voice.conns.set(id, 'connected');
    stage.render([person('me1', 'Me', { screen: true }, { self: true }), person('bo', 'Bo', { screen: true, cam: true }), person('cy', 'Cy')]);
  });
  const { cut, largest } = await selfShareCuts(page);
  assert.deepEqual(cut, [], `\n${cut.join('\n')}`);
  // where there is room, both show
  assert.deepEqual(largest, ['whole', 'whole']);
  assert.deepEqual(errors, []);
});

test('a tile says in its name who it shows and their call state, once: not the initials, not the label again', async () => {
  await page.evaluate(() => {
    const { stage, voice, person } = window.fx;
    voice.conns.set('bo', 'connected');
    stage.render([
      person('me1', 'Me', { muted: true }, { self: true }),
      person('bo', 'Bo', { screen: true, rec: true }),
      person('rin', 'Rin', { muted: true, deaf: true, cam: true, rec: true }),
    ]);
  });
  // Rin's link has not connected: the tile's name says so as its label does.
  assert.equal(await page.locator('.tiles').ariaSnapshot(), [
    '- group "Bo\'s screen"',
    '- group "Me (you), Muted"',
    '- group "Bo, Recording their screen"',
    '- group "Rin · connecting, Muted, Deafened, Camera on, Recording their screen"',
  ].join('\n'));
  assert.deepEqual(errors, []);
});

test('the stage ends with its life: its tiles and pointers go, and a held-back pointer update is never sent', async () => {
  const out = await page.evaluate(async () => {
    const { voice, picture, person } = window.fx;
    // A stage of its own, on a container of its own, that lives until `life` ends.
    const box = document.createElement('section');
    box.className = 'stage has-video';
    box.innerHTML = '<div class="tiles"></div>';
    document.body.prepend(box);
    const tiles = box.firstElementChild;
    const life = new AbortController();
    const sent = [];
    const stage = window.fx.createStage({ tiles, voice, send: (p) => sent.push(p), lookOf: () => ({ pic: '', hue: 1 }), life: life.signal });
    voice.streams.set('bo/screen', picture(640, 360));
    voice.conns.set('bo', 'connected');
    stage.render([person('bo', 'Bo', { screen: true })]);
    const tile = tiles.querySelector('.tile[data-key="s:bo"]');
    while (!(tile.querySelector('video').videoWidth > 0)) await new Promise((r) => setTimeout(r, 20));
    stage.onPointer('ann', { k: 'ptr', s: 'bo', x: 0.5, y: 0.5 }, 'Ann', 10);
    tile.querySelector('[data-tact="point"]').click();
    // Two arrows at once: the first update goes out, the second waits for its 50 ms.
    for (let i = 0; i < 2; i++) tile.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    const before = sent.length;
    life.abort();
    await new Promise((r) => setTimeout(r, 150));
    return { tiles: tiles.children.length, count: tiles.dataset.count, later: sent.slice(before) };
  });
  assert.deepEqual(out, { tiles: 0, count: '0', later: [] });
  assert.deepEqual(errors, []);
});

test('a screen tile that goes takes its listeners with it; a screen that stays keeps them', async () => {
  const out = await page.evaluate(() => {
    const { stage, voice, picture, person } = window.fx;
    // the signal of every listener put on a tile
    const signals = new Map();
    const add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type, fn, opts) {
      if (this instanceof Element && this.classList.contains('tile')) {
        if (!signals.has(this)) signals.set(this, []);
        signals.get(this).push(opts?.signal);
      }
      return add.call(this, type, fn, opts);
    };
    voice.streams.set('bo/screen', picture(640, 360));
    voice.streams.set('cy/screen', picture(640, 360));
    const cy = person('cy', 'Cy', { screen: true });
    stage.render([person('bo', 'Bo', { screen: true }), cy]);
    EventTarget.prototype.addEventListener = add;
    const [boTile, cyTile] = ['bo', 'cy'].map((id) => document.querySelector(`.tile[data-key="s:${id}"]`));
    // Bo stops sharing
    stage.render([person('bo', 'Bo'), cy]);
    const ended = (tile) => (signals.get(tile) ?? []).map((s) => !!s?.aborted);
    const wheel = (tile) => {
      const e = new WheelEvent('wheel', { deltaY: -100, cancelable: true });
      tile.dispatchEvent(e);
      return e.defaultPrevented;
    };
    return {
      gone: [boTile.isConnected, ended(boTile).length > 0, ended(boTile).every(Boolean), wheel(boTile)],
      kept: [cyTile.isConnected, ended(cyTile).length > 0, ended(cyTile).some(Boolean), wheel(cyTile)],
    };
  });
  assert.deepEqual(out, { gone: [false, true, true, false], kept: [true, true, false, true] });
  assert.deepEqual(errors, []);
});
