// Inline SVG icons: stroked shapes on a 24 × 24 grid, drawn in the current text colour.
// Dots are zero-length segments with a heavier stroke, so the round cap draws them.
import { esc } from './escape.js';

const CROSS = '<path d="M3 3l18 18"/>';

const MIC = '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3M9 21h6"/>';
const HEADPHONES = '<path d="M4 15v-3a8 8 0 0 1 16 0v3"/><rect x="3" y="14" width="4" height="7" rx="2"/>'
  + '<rect x="17" y="14" width="4" height="7" rx="2"/>';
const VIDEO = '<rect x="2" y="6" width="14" height="12" rx="3"/><path d="M16 10l6-3v10l-6-3z"/>';
const DISPLAY = '<rect x="2" y="3" width="20" height="14" rx="2"/><path d="M8 21h8M12 17v4"/>';
const EYE = '<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>';

export const ICONS = {
  mic: MIC,
  micOff: MIC + CROSS,
  headphones: HEADPHONES,
  headphonesOff: HEADPHONES + CROSS,
  video: VIDEO,
  videoOff: VIDEO + CROSS,
  screen: DISPLAY + '<path d="M12 13V7M9 10l3-3 3 3"/>',
  screenOff: DISPLAY + '<path d="M9.5 7.5l5 5M14.5 7.5l-5 5"/>',
  // The inner dot stays the last circle: the style sheet blinks it while recording.
  record: '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="4" fill="currentColor"/>',
  settings: '<path d="M18.7 10.1L21 10.2L21 13.8L18.7 13.9L18.1 15.4L19.7 17.1L17.1 19.7L15.4 18.1L13.9 18.7L13.8 21L10.2 21L10.1 18.7L8.6 18.1L6.9 19.7L4.3 17.1L5.9 15.4'
    + 'L5.3 13.9L3 13.8L3 10.2L5.3 10.1L5.9 8.6L4.3 6.9L6.9 4.3L8.6 5.9L10.1 5.3L10.2 3L13.8 3L13.9 5.3L15.4 5.9L17.1 4.3L19.7 6.9L18.1 8.6z"/><circle cx="12" cy="12" r="3"/>',
  phoneOff: '<path d="M3 14.5c0-1 .3-2 1-2.6C6.3 10 9 9 12 9s5.7 1 8 2.9c.7.6 1 1.6 1 2.6v1a1.5 1.5 0 0 1-1.7 1.5'
    + 'l-3-.5a1.5 1.5 0 0 1-1.3-1.5V13c-1-.4-2-.6-3-.6s-2 .2-3 .6v1.6a1.5 1.5 0 0 1-1.3 1.5l-3 .5A1.5 1.5 0 0 1 3 15.5z"/>',
  volume: '<path d="M4 9h3l5-4v14l-5-4H4z"/><path d="M15.5 9a4 4 0 0 1 0 6M18.5 6a8 8 0 0 1 0 12"/>',
  lock: '<rect x="4" y="10" width="16" height="11" rx="2.5"/><path d="M8 10V7a4 4 0 0 1 8 0v3"/>',
  link: '<path d="M10 13.5a4 4 0 0 0 5.7.3l3-3a4 4 0 0 0-5.7-5.6l-1.5 1.5"/>'
    + '<path d="M14 10.5a4 4 0 0 0-5.7-.3l-3 3a4 4 0 0 0 5.7 5.6l1.5-1.5"/>',
  send: '<path d="M21 3L10 14"/><path d="M21 3l-7 18-4-7-7-4z"/>',
  close: '<path d="M6 6l12 12M18 6L6 18"/>',
  users: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20a6.5 6.5 0 0 1 13 0"/>'
    + '<path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14a6.5 6.5 0 0 1 3.5 6"/>',
  maximize: '<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>',
  wave: '<path d="M3 12h2M8 9v6M12 5v14M16 8v8M20 10.5v3"/>',
  chevron: '<path d="M9 6l6 6-6 6"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  arrow: '<path d="M5 12h14M13 6l6 6-6 6"/>',
  shield: '<path d="M12 3l8 3v6c0 4.5-3.4 8-8 9-4.6-1-8-4.5-8-9V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  eye: EYE,
  reply: '<path d="M9 14L4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>',
  smile: '<circle cx="12" cy="12" r="9"/><path d="M8 14.5a5 5 0 0 0 8 0"/>'
    + '<path d="M9 9.5h0M15 9.5h0" stroke-width="3"/>',
  pencil: '<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  trash: '<path d="M4 7h16M10 3h4M6 7l1 13a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1l1-13M10 11v6M14 11v6"/>',
  copy: '<rect x="9" y="9" width="12" height="12" rx="2.5"/>'
    + '<path d="M15 9V5.5A2.5 2.5 0 0 0 12.5 3h-7A2.5 2.5 0 0 0 3 5.5v7A2.5 2.5 0 0 0 5.5 15H9"/>',
  flame: '<path d="M12 21c-3.9 0-7-2.8-7-6.5 0-3 2-5 3.5-6.5.2 2 1.2 3 2.5 3.5C11 8 12 5 14.5 3c.5 3 5 5.5 5 11'
    + ' 0 4-3.4 7-7.5 7z"/>',
  pointer: '<path d="M5 3v16l4.5-4.5 3 6 2.5-1.2-3-6H18z"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V18a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  film: '<rect x="3" y="3" width="18" height="18" rx="2.5"/>'
    + '<path d="M7 3v18M17 3v18M3 8h4M3 12h4M3 16h4M17 8h4M17 12h4M17 16h4"/>',
  play: '<path d="M7 4.5v15l12.5-7.5z"/>',
  image: '<rect x="3" y="4" width="18" height="16" rx="2.5"/><circle cx="9" cy="9.5" r="1.8"/>'
    + '<path d="M21 16l-5-5-9 9"/>',
  hash: '<path d="M5 9h15M4 15h15M10 3L8 21M16 3l-2 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
  monitor: DISPLAY,
  window: '<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M3 9h18"/>'
    + '<path d="M6.5 6.5h0M9.5 6.5h0" stroke-width="2.4"/>',
  palette: '<path d="M12 3a9 9 0 0 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.4-.3-.4-.5-.8-.5-1.3 0-1 .8-1.8 1.8-1.8'
    + 'H17a4 4 0 0 0 4-4C21 6.5 17 3 12 3z"/><path d="M7.5 12h0M9 8h0M14 7.5h0M17.2 10.5h0" stroke-width="3"/>',
  sparkle: '<path d="M12 3v4M12 17v4M3 12h4M17 12h4M5.6 5.6l2.8 2.8M15.6 15.6l2.8 2.8M5.6 18.4l2.8-2.8'
    + 'M15.6 8.4l2.8-2.8"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21a8 8 0 0 1 16 0"/>',
  zoomIn: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4M11 8v6M8 11h6"/>',
  dots: '<path d="M5 12h0M12 12h0M19 12h0" stroke-width="3.2"/>',
  home: '<path d="M3 11l9-8 9 8"/><path d="M5 9.5V20a1 1 0 0 0 1 1h4v-6h4v6h4a1 1 0 0 0 1-1V9.5"/>',
  timer: '<circle cx="12" cy="13" r="8"/><path d="M12 9v4l2.5 2M10 2h4M19 6l1.5-1.5"/>',
  camera: '<path d="M3 8.5A2.5 2.5 0 0 1 5.5 6h2L9 3.5h6L16.5 6h2A2.5 2.5 0 0 1 21 8.5v9a2.5 2.5 0 0 1-2.5 2.5'
    + 'h-13A2.5 2.5 0 0 1 3 17.5z"/><circle cx="12" cy="13" r="3.5"/>',
  signal: '<path d="M5 20v-3M10 20v-7M15 20V9M20 20V4"/>',
  sidebar: '<rect x="3" y="4" width="18" height="16" rx="2.5"/><path d="M15 4v16"/>',
  eyeOff: EYE + CROSS,
};

const HEAD = ' viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" '
  + 'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"';

/** Markup of one icon; an unknown name gives an empty svg. */
export function icon(name, cls = '') {
  const shapes = Object.hasOwn(ICONS, name) ? ICONS[name] : '';
  const klass = cls ? `i ${esc(cls)}` : 'i';
  return `<svg class="${klass}"${HEAD}>${shapes}</svg>`;
}
