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

// A list is built again only when its devices changed: a screen reader reads out every list built anew.
function refill(sel, options, value) {
  const same = sel.options.length === options.length
    && options.every(([v, label], i) => sel.options[i].value === v && sel.options[i].textContent === label);
  if (!same) {
    setOptions(sel, options, value);
    return;
  }
  const want = options.some(([v]) => v === String(value)) ? String(value) : options[0][0];
  if (sel.value !== want) sel.value = want;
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
    refill(mic, deviceOptions(list, 'audioinput'), settings.micId);
    refill(speaker, deviceOptions(list, 'audiooutput'), settings.speakerId);
    refill(cam, deviceOptions(list, 'videoinput'), settings.camId);
  }
  return { mic, speaker, cam, fill };
}
