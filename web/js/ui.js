// Shared DOM helpers: markup, people, formatters, notices, dialogs, menus and the look switches.
// The kit only builds elements and sets classes, attributes and custom properties; the style
// sheet decides how they look.
import { parseCode } from './crypto.js';
import { fnv1a } from './hash.js';
import { esc } from './escape.js';
import { appendShown, arrowKeys, dropSoon, focusables, focusFirstOf, focusLost, holdTab, inertOthers, wayBack } from './focus.js';

export { esc };
export { arrowKeys, rowKeys, focusLost, focusFirstOf, shown, replaceView } from './focus.js';
export { icon } from './icons.js';
export { format, jumbo } from './markup.js';

/** Accent name → [accent colour, text colour on the accent], in the order the settings show them. */
export const ACCENTS = Object.freeze({
  orange: Object.freeze(['#ff6a3d', '#1c0d06']),
  yellow: Object.freeze(['#f2c233', '#1d1600']),
  green: Object.freeze(['#4cc764', '#04170a']),
  teal: Object.freeze(['#2bb8a6', '#021c18']),
  blue: Object.freeze(['#4d8ef7', '#03102b']),
  violet: Object.freeze(['#8f7cf7', '#110a2e']),
  pink: Object.freeze(['#ec5f9b', '#2a0616']),
  red: Object.freeze(['#f0524f', '#2a0807']),
});

/** One element from HTML text, parsed inert in a template; null when there is none. */
export function h(html) {
  const t = document.createElement('template');
  t.innerHTML = String(html).trim();
  return t.content.firstElementChild;
}

/** Colour of a name: 32-bit FNV-1a over UTF-16 code units, modulo 360. */
export function hueOf(str) {
  return fnv1a(str) % 360;
}

/** Up to two code points for an avatar, upper-cased; "?" when the name has none. */
export function initials(name) {
  const parts = String(name ?? '').trim().split(/\s+/).filter(Boolean);
  if (!parts.length) return '?';
  const first = [...parts[0]];
  const out = parts.length > 1 ? first[0] + [...parts[1]][0] : first.slice(0, 2).join('');
  return out.toUpperCase();
}

/** A canonical room code spaced for reading; anything else gives the empty text. */
export function prettyCode(ref) {
  if (typeof ref !== 'string' || parseCode(ref) !== ref) return '';
  return ref.split('-').join(' · ');
}

const PIC = /^data:image\/(?:jpeg|png|webp);base64,[A-Za-z0-9+/=]+$/;

/** The picture when it is a small inline JPEG, PNG or WebP data address, else the empty text. */
export function safePic(pic) {
  return typeof pic === 'string' && pic.length < 60000 && PIC.test(pic) ? pic : '';
}

/** A person's disc: initials on their hue, or their picture over it. */
export function avatar(name, cls = '', look = {}) {
  const l = look || {};
  const pic = safePic(l.pic);
  const el = h(`<span class="${esc(cls ? `avatar ${cls}` : 'avatar')}"><span>${esc(initials(name))}</span></span>`);
  const hue = typeof l.hue === 'number' && Number.isFinite(l.hue) && l.hue >= 0 ? l.hue : hueOf(String(name ?? ''));
  el.style.setProperty('--h', String(hue));
  if (pic) {
    const img = document.createElement('img');
    img.alt = '';
    img.decoding = 'async';
    img.src = pic;
    el.append(img);
    el.classList.add('has-pic');
  }
  return el;
}

/** An avatar as decoration: its initials repeat the name that stands beside it. */
export function face(name, cls = '', look = {}) {
  const av = avatar(name, cls, look);
  av.setAttribute('aria-hidden', 'true');
  return av;
}

// Made at first use, not when the page loads: the first formatter of a page costs tens of ms, and one
// made per call costs that much again each time a log of 400 rows is drawn.
let hourMinute = null;
let longDate = null;

/** Local time of day, hours and minutes. */
export function time(ts) {
  hourMinute ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
  return hourMinute.format(ts);
}

const sameDate = (a, b) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()
  && a.getDate() === b.getDate();

/** "Today", "Yesterday" or the local weekday, month and day. */
export function day(ts) {
  const d = new Date(ts);
  const now = new Date(Date.now());
  if (sameDate(d, now)) return 'Today';
  const before = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDate(d, before)) return 'Yesterday';
  longDate ??= new Intl.DateTimeFormat(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
  return longDate.format(d);
}

