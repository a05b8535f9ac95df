// Pointers on shared screens: where a spot lies on the picture, the pointers of others and my own
// as a tile shows them, and my pointing, which others see.
import { h } from './ui.js';

export const PTR_EVERY = 50;
export const PTR_LINGER = 3000;
// How far one arrow key moves my pointer on a picture (a share of its side).
export const PTR_KEY_STEP = 0.02;
export const RIPPLE_MS = 700;
// A member who clicks fast must not fill my screen with rings.
export const MAX_RIPPLES = 3;

/** Where a picture of vw × vh shows when fitted whole into a box of w × h. */
export function contentBox(vw, vh, w, h) {
  if (!vw || !vh) return { left: 0, top: 0, width: w, height: h };
  const scale = Math.min(w / vw, h / vh);
  const width = vw * scale;
  const height = vh * scale;
  return { left: (w - width) / 2, top: (h - height) / 2, width, height };
}

/**
 * A viewport point as a position on the picture shown in `rect` (the video as displayed, zoom
 * included): x and y from 0 to 1, or null over the letterbox bars and outside.
 */
export function pictureSpot(cx, cy, rect, vw, vh) {
  const box = contentBox(vw, vh, rect.width, rect.height);
  if (!(box.width > 0) || !(box.height > 0)) return null;
  const x = (cx - rect.left - box.left) / box.width;
  const y = (cy - rect.top - box.top) / box.height;
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 ? { x, y } : null;
}

/** Where an arrow key moves a pointer at `at` on the picture (0 to 1 each way); null for other keys. */
export function pointKey(at, key) {
  const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[key];
  if (!d) return null;
  const clamp = (v) => Math.round(Math.min(1, Math.max(0, v)) * 1e6) / 1e6;
  return { x: clamp(at.x + d[0] * PTR_KEY_STEP), y: clamp(at.y + d[1] * PTR_KEY_STEP) };
}

const num = (v) => {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && v.trim() !== '') return Number(v);
  return NaN;
};

/**
 * A received pointer update made safe, or null: only x up to 1 and y from -1 to 1 pass; of those,
 * any negative x is { s, hide: true }, the rest { s, x, y, c } (a y below 0 lies above the picture).
 */
export function readPtr(body) {
  if (!body || typeof body !== 'object' || typeof body.s !== 'string') return null;
  const x = num(body.x);
  const y = num(body.y);
  if (!Number.isFinite(x) || !Number.isFinite(y) || x > 1 || y < -1 || y > 1) return null;
  if (x < 0) return { s: body.s, hide: true };
  return { s: body.s, x, y, c: !!body.c };
}

const ownerOf = (key) => key.slice(2);
const CENTRE = Object.freeze({ x: 0.5, y: 0.5 });

/**
 * The pointers of a stage `st` (its tile map, its `out` to the room and `myHue`). Every timer they
 * set ends with the stage's `life`.
 */
