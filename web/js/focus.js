// Keyboard focus for the kit's dialogs and menus and for the views' lists: what can take the focus,
// holding Tab inside a box, making the rest of the page inert, finding the way back to the element
// that opened something, arrow keys over a group of controls, and rows reached as one Tab stop.

const FOCUSABLE = 'a[href], button, input:not([type="hidden"]), select, textarea, [tabindex], '
  + 'audio[controls], video[controls], [contenteditable]:not([contenteditable="false"])';

/** Whether `el` is drawn (not hidden by display, visibility or content-visibility). */
export const shown = (el) => (typeof el.checkVisibility === 'function' ? el.checkVisibility() : el.getClientRects().length > 0);

/** Whether `el` is on the page and not on its way out (dropSoon). */
const here = (el) => el.isConnected && !el.closest('.gone');

/** Whether `el` can take the focus now: enabled, shown, not inert and not on its way out. */
export function canFocus(el) {
  return !!el && here(el) && !el.disabled && !el.closest('[inert]') && shown(el);
}

/** The Tab stops inside `root` in document order; with `all`, also what only a script may focus (tabindex -1). */
export function focusables(root, { all = false } = {}) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((el) => (all || el.tabIndex >= 0) && canFocus(el));
}

/** Focus has nowhere sensible to be: nothing, the body, or an element that has left or is not shown. */
export function focusLost(el = document.activeElement) {
  return !el || el === document.body || !canFocus(el);
}

// Attributes that name an element among its kind, so one drawn again can be found after the old went.
const KEYS = ['data-id', 'data-who', 'data-mact', 'data-act', 'data-cact', 'data-tab', 'data-m', 'data-e', 'aria-label'];

// Which one of several alike: the emoji of a reaction chip or tool beside its action.
const QUALIFIERS = ['data-e'];

function keyOf(el) {
  const k = KEYS.find((a) => el.hasAttribute(a));
  if (!k) return '';
  const q = QUALIFIERS.filter((a) => a !== k && el.hasAttribute(a));
  return [k, ...q].map((a) => `[${a}="${CSS.escape(el.getAttribute(a))}"]`).join('');
}

/**
 * The way back to `el`: a function that gives `el`, or, when the view has drawn it again, the element in
 * its place: found by the naming attributes of it and of its named ancestors, inside the nearest of its
 * old ancestors still on the page (the list it was drawn in). Null when there is none.
 */
export function wayBack(el) {
  if (!el || el === document.body || !(el instanceof Element)) return () => null;
  const path = [];
  const chain = [];
  for (let n = el; n && n !== document.body; n = n.parentElement) {
    if (n !== el) chain.push(n);
    const k = keyOf(n);
    if (k && path.length < 3) path.unshift(k);
  }
  const selector = keyOf(el) ? path.join(' ') : '';
  return () => {
    if (here(el)) return el;
    if (!selector) return null;
    const scope = chain.find(here) || document;
    return scope.querySelector(selector);
  };
}

/** Gives the focus to the first element that can take it; true when one did. */
export function focusFirstOf(...els) {
  for (const el of els) {
    if (canFocus(el)) {
      el.focus();
      if (document.activeElement === el) return true;
    }
  }
  return false;
}

/** Moves a Tab or Shift+Tab press along the stops inside `box`, wrapping at both ends. */
export function holdTab(e, box) {
  const stops = focusables(box);
  e.preventDefault();
  if (!stops.length) {
    box.focus();
    return;
  }
  const at = document.activeElement;
  let i = stops.indexOf(at);
  if (i < 0) {
    // From the box itself or a script-only stop: the next stop after it in document order.
    const after = box.contains(at) ? stops.findIndex((s) => at.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING) : -1;
    i = after < 0 ? (e.shiftKey ? 0 : -1) : (e.shiftKey ? after : after - 1);
  }
  const next = e.shiftKey ? (i - 1 + stops.length) % stops.length : (i + 1) % stops.length;
  stops[next].focus();
}

// A live region of the page's own (notices, what arrives in the chat): what it says goes on beside a dialog.
const LIVE = '[aria-live="polite"], [aria-live="assertive"], [role="status"], [role="alert"]';

/**
 * Makes every child of the body inert except those in `keep`, the live regions and those inert
 * already; returns the function that lifts it again.
 */
export function inertOthers(keep) {
  const set = [];
  for (const el of document.body.children) {
    if (keep.includes(el) || el.inert || el.tagName === 'SCRIPT' || el.matches(LIVE)) continue;
    el.inert = true;
    set.push(el);
  }
  return () => {
    for (const el of set) el.inert = false;
    set.length = 0;
  };
}

// How long an element that had the focus stays, out of sight, after the focus left it. A screen
// reader follows a focus only from a place that is still there when it comes to that focus, and it
// comes to it late: after every change that came before, which can take it more than a second (all of
// a page coming back to life behind a dialog that closes).
const LINGER_MS = 4000;
// The attributes that name other elements by their ids.
const ID_REFS = ['for', 'aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-owns', 'aria-activedescendant', 'aria-errormessage', 'aria-details'];
let dropped = 0;

