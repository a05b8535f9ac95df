// The call stage: a tile per call member and per shared screen, kept and updated across renders,
// with focus, full screen, zoom and pan on shared screens, and pointers that members show each
// other on a shared screen.
import { h, avatar, icon, focusLost } from './ui.js';

export const PTR_EVERY = 50;
export const PTR_LINGER = 3000;
export const ZOOM_STEP = 1.18;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 6;
export const DRAG_PX = 3;
// How far one arrow key moves a zoomed picture, and my pointer on a picture (a share of its side).
export const PAN_KEY_PX = 40;
export const PTR_KEY_STEP = 0.02;
export const RIPPLE_MS = 700;
export const COUNT_CAP = 9;
// A member who clicks fast must not fill my screen with rings.
export const MAX_RIPPLES = 3;

const TOOLS_SCREEN = `<button type="button" data-tact="point" aria-pressed="false"
    title="Point at this screen (everyone watching sees it)" aria-label="Point">${icon('pointer')}</button>
  <button type="button" data-tact="reset" title="Reset zoom" aria-label="Reset zoom">${icon('zoomIn')}</button>`;
const TOOL_FULL = `<button type="button" data-tact="full" title="Full screen" aria-label="Full screen">${icon('maximize')}</button>`;

const SELF_SHARE = `<div class="self-share">${icon('screen')}<strong>You're sharing your screen</strong>
  <span>No preview here, to save your PC the work.</span>
  <button type="button" class="btn sm" data-act="screen">Stop sharing</button></div>`;

/**
 * The tile entries for the people in order: every person's user tile in order, and each shared
 * screen put in front, so screens come first, the last person's screen foremost.
 */
export function entriesOf(people) {
  const out = [];
  for (const p of Array.isArray(people) ? people : []) {
    if (!p || typeof p.id !== 'string') continue;
    out.push({ key: `u:${p.id}`, kind: 'user', p });
    if (p.v && p.v.screen) out.unshift({ key: `s:${p.id}`, kind: 'screen', p });
  }
  return out;
}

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

/** An offset kept so that a picture scaled by s still covers a side of the given size. */
export function clampOffset(v, size, s) {
  return Math.min(0, Math.max(size - size * s, v));
}

/**
 * What a key pressed on a shared screen's tile does to its zoom state: + and - step about the centre,
 * 0 resets, the arrows pan a zoomed picture. Null for any other key, and for arrows while unzoomed
 * (they scroll the page as usual).
 */
export function zoomKey(z, key, w, hgt) {
  if (key === '+' || key === '=') return zoomStep(z, -1, w / 2, hgt / 2, w, hgt);
  if (key === '-') return zoomStep(z, 1, w / 2, hgt / 2, w, hgt);
  if (key === '0') return { s: 1, x: 0, y: 0 };
  const pan = { ArrowLeft: [1, 0], ArrowRight: [-1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] }[key];
  if (!pan || z.s === 1) return null;
  return {
    s: z.s,
    x: clampOffset(z.x + pan[0] * PAN_KEY_PX, w, z.s),
    y: clampOffset(z.y + pan[1] * PAN_KEY_PX, hgt, z.s),
  };
}

