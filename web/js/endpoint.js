// Where the relay lives and how a room reaches another person: base addresses, the addresses built on
// them, reading invitations (links, app links, bare codes), the relay's configuration, outside links.
import { canonicalRef } from './crypto.js';
import { settings } from './settings.js';
import { DESKTOP, invoke } from './native.js';

export { DESKTOP };

const SCHEME = /^[a-z]+:\/\//i;
const DOTTED_QUAD = /^\d{1,3}(?:\.\d{1,3}){3}$/;

const asText = (v) => {
  try {
    return String(v ?? '').trim();
  } catch {
    return '';
  }
};

// A text without a scheme gets one: plain http for what looks local (localhost, an IPv4 address, a
// typed port, a single-label name or an IPv6 address), https for anything else.
function withScheme(text) {
  if (SCHEME.test(text)) return text;
  const host = text.split(/[/:#?]/, 1)[0];
  const local = /^localhost$/i.test(host) || DOTTED_QUAD.test(host) || /:\d/.test(text) || !host.includes('.');
  return (local ? 'http://' : 'https://') + text;
}

function originOf(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  return url.origin;
}

/** A typed server address as the relay's base address (an http or https origin), or null. */
export function normalizeServer(input) {
  const text = asText(input);
  return text ? originOf(withScheme(text)) : null;
}

/** The base addresses to try for a typed server, best first: with no typed scheme, both schemes. */
export function serverCandidates(input) {
  const text = asText(input);
  const first = normalizeServer(text);
  if (!first) return [];
  if (SCHEME.test(text)) return [first];
  // Only the scheme changes: a port written out stays, even the other scheme's default (":443").
  const second = first.startsWith('https:') ? `http:${first.slice(6)}` : `https:${first.slice(5)}`;
  return [first, second];
}

/** The relay in use: the `server` setting in the desktop program, the page's own origin in a tab. */
export function serverBase() {
  if (DESKTOP) return normalizeServer(settings.server);
  return globalThis.location?.origin ?? null;
}

/** A base address as people read it: the host (and port) without "http://" or "https://". */
export const hostText = (base) => String(base).replace(/^https?:\/\//i, '');

export const wsUrl = (base) => `${String(base).replace(/^http/, 'ws')}/ws`;

export const inviteUrl = (base, secret) => `${base}/#${secret}`;

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// An app link "vesk-chat://join?s=<server>#<ref>": all of its fragment names the room.
function readAppLink(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'vesk-chat:') return null;
  const s = url.searchParams.get('s');
  return { refText: decoded(url.hash.slice(1)), server: s === null ? null : normalizeServer(s) };
}

/**
 * How an invitation text is read: `refText`, the decoded text that should name the room (after the
 * last "#" of a link, else the whole text), and `server`, the relay a link names or null. Null for
 * an app link that is no URL of its scheme. The code field's chips draw the same reading.
 */
export function inviteReading(value) {
  const text = asText(value);
  if (/^vesk-chat:/i.test(text)) return readAppLink(text);
  const hash = text.lastIndexOf('#');
  const link = hash > 0 && SCHEME.test(text);
  return {
    refText: decoded(link ? text.slice(hash + 1) : text),
    server: link ? normalizeServer(text.slice(0, hash)) : null,
  };
}

/** An invite link, app link, bare room code or older secret as `{ref, server}`, or null. */
export function parseInvite(value) {
  const reading = inviteReading(value);
  const ref = reading && canonicalRef(reading.refText);
  return ref ? { ref, server: reading.server } : null;
}

/**
 * The relay's configuration; rejects on network errors, the time-out, a bad status, a non-JSON body
 * or when `signal` aborts it.
 */
export async function fetchConfig(base, timeoutMs = 15000, signal = undefined) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), timeoutMs);
  const stop = () => ctl.abort();
  signal?.addEventListener('abort', stop);
  if (signal?.aborted) stop();
  try {
    const res = await fetch(`${base}/config.json`, { cache: 'no-store', redirect: 'follow', signal: ctl.signal });
    if (res.status < 200 || res.status > 299) throw new Error(`HTTP ${res.status}`);
    return await res.json();
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', stop);
  }
}

/** Opens a web address in the system browser; false in a browser tab, where nothing happens. */
export function openExternal(url) {
  if (!DESKTOP) return false;
  invoke('shell:open_url', { url: String(url) }).catch(() => {});
  return true;
}
