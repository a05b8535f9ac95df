// Room references (four-word codes and older 22-character secrets), the keys derived from them, and
// sealing of values with a room's key. Everything that leaves the device except the room id is sealed.
import { WORDS } from './words.js';

const webcrypto = globalThis.crypto;
const subtle = webcrypto?.subtle;

export const CODE_WORDS = 4;

// Fixed for every client: change any of these and two clients with one code never meet.
const STRETCH_SALT = 'plumtree/sign/q3';
const STRETCH_ROUNDS = 600_000;
const HKDF_SALT = 'plumtree/q3';
const INFO_ROOM_ID = 'room-id';
const INFO_KEY = 'aes-gcm-key';
const NONCE_BYTES = 12;
const TAG_BYTES = 16;

const WORD_INDEX = new Map(WORDS.map((w, i) => [w, i]));
// No two words share their first four letters, so four letters name a word.
const WORD_PREFIX = new Map(WORDS.filter((w) => w.length >= 4).map((w) => [w.slice(0, 4), w]));

const ADJ = [
  'amber', 'arctic', 'ashen', 'azure', 'bold', 'brisk', 'calm', 'cedar',
  'cinder', 'clear', 'cobalt', 'coral', 'cosmic', 'crimson', 'dawn', 'deep',
  'dusky', 'ember', 'fern', 'frost', 'gilded', 'glass', 'golden', 'hazel',
  'hidden', 'hollow', 'iron', 'ivory', 'jade', 'keen', 'lunar', 'maple',
  'misty', 'mossy', 'neon', 'noble', 'north', 'ochre', 'onyx', 'opal',
  'pale', 'pine', 'quiet', 'rapid', 'rustic', 'sable', 'sage', 'silent',
  'silver', 'slate', 'solar', 'still', 'stormy', 'swift', 'teal', 'tidal',
  'twilit', 'umber', 'velvet', 'violet', 'wild', 'winter', 'woven', 'zephyr',
];
const NOUN = [
  'arbor', 'atlas', 'basin', 'beacon', 'bluff', 'brook', 'canyon', 'cove',
  'crest', 'dune', 'echo', 'field', 'fjord', 'forge', 'garden', 'glade',
  'grove', 'harbor', 'haven', 'heath', 'hollow', 'isle', 'lagoon', 'lantern',
  'ledge', 'marsh', 'meadow', 'mesa', 'moor', 'nebula', 'oasis', 'orbit',
  'outpost', 'peak', 'pier', 'prairie', 'quarry', 'reef', 'ridge', 'river',
  'summit', 'shore', 'signal', 'spire', 'spring', 'station', 'strait', 'grotto',
  'thicket', 'tower', 'trail', 'tundra', 'vale', 'vault', 'vista', 'wharf',
  'willow', 'harvest', 'canopy', 'current', 'delta', 'ember', 'aurora', 'zenith',
];

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const B64U = B64.slice(0, 62) + '-_';
const B64_VALUE = new Map([...B64].map((c, i) => [c, i]));

const utf8 = new TextEncoder();

/** Bytes to unpadded base64url text. */
export function toB64u(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let out = '';
  for (let i = 0; i < b.length; i += 3) {
    const n = (b[i] << 16) | ((b[i + 1] ?? 0) << 8) | (b[i + 2] ?? 0);
    const left = b.length - i;
    out += B64U[(n >> 18) & 63] + B64U[(n >> 12) & 63];
    if (left > 1) out += B64U[(n >> 6) & 63];
    if (left > 2) out += B64U[n & 63];
  }
  return out;
}

