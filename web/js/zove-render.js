// Drawing the chat's log: one function per kind of row, and the view that keeps the log element in
// step with the log. Each row is kept with what it was drawn from, and drawn again only when that
// changed (`sameRow`). What arrives while I am in the room is read out by the announcer
// (zove-announcer.js), from the rows as drawn.
import { h, esc, face, hueOf, time, day, short, icon } from './ui.js';
import { format, jumbo, quoteHtml } from './markup.js';
import { QUICK, grouped, mentions } from './zove-rules.js';
import { spoken } from './zove-announcer.js';

const PIN_SLACK = 120;
// Less than this below the visible part is the log's very end, where a row that grows keeps it. A
// little above it, the rows stay where they are: a row I react to does not slide from under my pointer.
const END_PX = 4;
// Merges that come together, each within TOGETHER_MS of the one before (or of the end of the redraw
// that drew it), are drawn together: the first as any change, the rest once none came for TOGETHER_MS,
// so that a hand-over of many pieces builds only the rows that are left when it ends. None waits more
// than HOLD_MS after the first of them still undrawn: a member handing over a little again and again
// would otherwise keep every hand-over undrawn.
const TOGETHER_MS = 250;
const HOLD_MS = 500;
// What takes the focus among a row's words.
const WORD_STOPS = '.spoiler, a[href]';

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

// Read as "In reply to Rin: …": the name shown is for the eye, the line above says it in words.
const quoteOf = (re) => `<button type="button" class="msg-quote" data-mact="jump" data-to="${esc(re.id)}">${icon('reply')}`
  + `<span class="sr-only">In reply to ${esc(re.name)}: </span><b aria-hidden="true">${esc(re.name)}</b>`
  + `<span>${quoteHtml(re.text) || '…'}</span></button>`;

/** A notice's row: an article, as a message's is, that says its words and time. */
export function noticeEl(m) {
  const text = esc(m.text);
  const at = esc(time(m.ts));
  return h(`<div class="sys" data-id="${esc(m.id)}" role="article" aria-label="${text}, ${at}"><span class="sys-dot"></span><span>${text}</span><time>${at}</time></div>`);
}

// Ids of the rows' words, counted: a message id comes from a peer and may hold anything.
let bodies = 0;

/**
 * A message's row; `look` is null for a continuation, which shows no avatar. Each row is an article
 * named by its sender and time and described by its words, so a screen reader can move from message
 * to message and a continuation still says who wrote it. The head comes before a reply's quote, so
 * the row reads who wrote it first; the style sheet shows the quote above. The avatar's initials are
 * decoration beside the name.
 */
export function messageEl(m, { cont, own, mention, look, left, myId }) {
  const cls = ['msg', cont && 'cont', own && 'own', mention && 'mention'].filter(Boolean).join(' ');
  const at = esc(time(m.ts));
  // The name alone would leave a row that the keyboard moves to without its words.
  const words = `msg-words-${++bodies}`;
  const head = cont ? '' : `<div class="msg-head"><span class="msg-name">${esc(m.name)}</span><time>${at}</time></div>`;
  let tags = m.edited ? '<span class="edited">(edited)</span>' : '';
  if (m.end) tags += `<span class="ttl-tag" title="Disappears in ${esc(left)}">${icon('flame')}${esc(left)}</span>`;
  const el = h(`<div class="${cls}" data-id="${esc(m.id)}" role="article" aria-label="${esc(m.name)}, ${at}" aria-describedby="${words}">`
    + (cont ? `<time class="msg-gutter">${at}</time>` : '')
    + `<div class="msg-main${m.re ? ' quoted' : ''}">${head}${m.re ? quoteOf(m.re) : ''}<div class="msg-body${jumbo(m.text) ? ' jumbo' : ''}" id="${words}">${format(m.text)}</div>${tags}<div class="msg-rx">${rxHtml(m, myId)}</div></div></div>`);
  el.append(toolsEl(own));
  if (!cont) {
    el.prepend(face(m.name, '', look));
    const hue = Number.isFinite(look.hue) && look.hue >= 0 ? look.hue : hueOf(m.name);
    el.querySelector('.msg-name').style.setProperty('--h', String(hue));
  }
  return el;
}

