// The settings window's Performance tab: quality profiles, the quality selects, the codec and the
// efficiency switches. Changes retune a running call at once.
import { settings, save, applyProfile, setQuality } from './settings.js';
import { h, toast } from './ui.js';
import { field, pair, select, toggle, heading, hintEl, quiet } from './settings-controls.js';

const PROFILE_CARDS = [
  ['saver', 'Battery saver', () => 'Lowest CPU and data. 360p camera, 720p screen at 10 fps.'],
  ['balanced', 'Balanced', () => '540p camera, 1080p screen at 15 fps.'],
  ['quality', 'Quality', () => '720p camera, 1080p screen at 30 fps, rich audio.'],
  ['custom', 'Custom', (c) => `Your own mix, up to 1440p and 60 fps. Now: ${c.camRes}p camera, ${c.screenRes}p screen at ${c.screenFps} fps.`],
];

const CODECS = [
  ['auto', 'Automatic (H.264, on your graphics card when it can)'],
  ['vp8', 'VP8 (most compatible, uses CPU)'],
  ['vp9', 'VP9 (sharpest text, uses CPU)'],
  ['av1', 'AV1 (newest graphics cards)'],
];

const p = (v) => `${v}p`;
const fps = (v) => `${v} fps`;

function profileCards(voice, show) {
  const cards = h('<div class="profiles"></div>');
  const custom = settings.custom && typeof settings.custom === 'object' ? settings.custom : {};
  for (const [id, name, desc] of PROFILE_CARDS) {
    const b = h(`<button type="button" class="profile-card" data-p="${id}"><strong></strong><span></span></button>`);
    b.querySelector('strong').textContent = name;
    b.querySelector('span').textContent = desc(custom);
    b.setAttribute('aria-pressed', settings.profile === id ? 'true' : 'false');
    cards.append(b);
  }
  cards.addEventListener('click', (e) => {
    const b = e.target.closest('.profile-card');
    if (!b) return;
    applyProfile(b.dataset.p);
    show('perf');
    quiet(() => voice?.retune());
    quiet(() => voice?.restartCamera());
  });
  return cards;
}

export function buildPerf(root, { voice, show }) {
  root.append(heading('h2', 'Performance'));
  root.append(hintEl('vesk chat sits near 0% CPU while you chat. Video is handed to your graphics card when it can encode '
    + 'video, so calls stay light on the CPU. These settings cap what calls cost.', 'lead'));
  const cards = profileCards(voice, show);
  root.append(cards);

  const quality = (label, hint, key, values, unit, extra) => {
    const sel = select(values.map((v) => [v, unit(v)]), settings[key]);
    sel.addEventListener('change', () => {
      setQuality(key, Number(sel.value));
      for (const c of cards.children) c.setAttribute('aria-pressed', c.dataset.p === 'custom' ? 'true' : 'false');
      quiet(() => voice?.retune());
      extra?.();
    });
    return field(label, hint, sel);
  };
  const camAgain = () => quiet(() => voice?.restartCamera());
  root.append(heading('h3', 'Camera'), pair(
    quality('Resolution', '', 'camRes', [360, 540, 720, 1080, 1440], p, camAgain),
    quality('Frame rate', '', 'camFps', [15, 24, 30, 60], fps, camAgain),
  ));
  root.append(heading('h3', 'Screen share'), pair(
    quality('Resolution', 'Applies next time you share.', 'screenRes', [720, 1080, 1440], p),
    quality('Frame rate', 'Low is fine for slides and code; 60 for games.', 'screenFps', [5, 10, 15, 30, 60], fps),
  ));
  root.append(heading('h3', 'Audio'),
    quality('Voice bitrate', 'Silence costs nothing, whatever this is set to.', 'audioKbps', [24, 32, 48, 64], (v) => `${v} kbps`));

  root.append(heading('h3', 'Video engine'));
  const codec = select(CODECS, settings.codec);
  codec.addEventListener('change', () => {
    save({ codec: codec.value });
    toast('Applies to calls you join from now on.');
  });
  root.append(field('Codec',
    'Automatic lets your graphics card do the work when it can. Everyone in a call must support the codec, or it falls back.', codec));

  root.append(heading('h3', 'Efficiency'));
  root.append(toggle('Pause video when hidden', 'Asks others to stop sending video while this window is hidden or the call view is closed.',
    'pauseHiddenVideo', () => document.dispatchEvent(new Event('visibilitychange'))));
  root.append(toggle('Speaking indicators', 'Light up whoever is talking. Turn off to save a little more CPU.', 'speakingRings'));
  root.append(toggle('Interface sounds', 'Short cues for joins, leaves and mute.', 'sounds'));
}
