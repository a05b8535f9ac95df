// The call stage: a tile per call member and per shared screen, kept and updated across renders,
// with focus, full screen, zoom and pan on shared screens, and pointers that members show each
// other on a shared screen. This module joins the parts (stage-tiles.js, stage-zoom.js,
// stage-pointers.js, stage-screen.js) under one life; its end clears the stage and every listener
// and timer of it.
import { focusLost } from './ui.js';
import { COUNT_CAP, entriesOf, makeTile, createTiles } from './stage-tiles.js';
import { createZoom } from './stage-zoom.js';
import { createPointers } from './stage-pointers.js';
import { watchScreen } from './stage-screen.js';

/** The stage over the room's tiles element, for as long as `life` (an abort signal) lasts. */
export function createStage({ tiles, voice, send, lookOf, life = new AbortController().signal }) {
  const st = {
    tiles,
    voice,
    life,
    map: new Map(), // key → tile
    out(payload) {
      try {
        send?.(payload);
      } catch {
        // a closed channel drops pointer updates; nothing to tell
      }
    },
    myHue() {
      const hue = lookOf?.(null)?.hue;
      return Number.isFinite(hue) ? hue : 250;
    },
  };
  st.zoom = createZoom();
  st.pointers = createPointers(st);
  const parts = createTiles(st);
  const { map, zoom, pointers } = st;
  const unwatch = new Map(); // screen key → what ends its tile's listeners
  let focused = null;

  function applyFocus() {
    for (const [key, tile] of map) tile.classList.toggle('is-focus', key === focused);
    tiles.classList.toggle('focus', focused !== null);
  }

  function toggleFocus(tile) {
    const key = tile.dataset.key;
    if (key === pointers.pointingAt() || !tile.classList.contains('has-stream')) return;
    focused = focused === key ? null : key;
    applyFocus();
  }

  function tileOf(target) {
    const tile = target?.closest?.('.tile');
    return tile && tile.parentElement === tiles ? tile : null;
  }

  // A double-click is one gesture on what its first click was on: that click may move it away from
  // under the pointer (focus changes the layout, Reset hides itself and Point slides into its place,
  // full screen moves the tools), so the rest of the gesture counts for it wherever it lands. Begun on
  // a tile, that is the tile; begun on a tool, that tool, which the rest of it presses again only
  // where it lands on it. Null while the last gesture began off the stage's tiles.
  let gesture = null; // { tile, on: the tile, or the tool it began on }
  const gestureTile = (e) => {
    const tile = e.detail > 1 ? gesture?.tile : null;
    return tile && map.get(tile.dataset.key) === tile ? tile : null;
  };
  document.addEventListener('click', (e) => {
    if (e.detail <= 1) {
      const tile = tileOf(e.target);
      gesture = tile ? { tile, on: e.target.closest('.tile-tools [data-tact], .tile-tools') ?? tile } : null;
      return;
    }
    const tile = gestureTile(e);
    if (!tile || gesture.on.contains(e.target)) return;
    // what it lands on is not what it was aimed at
    e.stopPropagation();
    e.preventDefault();
    if (gesture.on === tile) toggleFocus(tile);
  }, { capture: true, signal: life });
  document.addEventListener('dblclick', (e) => {
    const tile = gestureTile(e);
    if (tile && gesture.on === tile && tile.classList.contains('screen')) zoom.reset(tile.dataset.key, tile);
  }, { capture: true, signal: life });

  const TOOLS = {
    full(tile) {
      try {
        if (document.fullscreenElement) Promise.resolve(document.exitFullscreen?.()).catch(() => {});
        else Promise.resolve(tile.requestFullscreen?.()).catch(() => {});
      } catch {
        // no full screen here
      }
    },
    point: (tile) => pointers.toggle(tile.dataset.key),
    reset(tile) {
      zoom.reset(tile.dataset.key, tile);
      // the button goes with the zoom; the keyboard stays on its tile
      if (focusLost()) tile.focus();
    },
  };

  tiles.addEventListener('click', (e) => {
    const tile = tileOf(e.target);
    if (!tile) return;
    const tool = e.target.closest('[data-tact]');
    if (tool && tile.contains(tool)) {
      e.stopPropagation();
      const act = tool.dataset.tact;
      if (Object.hasOwn(TOOLS, act)) TOOLS[act](tile);
      return;
    }
    // the "Stop sharing" button is the room's
    if (e.target.closest('[data-act]')) return;
    if (tile.dataset.dragged) {
      delete tile.dataset.dragged;
      return;
    }
    toggleFocus(tile);
  }, { signal: life });

  tiles.addEventListener('keydown', (e) => {
    const tile = tileOf(e.target);
    if (!tile || e.target !== tile || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    toggleFocus(tile);
  }, { signal: life });

  function removeTile(key) {
    const tile = map.get(key);
    if (!tile) return;
    tile.querySelector('video').srcObject = null;
    pointers.clearOn(tile);
    unwatch.get(key)?.();
    unwatch.delete(key);
    tile.remove();
    map.delete(key);
    zoom.forget(key);
  }

  function render(people) {
    const entries = entriesOf(people);
    const keys = new Set(entries.map((e) => e.key));
    const video = entries.some((e) => e.kind === 'screen' || !!e.p.v?.cam);
    tiles.classList.toggle('has-video', video);
    tiles.dataset.count = String(Math.min(entries.length, COUNT_CAP));

    entries.forEach((entry, i) => {
      let tile = map.get(entry.key);
      if (!tile) {
        tile = makeTile(entry.key, entry.kind);
        map.set(entry.key, tile);
        if (entry.kind === 'screen') unwatch.set(entry.key, watchScreen(st, tile, entry.key));
      }
      // pointers belong on a picture; without one there is nothing to point at
      if (!parts.update(tile, entry.kind, entry.p)) pointers.clearOn(tile);
      const at = tiles.children[i];
      if (at !== tile) tiles.insertBefore(tile, at ?? null);
    });
    for (const key of [...map.keys()]) if (!keys.has(key)) removeTile(key);

    // focus and pointing need a picture: a tile that went, or whose stream went, gives them up
    const live = (key) => !!map.get(key)?.classList.contains('has-stream');
    if (focused !== null && !live(focused)) focused = null;
    if (pointers.pointingAt() !== null && !live(pointers.pointingAt())) pointers.setPointing(null);
    applyFocus();
    return video;
  }

  function speaking() {
    for (const tile of map.values()) parts.speaking(tile);
  }

  function clear() {
    pointers.clear();
    for (const key of [...map.keys()]) removeTile(key);
    zoom.clear();
    tiles.replaceChildren();
    focused = null;
    parts.forget();
    tiles.classList.remove('focus', 'has-video');
    tiles.dataset.count = '0';
  }

  life.addEventListener('abort', clear, { once: true });
  return { render, speaking, onPointer: pointers.receive, clear };
}