// Shown, a spoiler is words among words: no longer a button, and its words are read and reached.
// It stays a stop, so that the focus can stay where it was.
function reveal(spoiler) {
  spoiler.classList.add('shown');
  for (const a of ['role', 'aria-expanded', 'title']) spoiler.removeAttribute(a);
  for (const words of spoiler.querySelectorAll('[inert]')) {
    words.inert = false;
    words.removeAttribute('aria-hidden');
  }
}

export function dividerEl(label) {
  return h(`<div class="divider"><span>${esc(label)}</span></div>`);
}

/** Whole seconds left, so a fresh minute reads "1m" rather than "60s". */
const timeLeft = (m, now) => (m.end ? short(Math.max(0, Math.ceil((m.end - now) / 1000))) : '');

/** The day label of `ts`, from `byTs` once it was worked out. */
function dayLabel(byTs, ts) {
  let label = byTs.get(ts);
  if (label === undefined) {
    label = day(ts);
    byTs.set(ts, label);
  }
  return label;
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

/**
 * The log element drawn from `model` (zove-log.js). Its handle: `all` (the log changed in any way:
 * entries added anywhere, removed or moved), `merged` (handed-over entries put in), `added` (one
 * entry appended), `row` (one entry's text changed), `rx` (its reactions), `said` (an entry that
 * arrived live, to be read out), `say` (words read out in turn with those), `focusLeaves` (entries
 * gone from the log, one of which may hold the focus), `elementOf`, `showSpoiler`, `forget` (a row
 * changed by hand is built again next time) and `destroy`.
 */
export function createLogView({ log, welcome, me, lookOf, model, announcer, signal }) {
  // entry → its row and what the row was drawn from; notices are drawn once.
  const rows = new WeakMap();
  // One divider per label, moved rather than built again when the log's head is cut.
  const dividers = new Map();
  // entry → the spoilers I opened in it: the text they were opened in and their places among the
  // row's spoilers. A row built again shows them open still, until its text is another.
  const opened = new WeakMap();
  // Entries that arrived since the last frame, read out once they are drawn, and words among them.
  const heard = [];
  let pinned = true;
  let atEnd = true;
  // Whole redraws asked for before a frame run once, in it, and so do the scroll to the end, whose
  // layout the frame needs anyway, and the lines read out, taken from the rows as drawn; a hidden
  // page, which gets no frames, does both at once. Every other change to the log element first runs
  // a redraw that is due or held.
  let due = false;
  let toEnd = false;
  let frame = 0;
  // Words for the row that the focus moves on to when the row it was in goes (focusLeaves), and the
  // rows that the last whole redraw built anew.
  let leaving = '';
  let fresh = new WeakSet();
  // The redraw that merges coming together wait for and since when, the last merge's time, and
  // whether the next whole redraw draws a merge.
  let held = 0;
  let heldSince = 0;
  let lastMerge = -Infinity;
  let merging = false;
  // Gives the focus back to a row's words once the row built in place of the one that had it is in.
  let refocus = null;

  // Day labels by time, kept from one drawing to the next while the date stays ("Today" turns into
  // "Yesterday" at midnight) and the times are not many more than a full log holds.
  const labels = new Map();
  let labelsOn = '';
  const dayOf = (ts) => dayLabel(labels, ts);

  function context() {
    const today = new Date().toDateString();
    if (today !== labelsOn || labels.size > 2000) {
      labels.clear();
      labelsOn = today;
    }
    return { id: me().id || '', name: me().name, now: Date.now(), dayOf };
  }

  // What a message row shows besides its entry's text and reactions.
  function drawnFrom(m, prev, ctx) {
    const cont = grouped(prev, m, ctx.dayOf);
    const own = ctx.id !== '' && m.from === ctx.id;
    const look = cont ? null : (lookOf(m.from, m.name) || {});
    return {
      ver: model.version(m), myId: ctx.id, cont, own,
      mention: !own && Boolean(ctx.name) && mentions(m.text, ctx.name),
      left: timeLeft(m, ctx.now), hue: look?.hue, pic: look?.pic, look,
    };
  }

  // A row is drawn again when its entry changed (an edit; reactions go into it in place), when it was
  // changed by hand, or when its group, its owner, a mention of me, its time left or its sender's look
  // (a hue that follows a renamed member changes with no word to the chat) reads otherwise now.
  const sameRow = (a, b) => a.ver === b.ver && a.myId === b.myId && a.cont === b.cont && a.own === b.own
    && a.mention === b.mention && a.left === b.left && a.hue === b.hue && a.pic === b.pic;

  // The focus on a row's words (a spoiler I opened, a link) goes to the same place in the row built
  // in its stead while the words are the same; they have nothing that would find them again.
  function keepFocus(had, el, m) {
    const words = had.el.querySelector('.msg-body');
    const at = document.activeElement;
    if (had.text !== m.text || !words?.contains(at)) return;
    const i = [...words.querySelectorAll(WORD_STOPS)].indexOf(at);
    if (i < 0) return;
    refocus = () => el.querySelector('.msg-body').querySelectorAll(WORD_STOPS)[i]?.focus({ preventScroll: true });
  }

  function focusBack() {
    const back = refocus;
    refocus = null;
    back?.();
  }

  function rowFor(m, prev, ctx) {
    const had = rows.get(m);
    if (m.sys) {
      if (!had) rows.set(m, { el: noticeEl(m) });
      return rows.get(m).el;
    }
    const now = drawnFrom(m, prev, ctx);
    if (had && !had.byHand && sameRow(had, now)) return had.el;
    const el = messageEl(m, now);
    fresh.add(el);
    const shown = opened.get(m);
    if (shown?.text === m.text) {
      const all = el.querySelectorAll('.spoiler');
      for (const i of shown.at) if (all[i]) reveal(all[i]);
    } else opened.delete(m);
    if (had) keepFocus(had, el, m);
    rows.set(m, { ...now, text: m.text, el });
    return el;
  }

  // Two dates a year apart can read alike: a divider already placed is not taken for the other.
  function dividerFor(label, placed) {
    let el = dividers.get(label);
    if (!el || placed(el)) {
      el = dividerEl(label);
      dividers.set(label, el);
    }
    return el;
  }

  const drawn = (m) => {
    const el = rows.get(m)?.el;
    return el && el.parentNode === log ? el : null;
  };

  function onFrame() {
    frame = 0;
    if (due) drawAll();
    readOut();
    if (toEnd) log.scrollTop = log.scrollHeight;
    toEnd = false;
  }

  // A reply to one of my messages, as far as the log still holds it.
  const toMe = (m) => Boolean(m.re) && Boolean(me().id) && model.get(m.re.id)?.from === me().id;

  // What arrived since the last frame, read out in one change; an entry gone by now is not.
  function readOut() {
    if (!heard.length) return;
    announcer.say(heard.splice(0).map((x) => (typeof x === 'string' ? x : spoken(x, drawn(x), toMe(x)))));
  }

  const nextFrame = () => {
    if (!signal.aborted) frame ||= requestAnimationFrame(onFrame);
  };
  // A hidden page draws no frames: one asked for just before it hid is done now, not once it shows.
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden || !frame) return;
    cancelAnimationFrame(frame);
    onFrame();
  }, { signal });

  // An entry, or words, to read out once the frame has drawn what came before.
  function hear(x) {
    heard.push(x);
    if (!document.hidden) {
      nextFrame();
      return;
    }
    flush();
    readOut();
  }

  function scrollToEnd() {
    pinned = true;
    atEnd = true;
    toEnd = true;
    nextFrame();
  }

  // A row drawn again in place may have grown: at its very end, the log stays there.
  function grown() {
    if (atEnd) scrollToEnd();
  }

  // The whole log against the rows kept: only those that read otherwise now are built.
  function drawAll() {
    due = false;
    fresh = new WeakSet();
    clearTimeout(held);
    held = 0;
    const ctx = context();
    const want = [welcome];
    const used = new Set();
    let prev = null;
    for (const m of model.entries()) {
      if (!prev || ctx.dayOf(prev.ts) !== ctx.dayOf(m.ts)) {
        const d = dividerFor(ctx.dayOf(m.ts), (el) => used.has(el));
        used.add(d);
        want.push(d);
      }
      want.push(rowFor(m, prev, ctx));
      prev = m;
    }
    reconcile(log, want);
    focusBack();
    // The keys over the rows move the focus on once they see its row gone, before any timer.
    if (leaving) setTimeout(sayLeaving, 0);
    scrollToEnd();
    // A long redraw is no pause between the merges that come on either side of it.
    if (merging) lastMerge = performance.now();
    merging = false;
  }

  function flush() {
    if (due || held) drawAll();
  }

  function all() {
    due = true;
    if (document.hidden) flush();
    else nextFrame();
  }

  /**
   * The focus is in the row of one of `gone`, entries that have left the log: where it moves on to, a
   * screen reader is to hear `words` first. A row that was there before takes them before its name
   * while the focus rests on it; one built anew in the same redraw would be taken by the reader as
   * its place, without a word of the focus that comes to it, and the words are said instead, as they
   * are where the focus lands on no row. (Said over a row being read, they would cut it short.)
   */
  function focusLeaves(gone, words) {
    if (gone.some((m) => drawn(m)?.contains(document.activeElement))) leaving = words;
  }

  function sayLeaving() {
    if (leaving) announcer.say([leaving]);
    leaving = '';
  }

  log.addEventListener('focusin', (e) => {
    const row = e.target;
    const name = row.matches?.('.msg[aria-label], .sys[aria-label]') && !fresh.has(row) ? row.getAttribute('aria-label') : null;
    if (!leaving || name === null) return;
    row.setAttribute('aria-label', `${leaving}. ${name}`);
    row.addEventListener('focusout', () => row.setAttribute('aria-label', name), { once: true });
    leaving = '';
  }, { signal });

  log.addEventListener('scroll', () => {
    const below = log.scrollHeight - log.scrollTop - log.clientHeight;
    pinned = below < PIN_SLACK;
    atEnd = below < END_PX;
  }, { passive: true, signal });

  const sizeWatch = new ResizeObserver(() => { if (pinned) log.scrollTop = log.scrollHeight; });
  sizeWatch.observe(log);

  return {
    all,
    merged() {
      const now = performance.now();
      const together = held || now - lastMerge < TOGETHER_MS;
      lastMerge = now;
      merging = true;
      if (!together) {
        all();
        return;
      }
      if (!held) heldSince = now;
      clearTimeout(held);
      held = setTimeout(all, Math.max(0, Math.min(TOGETHER_MS, heldSince + HOLD_MS - now)));
    },
    added(m, prev, mine) {
      // A redraw that was due or held has drawn this entry too.
      if (due || held) {
        flush();
        return;
      }
      const ctx = context();
      const label = ctx.dayOf(m.ts);
      if (!prev || ctx.dayOf(prev.ts) !== label) log.append(dividerFor(label, (el) => el.parentNode === log));
      log.append(rowFor(m, prev, ctx));
      if (pinned || mine) scrollToEnd();
    },
    row(m) {
      flush();
      const el = drawn(m);
      if (!el) return;
      const list = model.entries();
      el.replaceWith(rowFor(m, list[list.indexOf(m) - 1], context()));
      focusBack();
      grown();
    },
    rx(m) {
      const box = drawn(m)?.querySelector('.msg-rx');
      if (!box) return;
      box.innerHTML = rxHtml(m, me().id || '');
      rows.get(m).ver = model.version(m);
      grown();
    },
    said: hear,
    /** Words to read out in turn with the entries that arrive. */
    say: hear,
    focusLeaves,
    elementOf(id) {
      flush();
      const m = model.get(id);
      return m ? drawn(m) : null;
    },
    /**
     * Opens a spoiler of a drawn row and keeps it open. Its element is made anew, so that a screen
     * reader hears the words that the focus now rests on, not the button that was there.
     */
    showSpoiler(spoiler) {
      const row = spoiler.closest('[data-id]');
      const m = row && model.get(row.dataset.id);
      if (m && drawn(m) === row) {
        const at = [...row.querySelectorAll('.spoiler')].indexOf(spoiler);
        const had = opened.get(m);
        opened.set(m, { text: m.text, at: new Set(had?.text === m.text ? [...had.at, at] : [at]) });
      }
      const fresh = spoiler.cloneNode(true);
      reveal(fresh);
      const focused = spoiler.contains(document.activeElement);
      spoiler.replaceWith(fresh);
      if (focused) fresh.focus();
      grown();
      announcer.say(['Spoiler shown']);
    },
    /** A row changed by hand (a highlight) is built afresh at the next redraw. */
    forget(id) {
      const had = rows.get(model.get(id));
      if (had) had.byHand = true;
    },
    destroy() {
      sizeWatch.disconnect();
      cancelAnimationFrame(frame);
      clearTimeout(held);
      frame = 0;
    },
  };
}
