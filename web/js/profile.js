// What I share about myself with the people in my rooms, and the checks on what they share with me.
// Presence carries only the version tag; picture and about text travel on request.
import { settings } from './settings.js';
import { h, esc, face, safePic, hueOf, clock } from './ui.js';
import { icon } from './icons.js';
import { fnv1a } from './hash.js';

export const MAX_NAME = 32;
export const MAX_STATUS = 64;
export const MAX_ABOUT = 190;
export const MAX_PV = 16;
export const PIC_SIZE = 128;
export const MAX_PIC_CHARS = 40000;
export const MAX_PIC_FILE = 20 * 1024 * 1024;

// Control characters, bidi embeddings/overrides and isolates; tab and line feed stay.
const UNSAFE = /[\u0000-\u0008\u000B-\u001F\u007F\u202A-\u202E\u2066-\u2069]/g;

/**
 * A short display text typed by a person (status, about, room name): controls and direction
 * overrides removed, trimmed, cut to `max` code units. Chat messages keep theirs: see zove.js.
 */
export function cleanText(s, max) {
  if (typeof s !== 'string') return '';
  return s.replace(UNSAFE, '').trim().slice(0, max);
}

const text = (v) => (typeof v === 'string' ? v : '');
const storedHue = () => (typeof settings.hue === 'number' && Number.isFinite(settings.hue) ? settings.hue : -1);

/** The short tag that presence carries; it changes when picture, about text or colour change. */
export function myProfileVersion() {
  return fnv1a(`${text(settings.avatar)}|${text(settings.about)}|${storedHue()}`).toString(36);
}

/** My look; `name` stands in for the stored name while one is being typed. */
export function myLook(name = text(settings.name)) {
  const hue = storedHue();
  return { pic: text(settings.avatar), hue: hue >= 0 ? hue : hueOf(name) };
}

export function myProfile() {
  return { pv: myProfileVersion(), pic: text(settings.avatar), about: text(settings.about), hue: storedHue() };
}

/**
 * My profile as the `prof` payload that `fits` lets through: what cannot fit in a frame is left out,
 * the picture first, then the about text. What is stored stays as it is.
 */
export function profilePayload(fits) {
  const full = { k: 'prof', ...myProfile() };
  const tries = [full, { ...full, pic: '' }, { ...full, about: '' }, { ...full, pic: '', about: '' }];
  return tries.find((p) => fits(p)) || tries[tries.length - 1];
}

/**
 * A hue a peer sent: a finite number from 0 to below 360, rounded and kept in 0..359; else -1.
 * 359.5 and above comes round to 0, the same colour, since a hue is 0..359 wherever it is used.
 */
export function readHue(v) {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0 && v < 360 ? Math.round(v) % 360 : -1;
}

/** A received profile made valid field by field; never fails. */
export function readProfile(body) {
  const b = body && typeof body === 'object' ? body : {};
  return {
    pv: typeof b.pv === 'string' ? b.pv.slice(0, MAX_PV) : '',
    pic: safePic(b.pic),
    about: cleanText(b.about, MAX_ABOUT),
    hue: readHue(b.hue),
  };
}

const QUALITIES = [0.85, 0.7, 0.55];

/** A picked picture file as a small square JPEG data address, cut from the picture's centre. */
export async function pictureFromFile(file) {
  if (!file || typeof file.type !== 'string' || !file.type.startsWith('image/')) {
    throw new Error('Pick an image file.');
  }
  if (file.size > MAX_PIC_FILE) throw new Error('That image is too big.');
  const img = await createImageBitmap(file);
  const canvas = document.createElement('canvas');
  canvas.width = PIC_SIZE;
  canvas.height = PIC_SIZE;
  try {
    const side = Math.min(img.width, img.height);
    const ctx = canvas.getContext('2d');
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, (img.width - side) / 2, (img.height - side) / 2, side, side, 0, 0, PIC_SIZE, PIC_SIZE);
  } finally {
    img.close();
  }
  for (const q of QUALITIES) {
    const url = canvas.toDataURL('image/jpeg', q);
    if (url.length < MAX_PIC_CHARS) return url;
  }
  throw new Error('That image is too detailed. Try another.');
}

