// A page that wires a Signal and a Voice together the way the room does, for tests and benches:
// presence carries the call flag, every presence and every call state change reports the members to
// syncPeer, call payloads go to handle. `extra` is more of the same module, run before the channel
// connects; it may add to `window.call`.
export const callPage = (extra = '') => `<!doctype html><meta charset="utf-8"><title>call</title>
<script type="module">
import { openRoom } from '/js/crypto.js';
import { Signal } from '/js/signal.js';
import { Voice } from '/js/voice.js';
import * as settings from '/js/settings.js';

const room = await openRoom(new URLSearchParams(location.search).get('ref'));
const signal = new Signal(room, location.origin.replace(/^http/, 'ws') + '/ws');
const voice = new Voice(signal, []);
const members = new Map();
const flags = () => ({ in: voice.active, muted: voice.muted, deaf: voice.deafened, cam: voice.camOn, screen: voice.screenOn, rec: false, ago: 0 });
const presence = (r, to) => signal.send({ k: 'presence', name: 'x', voice: flags(), r }, to);
signal.addEventListener('welcome', () => { members.clear(); presence(true); });
signal.addEventListener('peer-leave', (e) => { members.delete(e.detail.id); voice.syncPeer(e.detail.id, false); });
signal.addEventListener('message', (e) => {
  const { from, body } = e.detail;
  if (body.k === 'presence') {
    members.set(from, !!body.voice?.in);
    if (body.r) presence(false, from);
    voice.syncPeer(from, !!body.voice?.in);
  } else if (body.k === 'sdp' || body.k === 'ice' || body.k === 'vis') {
    voice.handle(from, body);
  }
});
voice.addEventListener('state', () => {
  presence(false);
  for (const [id, inVoice] of members) voice.syncPeer(id, inVoice);
});
window.call = { voice, signal, members, settings };
${extra}
signal.connect();
</script>`;
