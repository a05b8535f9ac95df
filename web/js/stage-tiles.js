// The call stage's tiles: the tiles that the people make, their markup, and one tile brought in line
// with its person: picture, classes, face, name and call state.
import { h, avatar, icon } from './ui.js';
import { stateWords, tileMarks } from './call-states.js';

export const COUNT_CAP = 9;

const TOOLS_SCREEN = `<button type="button" data-tact="point" aria-pressed="false"
    title="Point at this screen (everyone watching sees it)" aria-label="Point">${icon('pointer')}</button>
  <button type="button" data-tact="reset" title="Reset zoom" aria-label="Reset zoom">${icon('zoomIn')}</button>`;
const TOOL_FULL = `<button type="button" data-tact="full" title="Full screen" aria-label="Full screen">${icon('maximize')}</button>`;

const SELF_SHARE = `<div class="self-share">${icon('screen')}<div class="self-share-text"><strong>You're sharing your screen</strong>
  <span>No preview here, to save your PC the work.</span></div>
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

/**
 * A new tile of a kind; its label is for the eye, the tile's own name says it all to a screen reader.
 * The video is the stage's own surface: no picture-in-picture toggle of the browser over it, taking
 * presses meant for focus, pan and pointing, and inert, so that a press or Tab gives the keyboard to
 * the tile and its keys, never to the video (which Firefox would let take the focus).
 */
export function makeTile(key, kind) {
  const tile = h(`<div class="tile" role="group">
    <div class="zoomer"><video playsinline autoplay muted disablepictureinpicture inert></video><div class="ptr-layer"></div></div>
    <div class="tile-face"></div>
    <div class="tile-label" aria-hidden="true"><span class="tile-icons"></span><span class="tile-name"></span></div>
    <div class="tile-tools">${kind === 'screen' ? TOOLS_SCREEN : ''}${TOOL_FULL}</div>
  </div>`);
  tile.dataset.key = key;
  tile.querySelector('video').muted = true;
  return tile;
}

/** What a tile's label shows. */
export function labelOf(kind, p) {
  const name = String(p.name ?? '');
  if (kind === 'screen') return `${name}'s screen`;
  return p.self ? `${name} (you)` : name;
}

/**
 * A tile's name: its label, " · connecting" as the style sheet adds it, and on a person's tile their
 * call state in words.
 */
export function tileName(kind, p, connecting) {
  const v = p.v && typeof p.v === 'object' ? p.v : {};
  const head = labelOf(kind, p) + (connecting ? ' · connecting' : '');
  return [head, ...(kind === 'user' ? stateWords(v, { screen: false }) : [])].join(', ');
}

function setFace(face, kind, p, look, selfScreen) {
  const pic = typeof look.pic === 'string' ? look.pic : '';
  const key = [kind, p.name, selfScreen, pic.length, look.hue].join('|');
  if (face.dataset.k === key) return;
  face.dataset.k = key;
  if (selfScreen) {
    face.replaceChildren(h(SELF_SHARE));
    return;
  }
  // The initials are a picture of the name, which the tile's own name says.
  const wrap = h('<div class="face-wrap" aria-hidden="true"></div>');
  wrap.append(avatar(p.name, 'xl', look));
  face.replaceChildren(wrap);
}

const setText = (el, text) => {
  if (el.textContent !== text) el.textContent = text;
};

/**
 * The tiles' part of a stage `st` (its `voice`): brings a tile in line with its entry, keeping my
 * camera's stream while its track stays.
 */
export function createTiles(st) {
  const { voice } = st;
  let localCam = null;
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

  /** Brings `tile` in line with its entry; true when it shows a picture. */
  function update(tile, kind, p) {
    const v = p.v && typeof p.v === 'object' ? p.v : {};
    const look = p.look && typeof p.look === 'object' ? p.look : {};
    const selfScreen = kind === 'screen' && !!p.self;
    const video = tile.querySelector('video');
    const stream = streamFor(kind, p);
    if (video.srcObject !== stream) {
      video.srcObject = stream;
      if (stream) Promise.resolve(video.play?.()).catch(() => {});
    }
    const connecting = (p.self ? 'connected' : voice?.connectionState?.(p.id) ?? null) !== 'connected';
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
    tile.classList.toggle('connecting', connecting);
    tile.dataset.speak = kind === 'user' ? p.id : '';
    tile.dataset.who = p.id;
    if (Number.isFinite(look.hue)) tile.style.setProperty('--h', String(look.hue));

    setFace(tile.querySelector('.tile-face'), kind, p, look, selfScreen);
    setText(tile.querySelector('.tile-name'), labelOf(kind, p));
    const name = tileName(kind, p, connecting);
    if (tile.getAttribute('aria-label') !== name) tile.setAttribute('aria-label', name);
    const icons = tile.querySelector('.tile-icons');
    const marks = kind === 'screen' ? '<span class="live">LIVE</span>' : tileMarks(v);
    if (icons.dataset.k !== marks) {
      icons.dataset.k = marks;
      icons.innerHTML = marks;
    }
    const point = tile.querySelector('[data-tact="point"]');
    if (point) point.hidden = selfScreen || !stream;
    return !!stream;
  }

  return {
    update,
    speaking(tile) {
      const id = tile.dataset.speak;
      tile.classList.toggle('speaking', !!id && speakingSet().has(id));
    },
    forget: () => { localCam = null; },
  };
}
