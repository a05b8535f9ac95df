// The chat's limits and the rules that need neither elements nor names: texts, vanishing times,
// the hand-over form, mentions and groups. Nothing here touches the page, so node tests load it.
import { QUOTE_CUT } from './markup.js';
import { day } from './ui.js';

export const MAX_TEXT = 4000;
export const MAX_MSGS = 400;
export const HISTORY = 100;
export const GROUP_MS = 300_000;
export const QUICK = ['👍', '❤️', '😂', '😮', '😢', '🔥', '🎉', '👀'];
export const MORE = [
  '😀', '😁', '🥲', '😊', '😍', '🤔', '🙃', '😴', '😎', '🤯', '😭', '😡', '🥳', '🤝',
  '🙏', '👏', '💯', '✅', '❌', '⭐', '💀', '👋', '🍕', '☕', '🎮', '🎧', '💜', '🚀',
];
export const TTLS = [
  [0, 'Off'], [60, '1 minute'], [600, '10 minutes'], [3600, '1 hour'], [86400, '1 day'],
];
export const TTL_OK = TTLS.map(([s]) => s);
// Most emoji on one message, whoever adds them.
export const RX_EMOJI = 20;

const NUL = /\u0000/g;

/** A text without U+0000, which no message text keeps. */
const withoutNul = (v) => v.replace(NUL, '');

/**
 * Message text, one rule for what I send and what arrives live, edited or handed over: kept
 * as written but for U+0000 (it would collide with the mark-up's code-block placeholders), cut to
 * 4000 units; null when only white space is left. Display texts (profile.js) lose far more.
 */
export function cleanMessageText(v) {
  if (typeof v !== 'string') return null;
  const text = withoutNul(v).slice(0, MAX_TEXT);
  return /\S/.test(text) ? text : null;
}

/** A one-line quote of a text: whitespace runs become one blank, then the first 140 units. */
export function snippet(v) {
  return String(v).replace(/\s+/g, ' ').slice(0, QUOTE_CUT);
}

// A date holds at most 8.64e15 ms either side of 1970: past that no clock reads, and no time shows.
const MAX_DATE_MS = 8.64e15;

/** Whether `ts` is a time that a date can hold, so that it can be drawn. */
export function okTime(ts) {
  return typeof ts === 'number' && Math.abs(ts) <= MAX_DATE_MS;
}

export function cleanTtl(v) {
  return TTL_OK.includes(v) ? v : 0;
}

/** When a message with `ttl` seconds sent at `ts` vanishes; 0 when it keeps. */
export const endOf = (ts, ttl) => (ttl ? ts + ttl * 1000 : 0);

/**
 * Whether an entry is still shown: with a vanishing time, until its `end`; without one, for good. The
 * time decides, not `end`: a message sent at -ttl seconds ends at 0 too.
 */
export function alive(m, now = Date.now()) {
  return !m.ttl || m.end > now;
}

/** A message in the form handed to a newcomer. */
export function historyForm(m) {
  const o = { id: m.id, from: m.from, name: m.name, text: m.text, ts: m.ts, re: m.re, ttl: m.ttl };
  if ('edited' in m) o.edited = m.edited;
  o.rx = Object.fromEntries([...m.rx].map(([e, who]) => [e, Object.fromEntries(who)]));
  return o;
}

const REGEX_CHARS = /[\\^$.*+?()[\]{}|/-]/g;
// Every row of a redraw asks about the same name: one pattern per name.
let mentionOf = { name: null, re: null };

/** Whether `text` holds "@" and the name (any letter case) not followed by an ASCII word character. */
export function mentions(text, name) {
  if (!name) return false;
  if (mentionOf.name !== name) {
    mentionOf = { name, re: new RegExp(`@${name.replace(REGEX_CHARS, '\\$&')}(?![A-Za-z0-9_])`, 'i') };
  }
  return mentionOf.re.test(text);
}

/** Whether `m` continues the group of the entry before it; `dayOf` gives an entry's day label. */
export function grouped(prev, m, dayOf = day) {
  return Boolean(prev) && !prev.sys && !m.sys && !m.re && prev.from === m.from && prev.name === m.name
    && m.ts - prev.ts < GROUP_MS && dayOf(prev.ts) === dayOf(m.ts);
}
