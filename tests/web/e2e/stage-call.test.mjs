// The call stage between real pages through the relay, on the stage fixture page.
import test from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { pageEnv } from '../../helpers/page-env.mjs';
import { FILES } from './stage-fixture.mjs';

const env = pageEnv();
const contexts = [];

async function member(ref, name) {
  const { page, errors, context } = await env.open(null, {
    context: { viewport: { width: 1000, height: 700 } },
    route: FILES,
  });
  contexts.push(context);
  await page.goto(`${env.relay.url}/stage.html?ref=${ref}&name=${encodeURIComponent(name)}`);
  await page.waitForFunction(() => window.t?.signal.ready, null, { timeout: 20_000 });
  const id = await page.evaluate(() => window.t.signal.id);
  await page.evaluate(() => window.t.voice.join());
  return { page, errors, id, name };
}

async function closeAll() {
  while (contexts.length) await contexts.pop().close();
}

const newRef = () => randomBytes(16).toString('base64url');
const keys = (m) => m.page.$$eval('.tiles > .tile', (els) => els.map((e) => e.dataset.key));

/** Waits until a member's tile of that key shows a playing picture. */
const streaming = (m, key) => m.page.waitForFunction((k) => {
  const tile = document.querySelector(`.tile[data-key="${k}"]`);
  const v = tile?.querySelector('video');
  return tile?.classList.contains('has-stream') && v.videoWidth > 0;
}, key, { timeout: 20_000 });

/** Members of a new room, in this order; the first shares a screen and the others see it playing. */
async function sharing(t, ...names) {
  t.after(closeAll);
  const ref = newRef();
  const members = [];
  for (const name of names) members.push(await member(ref, name));
  await members[0].page.evaluate(() => window.t.voice.setScreen(true));
  const screen = `s:${members[0].id}`;
  for (const m of members.slice(1)) await streaming(m, screen);
  return { screen, members };
}

test('a shared screen comes first; the sharer sees a panel, not a preview of it', async (t) => {
  const { screen, members: [sue, ann] } = await sharing(t, 'Sue', 'Ann');

  assert.deepEqual(await keys(ann), [screen, `u:${ann.id}`, `u:${sue.id}`]);
  assert.equal(await ann.page.evaluate(() => window.hasVideo), true);
  const annTile = await ann.page.$eval(`.tile[data-key="${screen}"]`, (el) => ({
    name: el.querySelector('.tile-name').textContent,
    live: el.querySelector('.tile-icons .live')?.textContent,
    point: !el.querySelector('[data-tact="point"]').hidden,
    speak: el.dataset.speak,
    who: el.dataset.who,
  }));
  assert.deepEqual(annTile, { name: "Sue's screen", live: 'LIVE', point: true, speak: '', who: sue.id });

  await sue.page.waitForFunction((k) => document.querySelector(`.tile[data-key="${k}"] .self-share`), screen);
  const own = await sue.page.$eval(`.tile[data-key="${screen}"]`, (el) => ({
    stream: el.classList.contains('has-stream'),
    src: el.querySelector('video').srcObject,
    text: el.querySelector('.self-share').textContent.replace(/\s+/g, ' ').trim(),
    pointShown: getComputedStyle(el.querySelector('[data-tact="point"]')).display !== 'none',
    toolsShown: getComputedStyle(el.querySelector('.tile-tools')).display !== 'none',
  }));
  assert.deepEqual(own, {
    stream: false,
    src: null,
    text: "You're sharing your screen No preview here, to save your PC the work. Stop sharing",
    pointShown: false,
    toolsShown: false,
  });
  // the panel's button belongs to the room; pressing it leaves focus alone
  await sue.page.click(`.tile[data-key="${screen}"] [data-act="screen"]`);
  assert.equal(await sue.page.$eval('.tiles', (el) => el.classList.contains('focus')), false);

  // focus on the viewer's side, then the share ends: the tile goes and so does focus
  await ann.page.click(`.tile[data-key="${screen}"] .tile-label`);
  assert.equal(await ann.page.$eval(`.tile[data-key="${screen}"]`, (el) => el.classList.contains('is-focus')), true);
  assert.equal(await ann.page.$eval('.tiles', (el) => el.classList.contains('focus')), true);
  await sue.page.evaluate(() => window.t.voice.setScreen(false));
  await ann.page.waitForFunction((k) => !document.querySelector(`.tile[data-key="${k}"]`), screen, { timeout: 20_000 });
  assert.equal(await ann.page.$eval('.tiles', (el) => el.classList.contains('focus')), false);
  assert.deepEqual([...ann.errors, ...sue.errors], []);
});

// A ring lives only a moment and a pointer 3 s, so the page itself notes, by its own clock, when the
// pointer's first ring came (and the name it showed) and when the pointer went.
const watchPointer = (page, sel) => page.evaluate((p) => {
  const w = { rangAt: 0, goneAt: 0, name: null };
  window.watched = w;
  const obs = new MutationObserver(() => {
    const el = document.querySelector(p);
    if (!w.rangAt && el?.querySelector('.ptr-ring')) {
      w.rangAt = performance.now();
      w.name = el.querySelector('.ptr-name').textContent;
    }
    if (w.rangAt && !el) { w.goneAt = performance.now(); obs.disconnect(); }
  });
  obs.observe(document.body, { childList: true, subtree: true });
}, sel);

