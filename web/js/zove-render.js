// Drawing the chat's log: one function per kind of row, and the view that keeps the log element in
// step with the log. A row is built once per version of its entry and of what it shows around it
// (group, ownership, mention, look, time left), then reused; whole redraws asked for within one
// frame run once, before it (or on a timer where frames stop, as in a hidden tab), and every other
// change to the log element but a reaction (which touches only its row's own box) first runs a
// pending one, so the element always ends up as a redraw from scratch would leave it.
import { h, esc, avatar, hueOf, day, short, icon } from './ui.js';
import { format, jumbo } from './markup.js';
import { QUICK, grouped, mentions } from './zove-rules.js';

const PIN_SLACK = 120;
// Where frames stop (a hidden tab), a redraw still comes this soon, as timers allow.
const BACKUP_MS = 250;

// Made at the first row, not when the page loads: the first formatter of a page costs tens of ms.
let clock = null;
const time = (ts) => (clock ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })).format(ts);

// A chip reads as its emoji and count ("👍 2"), its title names who reacted, and mine is pressed.
export function rxHtml(m, myId) {
  return [...m.rx].map(([e, who]) => {
    const names = [...who.values()].join(', ');
    const mine = !!myId && who.has(myId);
    return `<button type="button" class="rx${mine ? ' mine' : ''}" data-mact="rx" data-e="${esc(e)}" title="${esc(names)}" aria-label="${esc(e)} ${who.size}" aria-pressed="${mine}"><span>${esc(e)}</span><b>${who.size}</b></button>`;
  }).join('');
}

const QUICK_TOOLS = QUICK.slice(0, 3).map((e) =>
  `<button type="button" data-mact="react" data-e="${esc(e)}" title="React ${esc(e)}">${esc(e)}</button>`).join('');

function toolsHtml(own) {
  const mine = own
    ? `<button type="button" data-mact="edit" title="Edit" aria-label="Edit">${icon('pencil')}</button>`
      + `<button type="button" data-mact="del" class="danger" title="Delete for everyone" aria-label="Delete">${icon('trash')}</button>`
    : `<button type="button" data-mact="copy" title="Copy text" aria-label="Copy text">${icon('copy')}</button>`;
  return `<div class="msg-tools" role="toolbar" aria-label="Message actions">${QUICK_TOOLS}`
    + `<button type="button" data-mact="pick" title="Add reaction" aria-label="Add reaction">${icon('smile')}</button>`
    + `<button type="button" data-mact="reply" title="Reply" aria-label="Reply">${icon('reply')}</button>${mine}</div>`;
}

// The tool bar is the same on every message of one kind: parsed once, its icons and all, then copied.
const tools = new Map();
function toolsEl(own) {
  if (!tools.has(own)) tools.set(own, h(toolsHtml(own)));
  return tools.get(own).cloneNode(true);
}

export function noticeEl(m) {
  return h(`<div class="sys" data-id="${esc(m.id)}"><span class="sys-dot"></span><span>${esc(m.text)}</span><time>${esc(time(m.ts))}</time></div>`);
}

/** A message's row; `look` is null for a continuation, which shows no avatar. */
export function messageEl(m, { cont, own, mention, look, left, myId }) {
  const cls = ['msg', cont && 'cont', own && 'own', mention && 'mention'].filter(Boolean).join(' ');
  const quote = m.re
    ? `<button type="button" class="msg-quote" data-mact="jump" data-to="${esc(m.re.id)}">${icon('reply')}<b>${esc(m.re.name)}</b><span>${esc(m.re.text || '…')}</span></button>`
    : '';
  const head = cont ? '' : `<div class="msg-head"><span class="msg-name">${esc(m.name)}</span><time>${esc(time(m.ts))}</time></div>`;
  let tags = m.edited ? '<span class="edited">(edited)</span>' : '';
  if (m.end) tags += `<span class="ttl-tag" title="Disappears in ${esc(left)}">${icon('flame')}${esc(left)}</span>`;
  const el = h(`<div class="${cls}" data-id="${esc(m.id)}">`
    + (cont ? `<time class="msg-gutter">${esc(time(m.ts))}</time>` : '')
    + `<div class="msg-main">${quote}${head}<div class="msg-body${jumbo(m.text) ? ' jumbo' : ''}">${format(m.text)}</div>${tags}<div class="msg-rx">${rxHtml(m, myId)}</div></div></div>`);
  el.append(toolsEl(own));
  if (!cont) {
    el.prepend(avatar(m.name, '', look));
    const hue = Number.isFinite(look.hue) && look.hue >= 0 ? look.hue : hueOf(m.name);
    el.querySelector('.msg-name').style.setProperty('--h', String(hue));
  }
  return el;
}

export function dividerEl(label) {
  return h(`<div class="divider"><span>${esc(label)}</span></div>`);
}

