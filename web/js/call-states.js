// A member's call state as the call list and the stage show it: icons for the eye, and the same
// states in words for a screen reader, which the icons alone leave out.
import { icon } from './ui.js';

const REC_DOT = '<span class="rec-dot" title="Recording their screen"></span>';

// Deafened shows over muted: a member who hears nothing speaks through no microphone either.
const hearing = (v, cls = '') => {
  if (v.deaf) return icon('headphonesOff', cls);
  return v.muted ? icon('micOff', cls) : '';
};

/**
 * The words of a member's call flags, in the order the icons show them; `screen` false leaves the
 * shared screen out (it has a tile of its own on the stage).
 */
export function stateWords(v, { screen = true } = {}) {
  const out = [];
  if (v.muted) out.push('Muted');
  if (v.deaf) out.push('Deafened');
  if (v.cam) out.push('Camera on');
  if (screen && v.screen) out.push('Sharing their screen');
  if (v.rec) out.push('Recording their screen');
  return out;
}

/** The icons of a call list row. */
export function rowMarks(v) {
  return hearing(v, 'bad') + (v.cam ? icon('video') : '') + (v.screen ? '<span class="live">LIVE</span>' : '')
    + (v.rec ? REC_DOT : '');
}

/** The icons on a person's stage tile: the camera shows as the picture, a shared screen as a tile. */
export function tileMarks(v) {
  return hearing(v) + (v.rec ? REC_DOT : '');
}
