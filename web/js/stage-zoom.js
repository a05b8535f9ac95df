// Zoom and pan on a shared screen's tile: the rules, kept pure, and the zoom state of every tile.
export const ZOOM_STEP = 1.18;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const DRAG_PX = 3;
// How far one arrow key moves a zoomed picture.
export const PAN_KEY_PX = 40;

const UNZOOMED = Object.freeze({ s: 1, x: 0, y: 0 });

/** An offset kept so that a picture scaled by s still covers a side of the given size. */
export function clampOffset(v, size, s) {
  return Math.min(0, Math.max(size - size * s, v));
}

/** One wheel step on a zoom state, keeping the picture point under the cursor in place. */
export function zoomStep(z, deltaY, px, py, w, hgt) {
  let s = deltaY < 0 ? z.s * ZOOM_STEP : z.s / ZOOM_STEP;
  s = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s));
  // repeated steps in and out drift in the last bits; back at 1 means unzoomed
  if (Math.abs(s - 1) < 1e-9) s = 1;
  const x = px - ((px - z.x) / z.s) * s;
  const y = py - ((py - z.y) / z.s) * s;
  return { s, x: clampOffset(x, w, s), y: clampOffset(y, hgt, s) };
}

/**
 * What a key pressed on a shared screen's tile does to its zoom state: + and - step about the centre,
 * 0 resets, the arrows pan a zoomed picture. Null for any other key, and for arrows while unzoomed
 * (they scroll the page as usual).
 */
export function zoomKey(z, key, w, hgt) {
  if (key === '+' || key === '=') return zoomStep(z, -1, w / 2, hgt / 2, w, hgt);
  if (key === '-') return zoomStep(z, 1, w / 2, hgt / 2, w, hgt);
  if (key === '0') return { ...UNZOOMED };
  const pan = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] }[key];
  if (!pan || z.s === 1) return null;
  return panTo(z, z, pan[0] * PAN_KEY_PX, pan[1] * PAN_KEY_PX, w, hgt);
}

/** Where a pan that moved by dx, dy from `from` (the offsets at its start) puts the picture. */
export function panTo(z, from, dx, dy, w, hgt) {
  return { s: z.s, x: clampOffset(from.x + dx, w, z.s), y: clampOffset(from.y + dy, hgt, z.s) };
}

/** The zoom states of a stage's tiles by key; a tile without one is unzoomed. */
export function createZoom() {
  const zooms = new Map();

  const of = (key) => zooms.get(key) || UNZOOMED;

  function set(key, tile, z) {
    if (z.s === 1) zooms.delete(key);
    else zooms.set(key, z);
    tile.querySelector('.zoomer').style.transform = z.s > 1 ? `translate(${z.x}px, ${z.y}px) scale(${z.s})` : '';
    tile.classList.toggle('zoomed', z.s > 1);
  }

  return {
    of,
    zoomed: (key) => zooms.has(key),
    set,
    reset: (key, tile) => set(key, tile, UNZOOMED),
    wheel(key, tile, e) {
      const r = tile.getBoundingClientRect();
      set(key, tile, zoomStep(of(key), e.deltaY, e.clientX - r.left, e.clientY - r.top, tile.clientWidth, tile.clientHeight));
    },
    key(key, tile, name) {
      const next = zoomKey(of(key), name, tile.clientWidth, tile.clientHeight);
      if (next) set(key, tile, next);
      return !!next;
    },
    forget: (key) => zooms.delete(key),
    clear: () => zooms.clear(),
  };
}
