// The room's chat: the rules for what members send it, and `createZove`, which joins its log
// (zove-log.js), the log's drawing (zove-render.js), what it reads out (zove-announcer.js), the clicks
// on it (zove-actions.js) and the composer (zove-composer.js) under one lifetime.
import { okEmoji } from './markup.js';
import { createLog } from './zove-log.js';
import { createLogView } from './zove-render.js';
import { createAnnouncer } from './zove-announcer.js';
import { listenToLog } from './zove-actions.js';
import { createComposer } from './zove-composer.js';
import { MAX_NAME } from './profile.js';
import { SKEW_MS } from './signal.js';
import {
  HISTORY, RX_EMOJI, alive, cleanMessageText, cleanTtl, endOf, okTime, snippet,
} from './zove-rules.js';

export { okEmoji };
export {
  MAX_TEXT, MAX_MSGS, HISTORY, GROUP_MS, QUICK, MORE, TTLS, TTL_OK,
  alive, cleanMessageText, cleanTtl, grouped, historyForm, mentions, snippet,
} from './zove-rules.js';

const MAX_ID = 64;
const MAX_FROM = 16;
const RX_PEOPLE = 32;

const NAME_JUNK = /[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A display name: controls and direction marks removed, trimmed, at most 32 units. */
export function cleanName(v) {
  if (typeof v !== 'string') return 'Anonymous';
  return v.replace(NAME_JUNK, '').trim().slice(0, MAX_NAME) || 'Anonymous';
}

export function cleanId(v) {
  return typeof v === 'string' ? v.slice(0, MAX_ID) : '';
}

// The quote of the whole text as sent, blanks and all. It is only ever escaped, never marked up,
// so unlike a message text it keeps U+0000.
export function cleanReply(re) {
  if (!re || typeof re !== 'object' || typeof re.id !== 'string') return null;
  return { id: cleanId(re.id), name: cleanName(re.name), text: snippet(typeof re.text === 'string' ? re.text : '') };
}

/** Reactions from a handed-over message, as emoji → (reactor id → name) maps. */
export function cleanRx(rx) {
  const out = new Map();
  if (!rx || typeof rx !== 'object') return out;
  for (const [e, who] of Object.entries(rx).slice(0, RX_EMOJI)) {
    if (!okEmoji(e) || !who || typeof who !== 'object') continue;
    const people = new Map();
    for (const [id, name] of Object.entries(who).slice(0, RX_PEOPLE)) people.set(cleanId(id), cleanName(name));
    if (people.size) out.set(e, people);
  }
  return out;
}

/**
 * A live message from `from`. It vanishes counted from its own `ts`, as its handed-over copies do,
 * so every member drops it at the same moment (as each clock tells it).
 */
export function readZove(from, body, peerName, now = Date.now()) {
  if (!body || typeof body.id !== 'string') return null;
  const text = cleanMessageText(body.text);
  if (text === null) return null;
  const ttl = cleanTtl(body.ttl);
  const ts = okTime(body.ts) ? body.ts : now;
  return {
    id: cleanId(body.id),
    from: String(from),
    name: cleanName(body.name === undefined || body.name === null ? peerName : body.name),
    text,
    ts,
    re: cleanReply(body.re),
    ttl,
    rx: new Map(),
    end: endOf(ts, ttl),
  };
}

/**
 * The entries to take from a handed-over list: its last 100, valid, alive, not already known and not
 * in my own name (a member who hands over my messages could put words in my mouth that I could not
 * edit or delete). A time that no date can hold is no time: such an entry could not be drawn. Nor is
 * one further ahead of my clock than a live payload may be: it would sort after every later message
 * for good, never reach the cap, and be handed on to every newcomer.
 */
export function readHistory(list, { known = () => false, self = '', now = Date.now() } = {}) {
  if (!Array.isArray(list)) return [];
  const me = String(self).slice(0, MAX_FROM);
  const seen = new Set();
  const out = [];
  for (const x of list.slice(-HISTORY)) {
    if (!x || typeof x !== 'object' || typeof x.id !== 'string') continue;
    const text = cleanMessageText(x.text);
    if (text === null || !okTime(x.ts) || x.ts > now + SKEW_MS) continue;
    const id = cleanId(x.id);
    if (seen.has(id) || known(id)) continue;
    const from = String(x.from).slice(0, MAX_FROM);
    if (me && from === me) continue;
    const ttl = cleanTtl(x.ttl);
    const m = {
      id, from, name: cleanName(x.name), text, ts: x.ts, re: cleanReply(x.re), ttl,
      edited: Boolean(x.edited), rx: cleanRx(x.rx), end: endOf(x.ts, ttl),
    };
    if (!alive(m, now)) continue;
    seen.add(id);
    out.push(m);
  }
  return out;
}

/**
 * The chat on `log` and `composer` (elements the room view built). Its handle is what the room
 * calls; `destroy` ends its listeners, timers and frames.
 */
export function createZove({ log: el, composer: form, welcome, me, lookOf, send, onIncoming, onTyping, placeholder }) {
  const life = new AbortController();
  const { signal } = life;
  const myName = () => cleanName(me().name);
  let view = null;
  let composer = null;
  // Read out in turn with what arrives.
  const say = (text) => view.say(text);
  const log = createLog({
    added: (m, prev, mine) => view.added(m, prev, mine),
    row: (m) => view.row(m),
    rx: (m) => view.rx(m),
    // The row with the focus may go, and the focus move on by itself: said, so that the move is not
    // taken for one of mine.
    gone: (m) => {
      view.focusLeaves([m], 'Message deleted');
      composer.gone(m);
    },
    vanished: (list) => view.focusLeaves(list, 'Message vanished'),
    // The view draws merges that come together as one whole redraw, which reuses every row it has
    // already built.
    merged: () => view.merged(),
    all: () => view.all(),
  });
  const announcer = createAnnouncer();
  view = createLogView({ log: el, welcome, me, lookOf, model: log, announcer, signal });
  composer = createComposer({ composer: form, log, me, myName, send, onTyping, placeholder, say, signal });
  listenToLog({ el, log, view, composer, me, myName, send, say, signal });

  const idOf = (body) => (body && typeof body.id === 'string' ? cleanId(body.id) : undefined);
  // Who has been said to react with what to each of my messages: taking a reaction back and giving it
  // again is not news.
  const told = new WeakMap();
  function tellReaction(m, e, from, name) {
    if (!m || !me().id || m.from !== me().id) return;
    const key = `${from} ${e}`;
    const seen = told.get(m) || new Set();
    told.set(m, seen);
    if (seen.has(key)) return;
    seen.add(key);
    say(`${name} reacted ${e} to your message`);
  }
  const redraw = () => view.all(true);

  return {
    onZove(from, body, peerName) {
      const m = readZove(from, body, peerName);
      if (!m || !log.add(m)) return;
      view.said(m);
      onIncoming?.(m);
    },
    onEdit(from, body) {
      log.editBy(from, idOf(body), cleanMessageText(body?.text));
    },
    onDelete(from, body) {
      log.removeBy(from, idOf(body));
    },
    onReact(from, body, peerName) {
      const id = idOf(body);
      const who = String(from);
      const name = cleanName(peerName);
      const m = log.get(id);
      const had = Boolean(m?.rx.get(body?.e)?.has(who));
      if (!log.reactBy(id, body?.e, Boolean(body?.on), who, name) || had || !body.on) return;
      tellReaction(m, body.e, who, name);
    },
    // Taken from any member at any time. The 400 cap waits for the next addition; the log bounds
    // what merges alone can pile up.
    onHistory(list) {
      log.merge(readHistory(list, { known: log.has, self: me().id || '' }));
    },
    history: () => log.history(),
    system(text) {
      const m = { id: crypto.randomUUID(), sys: true, text: String(text), ts: Date.now() };
      if (log.add(m)) view.said(m);
    },
    renderLog: redraw,
    refresh: redraw,
    focus: () => composer.focus(),
    setPlaceholder: (text) => composer.setPlaceholder(text),
    destroy() {
      life.abort();
      view.destroy();
      announcer.destroy();
      log.destroy();
    },
  };
}
