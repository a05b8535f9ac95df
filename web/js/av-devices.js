// The Voice & video tab's device lists: microphone, speaker and camera selects, filled from the
// platform's devices and showing the stored choice.
import { settings } from './settings.js';
import { select, setOptions } from './settings-controls.js';

const DEVICE_WORDS = { audioinput: 'Microphone', audiooutput: 'Speaker', videoinput: 'Camera' };

/**
 * Options of a device select: "System default" first, then the devices of that kind with an id,
 * labelled by the device or by the kind's word and their number among the listed ones.
 */
export function deviceOptions(devices, kind) {
  const out = [['', 'System default']];
  let n = 0;
  for (const d of Array.isArray(devices) ? devices : []) {
    if (!d || d.kind !== kind || !d.deviceId || d.deviceId === 'default') continue;
    n += 1;
    out.push([d.deviceId, d.label || `${DEVICE_WORDS[kind]} ${n}`]);
  }
  return out;
}

/** The three selects; `fill()` lists the devices again (the last filling to finish wins). */
export function deviceLists(signal) {
  const mic = select([['', 'System default']], '');
  const speaker = select([['', 'System default']], '');
  const cam = select([['', 'System default']], '');
  if (typeof HTMLMediaElement === 'undefined' || !('setSinkId' in HTMLMediaElement.prototype)) speaker.disabled = true;

  async function fill() {
    let list = [];
    try {
      list = await navigator.mediaDevices.enumerateDevices();
    } catch {
      list = [];
    }
    if (signal.aborted) return;
    setOptions(mic, deviceOptions(list, 'audioinput'), settings.micId);
    setOptions(speaker, deviceOptions(list, 'audiooutput'), settings.speakerId);
    setOptions(cam, deviceOptions(list, 'videoinput'), settings.camId);
  }
  return { mic, speaker, cam, fill };
}
