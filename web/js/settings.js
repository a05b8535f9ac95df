// The user's preferences: one live object that every module reads at the moment of use, kept in
// local storage. Every change goes through `save`, which replaces whole values and writes it all.

export const KEY = 'vesk.settings.v1';

export const QUALITY_KEYS = Object.freeze(['camRes', 'camFps', 'screenRes', 'screenFps', 'audioKbps']);

export const PROFILES = Object.freeze({
  saver: Object.freeze({ camRes: 360, camFps: 15, screenRes: 720, screenFps: 10, audioKbps: 24 }),
  balanced: Object.freeze({ camRes: 540, camFps: 24, screenRes: 1080, screenFps: 15, audioKbps: 32 }),
  quality: Object.freeze({ camRes: 720, camFps: 30, screenRes: 1080, screenFps: 30, audioKbps: 64 }),
});

export const MAX_ROOMS = 12;

// Key order here is the order in which the object is stored.
export const DEFAULTS = Object.freeze({
  name: '',
  server: '',
  avatar: '',
  hue: -1,
  status: '',
  about: '',
  profile: 'saver',
  ...PROFILES.saver,
  custom: Object.freeze({ camRes: 1080, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 }),
  codec: 'auto',
  micId: '',
  speakerId: '',
  camId: '',
  noiseSuppression: true,
  echoCancellation: true,
  autoGain: true,
  mirrorCam: true,
  camBlur: false,
  camAdjust: Object.freeze({}),
  screenAudio: true,
  recFps: 30,
  recSystemAudio: true,
  recMic: true,
  pauseHiddenVideo: true,
  speakingRings: true,
  sounds: true,
  reduceMotion: false,
  compact: false,
  theme: 'dark',
  accent: 'orange',
  rememberRooms: true,
  recentRooms: Object.freeze([]),
  volumes: Object.freeze({}),
});

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isVolume = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 1;

// Plain assignment of a key named "__proto__" would change the prototype instead of storing it.
const put = (obj, key, value) =>
  Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });

/** The reference of a remembered room: its `ref`, or the `secret` of the older form. */
export function refOf(entry) {
  if (!entry || typeof entry !== 'object') return '';
  if (typeof entry.ref === 'string' && entry.ref) return entry.ref;
  return typeof entry.secret === 'string' ? entry.secret : '';
}

// A stored value of the wrong type would break every reader, so it gives way to its default.
function checked(key, value) {
  const def = DEFAULTS[key];
  if (key === 'custom') {
    const custom = { ...def };
    if (isObject(value)) {
      for (const k of Object.keys(value)) {
        if (!Object.hasOwn(def, k) || typeof value[k] === 'number') put(custom, k, value[k]);
      }
    }
    return custom;
  }
  if (key === 'recentRooms') {
    return Array.isArray(value) ? value.filter((e) => isObject(e) && refOf(e) !== '') : def;
  }
  if (key === 'volumes') {
    if (!isObject(value)) return def;
    const out = {};
    for (const [name, v] of Object.entries(value)) if (isVolume(v)) put(out, name, v);
    return out;
  }
  if (key === 'camAdjust') {
    if (!isObject(value)) return def;
    const out = {};
    for (const [k, v] of Object.entries(value)) if (typeof v === 'number' && Number.isFinite(v)) put(out, k, v);
    return out;
  }
  if (typeof def === 'number') return typeof value === 'number' && Number.isFinite(value) ? value : def;
  return typeof value === typeof def ? value : def;
}

function load() {
  const out = { ...DEFAULTS };
  let stored = null;
  try {
    const text = globalThis.localStorage?.getItem(KEY);
    if (text) stored = JSON.parse(text);
  } catch {
    stored = null;
  }
  if (isObject(stored)) {
    for (const key of Object.keys(stored)) {
      // Keys this version does not know are kept and written back.
      put(out, key, Object.hasOwn(DEFAULTS, key) ? checked(key, stored[key]) : stored[key]);
    }
  }
  return out;
}

/** The live settings object. */
export const settings = load();

/** Replaces the given keys and writes the whole object; a failing write is ignored. */
export function save(patch = {}) {
  Object.assign(settings, patch);
  try {
    globalThis.localStorage.setItem(KEY, JSON.stringify(settings));
  } catch {
    // storage full or unavailable: the change lives on for this page
  }
}

/** The volume stored for a display name, or 1; only the name's own entry counts. */
export function storedVolume(name) {
  const vols = settings.volumes;
  if (!isObject(vols) || typeof name !== 'string' || !Object.hasOwn(vols, name)) return 1;
  return isVolume(vols[name]) ? vols[name] : 1;
}

/** Switches to a performance profile; an unknown name does nothing. */
export function applyProfile(name) {
  if (name === 'custom') {
    const custom = isObject(settings.custom) ? settings.custom : DEFAULTS.custom;
    const values = {};
    for (const k of QUALITY_KEYS) values[k] = custom[k];
    save({ profile: 'custom', ...values });
  } else if (Object.hasOwn(PROFILES, name)) {
    save({ profile: name, ...PROFILES[name] });
  }
}

/** Changes one active quality value; the custom profile becomes the active values with that change. */
export function setQuality(key, value) {
  if (!QUALITY_KEYS.includes(key)) return;
  const values = {};
  for (const k of QUALITY_KEYS) values[k] = settings[k];
  values[key] = value;
  save({ profile: 'custom', custom: values, ...values });
}

const rooms = () => (Array.isArray(settings.recentRooms) ? settings.recentRooms : []);

/** Puts a room first in the remembered rooms (when the user lets rooms be remembered). */
export function rememberRoom(ref, name, server) {
  if (!settings.rememberRooms) return;
  const rest = rooms().filter((e) => refOf(e) !== ref);
  save({ recentRooms: [{ ref, name, server, at: Date.now() }, ...rest].slice(0, MAX_ROOMS) });
}

export function renameRoom(ref, name) {
  save({ recentRooms: rooms().map((e) => (refOf(e) === ref ? { ...e, name } : e)) });
}

export function forgetRoom(ref) {
  save({ recentRooms: rooms().filter((e) => refOf(e) !== ref) });
}

export function forgetRooms() {
  save({ recentRooms: [] });
}