/** Whole seconds left, so a fresh minute reads "1m" rather than "60s". */
const timeLeft = (m, now) => (m.end ? short(Math.max(0, Math.ceil((m.end - now) / 1000))) : '');

/** Day labels of one drawing: one per date, not one per row. */
function dayLabels() {
  const byTs = new Map();
  return (ts) => {
    let label = byTs.get(ts);
    if (label === undefined) {
      label = day(ts);
      byTs.set(ts, label);
    }
    return label;
  };
}

/** Puts `want` into `box` as its children, moving only what is out of place. */
function reconcile(box, want) {
  const keep = new Set(want);
  for (const c of [...box.children]) if (!keep.has(c)) c.remove();
  let at = box.firstElementChild;
  for (const n of want) {
    if (n === at) at = at.nextElementSibling;
    else box.insertBefore(n, at);
  }
}

/** The rows of a log's entries, each kept with what it shows and built again when that changes. */
function createRows({ model, lookOf }) {
  const rows = new WeakMap();

  function rowFor(m, prev, ctx) {
    const had = rows.get(m);
    if (m.sys) {
      if (had && !had.touched) return had.el;
      const el = noticeEl(m);
      rows.set(m, { el });
      return el;
    }
    const ver = model.version(m);
    const cont = grouped(prev, m, ctx.dayOf);
    const own = ctx.id !== '' && m.from === ctx.id;
    const hit = had && had.ver === ver && had.name === ctx.name ? had.hit : mentions(m.text, ctx.name);
    const mention = !own && Boolean(ctx.name) && hit;
    const look = cont ? null : (lookOf(m.from, m.name) || {});
    const shown = { ver, cont, own, mention, left: timeLeft(m, ctx.now), hue: look?.hue, pic: look?.pic, myId: ctx.id };
    if (had && !had.touched && Object.keys(shown).every((k) => had[k] === shown[k])) return had.el;
    const el = messageEl(m, { ...shown, look });
    rows.set(m, { ...shown, el, name: ctx.name, hit });
    return el;
  }

  // Whether a row's avatar and name colour differ from its sender's look now (a hue that follows a
  // renamed member changes with no word to the chat).
  const lookMoved = (m, had) => {
    if (had.cont) return false;
    const look = lookOf(m.from, m.name) || {};
    return look.hue !== had.hue || look.pic !== had.pic;
  };

  // Whether a drawn row may show something else by now: its entry changed, it was changed by hand,
  // its time left counts down, or its sender's look changed.
  const stale = (m) => {
    const had = rows.get(m);
    return !had || had.touched || (!m.sys && (had.ver !== model.version(m) || m.end || lookMoved(m, had)));
  };

  return { rowFor, stale, get: (m) => rows.get(m) };
}

/** Day dividers, one per label: a trim moves the day's first entry, and its divider is not rebuilt for it. */
function createDividers() {
  const dividers = new Map();

  // Two dates a year apart can read alike: a divider already placed is not taken for the other.
  function dividerFor(label, placed) {
    let el = dividers.get(label);
    if (!el || placed(el)) {
      el = dividerEl(label);
      dividers.set(label, el);
    }
    return el;
  }

  return (m, prev, ctx, placed) => {
    const label = ctx.dayOf(m.ts);
    return !prev || ctx.dayOf(prev.ts) !== label ? dividerFor(label, placed) : null;
  };
}

function drawWhole({ log, welcome, list, ctx, rowFor, dividerBefore }) {
  const want = [welcome];
  const used = new Set();
  list.forEach((m, i) => {
    const d = dividerBefore(m, list[i - 1], ctx, (el) => used.has(el));
    if (d) {
      used.add(d);
      want.push(d);
    }
    want.push(rowFor(m, list[i - 1], ctx));
  });
  reconcile(log, want);
}

// How many of the drawn entries lead the log as it is now; -1 unless the log is what was drawn
// with its head cut and entries added after.
function keptOf(last, list) {
  const at = list.length ? last.indexOf(list[0]) : -1;
  if (at < 0 || list.length < last.length - at) return -1;
  for (let i = at; i < last.length; i++) if (last[i] !== list[i - at]) return -1;
  return last.length - at;
}

/**
 * The log element drawn from `model` (zove-log.js). Its handle: `all` (a whole redraw, in the next
 * frame), `added`, `row`, `rx` (the log's changes drawn at once), `elementOf`, `forget` (a row
 * changed by hand is built again next time) and `destroy`.
 */
