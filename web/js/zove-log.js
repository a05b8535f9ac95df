// The chat's log without elements: its entries in log order and by id, the 400 cap, removal, edits,
// reactions, history merges and the one expiry timer. Whoever draws it hears of each change through
// `on`: added (appended, drawn on its own), row (one entry changed), rx (its reactions changed),
// gone (removed by its author), vanished (those whose time ran out), merged (handed-over entries put in at their time, which may have cut
// the log's head) and all (the whole log needs drawing again).
import { okEmoji } from './markup.js';
import { HISTORY, MAX_MSGS, RX_EMOJI, alive, historyForm } from './zove-rules.js';

const MAX_DELAY = 2_147_483_647;
// A merge leaves the cap to the next addition, so that a newcomer keeps all that a full room of 16
// can hand it: a hand-over from each of the 15 others on top of a full log. More than that comes only
// from members who hand over again and again, and the oldest of it goes at once.
const MERGED_MAX = MAX_MSGS + 15 * HISTORY;

export function createLog(on) {
  /** @type {object[]} */
  let messages = [];
  const byId = new Map();
  // Each change to an entry's text or reactions makes a new version of it, so a drawn row is known stale.
  const versions = new WeakMap();
  let timer = 0;
  // The vanishing moment that the timer is set for.
  let timerFor = Infinity;

  const bump = (m) => versions.set(m, (versions.get(m) || 0) + 1);

  /** Takes entries off the log's head until at most `max` are left; gives those taken. */
  function trim(max = MAX_MSGS) {
    const cut = messages.splice(0, Math.max(0, messages.length - max));
    for (const m of cut) byId.delete(m.id);
    return cut;
  }

  // Brings the timer forward for an entry that vanishes before the moment it is set for.
  function expireBy(m) {
    if (!m.ttl || m.end >= timerFor) return;
    clearTimeout(timer);
    timerFor = m.end;
    timer = setTimeout(expire, Math.min(MAX_DELAY, Math.max(250, m.end + 50 - Date.now())));
  }

  function scheduleExpiry() {
    clearTimeout(timer);
    timer = 0;
    timerFor = Infinity;
    let first = null;
    for (const m of messages) if (m.ttl && !(first && first.end <= m.end)) first = m;
    if (first) expireBy(first);
  }

  function expire() {
    timer = 0;
    timerFor = Infinity;
    const now = Date.now();
    const keep = messages.filter((m) => alive(m, now));
    if (keep.length !== messages.length) {
      const gone = messages.filter((m) => !alive(m, now));
      for (const m of gone) byId.delete(m.id);
      messages = keep;
      on.vanished(gone);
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
    expireBy(m);
    return true;
  }

  // Where an entry of time `ts` goes, searched from `lo` on: after every entry of its time or earlier.
  // Merges keep the log in time order, but live entries are appended as they come, and one from a
  // clock that is behind may stand out of it: the search then finds a place near its time.
  function placeOf(ts, lo) {
    let hi = messages.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (messages[mid].ts <= ts) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  /**
   * Puts handed-over entries in at their time (equal times in the order given, after those already
   * there), over the cap if need be, and tells only of what changed.
   */
  function merge(taken) {
    if (!taken.length) return;
    const put = taken.slice().sort((a, b) => a.ts - b.ts);
    let at = 0;
    for (const m of put) {
      at = placeOf(m.ts, at);
      messages.splice(at, 0, m);
      byId.set(m.id, m);
      at += 1;
    }
    const cut = new Set(trim(MERGED_MAX));
    // A piece older than all that the log keeps is cut again at once: then nothing changed.
    let changed = cut.size !== put.length;
    for (const m of put) {
      if (cut.has(m)) continue;
      changed = true;
      expireBy(m);
    }
    if (changed) on.merged();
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
    /** Another member's reaction change; notices take none, and only emoji count. True when taken. */
    reactBy(id, e, isOn, who, name) {
      const m = byId.get(id);
      return Boolean(m && !m.sys && okEmoji(e)) && react(m, e, isOn, who, name);
    },
    react,
    merge,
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
      timerFor = Infinity;
    },
  };
}
