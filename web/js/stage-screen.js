// Watching a shared screen's tile: the wheel, the mouse and the keys on it turned into zoom, pan and
// pointing. Its listeners end with the stage's `life`, or with the tile.
import { pictureSpot } from './stage-pointers.js';
import { DRAG_PX, panTo } from './stage-zoom.js';

/**
 * Wires the screen tile of `key` to the stage `st` (its `zoom`, `pointers` and `life`); returns the
 * function that ends it, for when the tile goes.
 */
export function watchScreen(st, tile, key) {
  const { zoom, pointers } = st;
  const video = tile.querySelector('video');
  const ends = new AbortController();
  const signal = AbortSignal.any([st.life, ends.signal]);
  const on = (type, fn, opts = {}) => tile.addEventListener(type, fn, { ...opts, signal });
  const spot = (e) => pictureSpot(e.clientX, e.clientY, video.getBoundingClientRect(), video.videoWidth, video.videoHeight);
  const onTools = (e) => !!e.target.closest?.('.tile-tools');
  const mine = () => pointers.pointingAt() === key;
  const live = () => tile.classList.contains('has-stream');
  let drag = null;

  // Without a picture the page scrolls as usual; over one it never does.
  on('wheel', (e) => {
    if (!live()) return;
    e.preventDefault();
    zoom.wheel(key, tile, e);
  }, { passive: false });

  on('pointerdown', (e) => {
    if (e.button !== 0 || onTools(e)) return;
    if (mine()) {
      // a press while pointing is a click for the others, never a pan
      e.preventDefault();
      const at = spot(e);
      if (at) pointers.clicked(key, tile, at);
      return;
    }
    if (!zoom.zoomed(key)) return;
    const z = zoom.of(key);
    drag = { x0: e.clientX, y0: e.clientY, from: { x: z.x, y: z.y }, moved: false };
    try {
      tile.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone cannot be captured; the drag still works inside the tile
    }
  });

  on('pointermove', (e) => {
    if (mine()) pointers.moved(key, () => spot(e));
    if (!drag || !zoom.zoomed(key)) return;
    const dx = e.clientX - drag.x0;
    const dy = e.clientY - drag.y0;
    if (Math.abs(dx) + Math.abs(dy) > DRAG_PX) drag.moved = true;
    zoom.set(key, tile, panTo(zoom.of(key), drag.from, dx, dy, tile.clientWidth, tile.clientHeight));
  });

  // A pan that moved swallows the click that ends it.
  on('pointerup', () => {
    if (drag?.moved) tile.dataset.dragged = '1';
    drag = null;
  });
  on('pointercancel', () => {
    drag = null;
  });
  on('pointerleave', () => pointers.left(key));

  on('keydown', (e) => {
    if (e.target !== tile || e.altKey || e.ctrlKey || e.metaKey || !live()) return;
    if ((mine() && pointers.keyed(key, tile, e.key)) || zoom.key(key, tile, e.key)) e.preventDefault();
  });
  return () => ends.abort();
}
