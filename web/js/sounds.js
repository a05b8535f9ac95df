// Short interface cues synthesised on the page. The audio context exists only once a cue has
// played and is suspended soon after the last one, so nothing runs between cues.
import { settings } from './settings.js';

/** Cue name → tones, each [frequency in Hz, start offset in s]. */
export const CUES = Object.freeze({
  join: Object.freeze([[523, 0], [784, 0.08]]),
  leave: Object.freeze([[659, 0], [440, 0.08]]),
  mute: Object.freeze([[440, 0]]),
  unmute: Object.freeze([[660, 0]]),
  message: Object.freeze([[880, 0]]),
});

export const IDLE_MS = 600;

const PEAK = 0.06;
const RISE = 0.012;
const FADE = 0.16;
const LENGTH = 0.18;
const LEAD = 0.01;

let ctx = null;
let idle = 0;

function context() {
  if (!ctx) {
    const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
    ctx = new Ctx();
  }
  return ctx;
}

/** Plays one cue; an unknown name, or the sounds setting off, does nothing. Never fails. */
export function play(name) {
  if (!settings.sounds || typeof name !== 'string' || !Object.hasOwn(CUES, name)) return;
  try {
    const ac = context();
    // not awaited: a context that will not resume just stays silent
    Promise.resolve(ac.resume?.()).catch(() => {});
    const t0 = ac.currentTime + LEAD;
    for (const [f, a] of CUES[name]) tone(ac, f, t0 + a);
  } catch {
    // no audio output or no audio support: no sound, no message
  }
  // also after a tone that failed: the context was asked to resume, and must go back to sleep
  sleepLater();
}

function tone(ac, f, at) {
  const osc = ac.createOscillator();
  const gain = ac.createGain();
  osc.type = 'sine';
  osc.frequency.value = f;
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(PEAK, at + RISE);
  gain.gain.exponentialRampToValueAtTime(0.0001, at + FADE);
  osc.connect(gain);
  gain.connect(ac.destination);
  osc.start(at);
  osc.stop(at + LENGTH);
}

function sleepLater() {
  clearTimeout(idle);
  idle = setTimeout(() => {
    try {
      Promise.resolve(ctx?.suspend?.()).catch(() => {});
    } catch {
      // a context that cannot be suspended stays as it is
    }
  }, IDLE_MS);
}
