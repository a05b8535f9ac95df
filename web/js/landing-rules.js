// The landing page's rules that need no page: fragments, the ICE list a room gets, the chips under
// the code field and the remembered rooms worth listing.
import { canonicalRef, parseCode, resolveWord, CODE_WORDS } from './crypto.js';
import { refOf, MAX_ROOMS } from './settings.js';
import { hueOf, prettyCode } from './ui.js';
import { DESKTOP, inviteReading, parseInvite, hostText } from './endpoint.js';
import { cleanIceServers } from './media-rules.js';

/** Used when the relay names no ICE servers (and, in a tab, when its configuration can't be read). */
export const FALLBACK_ICE = Object.freeze([
  Object.freeze({ urls: Object.freeze(['stun:stun.cloudflare.com:3478', 'stun:stun.l.google.com:19302']) }),
]);

/** The canonical room reference in a URL fragment (with or without its "#"), or null. */
export function fragmentRef(hash) {
  const raw = String(hash ?? '').replace(/^#/, '');
  if (!raw) return null;
  let text = raw;
  try {
    text = decodeURIComponent(raw);
  } catch {
    text = raw;
  }
  return canonicalRef(text);
}

/**
 * Whether a relay configuration names ICE servers: a list that is empty (the relay wants none) or
 * holds at least one entry a peer connection can take. Anything else names none.
 */
export function namesIce(cfg) {
  const list = cfg && typeof cfg === 'object' ? cfg.iceServers : undefined;
  if (!Array.isArray(list)) return false;
  return list.length === 0 || cleanIceServers(list).length > 0;
}

/** The ICE servers a room is entered with, given the relay's configuration (undefined when unread). */
export function iceFrom(cfg) {
  return namesIce(cfg) ? cleanIceServers(cfg.iceServers) : FALLBACK_ICE;
}

/**
 * The chips drawn under the code field for its text, as `{cls, text, kind}` records: the server
 * an invitation names ("server"), one chip per word ("word" recognised, "wrong", "typing" while still
 * being typed, "missing"), too many words ("extra"), or one chip for a link to an older secret ("link").
 */
export function codeChips(text) {
  const value = String(text ?? '');
  if (!value.trim()) return [];
  const inv = parseInvite(value);
  const serverChip = inv && inv.server ? [{ cls: 'chip ok', text: hostText(inv.server), kind: 'server' }] : [];
  // A reference that reads as a code is one, even when it also has the older secret's form.
  if (inv && parseCode(inv.ref) === null) {
    return [{ cls: 'chip ok', text: inv.server ? `Invite link for ${hostText(inv.server)}` : 'Invite link', kind: 'link' }];
  }
  // The words are read where joining reads the room, so the chips show what Join would open.
  const tail = inviteReading(value)?.refText ?? '';
  const runs = tail.toLowerCase().split(/[^a-z]+/).filter(Boolean);
  // judged on the field as typed: the reading is trimmed, and a blank ends a word
  const typing = /[a-z]$/i.test(value);
  const chips = [];
  runs.slice(0, CODE_WORDS).forEach((run, i) => {
    const word = resolveWord(run);
    if (word) chips.push({ cls: 'chip ok', text: word, kind: 'word' });
    else if (typing && i === runs.length - 1) chips.push({ cls: 'chip', text: run, kind: 'typing' });
    else chips.push({ cls: 'chip bad', text: run, kind: 'wrong' });
  });
  for (let i = runs.length; i < CODE_WORDS; i++) chips.push({ cls: 'chip empty', text: 'word', kind: 'missing' });
  if (runs.length > CODE_WORDS) chips.push({ cls: 'chip bad', text: `${CODE_WORDS} words only`, kind: 'extra' });
  return [...serverChip, ...chips];
}

/**
 * What the chips say in one short line, for a screen reader once the typing settles: "4 words, a valid
 * code", "2 of 4 words", the first word that is no code word, too many words, or the invite link.
 */
export function codeStatus(chips) {
  const server = chips.find((c) => c.kind === 'server');
  const link = chips.find((c) => c.kind === 'link');
  if (link) return `${link.text}.`;
  if (!chips.length) return '';
  const words = chips.filter((c) => c.kind === 'word').length;
  const wrong = chips.find((c) => c.kind === 'wrong');
  let said;
  if (chips.some((c) => c.kind === 'extra')) said = `More than ${CODE_WORDS} words: a code has ${CODE_WORDS}.`;
  else if (wrong) said = `“${wrong.text}” is not a code word.`;
  else if (words === CODE_WORDS) said = `${CODE_WORDS} words, a valid code.`;
  else said = `${words} of ${CODE_WORDS} words.`;
  return server ? `Invite for ${server.text}. ${said}` : said;
}

/** The remembered rooms worth listing: a valid reference, in stored order, at most twelve. */
export function recentEntries(list) {
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    if (out.length === MAX_ROOMS) break;
    const ref = canonicalRef(refOf(entry));
    if (!ref) continue;
    const name = typeof entry.name === 'string' ? entry.name : '';
    // As stored: opening the room puts it into the server field, whose check tells what is wrong with it.
    const server = typeof entry.server === 'string' && entry.server ? entry.server : null;
    const meta = [prettyCode(ref), DESKTOP && server ? hostText(server) : ''].filter(Boolean).join('  ·  ');
    out.push({ ref, stored: refOf(entry), name, server, meta, hue: hueOf(ref) });
  }
  return out;
}