/** Base64url (or plain base64) text to bytes, forgivingly: white space and final padding are allowed. */
export function fromB64u(str) {
  if (typeof str !== 'string') throw new TypeError('Expected base64url text');
  let s = str.replace(/-/g, '+').replace(/_/g, '/').replace(/[\t\n\f\r ]/g, '');
  if (s.length % 4 === 0) s = s.replace(/==?$/, '');
  if (s.length % 4 === 1) throw new Error('Invalid base64url length');
  const out = new Uint8Array(Math.floor((s.length * 6) / 8));
  let acc = 0;
  let bits = 0;
  let j = 0;
  for (const c of s) {
    const v = B64_VALUE.get(c);
    if (v === undefined) throw new Error('Invalid base64url character');
    acc = ((acc << 6) | v) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[j++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}

/** True for a text of exactly 22 base64url characters (the older room secret). */
export function isSecret(str) {
  return typeof str === 'string' && /^[A-Za-z0-9_-]{22}$/.test(str);
}

/** A fresh random room code, canonical. */
export function newCode() {
  const draws = webcrypto.getRandomValues(new Uint16Array(CODE_WORDS));
  return Array.from(draws, (v) => WORDS[v & 2047]).join('-');
}

/** The code word that a typed word stands for (whole, or a prefix of four letters or more), or null. */
export function resolveWord(word) {
  if (typeof word !== 'string') return null;
  const w = word.toLowerCase();
  if (WORD_INDEX.has(w)) return w;
  if (w.length < 4) return null;
  const full = WORD_PREFIX.get(w.slice(0, 4));
  return full !== undefined && full.startsWith(w) ? full : null;
}

/** Any value to a canonical room code ("word-word-word-word"), or null. */
export function parseCode(text) {
  let s;
  try {
    s = text == null ? '' : String(text);
  } catch {
    return null;
  }
  const pieces = s.toLowerCase().split(/[^a-z]+/).filter(Boolean);
  if (pieces.length !== CODE_WORDS) return null;
  const words = pieces.map(resolveWord);
  return words.includes(null) ? null : words.join('-');
}

/** Any value to a canonical room reference (a code, else an older secret as it stands), or null. */
export function canonicalRef(ref) {
  return parseCode(ref) ?? (isSecret(ref) ? ref : null);
}

// One derivation per canonical reference and page load; every spelling shares it.
const opened = new Map();

/** The Room of a reference; rejects with "Invalid room code" when it is neither a code nor a secret. */
export function openRoom(ref) {
  const canon = canonicalRef(ref);
  if (canon === null) return Promise.reject(new Error('Invalid room code'));
  let room = opened.get(canon);
  if (!room) {
    room = deriveRoom(canon);
    const entry = room;
    room.catch(() => {
      if (opened.get(canon) === entry) opened.delete(canon);
    });
    opened.set(canon, room);
  }
  return room;
}

async function stretch(code) {
  const base = await subtle.importKey('raw', utf8.encode(code), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: utf8.encode(STRETCH_SALT), iterations: STRETCH_ROUNDS },
    base,
    256,
  );
  return new Uint8Array(bits);
}

async function hkdf(ikm, info, bytes) {
  const base = await subtle.importKey('raw', ikm, 'HKDF', false, ['deriveBits']);
  const bits = await subtle.deriveBits(
    { name: 'HKDF', hash: 'SHA-256', salt: utf8.encode(HKDF_SALT), info: utf8.encode(info) },
    base,
    bytes * 8,
  );
  return new Uint8Array(bits);
}

async function deriveRoom(canon) {
  const ikm = parseCode(canon) === null ? fromB64u(canon) : await stretch(canon);
  const idBytes = await hkdf(ikm, INFO_ROOM_ID, 16);
  const keyBytes = await hkdf(ikm, INFO_KEY, 32);
  let key;
  try {
    key = await subtle.importKey('raw', keyBytes, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
  } finally {
    keyBytes.fill(0);
    ikm.fill(0);
  }
  const roomId = toB64u(idBytes);
  const aad = utf8.encode(roomId);

  async function seal(obj) {
    const json = JSON.stringify(obj);
    if (typeof json !== 'string') throw new TypeError('Value cannot be sealed as JSON');
    const iv = webcrypto.getRandomValues(new Uint8Array(NONCE_BYTES));
    const ct = await subtle.encrypt(
      { name: 'AES-GCM', iv, additionalData: aad, tagLength: TAG_BYTES * 8 },
      key,
      utf8.encode(json),
    );
    const out = new Uint8Array(NONCE_BYTES + ct.byteLength);
    out.set(iv, 0);
    out.set(new Uint8Array(ct), NONCE_BYTES);
    return toB64u(out);
  }

  async function open(b64) {
    const bytes = fromB64u(b64);
    if (bytes.length < NONCE_BYTES + TAG_BYTES) throw new Error('Truncated ciphertext');
    const plain = await subtle.decrypt(
      { name: 'AES-GCM', iv: bytes.subarray(0, NONCE_BYTES), additionalData: aad, tagLength: TAG_BYTES * 8 },
      key,
      bytes.subarray(NONCE_BYTES),
    );
    return JSON.parse(new TextDecoder('utf-8').decode(plain));
  }

  return Object.freeze({ roomId, fingerprint: idBytes, seal, open });
}

function capital(w) {
  return w[0].toUpperCase() + w.slice(1);
}

/** Two capitalised words drawn from fingerprint bytes 0 and 1 (low six bits of each). */
export function roomName(fingerprint) {
  const a = (fingerprint?.[0] ?? 0) & 63;
  const n = (fingerprint?.[1] ?? 0) & 63;
  return `${capital(ADJ[a])} ${capital(NOUN[n])}`;
}

/** The room's hue, 0 to 360, from fingerprint byte 2. */
export function roomHue(fingerprint) {
  return Math.round((((fingerprint?.[2] ?? 0) & 255) * 360) / 255);
}