export function createPointers(st) {
  const timers = new Set();
  let pointing = null; // key of the screen tile I point at
  let lastMove = -Infinity; // when my last move went out, on any tile
  // My pointer as the keyboard moves it over the screen I point at, and its held-back update.
  let keyAt = CENTRE;
  let keySend = null;

  const later = (fn, ms) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  };
  const cancel = (t) => {
    clearTimeout(t);
    timers.delete(t);
  };
  const hide = (key) => st.out({ k: 'ptr', s: ownerOf(key), x: -1, y: 0 });
  const layerOf = (tile) => tile.querySelector('.ptr-layer');
  const find = (tile, owner) => [...layerOf(tile).children].find((c) => c.dataset.p === owner);
  const lingers = new WeakMap();

  function drop(el) {
    cancel(lingers.get(el));
    el.remove();
  }

  function place(tile, el, x, y) {
    const layer = layerOf(tile);
    const video = tile.querySelector('video');
    const box = contentBox(video.videoWidth, video.videoHeight, layer.clientWidth, layer.clientHeight);
    el.style.transform = `translate(${box.left + x * box.width}px, ${box.top + y * box.height}px)`;
  }

  function ripple(el) {
    const rings = el.querySelectorAll('.ptr-ring');
    for (let i = 0; i <= rings.length - MAX_RIPPLES; i++) rings[i].remove();
    const ring = document.createElement('span');
    ring.className = 'ptr-ring';
    el.append(ring);
    later(() => ring.remove(), RIPPLE_MS);
  }

  /** Shows, moves or creates the pointer of one owner on a tile. */
  function show(tile, owner, name, hue, x, y, click) {
    let el = find(tile, owner);
    if (!el) {
      el = h('<div class="ptr"><span class="ptr-dot"></span><span class="ptr-name"></span></div>');
      el.dataset.p = owner;
      el.querySelector('.ptr-name').textContent = String(name ?? '');
      if (Number.isFinite(hue)) el.style.setProperty('--h', String(hue));
      layerOf(tile).append(el);
    }
    place(tile, el, x, y);
    cancel(lingers.get(el));
    lingers.set(el, later(() => el.remove(), PTR_LINGER));
    if (click) ripple(el);
  }

  const showMine = (tile, at, click) => show(tile, 'me', 'You', st.myHue(), at.x, at.y, click);

  /** Takes every pointer off a tile. */
  function clearOn(tile) {
    for (const el of [...layerOf(tile).children]) drop(el);
  }

  /** A received `ptr` payload from `from`, for a screen on the stage. */
  function receive(from, body, name, hue) {
    const p = readPtr(body);
    if (!p || typeof from !== 'string') return;
    const tile = st.map.get(`s:${p.s}`);
    if (!tile || !tile.classList.contains('has-stream')) return;
    if (p.hide) {
      const el = find(tile, from);
      if (el) drop(el);
      return;
    }
    show(tile, from, name, hue, p.x, p.y, p.c);
  }

  /** Points at the screen tile of `key`, or at none; the screen pointed at before is told first. */
  function setPointing(key) {
    if (key !== pointing) {
      keyAt = CENTRE;
      cancel(keySend);
    }
    if (pointing !== null && pointing !== key) hide(pointing);
    pointing = key;
    for (const [k, tile] of st.map) {
      tile.classList.toggle('pointing', k === key);
      tile.querySelector('[data-tact="point"]')?.setAttribute('aria-pressed', k === key ? 'true' : 'false');
    }
  }

  /**
   * My pointer moved over the tile I point at; at most one update per 50 ms. `where` gives its spot
   * (null: off the picture), asked only for an update that is sent, as it measures the layout.
   */
  function moved(key, where) {
    const now = performance.now();
    if (now - lastMove < PTR_EVERY) return;
    lastMove = now;
    const at = where();
    if (at) st.out({ k: 'ptr', s: ownerOf(key), x: at.x, y: at.y });
    else hide(key);
  }

  /** A press on the picture I point at: a click there, which I see too. */
  function clicked(key, tile, at) {
    st.out({ k: 'ptr', s: ownerOf(key), x: at.x, y: at.y, c: 1 });
    showMine(tile, at, true);
  }

  /**
   * Pointing by keyboard: the arrows move my pointer, which I see too; Enter and Space click there.
   * True when the key was one of them.
   */
  function keyed(key, tile, name) {
    if (name === 'Enter' || name === ' ') {
      cancel(keySend);
      clicked(key, tile, keyAt);
      return true;
    }
    const at = pointKey(keyAt, name);
    if (!at) return false;
    keyAt = at;
    showMine(tile, at, false);
    // as often as a moving mouse at most, the last position always sent
    cancel(keySend);
    const send = () => {
      lastMove = performance.now();
      if (pointing === key) st.out({ k: 'ptr', s: ownerOf(key), x: keyAt.x, y: keyAt.y });
    };
    const wait = lastMove + PTR_EVERY - performance.now();
    if (wait <= 0) send();
    else keySend = later(send, wait);
    return true;
  }

  /** Stops pointing without a word to the others, and ends every timer. */
  function clear() {
    pointing = null;
    keyAt = CENTRE;
    for (const t of timers) clearTimeout(t);
    timers.clear();
  }

  return {
    pointingAt: () => pointing,
    setPointing,
    toggle: (key) => setPointing(pointing === key ? null : key),
    left: (key) => { if (pointing === key) hide(key); },
    moved,
    clicked,
    keyed,
    receive,
    clearOn,
    clear,
  };
}
