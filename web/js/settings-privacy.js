// The settings window's Privacy & safety tab: what protects the user, and the remembered rooms.
import { forgetRooms } from './settings.js';
import { h, toast, icon } from './ui.js';
import { DESKTOP } from './endpoint.js';
import { toggle, heading, hintEl, explainRow } from './settings-controls.js';

const CAPTURE_ROW = DESKTOP
  ? ['Visible to screen capture', 'Screen recorders, clipping tools and screen shares can capture the vesk chat window '
    + 'on this system, so keep it off what you record or share. The built-in recorder never records other people’s voices.']
  : ['Visible to screen capture', 'Browsers can’t hide this window from screen recorders and clipping tools, so keep it '
    + 'off what you record or share.'];

export function buildPrivacy(root) {
  root.append(heading('h2', 'Privacy & safety'));
  const ex = h('<div class="explain"></div>');
  ex.append(
    explainRow('lock', 'End-to-end encrypted', 'Every message, name and call setup is sealed with AES-256-GCM using a key made '
      + 'from your room code. The code never leaves your devices, so the server only relays scrambled bytes it can’t read.'),
    explainRow('eyeOff', CAPTURE_ROW[0], CAPTURE_ROW[1]),
    explainRow('shield', 'Peer-to-peer calls', 'Voice, video and screen share go directly between you over DTLS-SRTP. The keys '
      + 'travel inside the encrypted channel, so the server can’t listen in.'),
    explainRow('clock', 'Nothing stored', 'No accounts, no message history on the server, no logs. When everyone leaves, the '
      + 'room is gone. Disappearing messages vanish sooner, for everyone.'),
  );
  root.append(ex, heading('h3', 'On this device'));
  root.append(toggle('Remember recent rooms', 'Keeps room codes on this device for one-click rejoining.', 'rememberRooms'));
  const forget = h(`<button type="button" class="btn danger-ghost">${icon('trash')}<span>Forget recent rooms</span></button>`);
  forget.addEventListener('click', () => {
    forgetRooms();
    toast('Recent rooms cleared.');
  });
  root.append(forget);
  root.append(hintEl('Good to know: in a peer-to-peer call, the people you talk to can see your IP address, as with any direct '
    + 'connection. And no app can stop someone pointing a phone at their screen.'));
}
