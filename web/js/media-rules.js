// The call's media rules: bitrate caps, capture constraints, camera picture adjustments, the video
// codec order, the edit of local session descriptions and the ICE server list filter. They keep no
// state (they read the settings and what the engine reports), so the settings window uses them without
// loading the call.
import { settings } from './settings.js';

export const SCREEN_AUDIO_KBPS = 160;
export const CAM_KBPS = { 360: 350, 540: 700, 720: 1300, 1080: 2600, 1440: 4200 };
export const SCREEN_KBPS = { 720: 1200, 1080: 2500, 1440: 4200 };
export const CAM_ADJUST = ['brightness', 'contrast', 'saturation', 'sharpness', 'exposureCompensation', 'zoom'];

const FIRST_CODEC = { auto: 'video/h264', h264: 'video/h264', vp8: 'video/vp8', vp9: 'video/vp9', av1: 'video/av1' };
const CODEC_ORDER = ['video/h264', 'video/vp8', 'video/vp9', 'video/av1'];

export function fpsFactor(fps) {
  if (fps <= 15) return 1;
  if (fps <= 30) return 1.5;
  return 2.2;
}

export function camKbps(s) {
  const base = CAM_KBPS[s.camRes] ?? 700;
  return Math.round(base * Math.min(1.8, s.camFps / 24 + 0.2));
}

export function screenKbps(s) {
  const base = SCREEN_KBPS[s.screenRes] ?? 2500;
  return Math.round(base * fpsFactor(s.screenFps));
}

/** Playback volume, limited to 0..1 (so -Infinity is silent); anything that is not a number plays at full volume. */
export function clampVolume(v) {
  return typeof v === 'number' && !Number.isNaN(v) ? Math.min(1, Math.max(0, v)) : 1;
}

/**
 * Keeps the ICE server entries that a peer connection can take: every address stun:, turn: or
 * turns:, and a TURN entry with its user name and credential. A value that is not a list gives none,
 * so that a bad relay configuration costs the relayed paths and not every call.
 */
export function cleanIceServers(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const e of list) {
    if (!e || typeof e !== 'object') continue;
    const urls = typeof e.urls === 'string' ? [e.urls] : e.urls;
    if (!Array.isArray(urls) || !urls.length) continue;
    if (!urls.every((u) => typeof u === 'string' && /^(stun|turns?):[^\s]+$/i.test(u))) continue;
    const needsAuth = urls.some((u) => /^turns?:/i.test(u));
    const user = e.username, cred = e.credential;
    if (user !== undefined && typeof user !== 'string') continue;
    if (cred !== undefined && typeof cred !== 'string') continue;
    if (needsAuth && (user === undefined || cred === undefined)) continue;
    const entry = { urls: typeof e.urls === 'string' ? e.urls : [...urls] };
    if (user !== undefined) entry.username = user;
    if (cred !== undefined) entry.credential = cred;
    out.push(entry);
  }
  return out;
}

export function micConstraints() {
  const audio = {};
  if (settings.micId) audio.deviceId = { ideal: settings.micId };
  audio.echoCancellation = settings.echoCancellation;
  audio.noiseSuppression = settings.noiseSuppression;
  audio.autoGainControl = settings.autoGain;
  audio.channelCount = 1;
  return { audio };
}

export function cameraConstraints(overrides = {}) {
  const c = {};
  if (settings.camId) c.deviceId = { ideal: settings.camId };
  c.width = { ideal: Math.round((settings.camRes * 16) / 9) };
  c.height = { ideal: settings.camRes };
  c.aspectRatio = { ideal: 16 / 9 };
  c.frameRate = { ideal: settings.camFps, max: settings.camFps };
  Object.assign(c, overrides);
  if (settings.camBlur) c.backgroundBlur = true;
  return c;
}

/** True where a display capture can leave the page's own sound out of the shared sound. */
export function canRestrictOwnAudio() {
  try {
    return globalThis.navigator?.mediaDevices?.getSupportedConstraints?.().restrictOwnAudio === true;
  } catch {
    return false;
  }
}

/**
 * The display capture request. Computer sound is asked for only where the page's own sound can be
 * kept out of it; elsewhere everyone would hear the call echoed back.
 */
export function screenConstraints(ownAudioOut = canRestrictOwnAudio()) {
  const fps = settings.screenFps;
  const res = settings.screenRes;
  const sound = !!settings.screenAudio && ownAudioOut;
  return {
    video: {
      frameRate: { ideal: fps, max: fps },
      width: { max: Math.round((res * 16) / 9) },
      height: { max: res },
    },
    audio: sound
      ? {
          echoCancellation: false,
          noiseSuppression: false,
          autoGainControl: false,
          channelCount: 2,
          sampleRate: 48000,
          restrictOwnAudio: true,
          suppressLocalAudioPlayback: false,
        }
      : false,
    selfBrowserSurface: 'exclude',
    surfaceSwitching: 'include',
    monitorTypeSurfaces: 'include',
    systemAudio: sound ? 'include' : 'exclude',
    windowAudio: sound ? 'window' : 'exclude',
  };
}