const chip = (name, label, cls = '') =>
  `<span class="${cls ? `pcard-chip ${cls}` : 'pcard-chip'}">${icon(name)}<span>${esc(label)}</span></span>`;

function stateChips(voice, since) {
  if (!voice || !voice.in) return '<span class="pcard-chip"><span class="dot"></span><span>Online</span></span>';
  const chips = [];
  const secs = since ? (Date.now() - since) / 1000 : null;
  chips.push(chip('volume', secs === null ? 'In voice' : `In voice · ${clock(secs)}`));
  if (voice.deaf) chips.push(chip('headphonesOff', 'Deafened', 'bad'));
  else if (voice.muted) chips.push(chip('micOff', 'Muted', 'bad'));
  if (voice.cam) chips.push(chip('video', 'Camera on'));
  if (voice.screen) chips.push(chip('screen', 'Sharing screen'));
  if (voice.rec) chips.push(chip('record', 'Recording their screen', 'bad'));
  return chips.join('');
}

/** A profile card for a person; the options add a volume row (others in the call) or an edit button (me). */
export function profileCard(person, opts = {}) {
  const p = person || {};
  const o = opts || {};
  const name = text(p.name);
  const look = p.look && typeof p.look === 'object' ? p.look : null;
  const hue = look && typeof look.hue === 'number' && Number.isFinite(look.hue) ? look.hue : hueOf(name);
  const status = text(p.status);
  const about = text(p.about);
  const voice = p.voice && typeof p.voice === 'object' ? p.voice : null;
  const card = h(`<div class="pcard">
    <div class="pcard-banner"></div>
    <div class="pcard-body">
      <div class="pcard-avatar"></div>
      <div class="pcard-name">${esc(name)}${p.self ? '<span class="you">you</span>' : ''}</div>
      ${status ? `<div class="pcard-status">${esc(status)}</div>` : ''}
      <div class="pcard-state">${stateChips(voice, p.since)}</div>
      ${about ? `<div class="pcard-sec"><div class="pcard-label">About</div><div class="pcard-about">${esc(about)}</div></div>` : ''}
    </div>
  </div>`);
  card.style.setProperty('--h', String(hue));
  const body = card.querySelector('.pcard-body');
  body.querySelector('.pcard-avatar').append(face(name, 'xl', look || {}));

  if (typeof o.onVolume === 'function' && !p.self && voice && voice.in) {
    const vol = typeof o.volume === 'number' && Number.isFinite(o.volume) ? o.volume : 1;
    const pct = Math.round(vol * 100);
    const row = h(`<div class="pcard-sec"><div class="pcard-label">Volume</div>
      <label class="pop-row">${icon('volume')}<input type="range" min="0" max="100" step="1" value="${pct}"
        aria-label="${esc(`Volume for ${name}`)}" aria-valuetext="${pct}%"><output aria-hidden="true">${pct}%</output></label></div>`);
    const range = row.querySelector('input');
    const out = row.querySelector('output');
    // Each step is said once, by the slider; the figure beside it is for the eye (an output would say it again).
    range.addEventListener('input', () => {
      out.textContent = `${range.value}%`;
      range.setAttribute('aria-valuetext', out.textContent);
      o.onVolume(Number(range.value) / 100);
    });
    body.append(row);
  }
  if (p.self && typeof o.onEdit === 'function') {
    const btn = h(`<button type="button" class="btn sm pcard-edit">${icon('pencil')}<span>Edit profile</span></button>`);
    btn.addEventListener('click', () => o.onEdit());
    body.append(btn);
  }
  return card;
}
