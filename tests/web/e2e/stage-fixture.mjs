// The call stage's page for browser tests and screenshot runs: a Signal, a Voice and the stage wired
// the way the room wires them (presence carries names and call flags, ptr payloads go to the stage).
// Serve FILES at the relay's origin and open "/stage.html?ref=<room>&name=<name>"; window.t holds the
// voice, signal, stage, what was sent and the members.
const HTML = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8"><title>stage</title>
<link rel="stylesheet" href="/css/app.css"><link rel="stylesheet" href="/stage-fixture.css">
<script type="module" src="/stage-fixture.js"></script></head>
<body><section class="stage has-video"><div class="tiles"></div></section><div class="tall"></div>
<div id="toasts"></div></body></html>`;

const CSS = `.stage { width: 960px; height: 540px; display: flex; flex-direction: column; }
.tall { height: 3000px; }`;

const JS = `
import { openRoom } from '/js/crypto.js';
import { Signal } from '/js/signal.js';
import { Voice } from '/js/voice.js';
import { createStage } from '/js/stage.js';
import { hueOf } from '/js/ui.js';

const q = new URLSearchParams(location.search);
const myName = q.get('name');
const room = await openRoom(q.get('ref'));
const signal = new Signal(room, location.origin.replace(/^http/, 'ws') + '/ws');
const voice = new Voice(signal, []);
const members = new Map();
const sent = [];
const flags = () => ({ in: voice.active, muted: voice.muted, deaf: voice.deafened, cam: voice.camOn, screen: voice.screenOn, rec: false, ago: 0 });
const presence = (r, to) => signal.send({ k: 'presence', name: myName, voice: flags(), r }, to);
const lookOf = (id) => ({ pic: '', hue: hueOf(id ? members.get(id)?.name ?? '' : myName) });
const send = (p) => { sent.push({ ...p, at: performance.now() }); signal.send(p); };
const stage = createStage({ tiles: document.querySelector('.tiles'), voice, send, lookOf });

function people() {
  const me = { id: signal.id || 'me', name: myName, self: true, v: flags(), look: lookOf(null), mirror: true };
  const others = [...members].filter(([, m]) => m.voice?.in)
    .map(([id, m]) => ({ id, name: m.name, self: false, v: m.voice, look: lookOf(id), mirror: true }))
    .sort((a, b) => a.name.localeCompare(b.name));
  return [me, ...others];
}
function draw() {
  if (!voice.active) { stage.clear(); window.hasVideo = false; return; }
  window.hasVideo = stage.render(people());
}
signal.addEventListener('welcome', () => { members.clear(); presence(true); draw(); });
signal.addEventListener('peer-leave', (e) => { members.delete(e.detail.id); voice.syncPeer(e.detail.id, false); draw(); });
signal.addEventListener('message', (e) => {
  const { from, body } = e.detail;
  if (body.k === 'presence') {
    members.set(from, { name: body.name, voice: body.voice });
    if (body.r) presence(false, from);
    voice.syncPeer(from, !!body.voice?.in);
    draw();
  } else if (body.k === 'sdp' || body.k === 'ice' || body.k === 'vis') {
    voice.handle(from, body);
  } else if (body.k === 'ptr' && members.has(from)) {
    const m = members.get(from);
    stage.onPointer(from, body, m.name, hueOf(m.name));
  }
});
voice.addEventListener('state', () => {
  presence(false);
  for (const [id, m] of members) voice.syncPeer(id, !!m.voice?.in);
  draw();
});
for (const t of ['local', 'remote', 'conn']) voice.addEventListener(t, draw);
voice.addEventListener('speaking', () => stage.speaking());
window.t = { voice, signal, stage, sent, draw, members };
signal.connect();
`;

export const FILES = { '/stage.html*': HTML, '/stage-fixture.js': JS, '/stage-fixture.css': CSS };

// Stage sizes for five tiles from about 300 × 260 down to the least; at 678 × 352 they are the tiles of
// five in a 1280 × 815 window (210 × 157), where the heading's second line and the line were once cut.
const SELF_SHARE_SIZES = [[960, 560], [678, 352], [678, 300], [560, 330], [480, 260], [420, 240], [960, 200], [360, 190], [360, 150]];

/**
 * My own screen's panel with the stage (`.stage`) at each size, in either browser: its texts that are
 * cut (a line in part, or some of its lines and not the others), and how each shows at the largest.
 */
export async function selfShareCuts(page) {
  const cut = [];
  let largest;
  for (const size of SELF_SHARE_SIZES) {
    const got = await page.evaluate(([w, h]) => {
      Object.assign(document.querySelector('.stage').style, { width: `${w}px`, height: `${h}px`, minHeight: '0' });
      const tile = document.querySelector('.tile.self-screen');
      // a text's lines inside every box from it up to the tile that clips
      const seen = (el) => {
        if (!el.checkVisibility()) return 'gone';
        const clips = [];
        for (let a = el; a !== tile.parentElement; a = a.parentElement) {
          if (getComputedStyle(a).overflow !== 'visible') clips.push(a.getBoundingClientRect());
        }
        const range = document.createRange();
        range.selectNodeContents(el);
        const lines = [...range.getClientRects()].map((r) => {
          let [top, bottom, left, right] = [r.top, r.bottom, r.left, r.right];
          for (const c of clips) [top, bottom, left, right] = [Math.max(top, c.top), Math.min(bottom, c.bottom), Math.max(left, c.left), Math.min(right, c.right)];
          if (bottom - top < 0.5 || right - left < 0.5) return 'gone';
          return bottom - top > r.height - 0.5 && right - left > r.width - 0.5 ? 'whole' : 'cut';
        });
        return lines.every((l) => l === 'gone') ? 'gone' : lines.every((l) => l === 'whole') ? 'whole' : 'cut';
      };
      return {
        size: `${tile.offsetWidth} × ${tile.offsetHeight}`,
        texts: [...tile.querySelectorAll('.self-share strong, .self-share span')].map((el) => [el.textContent, seen(el)]),
      };
    }, size);
    for (const [text, how] of got.texts) if (how === 'cut') cut.push(`"${text}" cut in a ${got.size} tile`);
    largest ??= got.texts.map(([, how]) => how);
  }
  return { cut, largest };
}
