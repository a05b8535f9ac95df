// The Voice & video tab's picture adjustments and background-blur switch, drawn for the previewed
// camera and applied to it and to the call's camera at once.
import { save } from './settings.js';
import { h, toast } from './ui.js';
import { CAM_ADJUST, trackCapabilities, trackSettings, savedCamAdjust } from './media-rules.js';
import { toggle, hintEl, quiet } from './settings-controls.js';

const ADJUST_LABELS = {
  brightness: 'Brightness',
  contrast: 'Contrast',
  saturation: 'Saturation',
  sharpness: 'Sharpness',
  exposureCompensation: 'Exposure',
  zoom: 'Zoom',
};

/** The adjustment rows a camera allows: name, label, min, max, step. */
export function adjustRanges(caps) {
  const c = caps && typeof caps === 'object' ? caps : {};
  const rows = [];
  for (const name of CAM_ADJUST) {
    const r = c[name];
    if (!r || typeof r.min !== 'number' || !(r.max > r.min)) continue;
    const step = typeof r.step === 'number' && r.step > 0 ? r.step : (r.max - r.min) / 100;
    rows.push({ name, label: ADJUST_LABELS[name], min: r.min, max: r.max, step });
  }
  return rows;
}

// The previewed track and the call's camera, once when they are the same.
const targets = (previewed, voice) => new Set([previewed(), voice?.local?.cam].filter(Boolean));

function slider(r, now, saved, apply) {
  const row = h('<label class="adj"><span></span><input type="range"></label>');
  row.querySelector('span').textContent = r.label;
  const range = row.querySelector('input');
  range.min = String(r.min);
  range.max = String(r.max);
  range.step = String(r.step);
  const value = typeof now[r.name] === 'number' ? now[r.name] : typeof saved[r.name] === 'number' ? saved[r.name] : r.min;
  range.value = String(value);
  range.addEventListener('input', () => {
    const v = Number(range.value);
    save({ camAdjust: { ...savedCamAdjust(), [r.name]: v } });
    apply({ [r.name]: v });
  });
  return row;
}

/** Sliders in `box` for a track; `previewed()` is the track the preview shows now. */
export function adjustments(box, voice, previewed) {
  const apply = (one) => {
    for (const t of targets(previewed, voice)) quiet(() => t.applyConstraints({ advanced: [one] }));
  };
  function draw(track) {
    const now = trackSettings(track);
    const saved = savedCamAdjust();
    const rows = adjustRanges(trackCapabilities(track));
    box.replaceChildren(...rows.map((r) => slider(r, now, saved, apply)));
    if (!rows.length) {
      box.append(hintEl('This camera has no picture adjustments.', 'hint flush'));
      return;
    }
    const reset = h('<button type="button" class="link-btn">Reset adjustments</button>');
    reset.addEventListener('click', () => {
      // the running camera keeps its values until it is opened again
      save({ camAdjust: {} });
      toast('Reset. Turn the camera off and on to apply.');
    });
    box.append(reset);
  }
  return { draw, clear: () => box.replaceChildren() };
}

/** The blur switch; `allow(track)` enables it only for a camera that offers background blur. */
export function blurSwitch(voice, previewed) {
  const row = toggle('Blur my background',
    'Uses the background blur that your camera or system offers, when there is one, so it costs nothing extra.', 'camBlur',
    async (on) => {
      // one track after the other: a preview of the call's own camera gets it twice
      for (const t of [previewed(), voice?.local?.cam].filter(Boolean)) {
        try {
          await t.applyConstraints({ advanced: [{ backgroundBlur: on }] });
        } catch {
          // a camera without blur keeps its picture
        }
      }
    });
  const box = row.querySelector('input');
  const allow = (track) => {
    const blur = 'backgroundBlur' in trackCapabilities(track);
    box.disabled = !blur;
    row.classList.toggle('unsupported', !blur);
  };
  return { row, allow };
}
