// The room's chat: an in-memory message log and its composer.
import { h, esc, avatar, hueOf, time, day, short, copy, toast, popover, icon } from './ui.js';
import { settings } from './settings.js';
import { format, jumbo, okEmoji } from './markup.js';

export { okEmoji };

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

const MAX_ID = 64;
const MAX_NAME = 32;
const MAX_QUOTE = 140;
const MAX_FROM = 16;
const RX_EMOJI = 20;
const RX_PEOPLE = 32;
const PIN_SLACK = 120;
const COMPOSER_MAX = 220;
const MAX_DELAY = 2_147_483_647;

const NAME_JUNK = /[\u0000-\u001f\u007f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const NUL = /\u0000/g;

/** A display name: controls and direction marks removed, trimmed, at most 32 units. */
export function cleanName(v) {
  if (typeof v !== 'string') return 'Anonymous';
  return v.replace(NAME_JUNK, '').trim().slice(0, MAX_NAME) || 'Anonymous';
}

export function cleanId(v) {
  return typeof v === 'string' ? v.slice(0, MAX_ID) : '';
}

/**
 * Message text, one rule for what I send and what arrives live, edited, handed over or quoted: kept
 * as written but for U+0000 (it would collide with the mark-up's code-block placeholders), cut to
 * 4000 units; null when only white space is left. Display texts (profile.js) lose far more.
 */
export function cleanMessageText(v) {
  if (typeof v !== 'string') return null;
  const text = v.replace(NUL, '').slice(0, MAX_TEXT);
  return /\S/.test(text) ? text : null;
}

/** A one-line quote of a text: whitespace runs become one blank, then the first 140 units. */
export function snippet(v) {
  return String(v).replace(/\s+/g, ' ').slice(0, MAX_QUOTE);
}

export function cleanReply(re) {
  if (!re || typeof re !== 'object' || typeof re.id !== 'string') return null;
  return { id: cleanId(re.id), name: cleanName(re.name), text: snippet(cleanMessageText(re.text) ?? '') };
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

export function cleanTtl(v) {
  return TTL_OK.includes(v) ? v : 0;
}


/** Whether an entry is still shown: `end` is when it vanishes, 0 (or none) when it keeps. */
export function alive(m, now = Date.now()) {
  return !m.end || m.end > now;
}

/** When a message with `ttl` seconds sent at `ts` vanishes; 0 when it keeps. */
const endOf = (ts, ttl) => (ttl ? ts + ttl * 1000 : 0);

/**
 * A live message from `from`. It vanishes counted from its own `ts`, as its handed-over copies do,
 * so every member drops it at the same moment (as each clock tells it).
 */
export function readZove(from, body, peerName, now = Date.now()) {
  if (!body || typeof body.id !== 'string') return null;
  const text = cleanMessageText(body.text);
  if (text === null) return null;
  const ttl = cleanTtl(body.ttl);
  const ts = Number.isFinite(body.ts) ? body.ts : now;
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
 * edit or delete).
 */
export function readHistory(list, { known = () => false, self = '', now = Date.now() } = {}) {
  if (!Array.isArray(list)) return [];
  const me = String(self).slice(0, MAX_FROM);
  const seen = new Set();
  const out = [];
  for (const x of list.slice(-HISTORY)) {
    if (!x || typeof x !== 'object' || typeof x.id !== 'string') continue;
    const text = cleanMessageText(x.text);
    if (text === null || !Number.isFinite(x.ts)) continue;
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

/** A message in the form handed to a newcomer. */
export function historyForm(m) {
  const o = { id: m.id, from: m.from, name: m.name, text: m.text, ts: m.ts, re: m.re, ttl: m.ttl };
  if ('edited' in m) o.edited = m.edited;
  o.rx = Object.fromEntries([...m.rx].map(([e, who]) => [e, Object.fromEntries(who)]));
  return o;
}

const REGEX_CHARS = /[\\^$.*+?()[\]{}|/-]/g;

/** Whether `text` holds "@" and the name (any letter case) not followed by an ASCII word character. */
export function mentions(text, name) {
  if (!name) return false;
  return new RegExp(`@${name.replace(REGEX_CHARS, '\\$&')}(?![A-Za-z0-9_])`, 'i').test(text);
}

/** Whether `m` continues the group of the entry before it. */
export function grouped(prev, m) {
  return Boolean(prev) && !prev.sys && !m.sys && !m.re && prev.from === m.from && prev.name === m.name
    && m.ts - prev.ts < GROUP_MS && day(prev.ts) === day(m.ts);
}

const uuid = () => crypto.randomUUID();

export function createZove({ log, composer, welcome, me, lookOf, send, onIncoming, onTyping, placeholder }) {
  const input = composer.querySelector('textarea');
  const bar = composer.querySelector('.reply-bar');
  const ttlBtn = composer.querySelector('[data-cact="ttl"]');
  const ttlLabel = ttlBtn.querySelector('.ttl-label');

  /** @type {object[]} */
  let messages = [];
  const byId = new Map();
  let pinned = true;
  let replyTo = null;
  let editing = null;
  let ttl = 0;
  let timer = 0;

  const myId = () => me().id || '';
  const isMine = (m) => !m.sys && myId() !== '' && m.from === myId();

  // ---- drawing

  function rxHtml(m) {
    const id = myId();
    return [...m.rx].map(([e, who]) => {
      const names = [...who.values()].join(', ');
      return `<button type="button" class="rx${id && who.has(id) ? ' mine' : ''}" data-mact="rx" data-e="${esc(e)}" title="${esc(names)}"><span>${esc(e)}</span><b>${who.size}</b></button>`;
    }).join('');
  }

  function toolsHtml(m) {
    const quick = QUICK.slice(0, 3).map((e) =>
      `<button type="button" data-mact="react" data-e="${esc(e)}" title="React ${esc(e)}">${esc(e)}</button>`).join('');
    const mine = isMine(m)
      ? `<button type="button" data-mact="edit" title="Edit" aria-label="Edit">${icon('pencil')}</button>`
        + `<button type="button" data-mact="del" class="danger" title="Delete for everyone" aria-label="Delete">${icon('trash')}</button>`
      : `<button type="button" data-mact="copy" title="Copy text" aria-label="Copy text">${icon('copy')}</button>`;
    return `<div class="msg-tools" role="toolbar" aria-label="Message actions">${quick}`
      + `<button type="button" data-mact="pick" title="Add reaction" aria-label="Add reaction">${icon('smile')}</button>`
      + `<button type="button" data-mact="reply" title="Reply" aria-label="Reply">${icon('reply')}</button>${mine}</div>`;
  }

  function render(m, prev) {
    if (m.sys) {
      return h(`<div class="sys" data-id="${esc(m.id)}"><span class="sys-dot"></span><span>${esc(m.text)}</span><time>${esc(time(m.ts))}</time></div>`);
    }
    const cont = grouped(prev, m);
    const own = isMine(m);
    const name = me().name;
    const mention = !own && Boolean(name) && mentions(m.text, name);
    const cls = ['msg', cont && 'cont', own && 'own', mention && 'mention'].filter(Boolean).join(' ');
    const look = lookOf(m.from, m.name) || {};
    const quote = m.re
      ? `<button type="button" class="msg-quote" data-mact="jump" data-to="${esc(m.re.id)}">${icon('reply')}<b>${esc(m.re.name)}</b><span>${esc(m.re.text || '…')}</span></button>`
      : '';
    const head = cont ? '' : `<div class="msg-head"><span class="msg-name">${esc(m.name)}</span><time>${esc(time(m.ts))}</time></div>`;
    let tags = m.edited ? '<span class="edited">(edited)</span>' : '';
    if (m.end) {
      // Whole seconds left, so a fresh minute reads "1m" rather than "60s".
      const left = short(Math.max(0, Math.ceil((m.end - Date.now()) / 1000)));
      tags += `<span class="ttl-tag" title="Disappears in ${esc(left)}">${icon('flame')}${esc(left)}</span>`;
    }
    const el = h(`<div class="${cls}" data-id="${esc(m.id)}">`
      + (cont ? `<time class="msg-gutter">${esc(time(m.ts))}</time>` : '')
      + `<div class="msg-main">${quote}${head}<div class="msg-body${jumbo(m.text) ? ' jumbo' : ''}">${format(m.text)}</div>${tags}<div class="msg-rx">${rxHtml(m)}</div></div>`
      + `${toolsHtml(m)}</div>`);
    if (!cont) {
      el.prepend(avatar(m.name, '', look));
      const hue = Number.isFinite(look.hue) && look.hue >= 0 ? look.hue : hueOf(m.name);
      el.querySelector('.msg-name').style.setProperty('--h', String(hue));
    }
    return el;
  }

  function divider(ts) {
    return h(`<div class="divider"><span>${esc(day(ts))}</span></div>`);
  }

  function els(m, prev) {
    const out = [];
    if (!prev || day(prev.ts) !== day(m.ts)) out.push(divider(m.ts));
    out.push(render(m, prev));
    return out;
  }

  function scrollEnd() {
    log.scrollTop = log.scrollHeight;
    pinned = true;
  }

  function renderLog() {
    const nodes = [welcome];
    messages.forEach((m, i) => nodes.push(...els(m, messages[i - 1])));
    log.replaceChildren(...nodes);
    scrollEnd();
  }

  function elementOf(id) {
    for (const el of log.querySelectorAll('[data-id]')) if (el.dataset.id === id) return el;
    return null;
  }

  function rerender(m) {
    const el = elementOf(m.id);
    if (!el) return;
    el.replaceWith(render(m, messages[messages.indexOf(m) - 1]));
  }

  function renderRx(m) {
    const row = elementOf(m.id)?.querySelector('.msg-rx');
    if (row) row.innerHTML = rxHtml(m);
  }

  // ---- the log

  function add(m, mine = false) {
    if (byId.has(m.id) || !alive(m)) return false;
    byId.set(m.id, m);
    const wasPinned = pinned;
    const prev = messages[messages.length - 1];
    messages.push(m);
    if (messages.length > MAX_MSGS) {
      trim();
      renderLog();
    } else {
      log.append(...els(m, prev));
      if (wasPinned || mine) scrollEnd();
    }
    if (m.end) scheduleExpiry();
    return true;
  }

  function trim() {
    for (const m of messages.splice(0, Math.max(0, messages.length - MAX_MSGS))) byId.delete(m.id);
  }

  function remove(m) {
    messages = messages.filter((x) => x !== m);
    byId.delete(m.id);
    if (replyTo === m) endReply();
    if (editing === m) endEdit();
    renderLog();
  }

  function scheduleExpiry() {
    clearTimeout(timer);
    timer = 0;
    let first = Infinity;
    for (const m of messages) if (m.end && m.end < first) first = m.end;
    if (first === Infinity) return;
    const delay = Math.min(MAX_DELAY, Math.max(250, first + 50 - Date.now()));
    timer = setTimeout(expire, delay);
  }

  function expire() {
    timer = 0;
    const now = Date.now();
    const keep = messages.filter((m) => alive(m, now));
    if (keep.length !== messages.length) {
      for (const m of messages) if (!alive(m, now)) byId.delete(m.id);
      messages = keep;
      renderLog();
    }
    scheduleExpiry();
  }

  // ---- reactions

  function applyReaction(m, e, on, id, name) {
    const who = new Map(m.rx.get(e));
    if (on) who.set(id, name);
    else who.delete(id);
    if (who.size) m.rx.set(e, who);
    else m.rx.delete(e);
    renderRx(m);
  }

  // A new emoji past the limit is not taken; adding to or taking back an existing one always is.
  const roomFor = (m, e, on) => !on || m.rx.has(e) || m.rx.size < RX_EMOJI;

  function toggleReaction(m, e) {
    const id = myId();
    if (!id) return;
    const on = !m.rx.get(e)?.has(id);
    if (!roomFor(m, e, on)) return;
    applyReaction(m, e, on, id, cleanName(me().name));
    send({ k: 'react', id: m.id, e, on });
  }

  function openPicker(m, at) {
    const grid = h(`<div class="emoji-grid">${[...QUICK, ...MORE].map((e) =>
      `<button type="button" data-e="${esc(e)}">${esc(e)}</button>`).join('')}</div>`);
    const pop = popover(grid, at, 'emoji-pop');
    grid.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-e]');
      if (!b) return;
      if (byId.get(m.id) === m) toggleReaction(m, b.dataset.e);
      pop.close();
    });
  }

  // ---- composer

  function renderBar() {
    if (editing) {
      bar.innerHTML = `${icon('pencil')}<span>Editing your message · <kbd>Esc</kbd> to cancel</span>`
        + `<button type="button" data-cact="cancel" aria-label="Cancel">${icon('close')}</button>`;
      bar.hidden = false;
    } else if (replyTo) {
      bar.innerHTML = `${icon('reply')}<span>Replying to <b>${esc(replyTo.name)}</b></span>`
        + `<button type="button" data-cact="cancel" aria-label="Cancel reply">${icon('close')}</button>`;
      bar.hidden = false;
    } else {
      bar.hidden = true;
      bar.replaceChildren();
    }
    composer.classList.toggle('editing', Boolean(editing));
  }

  function labelOf(s) {
    return TTLS.find(([v]) => v === s)?.[1] || '';
  }

  function renderTtl() {
    ttlBtn.classList.toggle('on', ttl !== 0);
    ttlBtn.title = ttl ? `Disappearing messages: ${labelOf(ttl)}` : 'Disappearing messages: off';
    ttlLabel.textContent = ttl ? short(ttl) : '';
  }

  function openTtlMenu() {
    const menu = h(`<div class="menu" role="menu"><div class="menu-title">${icon('flame')}Disappearing messages</div>`
      + TTLS.map(([s, label]) => `<button type="button" role="menuitemradio" aria-checked="${s === ttl}" data-s="${s}">${esc(label)}${s === ttl ? icon('check') : ''}</button>`).join('')
      + '<p class="menu-note">New messages you send vanish for everyone after this long.</p></div>');
    const pop = popover(menu, ttlBtn);
    menu.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-s]');
      if (!b) return;
      ttl = cleanTtl(Number(b.dataset.s));
      renderTtl();
      pop.close();
      input.focus();
    });
  }

  function autosize() {
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, COMPOSER_MAX)}px`;
  }

  function setReply(m) {
    editing = null;
    replyTo = m;
    renderBar();
    input.focus();
  }

  function endReply() {
    replyTo = null;
    renderBar();
  }

  function setEditing(m) {
    replyTo = null;
    editing = m;
    input.value = m.text;
    autosize();
    input.setSelectionRange(input.value.length, input.value.length);
    input.focus();
    renderBar();
  }

  function endEdit() {
    editing = null;
    input.value = '';
    input.style.height = '';
    renderBar();
  }

  function latestMine() {
    for (let i = messages.length - 1; i >= 0; i--) if (isMine(messages[i])) return messages[i];
    return null;
  }

  function submit() {
    const text = cleanMessageText(input.value.trim());
    if (!text) return;
    const { id, name: myName } = me();
    if (!id) {
      toast('Still connecting. Try again in a moment.', 'bad');
      return;
    }
    if (editing) {
      const m = editing;
      if (text !== m.text) {
        send({ k: 'edit', id: m.id, text });
        m.text = text;
        m.edited = true;
        rerender(m);
      }
      endEdit();
      return;
    }
    const re = replyTo ? { id: replyTo.id, name: replyTo.name, text: snippet(replyTo.text) } : null;
    const now = Date.now();
    const name = cleanName(myName);
    const m = { id: uuid(), from: id, name, text, ts: now, re, ttl, rx: new Map(), end: endOf(now, ttl) };
    const payload = { k: 'zove', id: m.id, text, name };
    if (re) payload.re = re;
    if (ttl) payload.ttl = ttl;
    send(payload);
    add(m, true);
    input.value = '';
    replyTo = null;
    renderBar();
    input.style.height = '';
  }

  composer.addEventListener('submit', (ev) => {
    ev.preventDefault();
    submit();
  });

  composer.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-cact]');
    if (!b || !composer.contains(b)) return;
    if (b.dataset.cact === 'ttl') openTtlMenu();
    else if (b.dataset.cact === 'cancel') {
      if (editing) endEdit();
      else endReply();
      input.focus();
    }
  });

  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && !ev.shiftKey && !ev.isComposing) {
      ev.preventDefault();
      submit();
    } else if (ev.key === 'Escape' && (editing || replyTo)) {
      ev.preventDefault();
      ev.stopPropagation();
      if (editing) endEdit();
      else endReply();
    } else if (ev.key === 'ArrowUp' && input.value === '') {
      const m = latestMine();
      if (!m) return;
      ev.preventDefault();
      setEditing(m);
    }
  });

  input.addEventListener('input', () => {
    autosize();
    if (input.value !== '' && !editing) onTyping?.();
  });

  // ---- actions on messages

  function jump(to) {
    const el = elementOf(to);
    if (!el) {
      toast('That message is no longer here.');
      return;
    }
    const box = log.getBoundingClientRect();
    const r = el.getBoundingClientRect();
    const top = log.scrollTop + (r.top - box.top) - (log.clientHeight - r.height) / 2;
    log.scrollTo({ top, behavior: settings.reduceMotion ? 'auto' : 'smooth' });
    el.classList.remove('flash');
    void el.offsetWidth;
    el.classList.add('flash');
  }

  // A hidden spoiler only shows itself: a link inside opens on a later click, once it can be read.
  const hiddenSpoiler = (ev) => {
    const spoiler = ev.target.closest('.spoiler:not(.shown)');
    return spoiler && log.contains(spoiler) ? spoiler : null;
  };

  log.addEventListener('auxclick', (ev) => {
    if (hiddenSpoiler(ev)) ev.preventDefault();
  });

  log.addEventListener('click', (ev) => {
    const spoiler = hiddenSpoiler(ev);
    if (spoiler) {
      ev.preventDefault();
      spoiler.classList.add('shown');
      return;
    }
    const b = ev.target.closest('[data-mact]');
    const holder = ev.target.closest('[data-id]');
    if (!b || !holder || !log.contains(holder)) return;
    const m = byId.get(holder.dataset.id);
    if (!m || m.sys) return;
    switch (b.dataset.mact) {
      case 'react':
      case 'rx':
        toggleReaction(m, b.dataset.e);
        break;
      case 'pick':
        openPicker(m, b);
        break;
      case 'reply':
        setReply(m);
        break;
      case 'edit':
        if (isMine(m)) setEditing(m);
        break;
      case 'copy':
        copy(m.text).then((ok) => { if (ok) toast('Copied'); });
        break;
      case 'del':
        if (isMine(m)) {
          send({ k: 'del', id: m.id });
          remove(m);
        }
        break;
      case 'jump':
        jump(b.dataset.to);
        break;
      default:
    }
  });

  log.addEventListener('scroll', () => {
    pinned = log.scrollHeight - log.scrollTop - log.clientHeight < PIN_SLACK;
  }, { passive: true });

  const sizeWatch = new ResizeObserver(() => { if (pinned) log.scrollTop = log.scrollHeight; });
  sizeWatch.observe(log);

  input.placeholder = placeholder || '';
  renderBar();
  renderTtl();

  // ---- what the room calls

  const lookUp = (body) => (body && typeof body.id === 'string' ? byId.get(cleanId(body.id)) : undefined);

  return {
    onZove(from, body, peerName) {
      const m = readZove(from, body, peerName);
      if (m && add(m)) onIncoming?.(m);
    },
    onEdit(from, body) {
      const m = lookUp(body);
      const text = cleanMessageText(body?.text);
      if (!m || m.sys || m.from !== String(from) || text === null) return;
      m.text = text;
      m.edited = true;
      rerender(m);
    },
    onDelete(from, body) {
      const m = lookUp(body);
      if (m && !m.sys && m.from === String(from)) remove(m);
    },
    onReact(from, body, peerName) {
      const m = lookUp(body);
      if (!m || m.sys || !okEmoji(body.e)) return;
      const on = Boolean(body.on);
      if (!roomFor(m, body.e, on)) return;
      applyReaction(m, body.e, on, String(from), cleanName(peerName));
    },
    // Taken from any member at any time. The 400 cap waits for the next addition.
    onHistory(list) {
      const taken = readHistory(list, { known: (id) => byId.has(id), self: myId() });
      if (!taken.length) return;
      messages.push(...taken);
      for (const m of taken) byId.set(m.id, m);
      messages.sort((a, b) => a.ts - b.ts);
      renderLog();
      scheduleExpiry();
    },
    history() {
      const now = Date.now();
      return messages.filter((m) => !m.sys && alive(m, now)).slice(-HISTORY).map(historyForm);
    },
    system(text) {
      add({ id: uuid(), sys: true, text: String(text), ts: Date.now() });
    },
    renderLog,
    refresh: renderLog,
    focus() {
      input.focus();
    },
    setPlaceholder(text) {
      input.placeholder = text;
    },
    destroy() {
      sizeWatch.disconnect();
      clearTimeout(timer);
      timer = 0;
    },
  };
}
