// The chat's log without elements: its entries in log order and by id, the 400 cap, removal, edits,
// reactions, history merges and the one expiry timer. Whoever draws it hears of each change through
// `on`: added (appended, drawn on its own), row (one entry changed), rx (its reactions changed),
// gone (removed by its author) and all (the whole log needs drawing again).
import { okEmoji } from './markup.js';
import { HISTORY, MAX_MSGS, RX_EMOJI, alive, historyForm } from './zove-rules.js';

const MAX_DELAY = 2_147_483_647;

export function createLog(on) {
  /** @type {object[]} */
  let messages = [];
  const byId = new Map();
  // Each change to an entry's text or reactions makes a new version of it, so a drawn row is known stale.
  const versions = new WeakMap();
  let timer = 0;

  const bump = (m) => versions.set(m, (versions.get(m) || 0) + 1);

  function trim() {
    for (const m of messages.splice(0, Math.max(0, messages.length - MAX_MSGS))) byId.delete(m.id);
  }

  function scheduleExpiry() {
    clearTimeout(timer);
    timer = 0;
    let first = Infinity;
    for (const m of messages) if (m.end && m.end < first) first = m.end;
    if (first === Infinity) return;
    timer = setTimeout(expire, Math.min(MAX_DELAY, Math.max(250, first + 50 - Date.now())));
  }

  function expire() {
    timer = 0;
    const now = Date.now();
    const keep = messages.filter((m) => alive(m, now));
    if (keep.length !== messages.length) {
      for (const m of messages) if (!alive(m, now)) byId.delete(m.id);
      messages = keep;
      on.all();
    }
    scheduleExpiry();
  }

  /** Adds a live message, one of mine or a notice; false when its id is known or it has vanished. */
  function add(m, mine = false) {
    if (byId.has(m.id) || !alive(m)) return false;
    byId.set(m.id, m);
    const prev = messages[messages.length - 1];
    messages.push(m);
    if (messages.length > MAX_MSGS) {
      trim();
      on.all();
    } else {
      on.added(m, prev, mine);
    }
    if (m.end) scheduleExpiry();
    return true;
  }

  function remove(m) {
    messages = messages.filter((x) => x !== m);
    byId.delete(m.id);
    on.gone(m);
    on.all();
  }

  function edit(m, text) {
    m.text = text;
    m.edited = true;
    bump(m);
    on.row(m);
  }

  // A new emoji past the limit is not taken; adding to or taking back an existing one always is.
  const roomFor = (m, e, isOn) => !isOn || m.rx.has(e) || m.rx.size < RX_EMOJI;

  /** Adds (`on`) or takes back a reactor's emoji; false when the message has no room for it. */
  function react(m, e, isOn, id, name) {
    if (!roomFor(m, e, isOn)) return false;
    const who = new Map(m.rx.get(e));
    if (isOn) who.set(id, name);
    else who.delete(id);
    if (who.size) m.rx.set(e, who);
    else m.rx.delete(e);
    bump(m);
    on.rx(m);
    return true;
  }

  const mineOf = (m, from) => m && !m.sys && m.from === String(from);

  return {
    entries: () => messages,
    get: (id) => byId.get(id),
    has: (id) => byId.has(id),
    version: (m) => versions.get(m) || 0,
    add,
    remove,
    /** An edit from `from`: taken only for a message of its own. */
    editBy(from, id, text) {
      const m = byId.get(id);
      if (mineOf(m, from) && text !== null) edit(m, text);
    },
    edit,
    /** A delete from `from`: taken only for a message of its own. */
    removeBy(from, id) {
      const m = byId.get(id);
      if (mineOf(m, from)) remove(m);
    },
    /** Another member's reaction change; notices take none, and only emoji count. */
    reactBy(id, e, isOn, who, name) {
      const m = byId.get(id);
      if (m && !m.sys && okEmoji(e)) react(m, e, isOn, who, name);
    },
    react,
    /** Merges entries read from a hand-over: in time order (equal times keep theirs), over the cap if need be. */
    merge(taken) {
      if (!taken.length) return;
      messages.push(...taken);
      for (const m of taken) byId.set(m.id, m);
      messages.sort((a, b) => a.ts - b.ts);
      on.all();
      scheduleExpiry();
    },
    /** The messages to hand over: of those not notices and still alive, the last 100. */
    history() {
      const now = Date.now();
      return messages.filter((m) => !m.sys && alive(m, now)).slice(-HISTORY).map(historyForm);
    },
    /** The last message of the log sent from `id`. */
    latestFrom(id) {
      for (let i = messages.length - 1; i >= 0; i--) if (mineOf(messages[i], id)) return messages[i];
      return null;
    },
    destroy() {
      clearTimeout(timer);
      timer = 0;
    },
  };
}