/** A number written with at least two digits. */
export const two = (n) => String(n).padStart(2, '0');

/** Running time: m:ss, or h:mm:ss from an hour on. */
export function clock(secs) {
  const s = Number.isFinite(secs) ? Math.max(0, Math.floor(secs)) : 0;
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}

const MB = 1048576;
const GB = 1073741824;

/** File size in KB, MB or GB (multiples of 1024). */
export function bytes(n) {
  if (!Number.isFinite(n)) return '';
  if (n < MB) return `${Math.max(1, Math.round(n / 1024))} KB`;
  if (n < GB) return `${(n / MB).toFixed(n < 10 * MB ? 1 : 0)} MB`;
  return `${(n / GB).toFixed(1)} GB`;
}

/** Compact duration: 45s, 5m, 2h, 7d; the unit follows the input's range. */
export function short(secs) {
  if (secs < 60) return `${Math.max(1, Math.round(secs))}s`;
  if (secs < 3600) return `${Math.round(secs / 60)}m`;
  if (secs < 86400) return `${Math.round(secs / 3600)}h`;
  return `${Math.round(secs / 86400)}d`;
}

let toastBox = null;
// The last words that any live region of the page was given.
let lastLine = '';

/**
 * The words to put into a live region. A screen reader drops words that repeat those the page's live
 * regions gave it last, however long ago: a no-break space at their end, which it does not read out,
 * makes a repeat new words.
 */
export function liveLine(text) {
  lastLine = text === lastLine ? `${text}\u00a0` : text;
  return lastLine;
}

// The action may come as [label, fn] or as { label, fn } (also accepted: run, onClick).
function readAction(a) {
  if (!a) return null;
  const [label, fn] = Array.isArray(a) ? a : [a.label, a.fn || a.run || a.onClick];
  return typeof fn === 'function' ? { label: String(label ?? ''), fn } : null;
}

/** A short notice at the bottom of the window; plain text only. */
export function toast(message, kind = '', opts = {}) {
  toastBox ||= document.getElementById('toasts');
  if (!toastBox) return;
  const el = document.createElement('div');
  el.className = kind ? `toast ${kind}` : 'toast';
  // A status of its own: in the container alone, a notice that comes while another shows is read out
  // twice, the first time run together with the other.
  el.setAttribute('role', 'status');
  const text = document.createElement('span');
  text.className = 'toast-text';
  text.textContent = String(message);
  el.append(text);
  if (liveLine(text.textContent) !== text.textContent) el.append(h('<span class="sr-only">\u00a0</span>'));
  const action = readAction(opts && opts.action);
  if (action) {
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'toast-action';
    btn.textContent = action.label;
    btn.addEventListener('click', () => {
      try { action.fn(); } finally { el.remove(); }
    });
    el.append(btn);
  }
  toastBox.append(el);
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), 400);
  }, action ? 6000 : 3400);
}

/**
 * Puts text on the clipboard; resolves true when it got there. Never rejects. The fallback's text
 * area takes the focus for a moment: beside the element that has it (the control that was used), so
 * that what shows only while the focus is inside (a row's tools, a popover) stays, and the focus then
 * goes back to that element.
 */
export async function copy(text) {
  try {
    await navigator.clipboard.writeText(String(text));
    return true;
  } catch {
    const used = document.activeElement;
    const back = wayBack(used);
    let area = null;
    try {
      area = document.createElement('textarea');
      area.className = 'offscreen';
      area.value = String(text);
      area.setAttribute('readonly', '');
      if (used?.parentElement && used !== document.body) used.after(area);
      else document.body.append(area);
      area.focus({ preventScroll: true });
      area.select();
      return document.execCommand('copy') === true;
    } catch {
      return false;
    } finally {
      // Back before the area goes, in the same task: a screen reader never sees the focus leave, and
      // what shows only while it is inside does not go meanwhile.
      if (area && document.activeElement === area) focusFirstOf(back());
      area?.remove();
    }
  }
}

// The dialog shown now: one that replaces it takes over its way back to the element that opened it.
let shownModal = null;

