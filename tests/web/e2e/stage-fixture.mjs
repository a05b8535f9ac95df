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