test('a pointer shows for other viewers with its name, at the same spot of the picture, and lingers out', async (t) => {
  const { screen, members: [sue, ann, bob] } = await sharing(t, 'Sue', 'Ann', 'Bob');

  // Bob views the screen in a smaller tile than Ann, so only the picture-relative spot can match
  await bob.page.setViewportSize({ width: 700, height: 700 });
  await bob.page.evaluate(() => {
    document.querySelector('.stage').style.width = '520px';
    document.querySelector('.stage').style.height = '600px';
  });

  const tile = `.tile[data-key="${screen}"]`;
  await ann.page.click(`${tile} [data-tact="point"]`);
  const pressed = await ann.page.$eval(tile, (el) => [el.classList.contains('pointing'),
    el.querySelector('[data-tact="point"]').getAttribute('aria-pressed')]);
  assert.deepEqual(pressed, [true, 'true']);

  // the middle of Ann's picture, then a burst of small moves
  const mid = await ann.page.$eval(`${tile} video`, (v) => {
    const r = v.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await ann.page.evaluate(() => { window.t.sent.length = 0; });
  for (let i = 0; i < 20; i++) await ann.page.mouse.move(mid.x + (i % 2), mid.y);
  await ann.page.waitForTimeout(60);
  await ann.page.mouse.move(mid.x, mid.y);

  const moves = await ann.page.evaluate(() => window.t.sent.filter((p) => p.k === 'ptr'));
  assert.ok(moves.length >= 1, 'moves were sent');
  // The stage reads its clock a moment before the send is recorded here (it measures the picture in
  // between, slow on a busy machine): one gap may look shorter by that, the run as a whole may not.
  for (let i = 1; i < moves.length; i++) assert.ok(moves[i].at - moves[i - 1].at >= 25, 'at most one move per 50 ms');
  assert.ok(moves.at(-1).at - moves[0].at >= 50 * (moves.length - 1) - 25, 'at most one move per 50 ms over the run');
  const last = moves.at(-1);
  assert.equal(last.s, sue.id);
  assert.ok(Math.abs(last.x - 0.5) < 0.01 && Math.abs(last.y - 0.5) < 0.01, `${last.x},${last.y} is the middle`);

  const ptr = `${tile} .ptr[data-p="${ann.id}"]`;
  // Read where Bob's page draws it the moment it has it (it lingers only 3 s); a slow machine may
  // need a nudge of the mouse for a later move to get through.
  const drawn = (p) => {
    const el = document.querySelector(p);
    if (!el) return null;
    const video = el.closest('.tile').querySelector('video').getBoundingClientRect();
    const dot = el.querySelector('.ptr-dot').getBoundingClientRect();
    return {
      name: el.querySelector('.ptr-name').textContent,
      hue: el.style.getPropertyValue('--h'),
      dx: dot.left + dot.width / 2 - (video.left + video.width / 2),
      dy: dot.top + dot.height / 2 - (video.top + video.height / 2),
    };
  };
  let shown = null;
  for (let i = 0; i < 10 && !shown; i++) {
    if (i > 0) await ann.page.mouse.move(mid.x + (i % 2), mid.y);
    shown = await bob.page.waitForFunction(drawn, ptr, { timeout: 1000 }).then((h) => h.jsonValue(), () => null);
  }
  assert.ok(shown, "Bob's page drew Ann's pointer");
  assert.equal(shown.name, 'Ann');
  assert.notEqual(shown.hue, '');
  assert.ok(Math.abs(shown.dx) < 3 && Math.abs(shown.dy) < 3, `pointer at the picture's middle (${shown.dx}, ${shown.dy})`);
  // the sharer has no picture of their own screen, so nothing is drawn there
  assert.equal(await sue.page.$(ptr), null);

  // a click is sent at once and rings for both; focus does not move while pointing
  const own = `${tile} .ptr[data-p="me"]`;
  await watchPointer(bob.page, ptr);
  await watchPointer(ann.page, own);
  await ann.page.mouse.down();
  await ann.page.mouse.up();
  const click = await ann.page.evaluate(() => window.t.sent.filter((p) => p.c === 1));
  assert.equal(click.length, 1);
  await ann.page.waitForFunction(() => window.watched.rangAt > 0, null, { timeout: 5000 });
  assert.equal(await ann.page.evaluate(() => window.watched.name), 'You');
  assert.equal(await ann.page.$eval('.tiles', (el) => el.classList.contains('focus')), false);
  await bob.page.waitForFunction(() => window.watched.rangAt > 0, null, { timeout: 5000 });

  // no move since: the pointer goes 3 s after its last update
  await bob.page.waitForFunction(() => window.watched.goneAt > 0, null, { timeout: 8000 });
  const gone = await bob.page.evaluate(() => window.watched.goneAt - window.watched.rangAt);
  assert.ok(gone > 2000 && gone < 4500, `vanished after ${gone} ms`);

  // pressing Point again stops and hides at once for everyone
  await ann.page.mouse.move(mid.x, mid.y + 5);
  await bob.page.waitForSelector(ptr, { state: 'attached', timeout: 5000 });
  await ann.page.click(`${tile} [data-tact="point"]`);
  await bob.page.waitForSelector(ptr, { state: 'detached', timeout: 2000 });
  const hide = await ann.page.evaluate(() => window.t.sent.at(-1));
  assert.deepEqual({ k: hide.k, s: hide.s, x: hide.x, y: hide.y }, { k: 'ptr', s: sue.id, x: -1, y: 0 });
  assert.deepEqual([...ann.errors, ...bob.errors, ...sue.errors], []);
});

test('a pointer payload out of range changes nothing, not even as a hide; one above the picture is shown', async (t) => {
  const { screen, members: [sue, ann, bob] } = await sharing(t, 'Sue', 'Ann', 'Bob');
  // Bob's stage is watched around each payload it gets: was Ann's pointer there before, and after?
  await bob.page.evaluate(([key, id]) => {
    const { stage } = window.t;
    const real = stage.onPointer.bind(stage);
    const there = () => document.querySelector(`.tile[data-key="${key}"] .ptr[data-p="${id}"]`) !== null;
    window.seen = [];
    stage.onPointer = (from, body, ...rest) => {
      const before = there();
      real(from, body, ...rest);
      window.seen.push([body.x, body.y, before, there()]);
    };
  }, [screen, ann.id]);
  await ann.page.evaluate((s) => {
    for (const [x, y] of [[0.5, 0.5], [-7, 3], [0.5, -0.2], [2, 0.5], [-1, 0]]) window.t.signal.send({ k: 'ptr', s, x, y });
  }, sue.id);
  await bob.page.waitForFunction(() => window.seen.length === 5);
  assert.deepEqual(await bob.page.evaluate(() => window.seen), [
    [0.5, 0.5, false, true], // shown
    [-7, 3, true, true], // y out of range: dropped, not a hide
    [0.5, -0.2, true, true], // above the picture's top edge: moved there
    [2, 0.5, true, true], // x out of range: dropped
    [-1, 0, true, false], // a hide
  ]);
  assert.deepEqual([...ann.errors, ...bob.errors, ...sue.errors], []);
});

test('zoom stays within 1 to 6 over a shared screen and the page never scrolls', async (t) => {
  const { screen, members: [sue, ann] } = await sharing(t, 'Sue', 'Ann');
  const tile = `.tile[data-key="${screen}"]`;
  const box = await ann.page.$eval(tile, (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, cw: el.clientWidth, ch: el.clientHeight };
  });
  const state = () => ann.page.$eval(tile, (el) => ({
    transform: el.querySelector('.zoomer').style.transform,
    zoomed: el.classList.contains('zoomed'),
    scroll: window.scrollY,
  }));
  const parse = (tr) => {
    const m = /translate\((-?[\d.e-]+)px, (-?[\d.e-]+)px\) scale\(([\d.]+)\)/.exec(tr);
    return m ? { x: Number(m[1]), y: Number(m[2]), s: Number(m[3]) } : null;
  };

  // in at the right edge, past the top of the range
  await ann.page.mouse.move(box.x + box.w - 2, box.y + box.h / 2);
  for (let i = 0; i < 14; i++) await ann.page.mouse.wheel(0, -100);
  await ann.page.waitForTimeout(100);
  let s = await state();
  let z = parse(s.transform);
  assert.equal(z.s, 6);
  assert.equal(s.zoomed, true);
  assert.equal(s.scroll, 0);
  assert.ok(z.x <= 0 && z.x >= box.cw - box.cw * 6 - 0.5 && z.y <= 0 && z.y >= box.ch - box.ch * 6 - 0.5, `offsets ${s.transform}`);

  // out near the top left corner: every step keeps the picture covering the tile
  await ann.page.mouse.move(box.x + 20, box.y + 20);
  for (let i = 0; i < 5; i++) {
    await ann.page.mouse.wheel(0, 100);
    await ann.page.waitForTimeout(20);
    z = parse((await state()).transform);
    // the style reads back rounded, so allow half a pixel
    assert.ok(z.x <= 0 && z.x >= box.cw - box.cw * z.s - 0.5, `x ${z.x} at ${z.s}`);
  }
  for (let i = 0; i < 14; i++) await ann.page.mouse.wheel(0, 100);
  await ann.page.waitForTimeout(100);
  s = await state();
  assert.deepEqual(s, { transform: '', zoomed: false, scroll: 0 });

  // the same wheel over a tile without a picture scrolls the page as usual
  await ann.page.mouse.move(...await ann.page.$eval(`.tile[data-key="u:${ann.id}"]`, (el) => {
    const r = el.getBoundingClientRect();
    return [r.left + 10, r.top + 10];
  }));
  await ann.page.mouse.wheel(0, 200);
  await ann.page.waitForFunction(() => window.scrollY > 0, null, { timeout: 2000 });
  assert.deepEqual(ann.errors, []);
});