// How long the element that had the focus stays in the page's accessibility tree after the focus went
// into a dialog. A screen reader names the dialog only when it finds the focus coming in from an
// element still there; it learns of the focus a moment after the page moved it, later still on a busy
// machine, and takes an element gone meanwhile (the page made inert, the popover closed) for its place
// lost, then settles inside the dialog without a word.
const HEARD_MS = 1000;

// The popover shown now, and its way back to the element that opened it.
let shownPop = null;

/**
 * The page's one dialog. onClose runs once, and only when this dialog closes itself. While it is shown
 * the rest of the page is inert and Tab stays inside it; when it closes, the focus goes back to the
 * element that had it before (or to the one drawn in its place). Opened from a popover, it takes the
 * popover away and goes back to where the popover would have.
 */
export function modal(cls, label, onClose) {
  const active = document.activeElement;
  const before = shownModal?.wrap.isConnected ? shownModal : null;
  const from = shownPop?.el.isConnected && shownPop.el.contains(active) ? shownPop.el : null;
  const back = before ? before.back : from ? shownPop.back : wayBack(active);
  shownModal?.end();
  document.querySelector('.modal-wrap')?.remove();
  const wrap = document.createElement('div');
  wrap.className = 'modal-wrap';
  wrap.setAttribute('role', 'presentation');
  const box = document.createElement('div');
  box.className = cls ? `modal ${cls}` : 'modal';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-modal', 'true');
  box.setAttribute('aria-label', String(label ?? ''));
  // A box without controls can still hold the focus.
  box.tabIndex = -1;
  wrap.append(box);

  let release = () => {};
  let heard = 0;
  let closed = false;
  // Closed, or taken off the page by another dialog, the router or a room's teardown.
  const over = () => closed || !wrap.isConnected;
  // The router or a room's teardown may take the dialog away directly: the page comes back to life then too.
  const watch = new MutationObserver(() => {
    if (!wrap.isConnected) end();
  });
  const self = { wrap, back, end };
  function end() {
    clearTimeout(heard);
    from?.close();
    release();
    release = () => {};
    watch.disconnect();
    document.removeEventListener('keydown', onKey, true);
    if (shownModal === self) shownModal = null;
  }
  function onKey(e) {
    // A dialog taken off the page by someone else goes quiet and drops its handler.
    if (over()) {
      end();
      return;
    }
    if (e.key === 'Escape') {
      e.stopPropagation();
      close();
    } else if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
      holdTab(e, box);
    }
  }
  const close = () => {
    if (over()) return;
    closed = true;
    // The page comes back to life and the focus goes back before the dialog goes (dropSoon).
    const inside = wrap.contains(document.activeElement) || focusLost();
    release();
    release = () => {};
    if (inside) focusFirstOf(back());
    end();
    box.className = '';
    dropSoon(wrap);
    if (typeof onClose === 'function') onClose();
  };
  document.addEventListener('keydown', onKey, true);
  wrap.addEventListener('mousedown', (e) => {
    if (e.target !== wrap) return;
    // The press would move the focus to the page under it; it goes back to the opener instead.
    e.preventDefault();
    close();
  });
  appendShown(wrap);
  watch.observe(document.body, { childList: true });
  shownModal = self;
  // Callers focus their own field; one that does not leaves the focus on the first control.
  queueMicrotask(() => {
    if (over()) return;
    if (!box.contains(document.activeElement)) focusFirstOf(...focusables(box), box);
    // The backdrop holds the pointer and the key handler holds Tab meanwhile; the popover it was
    // opened from is out of sight.
    from?.style.setProperty('left', '-10000px');
    heard = setTimeout(() => {
      from?.close();
      release = inertOthers([wrap]);
    }, HEARD_MS);
  });
  return { wrap, box, close };
}

/**
 * The page's one floating menu, next to an anchor element or at a viewport point; `label` names it.
 * It takes the focus (a menu's checked or first item, else the first control, else itself), moves
 * through a menu with the arrow keys, closes when the focus leaves it, and gives the focus back when
 * it closes by Escape or by its `close`.
 */