/**
 * Takes `el` off the page once the focus that left it has been followed (LINGER_MS). A screen reader
 * whose place went first takes a place of its own, the focus that follows is no news to it and
 * nothing is said (it also stays in its reading mode, where the keys typed next are its own). Its
 * place may be anywhere in `el`, not only where the focus was. So the focus moves first, and the
 * element it left goes here; meanwhile it is out of sight, takes no pointer, answers to no class but
 * `gone`, has no Tab stops (stops that can still be focused, so that its place sees no change), and
 * its ids are its own (renamed, with what in it refers to them, so that its names stay as they were).
 */
export function dropSoon(el) {
  el.className = 'gone';
  const mark = `gone${++dropped}-`;
  const ids = new Set();
  for (const n of [el, ...el.querySelectorAll('[id]')]) {
    if (!n.id) continue;
    ids.add(n.id);
    n.id = mark + n.id;
  }
  for (const n of [el, ...el.querySelectorAll(ID_REFS.map((a) => `[${a}]`).join())]) {
    for (const a of ID_REFS) {
      const v = n.getAttribute(a);
      if (v) n.setAttribute(a, v.split(/\s+/).map((id) => (ids.has(id) ? mark + id : id)).join(' '));
    }
  }
  for (const n of el.querySelectorAll(FOCUSABLE)) n.tabIndex = -1;
  setTimeout(() => el.remove(), LINGER_MS);
}

/**
 * Puts `el` at the end of the body, before what is on its way out there (dropSoon), so that what
 * looks for a dialog's parts finds the one shown.
 */
export function appendShown(el) {
  document.body.insertBefore(el, document.querySelector('body > .gone'));
}

/** Shows `view` in `host` in place of what it showed, which goes soon (dropSoon); the caller focuses the new. */
export function replaceView(host, view) {
  const old = [...host.children];
  // First, so that what looks for the view's parts finds the new one's.
  host.prepend(view);
  for (const el of old) dropSoon(el);
}

const NEXT = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
const AXES = {
  vertical: ['ArrowDown', 'ArrowUp'],
  horizontal: ['ArrowRight', 'ArrowLeft'],
  both: ['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft'],
  grid: ['ArrowDown', 'ArrowUp', 'ArrowRight', 'ArrowLeft'],
};

// Items of a grid in its first line: those that sit at the height of the first.
const columns = (items) => {
  const top = items[0]?.offsetTop;
  const n = items.findIndex((el) => el.offsetTop !== top);
  return n < 0 ? items.length : n;
};

/**
 * Arrow keys, Home and End over the items of `group` (a selector): `axis` "vertical", "horizontal",
 * "both" or "grid" (up and down by a line of the drawn grid); `wrap` goes round at the ends; `roving`
 * leaves one item as the group's Tab stop, the item `current` picks (a selector, else the focused or
 * the first); `select` also presses the item moved to (radio buttons, tabs). Returns the function that
 * puts the Tab stop in line again after the items changed.
 */
export function arrowKeys(group, { items, axis = 'vertical', wrap = true, roving = false, select = false, current = '', signal } = {}) {
  const list = () => [...group.querySelectorAll(items)].filter(canFocus);

  const sync = (stop) => {
    if (!roving) return;
    const all = [...group.querySelectorAll(items)];
    const pick = stop || (current && all.find((el) => el.matches(current))) || all.find((el) => el.tabIndex === 0) || all[0];
    for (const el of all) el.tabIndex = el === pick ? 0 : -1;
  };

  group.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const all = list();
    const from = all.indexOf(e.target);
    if (from < 0) return;
    let to;
    if (e.key === 'Home') to = 0;
    else if (e.key === 'End') to = all.length - 1;
    else if (AXES[axis].includes(e.key)) {
      const step = axis === 'grid' && (e.key === 'ArrowDown' || e.key === 'ArrowUp') ? columns(all) : 1;
      to = from + NEXT[e.key] * step;
      if (to < 0 || to >= all.length) {
        if (!wrap) to = Math.max(0, Math.min(all.length - 1, to));
        else if (step === 1) to = (to + all.length) % all.length;
        else to = from;
      }
    } else return;
    e.preventDefault();
    const el = all[to];
    sync(el);
    el.focus();
    if (select && el !== e.target) el.click();
  }, { signal });
  group.addEventListener('focusin', (e) => {
    if (roving && e.target.matches?.(items) && group.contains(e.target)) sync(e.target);
  }, { signal });
  group.addEventListener('click', () => sync(), { signal });
  sync();
  return () => sync();
}

/** The class of a row that the keyboard is in. */
export const ROW_FOCUS = 'row-focus';

