// The room's rules that need no page: cleaning what members announce, the shared name, cutting the
// history for a newcomer, the member roll and the small texts the view draws from them.
import { cleanName } from './zove.js';
import { cleanText, readHue, MAX_STATUS, MAX_PV } from './profile.js';
import { initials } from './ui.js';
import { canonicalRef } from './crypto.js';
import { refOf } from './settings.js';
import { SKEW_MS, jsonBytes } from './signal.js';

export const MAX_ROOM_NAME = 40;
// Bytes of UTF-8 message JSON per history piece: sealed and base64-encoded, a full piece stays well
// under the relay's 64 KB frame limit whatever the script of the text.
export const HISTORY_CHUNK = 20_000;
export const TYPING_GAP = 3000;
export const TYPING_MARK = 4500;
export const TYPING_SLACK = 50;
export const MAX_AGO = 604_800_000;
export const WIDE = 1180;

/** The six call flags of a received `voice`, each as the truthiness of its field. */
export function cleanVoice(v) {
  const o = v !== null && typeof v === 'object' ? v : {};
  return { in: !!o.in, muted: !!o.muted, deaf: !!o.deaf, cam: !!o.cam, screen: !!o.screen, rec: !!o.rec };
}

/** A member's record from its presence; `prev` is its earlier record, if any. */
export function readPresence(from, body, prev, now = Date.now()) {
  const b = body !== null && typeof body === 'object' ? body : {};
  const voice = cleanVoice(b.voice);
  let since = 0;
  if (voice.in) {
    const ago = b.voice !== null && typeof b.voice === 'object' ? Number(b.voice.ago) : NaN;
    if (Number.isFinite(ago) && ago >= 0 && ago < MAX_AGO) since = now - ago;
    else since = prev && prev.since ? prev.since : now;
  }
  return {
    id: String(from),
    name: cleanName(b.name),
    voice,
    st: cleanText(b.st, MAX_STATUS),
    pv: typeof b.pv === 'string' ? b.pv.slice(0, MAX_PV) : '',
    hue: readHue(b.hue),
    typing: prev ? prev.typing : 0,
    since,
  };
}

/**
 * The shared name after a received `meta`, or null when it is refused: a time that is no finite
 * number, lies further ahead of this clock than a payload may (a name stamped far ahead would hold
 * against every later rename), or is older than the current one. At equal times the
 * greater name wins, so every page settles on the same one.
 */
export function mergeMeta(current, body, now = Date.now()) {
  const b = body !== null && typeof body === 'object' ? body : {};
  const name = cleanText(b.name, MAX_ROOM_NAME);
  const ts = Number(b.ts);
  if (!Number.isFinite(ts) || ts > now + SKEW_MS) return null;
  if (current) {
    if (ts < current.ts) return null;
    if (ts === current.ts && !(ts > 0 && name > current.name)) return null;
  }
  return { name, ts, by: cleanName(b.by) };
}

/**
 * The `history` payloads for a newcomer: the last `limit` messages, oldest first, in pieces of at
 * most HISTORY_CHUNK bytes of message JSON. A longer message travels in a piece of its own, and is
 * left out only when `fits` (whether a payload fits in one relay frame) refuses that piece. Every
 * piece carries the shared name when it was ever shared (any ts but 0, which marks a name only
 * this device remembers); with nothing to hand over there are no pieces.
 */
export function historyPieces(msgs, meta, limit, fits) {
  const shared = meta && meta.ts !== 0 ? { name: meta.name, ts: meta.ts, by: meta.by } : null;
  const list = Array.isArray(msgs) ? msgs.slice(-limit) : [];
  const piece = (part) => (shared ? { k: 'history', msgs: part, meta: shared } : { k: 'history', msgs: part });
  const out = [];
  let part = [];
  let size = 0;
  for (const m of list) {
    const len = jsonBytes(m);
    if (len > HISTORY_CHUNK && !fits(piece([m]))) continue;
    // A long message closes the piece before it, and its own piece is full for the next one.
    if (part.length && size + len > HISTORY_CHUNK) {
      out.push(piece(part));
      part = [];
      size = 0;
    }
    part.push(m);
    size += len;
  }
  if (part.length || (shared && !out.length)) out.push(piece(part));
  return out;
}