export function popover(content, at, cls = '', label = '') {
  const active = document.activeElement;
  const old = document.querySelector('.popover');
  const back = shownPop && old === shownPop.el && old.contains(active)
    ? shownPop.back
    : wayBack(active && active !== document.body ? active : at);
  if (old) (typeof old.close === 'function' ? old.close() : old.remove());
  const el = document.createElement('div');
  el.className = cls ? `popover ${cls}` : 'popover';
  el.setAttribute('role', 'dialog');
  if (label) el.setAttribute('aria-label', String(label));
  el.tabIndex = -1;
  if (content) el.append(content);
  appendShown(el);
  // A button that opens a popover says whether it is open.
  const opener = at instanceof HTMLButtonElement ? at : null;

  // Layout size: the pop-in animation's transform must not shrink the measure.
  const width = el.offsetWidth;
  const height = el.offsetHeight;
  let x;
  let y;
  let above;
  if (at && typeof at.getBoundingClientRect === 'function') {
    const r = at.getBoundingClientRect();
    x = r.left;
    y = r.bottom + 6;
    above = r.height + 12;
  } else {
    x = Number(at?.x) || 0;
    y = Number(at?.y) || 0;
    above = 0;
  }
  const left = Math.max(8, Math.min(x, window.innerWidth - width - 8));
  let top = y;
  if (y + height > window.innerHeight - 8) top = y - height - above;
  top = Math.max(8, top);
  el.style.left = `${left}px`;
  el.style.top = `${top}px`;

  const onDown = (e) => {
    if (!el.contains(e.target)) finish(false);
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      // Handled here, though not stopped: other handlers still see it and may leave it be.
      e.preventDefault();
      finish(true);
    }
  };
  // Armed one turn later, so the press or key that opened it does not close it.
  const arm = setTimeout(() => {
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
  }, 0);
  let done = false;
  // `restore` gives the focus back; `stay` keeps the popover a moment (dropSoon) when the focus moves
  // on from it by the keyboard. A press elsewhere takes it away at once.
  function finish(restore, stay = restore) {
    clearTimeout(arm);
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    if (done) return;
    done = true;
    if (shownPop?.el === el) shownPop = null;
    // The focus goes back before the popover goes; a control shown only while its popover is open is
    // still there to take it.
    if (restore && (el.contains(document.activeElement) || focusLost())) focusFirstOf(back());
    if (stay) dropSoon(el);
    else el.remove();
    if (opener) opener.setAttribute('aria-expanded', 'false');
  }
  el.close = () => finish(true);
  shownPop = { el, back };
  opener?.setAttribute('aria-expanded', 'true');

  el.addEventListener('focusout', (e) => {
    // Into a dialog opened from here: the dialog takes the popover away once its focus is in.
    if (e.relatedTarget && !el.contains(e.relatedTarget) && !e.relatedTarget.closest('.modal-wrap')) finish(false);
  });
  // Tab past either end leaves the popover next to its opener: Shift+Tab on the opener, Tab after it.
  el.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented) return;
    const stops = focusables(el);
    const now = document.activeElement;
    const edge = !stops.length || (e.shiftKey ? now === stops[0] || now === el : now === stops.at(-1));
    if (!edge) return;
    const to = back();
    finish(false, true);
    if (focusFirstOf(to) && e.shiftKey) e.preventDefault();
  });

  const menu = el.querySelector('[role="menu"]');
  if (menu) arrowKeys(menu, { items: '[role^="menuitem"]', roving: true, current: '[aria-checked="true"]' });
  const first = menu
    ? menu.querySelector('[role^="menuitem"][tabindex="0"]')
    : focusables(el)[0];
  focusFirstOf(first, el);
  return el;
}

/** Theme ("dark", "light" or "system") and accent on the root element. */
export function applyTheme(theme, accent) {
  const root = document.documentElement;
  let t = theme;
  if (t === 'system') t = globalThis.matchMedia?.('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  root.setAttribute('data-theme', String(t));
  const [ink, text] = Object.hasOwn(ACCENTS, accent) ? ACCENTS[accent] : ACCENTS.orange;
  root.style.setProperty('--accent', ink);
  root.style.setProperty('--accent-ink', text);
}

/** Switches every transition and animation off. */
export function applyMotion(reduce) {
  document.documentElement.classList.toggle('reduce-motion', !!reduce);
}

/** Tighter chat and member rows. */
export function applyDensity(compact) {
  document.documentElement.classList.toggle('compact', !!compact);
}