/** Where an arrow key moves a pointer at `at` on the picture (0 to 1 each way); null for other keys. */
export function pointKey(at, key) {
  const d = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[key];
  if (!d) return null;
  const clamp = (v) => Math.round(Math.min(1, Math.max(0, v)) * 1e6) / 1e6;
  return { x: clamp(at.x + d[0] * PTR_KEY_STEP), y: clamp(at.y + d[1] * PTR_KEY_STEP) };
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

function makeTile(key, kind) {
  const tile = h(`<div class="tile" role="group">
    <div class="zoomer"><video playsinline autoplay muted></video><div class="ptr-layer"></div></div>
    <div class="tile-face"></div>
    <div class="tile-label"><span class="tile-icons"></span><span class="tile-name"></span></div>
    <div class="tile-tools">${kind === 'screen' ? TOOLS_SCREEN : ''}${TOOL_FULL}</div>
  </div>`);
  tile.dataset.key = key;
  tile.querySelector('video').muted = true;
  return tile;
}

function iconsOf(kind, v) {
  if (kind === 'screen') return '<span class="live">LIVE</span>';
  let out = '';
  if (v.deaf) out += icon('headphonesOff');
  else if (v.muted) out += icon('micOff');
  if (v.rec) out += '<span class="rec-dot" title="Recording their screen"></span>';
  return out;
}

/** The stage over the room's tiles element. */
export function createStage({ tiles, voice, send, lookOf }) {
  const map = new Map();
  const zooms = new Map();
  const timers = new WeakMap();
  let focused = null;
  let pointing = null;
  let lastMove = -Infinity;
  // My pointer as the keyboard moves it over the screen I point at, and its held-back update.
  let keyAt = { x: 0.5, y: 0.5 };
  let keySend = null;
  let localCam = null;

  const out = (payload) => {
    try {
      send?.(payload);
    } catch {
      // a closed channel drops pointer updates; nothing to tell
    }
  };
  const ownerOf = (key) => key.slice(2);
  const myHue = () => {
    const hue = lookOf?.(null)?.hue;
    return Number.isFinite(hue) ? hue : 250;
  };
  const speakingSet = () => (voice?.speaking && typeof voice.speaking.has === 'function' ? voice.speaking : new Set());

  function cameraStream(p) {
    if (!p.v?.cam) return null;
    if (!p.self) return voice?.remoteStream?.(p.id, 'cam') ?? null;
    const track = voice?.local?.cam ?? null;
    if (!track) return null;
    if (!localCam || localCam.track !== track) localCam = { track, stream: new MediaStream([track]) };
    return localCam.stream;
  }

  function streamFor(kind, p) {
    if (kind === 'screen') return p.self ? null : voice?.remoteStream?.(p.id, 'screen') ?? null;
    return cameraStream(p);
  }

  function applyZoom(tile, z) {
    tile.querySelector('.zoomer').style.transform = z.s > 1 ? `translate(${z.x}px, ${z.y}px) scale(${z.s})` : '';
    tile.classList.toggle('zoomed', z.s > 1);
  }

  function setZoom(key, tile, z) {
    if (z.s === 1) zooms.delete(key);
    else zooms.set(key, z);
    applyZoom(tile, z);
  }

  function resetZoom(key, tile) {
    setZoom(key, tile, { s: 1, x: 0, y: 0 });
  }

  function applyFocus() {
    for (const [key, tile] of map) tile.classList.toggle('is-focus', key === focused);
    tiles.classList.toggle('focus', focused !== null);
  }

  function setPointing(key) {
    if (key !== pointing) {
      keyAt = { x: 0.5, y: 0.5 };
      clearTimeout(keySend);
    }
    if (pointing !== null && pointing !== key) out({ k: 'ptr', s: ownerOf(pointing), x: -1, y: 0 });
    pointing = key;
    for (const [k, tile] of map) {
      tile.classList.toggle('pointing', k === key);
      const btn = tile.querySelector('[data-tact="point"]');
      if (btn) btn.setAttribute('aria-pressed', k === key ? 'true' : 'false');
    }
  }

  function dropPointer(el) {
    clearTimeout(timers.get(el));
    el.remove();
  }

  function placePointer(tile, el, x, y) {
    const layer = tile.querySelector('.ptr-layer');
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
    setTimeout(() => ring.remove(), RIPPLE_MS);
  }

  /** Shows, moves or creates the pointer of one owner on a tile. */
  function showPointer(tile, owner, name, hue, x, y, click) {
    const layer = tile.querySelector('.ptr-layer');
    let el = [...layer.children].find((c) => c.dataset.p === owner);
    if (!el) {
      el = h('<div class="ptr"><span class="ptr-dot"></span><span class="ptr-name"></span></div>');
      el.dataset.p = owner;
      el.querySelector('.ptr-name').textContent = String(name ?? '');
      if (Number.isFinite(hue)) el.style.setProperty('--h', String(hue));
      layer.append(el);
    }
    placePointer(tile, el, x, y);
    clearTimeout(timers.get(el));
    timers.set(el, setTimeout(() => el.remove(), PTR_LINGER));
    if (click) ripple(el);
  }

  function clearPointers(tile) {
    for (const el of [...tile.querySelector('.ptr-layer').children]) dropPointer(el);
  }

  function updateTile(tile, kind, p) {
    const v = p.v && typeof p.v === 'object' ? p.v : {};
    const look = p.look && typeof p.look === 'object' ? p.look : {};
    const selfScreen = kind === 'screen' && !!p.self;
    const video = tile.querySelector('video');
    const stream = streamFor(kind, p);
    if (video.srcObject !== stream) {
      video.srcObject = stream;
      if (stream) Promise.resolve(video.play?.()).catch(() => {});
    }
    const conn = p.self ? 'connected' : voice?.connectionState?.(p.id) ?? null;
    tile.classList.toggle('has-stream', !!stream);
    // A tile with a picture is a Tab stop: Enter focuses it as a click does.
    if (stream) tile.tabIndex = 0;
    else tile.removeAttribute('tabindex');
    // without a picture the zoom layer would only lie over the face and swallow its clicks
    tile.querySelector('.zoomer').hidden = !stream;
    tile.classList.toggle('screen', kind === 'screen');
    tile.classList.toggle('self-screen', selfScreen);
    tile.classList.toggle('mirror', kind === 'user' && !!p.self && !!p.mirror);
    tile.classList.toggle('speaking', kind === 'user' && speakingSet().has(p.id));
    tile.classList.toggle('connecting', conn !== 'connected');
    tile.dataset.speak = kind === 'user' ? p.id : '';
    tile.dataset.who = p.id;
    if (Number.isFinite(look.hue)) tile.style.setProperty('--h', String(look.hue));
    // pointers belong on a picture; without one there is nothing to point at
    if (!stream) clearPointers(tile);

    const face = tile.querySelector('.tile-face');
    const pic = typeof look.pic === 'string' ? look.pic : '';
    const faceKey = [kind, p.name, selfScreen, pic.length, look.hue].join('|');
    if (face.dataset.k !== faceKey) {
      face.dataset.k = faceKey;
      if (selfScreen) {
        face.replaceChildren(h(SELF_SHARE));
      } else {
        const wrap = h('<div class="face-wrap"></div>');
        wrap.append(avatar(p.name, 'xl', look));
        face.replaceChildren(wrap);
      }
    }

    const name = String(p.name ?? '');
    let label = name;
    if (kind === 'screen') label = `${name}'s screen`;
    else if (p.self) label = `${name} (you)`;
    const nameEl = tile.querySelector('.tile-name');
    if (nameEl.textContent !== label) nameEl.textContent = label;
    if (tile.getAttribute('aria-label') !== label) tile.setAttribute('aria-label', label);
    const icons = tile.querySelector('.tile-icons');
    const marks = iconsOf(kind, v);
    if (icons.dataset.k !== marks) {
      icons.dataset.k = marks;
      icons.innerHTML = marks;
    }
    const point = tile.querySelector('[data-tact="point"]');
    if (point) point.hidden = selfScreen || !stream;
  }

  function tileOf(target) {
    const tile = target?.closest?.('.tile');
    return tile && tile.parentElement === tiles ? tile : null;
  }

  function watchScreen(tile, key) {
    const video = tile.querySelector('video');
    let drag = null;
    const spot = (e) => pictureSpot(e.clientX, e.clientY, video.getBoundingClientRect(), video.videoWidth, video.videoHeight);
    const onTools = (e) => !!e.target.closest?.('.tile-tools');

    tile.addEventListener('wheel', (e) => {
      if (!tile.classList.contains('has-stream')) return;
      e.preventDefault();
      const r = tile.getBoundingClientRect();
      const z = zooms.get(key) || { s: 1, x: 0, y: 0 };
      setZoom(key, tile, zoomStep(z, e.deltaY, e.clientX - r.left, e.clientY - r.top, tile.clientWidth, tile.clientHeight));
    }, { passive: false });

    tile.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || onTools(e)) return;
      if (pointing === key) {
        e.preventDefault();
        const at = spot(e);
        if (!at) return;
        out({ k: 'ptr', s: ownerOf(key), x: at.x, y: at.y, c: 1 });
        showPointer(tile, 'me', 'You', myHue(), at.x, at.y, true);
        return;
      }
      const z = zooms.get(key);
      if (!z) return;
      drag = { x0: e.clientX, y0: e.clientY, zx: z.x, zy: z.y, moved: false };
      try {
        tile.setPointerCapture(e.pointerId);
      } catch {
        // a pointer that is already gone cannot be captured; the drag still works inside the tile
      }
    });

    tile.addEventListener('pointermove', (e) => {
      if (pointing === key) {
        const now = performance.now();
        if (now - lastMove >= PTR_EVERY) {
          lastMove = now;
          const at = spot(e);
          out(at ? { k: 'ptr', s: ownerOf(key), x: at.x, y: at.y } : { k: 'ptr', s: ownerOf(key), x: -1, y: 0 });
        }
      }
      const z = zooms.get(key);
      if (!drag || !z) return;
      const dx = e.clientX - drag.x0;
      const dy = e.clientY - drag.y0;
      if (Math.abs(dx) + Math.abs(dy) > DRAG_PX) drag.moved = true;
      const next = {
        s: z.s,
        x: clampOffset(drag.zx + dx, tile.clientWidth, z.s),
        y: clampOffset(drag.zy + dy, tile.clientHeight, z.s),
      };
      setZoom(key, tile, next);
    });

    const endDrag = () => {
      if (drag?.moved) tile.dataset.dragged = '1';
      drag = null;
    };
    tile.addEventListener('pointerup', endDrag);
    tile.addEventListener('pointercancel', () => {
      drag = null;
    });
    tile.addEventListener('pointerleave', () => {
      if (pointing === key) out({ k: 'ptr', s: ownerOf(key), x: -1, y: 0 });
    });
    tile.addEventListener('dblclick', (e) => {
      if (onTools(e)) return;
      resetZoom(key, tile);
    });

    // Pointing by keyboard: the arrows move my pointer, which I see too; Enter and Space click there.
    const keyPoint = (e) => {
      const owner = ownerOf(key);
      if (e.key === 'Enter' || e.key === ' ') {
        clearTimeout(keySend);
        out({ k: 'ptr', s: owner, x: keyAt.x, y: keyAt.y, c: 1 });
        showPointer(tile, 'me', 'You', myHue(), keyAt.x, keyAt.y, true);
        return true;
      }
      const at = pointKey(keyAt, e.key);
      if (!at) return false;
      keyAt = at;
      showPointer(tile, 'me', 'You', myHue(), at.x, at.y, false);
      // as often as a moving mouse at most, the last position always sent
      clearTimeout(keySend);
      const send = () => {
        lastMove = performance.now();
        if (pointing === key) out({ k: 'ptr', s: owner, x: keyAt.x, y: keyAt.y });
      };
      const wait = lastMove + PTR_EVERY - performance.now();
      if (wait <= 0) send();
      else keySend = setTimeout(send, wait);
      return true;
    };

    tile.addEventListener('keydown', (e) => {
      if (e.target !== tile || e.altKey || e.ctrlKey || e.metaKey || !tile.classList.contains('has-stream')) return;
      if (pointing === key && keyPoint(e)) {
        e.preventDefault();
        return;
      }
      const next = zoomKey(zooms.get(key) || { s: 1, x: 0, y: 0 }, e.key, tile.clientWidth, tile.clientHeight);
      if (!next) return;
      e.preventDefault();
      setZoom(key, tile, next);
    });
  }

  function toggleFocus(tile) {
    const key = tile.dataset.key;
    if (key === pointing || !tile.classList.contains('has-stream')) return;
    focused = focused === key ? null : key;
    applyFocus();
  }

  tiles.addEventListener('click', (e) => {
    const tile = tileOf(e.target);
    if (!tile) return;
    const key = tile.dataset.key;
    const tool = e.target.closest('[data-tact]');
    if (tool && tile.contains(tool)) {
      e.stopPropagation();
      const act = tool.dataset.tact;
      if (act === 'full') {
        try {
          if (document.fullscreenElement) Promise.resolve(document.exitFullscreen?.()).catch(() => {});
          else Promise.resolve(tile.requestFullscreen?.()).catch(() => {});
        } catch {
          // no full screen here
        }
      } else if (act === 'point') {
        setPointing(pointing === key ? null : key);
      } else if (act === 'reset') {
        resetZoom(key, tile);
        // the button goes with the zoom; the keyboard stays on its tile
        if (focusLost()) tile.focus();
      }
      return;
    }
    if (e.target.closest('[data-act]')) return;
    if (tile.dataset.dragged) {
      delete tile.dataset.dragged;
      return;
    }
    toggleFocus(tile);
  });

  tiles.addEventListener('keydown', (e) => {
    const tile = tileOf(e.target);
    if (!tile || e.target !== tile || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    toggleFocus(tile);
  });

  function removeTile(key) {
    const tile = map.get(key);
    if (!tile) return;
    tile.querySelector('video').srcObject = null;
    clearPointers(tile);
    tile.remove();
    map.delete(key);
    zooms.delete(key);
  }

  function render(people) {
    const entries = entriesOf(people);
    const keys = new Set(entries.map((e) => e.key));
    const video = entries.some((e) => e.kind === 'screen' || !!e.p.v?.cam);
    if (focused !== null && !keys.has(focused)) focused = null;
    if (pointing !== null && !keys.has(pointing)) setPointing(null);
    tiles.classList.toggle('has-video', video);
    tiles.dataset.count = String(Math.min(entries.length, COUNT_CAP));

    entries.forEach((entry, i) => {
      let tile = map.get(entry.key);
      if (!tile) {
        tile = makeTile(entry.key, entry.kind);
        map.set(entry.key, tile);
        if (entry.kind === 'screen') watchScreen(tile, entry.key);
      }
      updateTile(tile, entry.kind, entry.p);
      const at = tiles.children[i];
      if (at !== tile) tiles.insertBefore(tile, at ?? null);
    });
    for (const key of [...map.keys()]) if (!keys.has(key)) removeTile(key);

    // focus and pointing need a picture: a tile whose stream went gives them up
    if (focused !== null && !map.get(focused)?.classList.contains('has-stream')) focused = null;
    if (pointing !== null && !map.get(pointing)?.classList.contains('has-stream')) setPointing(null);
    applyFocus();
    return video;
  }

  function speaking() {
    const set = speakingSet();
    for (const tile of map.values()) {
      const id = tile.dataset.speak;
      tile.classList.toggle('speaking', !!id && set.has(id));
    }
  }

  function onPointer(from, body, name, hue) {
    const p = readPtr(body);
    if (!p || typeof from !== 'string') return;
    const tile = map.get(`s:${p.s}`);
    if (!tile || !tile.classList.contains('has-stream')) return;
    if (p.hide) {
      const el = [...tile.querySelector('.ptr-layer').children].find((c) => c.dataset.p === from);
      if (el) dropPointer(el);
      return;
    }
    showPointer(tile, from, name, hue, p.x, p.y, p.c);
  }

  function clear() {
    clearTimeout(keySend);
    for (const key of [...map.keys()]) removeTile(key);
    zooms.clear();
    tiles.replaceChildren();
    focused = null;
    pointing = null;
    localCam = null;
    tiles.classList.remove('focus', 'has-video');
    tiles.dataset.count = '0';
  }

  return { render, speaking, onPointer, clear };
}
