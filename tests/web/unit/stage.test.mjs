// The stage's geometry and checks: picture box, pointer spots, wheel zoom, received pointers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { contentBox, pictureSpot, pointKey, readPtr } from '../../../web/js/stage-pointers.js';
import { zoomStep, zoomKey, clampOffset, ZOOM_MAX, PAN_KEY_PX } from '../../../web/js/stage-zoom.js';
import { entriesOf } from '../../../web/js/stage-tiles.js';

test('contentBox fits the picture whole and centres it; an unknown size is the whole box', () => {
  assert.deepEqual(contentBox(1920, 1080, 960, 720), { left: 0, top: 90, width: 960, height: 540 });
  assert.deepEqual(contentBox(1080, 1920, 960, 720), { left: 277.5, top: 0, width: 405, height: 720 });
  assert.deepEqual(contentBox(0, 1080, 300, 200), { left: 0, top: 0, width: 300, height: 200 });
  assert.deepEqual(contentBox(640, 0, 300, 200), { left: 0, top: 0, width: 300, height: 200 });
});

test('pictureSpot is relative to the picture, not the tile, and only exists on it', () => {
  // a 16:9 picture letterboxed in a 4:3 video element at (100, 50)
  const rect = { left: 100, top: 50, width: 960, height: 720 };
  const spot = (x, y) => pictureSpot(x, y, rect, 1920, 1080);
  assert.deepEqual(spot(100 + 480, 50 + 90 + 270), { x: 0.5, y: 0.5 });
  assert.deepEqual(spot(100, 50 + 90), { x: 0, y: 0 });
  assert.deepEqual(spot(100 + 960, 50 + 90 + 540), { x: 1, y: 1 });
  assert.equal(spot(100 + 480, 50 + 89), null, 'over the bar above the picture');
  assert.equal(spot(99, 300), null);
  // zoomed ×2: the element is displayed twice as big, the spot stays on the same picture point
  const zoomed = { left: 100 - 480, top: 50 - 360, width: 1920, height: 1440 };
  assert.deepEqual(pictureSpot(100 + 480, 50 + 360, zoomed, 1920, 1080), { x: 0.5, y: 0.5 });
});

test('wheel zoom: eleven steps reach 6 and stop there; out at 1 stays unzoomed', () => {
  let z = { s: 1, x: 0, y: 0 };
  for (let i = 0; i < 10; i++) z = zoomStep(z, -1, 200, 100, 400, 300);
  assert.ok(z.s < ZOOM_MAX);
  z = zoomStep(z, -1, 200, 100, 400, 300);
  assert.equal(z.s, 6);
  assert.equal(zoomStep(z, -120, 200, 100, 400, 300).s, 6);
  assert.deepEqual(zoomStep({ s: 1, x: 0, y: 0 }, 1, 50, 50, 400, 300), { s: 1, x: 0, y: 0 });
  // a vertical delta of 0 (sideways scrolling) zooms out
  assert.ok(zoomStep({ s: 2, x: -100, y: -100 }, 0, 50, 50, 400, 300).s < 2);
});

test('wheel zoom keeps the point under the cursor, and in and out again comes back to exactly 1', () => {
  const z = zoomStep({ s: 1, x: 0, y: 0 }, -1, 100, 60, 400, 300);
  // the picture point under the cursor, (px - x) / s, is where it was
  assert.ok(Math.abs((100 - z.x) / z.s - 100) < 1e-9 && Math.abs((60 - z.y) / z.s - 60) < 1e-9);
  let w = { s: 1, x: 0, y: 0 };
  for (let i = 0; i < 7; i++) w = zoomStep(w, -1, 137, 71, 400, 300);
  for (let i = 0; i < 7; i++) w = zoomStep(w, 1, 311, 9, 400, 300);
  assert.deepEqual(w, { s: 1, x: 0, y: 0 });
});

test('offsets never leave a gap, at any edge and any scale', () => {
  for (const [px, py] of [[0, 0], [399, 299], [400, 0], [0, 300], [200, 150]]) {
    let z = { s: 1, x: 0, y: 0 };
    for (const d of [-1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, 1, 1]) {
      z = zoomStep(z, d, px, py, 400, 300);
      assert.ok(z.x <= 0 && z.x >= 400 - 400 * z.s - 1e-9, `x ${z.x} at ${z.s}`);
      assert.ok(z.y <= 0 && z.y >= 300 - 300 * z.s - 1e-9, `y ${z.y} at ${z.s}`);
    }
  }
  assert.equal(clampOffset(50, 400, 2), 0);
  assert.equal(clampOffset(-900, 400, 2), -400);
});