/**
 * Rows of a list that is drawn again and again (the chat's log, the member lists) as one Tab stop:
 * up and down, Home and End between the rows; Tab inside a row walks its own controls, which are no
 * stops of their own; with `activate`, Enter and Space press the row. The stop stays on the row with
 * the same `key` attribute when the row is drawn anew, and moves to its neighbour when it goes; a row
 * that held the focus when it went gives it to that row. Without a chosen row the stop is the `start`
 * row ("first" or "last").
 */
export function rowKeys(list, { rows, key, start = 'first', activate = false, signal }) {
  let chosen = null; // key of the row that is the stop
  let chosenAt = -1; // its place when last chosen, for when it goes
  let focused = null; // the element inside the list that had the focus last
  let focusedBack = () => null; // the way back to it, or to the one drawn in its place

  const all = () => [...list.querySelectorAll(rows)];
  const rowOf = (el) => el?.closest?.(rows);

  function sync() {
    const rs = all();
    let stop = chosen !== null ? rs.find((r) => r.getAttribute(key) === chosen) : null;
    if (!stop && chosen !== null && rs.length) stop = rs[Math.min(chosenAt, rs.length - 1)];
    if (!stop) stop = start === 'last' ? rs.at(-1) : rs[0];
    for (const r of rs) {
      const want = r === stop ? 0 : -1;
      if (r.tabIndex !== want || !r.hasAttribute('tabindex')) r.tabIndex = want;
    }
    // The focus went with a row or a control that was deleted, drawn anew or moved: it goes back to
    // it, to the one drawn in its place (a reaction chip of the same emoji), or to the row now there.
    if (focused && focusLost()) {
      const again = focusedBack();
      const back = again && list.contains(again) && canFocus(again) ? again : stop;
      focused = null;
      back?.focus();
    }
  }

  // Controls inside a row are reached through the row, not as Tab stops of their own.
  function quiet(node) {
    if (node.nodeType !== 1) return;
    for (const el of [node, ...node.querySelectorAll(FOCUSABLE)]) {
      if (el.matches(FOCUSABLE) && !el.matches(rows) && rowOf(el)) el.tabIndex = -1;
    }
  }

  const watch = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) quiet(n);
    sync();
  });
  watch.observe(list, { childList: true, subtree: true });
  signal?.addEventListener('abort', () => watch.disconnect());

  list.addEventListener('focusin', (e) => {
    focused = e.target;
    focusedBack = wayBack(e.target);
    const row = rowOf(e.target);
    if (!row) return;
    const rs = all();
    chosen = row.getAttribute(key);
    chosenAt = rs.indexOf(row);
    for (const r of rs) r.tabIndex = r === row ? 0 : -1;
    // A row that the keyboard is in shows what hover shows. A class, not a focus selector: between
    // two controls of the row nothing has the focus, and controls shown only on focus would vanish
    // just when they are to take it.
    if (e.target.matches(':focus-visible')) row.classList.add(ROW_FOCUS);
  }, { signal });
  list.addEventListener('focusout', (e) => {
    // Focus going to another element, or away by a press on nothing (the element is still there a turn
    // later): not a row that went. A removed element loses the focus while it is still in the page.
    const t = e.target;
    if (e.relatedTarget) focused = null;
    else {
      setTimeout(() => {
        if (focused === t && t.isConnected) focused = null;
      }, 0);
    }
    const row = rowOf(e.target);
    if (row && !(e.relatedTarget && row.contains(e.relatedTarget))) row.classList.remove(ROW_FOCUS);
  }, { signal });

  list.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const row = rowOf(e.target);
    if (!row || !list.contains(row)) return;
    if (e.key === 'Tab') {
      const stops = [row, ...focusables(row, { all: true }).filter((el) => el !== row)];
      const i = stops.indexOf(e.target);
      const to = i + (e.shiftKey ? -1 : 1);
      // At the row's ends the browser takes the focus out of the list, since no other row is a stop.
      if (i < 0 || to < 0 || to >= stops.length) return;
      e.preventDefault();
      stops[to].focus();
      return;
    }
    if (e.target !== row) {
      const bar = e.target.closest('[role="toolbar"]');
      if (bar && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
        const tools = focusables(bar, { all: true });
        const i = tools.indexOf(e.target);
        const to = tools[(i + (e.key === 'ArrowRight' ? 1 : -1) + tools.length) % tools.length];
        e.preventDefault();
        to?.focus();
      }
      return;
    }
    const rs = all().filter(canFocus);
    const i = rs.indexOf(row);
    let to = null;
    if (e.key === 'ArrowDown') to = rs[i + 1];
    else if (e.key === 'ArrowUp') to = rs[i - 1];
    else if (e.key === 'Home') to = rs[0];
    else if (e.key === 'End') to = rs.at(-1);
    else if (activate && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      row.click();
      return;
    } else return;
    e.preventDefault();
    if (to) {
      to.focus();
      to.scrollIntoView?.({ block: 'nearest' });
    }
  }, { signal });

  for (const r of all()) quiet(r);
  sync();
  return { sync };
}