const byUnits = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

/** Whether my id comes first among mine and the members' ids, compared by UTF-16 code units. */
export function handsOver(myId, ids) {
  if (!myId) return false;
  return [myId, ...ids].sort(byUnits)[0] === myId;
}

/** My entry first, then the members sorted by name with the locale's comparison, ties in table order. */
export function roll(mine, peers) {
  const others = [...peers].map((p, i) => [p, i]);
  others.sort(([a, i], [b, j]) => a.name.localeCompare(b.name) || i - j);
  return [mine, ...others.map(([p]) => p)];
}

/** When the call began as far as the roll can tell: the earliest start of those in it, or 0. */
export function callStart(entries) {
  let start = 0;
  for (const e of entries) {
    if (!e.voice || !e.voice.in || !e.since) continue;
    if (!start || e.since < start) start = e.since;
  }
  return start;
}

/** The quality class of a round trip in ms; "" without one. */
export function pingGrade(ping) {
  if (ping === null || ping === undefined || !Number.isFinite(ping)) return '';
  if (ping < 80) return 'good';
  if (ping < 180) return 'ok';
  return 'bad';
}

// What another member's call flags turning on and off say, in the order the call list shows them.
const CALL_CHANGES = [
  ['muted', 'is muted.', 'is unmuted.'],
  ['cam', 'turned the camera on.', 'turned the camera off.'],
  ['screen', 'is sharing a screen.', 'stopped sharing a screen.'],
];

/**
 * What the call's status line says of a member whose call flags went from `was` to `now`: joining
 * and leaving alone, else each flag that changed while in the call; "" when nothing did.
 */
export function callChange(name, was, now) {
  if (was.in !== now.in) return `${name} ${now.in ? 'joined' : 'left'} the call.`;
  if (!now.in) return '';
  return CALL_CHANGES.filter(([k]) => was[k] !== now[k])
    .map(([k, on, off]) => `${name} ${now[k] ? on : off}`).join(' ');
}

/** The typing line's text for the names of those typing, or "" for nobody. */
export function typingText(names) {
  if (!names.length) return '';
  if (names.length === 1) return `${names[0]} is typing…`;
  if (names.length === 2) return `${names[0]} and ${names[1]} are typing…`;
  return 'Several people are typing…';
}

/** Initials of a room name for its badge: at most two characters, counted in code points. */
export const badgeOf = (name) => [...initials(name)].slice(0, 2).join('');

export const titleOf = (name, unread) => `${unread > 0 ? `(${unread}) ` : ''}${name} · vesk chat`;

/** The action of a call shortcut (Ctrl or Meta with Shift), or null. */
export function shortcut(e, inCall) {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || typeof e.key !== 'string') return null;
  const key = e.key.toLowerCase();
  if (key === 'm') return 'mute';
  if (key === 'd') return 'deaf';
  if (key === 'e' && inCall) return 'cam';
  return null;
}

/** The toast for a failed camera, screen or recording start; null for a refused or cancelled prompt. */
export function mediaErrorText(err, what) {
  const name = err && err.name;
  if (name === 'NotAllowedError' || name === 'AbortError') return null;
  const msg = err && typeof err.message === 'string' ? err.message : '';
  return msg ? `Couldn't start ${what}: ${msg}` : `Couldn't start ${what}`;
}

/**
 * The rail's rooms: remembered rooms (in a browser only those of this relay), this room first when
 * it is not among them, at most ten. An entry whose reference is not valid keeps its place as null.
 */
export function railRooms(recent, { ref, base, name, desktop }) {
  let list = (Array.isArray(recent) ? recent : []).filter(
    (e) => e && typeof e === 'object' && (desktop || !e.server || e.server === base),
  );
  if (!list.some((e) => refOf(e) === ref)) list = [{ ref, name, server: base }, ...list];
  return list.slice(0, 10).map((e) => {
    const rref = canonicalRef(refOf(e));
    if (rref === null) return null;
    const current = rref === ref;
    return { rref, current, name: typeof e.name === 'string' ? e.name : '', server: e.server };
  });
}