export function createLogView({ log, welcome, me, lookOf, model, signal }) {
  const rows = createRows({ model, lookOf });
  const { rowFor, stale } = rows;
  const dividerBefore = createDividers();
  let pinned = true;
  let dirty = false;
  let toEnd = false;
  let frame = 0;
  let backup = 0;

  const context = () => ({ id: me().id || '', name: me().name, now: Date.now(), dayOf: dayLabels() });

  // The entries as last drawn, and for whom: a redraw that only cut the log's head and added to its
  // end touches just the rows whose context moved, not all 400.
  let lastList = [];
  let lastFor = null;
  let full = false;

  // False when the row is not in the log after all: the whole redraw then puts everything right.
  function redrawn(m, prev, ctx) {
    const el = drawn(m);
    if (!el) return false;
    const now = rowFor(m, prev, ctx);
    if (now !== el) el.replaceWith(now);
    return true;
  }

  function drawCut(ctx, list) {
    const kept = keptOf(lastList, list);
    const head = kept > 0 ? drawn(list[0]) : null;
    if (!head || welcome.parentNode !== log) return false;
    for (let n = welcome.nextElementSibling; n && n !== head; n = welcome.nextElementSibling) n.remove();
    log.insertBefore(dividerBefore(list[0], null, ctx, (el) => el.parentNode === log), head);
    if (!redrawn(list[0], null, ctx)) return false;
    for (let i = 1; i < kept; i++) if (stale(list[i]) && !redrawn(list[i], list[i - 1], ctx)) return false;
    for (let i = kept; i < list.length; i++) {
      const d = dividerBefore(list[i], list[i - 1], ctx, (el) => el.parentNode === log);
      if (d) log.append(d);
      log.append(rowFor(list[i], list[i - 1], ctx));
    }
    return true;
  }

  function drawAll() {
    const ctx = context();
    const list = model.entries();
    // A new day renames the dividers ("Today" becomes "Yesterday"): every row is then walked again.
    const today = new Date(ctx.now).toDateString();
    const same = !full && lastFor && lastFor.id === ctx.id && lastFor.name === ctx.name && lastFor.today === today;
    if (!same || !drawCut(ctx, list)) drawWhole({ log, welcome, list, ctx, rowFor, dividerBefore });
    full = false;
    lastList = list.slice();
    lastFor = { id: ctx.id, name: ctx.name, today };
    pinned = true;
    toEnd = true;
    later();
  }

  // Before a change drawn at once: a pending redraw, so the change lands on the log it belongs to.
  function flush() {
    if (!dirty) return;
    dirty = false;
    drawAll();
  }

  // Once a frame: the pending redraw and the scroll to the end, whose layout the frame needs anyway.
  function onFrame() {
    cancelAnimationFrame(frame);
    clearTimeout(backup);
    frame = 0;
    backup = 0;
    flush();
    if (toEnd) {
      toEnd = false;
      log.scrollTop = log.scrollHeight;
    }
  }

  function later() {
    if (signal.aborted) return;
    frame ||= requestAnimationFrame(onFrame);
    backup ||= setTimeout(onFrame, BACKUP_MS);
  }

  const drawn = (m) => {
    const el = rows.get(m)?.el;
    return el && el.parentNode === log ? el : null;
  };

  log.addEventListener('scroll', () => {
    pinned = log.scrollHeight - log.scrollTop - log.clientHeight < PIN_SLACK;
  }, { passive: true, signal });

  const sizeWatch = new ResizeObserver(() => { if (pinned) log.scrollTop = log.scrollHeight; });
  sizeWatch.observe(log);

  return {
    /** A whole redraw; `anew` when what every row shows may have changed (my name, the looks). */
    all(anew = false) {
      full ||= anew;
      dirty = true;
      later();
    },
    added(m, prev, mine) {
      flush();
      const wasPinned = pinned;
      const ctx = context();
      // A pending redraw has already drawn the entry, divider and all.
      if (!drawn(m)) {
        const d = dividerBefore(m, prev, ctx, (el) => el.parentNode === log);
        if (d) log.append(d);
        log.append(rowFor(m, prev, ctx));
        lastList.push(m);
      }
      if (wasPinned || mine) {
        pinned = true;
        toEnd = true;
        later();
      }
    },
    row(m) {
      flush();
      const el = drawn(m);
      if (!el) return;
      const list = model.entries();
      el.replaceWith(rowFor(m, list[list.indexOf(m) - 1], context()));
    },
    // Reactions change only the row's own box, which a pending redraw keeps: no need to run it first.
    rx(m) {
      const had = rows.get(m);
      const box = drawn(m)?.querySelector('.msg-rx');
      if (!box) return;
      box.innerHTML = rxHtml(m, me().id || '');
      had.ver = model.version(m);
    },
    elementOf(id) {
      flush();
      const m = model.get(id);
      return m ? drawn(m) : null;
    },
    /** A row changed by hand (a shown spoiler, a highlight) is built afresh at the next redraw. */
    forget(id) {
      const had = rows.get(model.get(id));
      if (had) had.touched = true;
    },
    destroy() {
      sizeWatch.disconnect();
      cancelAnimationFrame(frame);
      clearTimeout(backup);
      frame = 0;
      backup = 0;
    },
  };
}