test('zoom keys: + and - step about the centre, 0 resets, arrows pan only a zoomed picture and stop at its edges', () => {
  const one = { s: 1, x: 0, y: 0 };
  const at2 = { s: 2, x: -200, y: -150 }; // ×2 on 400 × 300, the centre in view
  const P = PAN_KEY_PX;
  for (const [key, z, want] of [
    ['+', one, zoomStep(one, -1, 200, 150, 400, 300)],
    ['=', one, zoomStep(one, -1, 200, 150, 400, 300)],
    ['-', at2, zoomStep(at2, 1, 200, 150, 400, 300)],
    ['-', one, one],
    ['0', at2, one],
    ['ArrowRight', at2, { s: 2, x: -200 - P, y: -150 }],
    ['ArrowLeft', at2, { s: 2, x: -200 + P, y: -150 }],
    ['ArrowDown', at2, { s: 2, x: -200, y: -150 - P }],
    ['ArrowUp', at2, { s: 2, x: -200, y: -150 + P }],
    // at the left and top edges already: no gap opens
    ['ArrowLeft', { s: 2, x: 0, y: 0 }, { s: 2, x: 0, y: 0 }],
    ['ArrowDown', { s: 2, x: -400, y: -300 }, { s: 2, x: -400, y: -300 }],
    // unzoomed, arrows are the page's; other keys are nobody's here
    ['ArrowDown', one, null],
    ['Enter', at2, null],
    ['a', one, null],
  ]) assert.deepEqual(zoomKey(z, key, 400, 300), want, `${key} on ×${z.s}`);
  // + about the centre keeps the centre where it is
  const z = zoomKey(one, '+', 400, 300);
  assert.ok(Math.abs((200 - z.x) / z.s - 200) < 1e-9 && Math.abs((150 - z.y) / z.s - 150) < 1e-9);
});

test('pointer keys: the arrows step a fiftieth of the picture and stop at its edges; other keys move nothing', () => {
  for (const [at, key, want] of [
    [{ x: 0.5, y: 0.5 }, 'ArrowRight', { x: 0.52, y: 0.5 }],
    [{ x: 0.5, y: 0.5 }, 'ArrowUp', { x: 0.5, y: 0.48 }],
    [{ x: 0.01, y: 0.5 }, 'ArrowLeft', { x: 0, y: 0.5 }],
    [{ x: 0.5, y: 1 }, 'ArrowDown', { x: 0.5, y: 1 }],
    [{ x: 0.5, y: 0.5 }, 'Enter', null],
  ]) assert.deepEqual(pointKey(at, key), want, key);
  // steps there and back land where they began, without drift in the last bits
  let at = { x: 0.5, y: 0.5 };
  for (let i = 0; i < 7; i++) at = pointKey(at, 'ArrowRight');
  for (let i = 0; i < 7; i++) at = pointKey(at, 'ArrowLeft');
  assert.deepEqual(at, { x: 0.5, y: 0.5 });
});

test('readPtr: x at most 1 and y from -1 to 1, then any negative x hides; everything else is dropped', () => {
  const cases = [
    [{ s: 'a', x: 0.5, y: 0.25 }, { s: 'a', x: 0.5, y: 0.25, c: false }],
    [{ s: 'a', x: 0, y: 1, c: 1 }, { s: 'a', x: 0, y: 1, c: true }],
    [{ s: 'a', x: '0.5', y: ' 0.5 ' }, { s: 'a', x: 0.5, y: 0.5, c: false }],
    [{ s: 'a', x: 0.5, y: 0.5, c: 0 }, { s: 'a', x: 0.5, y: 0.5, c: false }],
    [{ s: 'a', x: 0.5, y: 0.5, c: '' }, { s: 'a', x: 0.5, y: 0.5, c: false }],
    [{ s: 'a', x: -1, y: 0 }, { s: 'a', hide: true }],
    [{ s: 'a', x: -7, y: 0.5 }, { s: 'a', hide: true }],
    [{ s: 'a', x: -1, y: -1 }, { s: 'a', hide: true }],
    [{ s: 'a', x: -7, y: 3 }, null],
    [{ s: 'a', x: -1, y: -1.5 }, null],
    [{ s: 'a', x: 1.0001, y: 0.5 }, null],
    [{ s: 'a', x: 0.5, y: -0.2 }, { s: 'a', x: 0.5, y: -0.2, c: false }],
    [{ s: 'a', x: 0.5, y: -1 }, { s: 'a', x: 0.5, y: -1, c: false }],
    [{ s: 'a', x: 0.5, y: -1.01 }, null],
    [{ s: 'a', x: 0.5, y: 1.2 }, null],
    [{ s: 'a', x: NaN, y: 0 }, null],
    [{ s: 'a', x: 0.5 }, null],
    [{ s: 'a', x: null, y: 0.5 }, null],
    [{ s: 'a', x: '', y: 0.5 }, null],
    [{ s: 'a', x: [], y: 0.5 }, null],
    [{ s: 'a', x: true, y: 0.5 }, null],
    [{ s: 'a', x: '1e400', y: 0.5 }, null],
    [{ s: 1, x: 0.5, y: 0.5 }, null],
    [{ x: 0.5, y: 0.5 }, null],
    [null, null],
    ['ptr', null],
  ];
  for (const [body, want] of cases) assert.deepEqual(readPtr(body), want, JSON.stringify(body));
});

test('entriesOf: screens first, the last sharer foremost; people keep their order', () => {
  const p = (id, screen) => ({ id, name: id, v: { screen } });
  const keys = entriesOf([p('me', true), p('a', false), p('b', true)]).map((e) => e.key);
  assert.deepEqual(keys, ['s:b', 's:me', 'u:me', 'u:a', 'u:b']);
  assert.deepEqual(entriesOf(undefined), []);
  assert.deepEqual(entriesOf([null, { name: 'no id' }]).length, 0);
});