// What a track reports of itself; {} where it reports nothing or throws (some cameras do).
const reported = (read) => {
  try {
    return read() || {};
  } catch {
    return {};
  }
};
export const trackCapabilities = (track) => reported(() => track?.getCapabilities?.());
export const trackSettings = (track) => reported(() => track?.getSettings?.());

/** The stored picture adjustments, {} where there are none. */
export const savedCamAdjust = () =>
  (settings.camAdjust && typeof settings.camAdjust === 'object' ? settings.camAdjust : {});

/**
 * Applies the saved picture adjustments that the camera reports a numeric range for, each clamped
 * to that range and in a set of its own, and the blur switch where the camera has one.
 */
export async function applyCamAdjust(track) {
  const caps = trackCapabilities(track);
  const saved = savedCamAdjust();
  const sets = [];
  for (const [name, value] of Object.entries(saved)) {
    if (!CAM_ADJUST.includes(name) || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const cap = caps[name];
    if (!cap || !Number.isFinite(cap.min) || !Number.isFinite(cap.max) || cap.min > cap.max) continue;
    sets.push({ [name]: Math.min(cap.max, Math.max(cap.min, value)) });
  }
  if ('backgroundBlur' in caps) sets.push({ backgroundBlur: !!settings.camBlur });
  if (!sets.length) return;
  try {
    await track.applyConstraints({ advanced: sets });
  } catch {
    // a camera that refuses the set keeps its picture as it is
  }
}

function receiveVideoCodecs() {
  try {
    return globalThis.RTCRtpReceiver?.getCapabilities?.('video')?.codecs ?? null;
  } catch {
    return null;
  }
}

/**
 * The video codecs in the order to prefer: the chosen codec first, then H.264 (packetization
 * mode 1 before other H.264 entries), VP8, VP9, AV1, then the helper entries in the engine's order.
 */
export function videoCodecOrder(codecs = receiveVideoCodecs()) {
  if (!Array.isArray(codecs) || !codecs.length) return null;
  const list = [FIRST_CODEC[settings.codec] || 'video/h264', ...CODEC_ORDER];
  const rank = (c) => {
    const type = String(c?.mimeType || '').toLowerCase();
    const p = list.indexOf(type);
    if (p < 0) return 100;
    const plainH264 = type === 'video/h264' && !String(c.sdpFmtpLine || '').includes('packetization-mode=1');
    return 2 * p + (plainH264 ? 1 : 0);
  };
  return codecs
    .map((c, i) => ({ c, i, r: rank(c) }))
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.c);
}

/** Merges wanted format parameters into an a=fmtp parameter text, keeping the order of both. */
export function mergeFmtp(current, want) {
  const params = new Map();
  for (const raw of String(current ?? '').split(';')) {
    const piece = raw.trim();
    const eq = piece.indexOf('=');
    const key = eq < 0 ? piece : piece.slice(0, eq);
    if (!key) continue;
    const value = eq < 0 ? undefined : piece.slice(eq + 1).split('=')[0];
    params.set(key, value);
  }
  for (const [key, value] of Object.entries(want)) params.set(key, String(value));
  return [...params].map(([k, v]) => (v === undefined ? k : `${k}=${v}`)).join(';');
}

function opusWanted(audioIndex) {
  if (audioIndex === 0) {
    return { useinbandfec: 1, usedtx: 1, stereo: 0, maxaveragebitrate: settings.audioKbps * 1000 };
  }
  return {
    useinbandfec: 1,
    usedtx: 0,
    stereo: 1,
    'sprop-stereo': 1,
    cbr: 0,
    maxplaybackrate: 48000,
    maxaveragebitrate: SCREEN_AUDIO_KBPS * 1000,
  };
}

/**
 * Edits a local session description: mono voice with DTX and error correction on the first audio
 * section, stereo music-rate sound on every later one. Opus parameters ask the other side's encoder.
 */
export function mungeSdp(sdp) {
  const sections = String(sdp).split(/(?=\r\nm=)/);
  let audioIndex = -1;
  return sections
    .map((sec) => {
      if (!sec.startsWith('\r\nm=audio')) return sec;
      audioIndex += 1;
      const map = /\r\na=rtpmap:(\d+) opus\/48000[^\r\n]*/i.exec(sec);
      if (!map) return sec;
      const pt = map[1];
      const want = opusWanted(audioIndex);
      const fmtp = new RegExp(`\\r\\na=fmtp:${pt} ([^\\r\\n]*)`).exec(sec);
      if (fmtp) {
        const start = fmtp.index + fmtp[0].length - fmtp[1].length;
        return sec.slice(0, start) + mergeFmtp(fmtp[1], want) + sec.slice(fmtp.index + fmtp[0].length);
      }
      const end = map.index + map[0].length;
      return `${sec.slice(0, end)}\r\na=fmtp:${pt} ${mergeFmtp('', want)}${sec.slice(end)}`;
    })
    .join('');
}
