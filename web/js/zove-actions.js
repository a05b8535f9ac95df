// What a click in the chat's log does: spoilers, and the message tools as a table keyed by data-mact.
import { h, esc, copy, toast, popover, arrowKeys, shown } from './ui.js';
import { settings } from './settings.js';
import { QUICK, MORE } from './zove-rules.js';

/**
 * `log` is the chat's log (zove-log.js), `view` its drawing (zove-render.js), `composer` the
 * composer's handle; `me()` gives my id, `myName()` my name as sent; `send` reaches the room, and
 * `say` reads words out.
 */
export function listenToLog({ el, log, view, composer, me, myName, send, say, signal }) {
  const myId = () => me().id || '';
  const isMine = (m) => myId() !== '' && m.from === myId();

  function toggleReaction(m, e) {
    const id = myId();
    if (!id) return;
    const on = !m.rx.get(e)?.has(id);
    if (!log.react(m, e, on, id, myName())) return;
    send({ k: 'react', id: m.id, e, on });
    // A chip's change is not read out, and the picker's choice changes a row away from the focus.
    say(on ? `Reacted ${e}` : `Took back ${e}`);
  }

  function openPicker(m, at) {
    const grid = h(`<div class="emoji-grid">${[...QUICK, ...MORE].map((e) =>
      `<button type="button" data-e="${esc(e)}">${esc(e)}</button>`).join('')}</div>`);
    arrowKeys(grid, { items: 'button', axis: 'grid', roving: true });
    const pop = popover(grid, at, 'emoji-pop', 'Add reaction');
    grid.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-e]');
      if (!b) return;
      if (log.get(m.id) === m) toggleReaction(m, b.dataset.e);
      pop.close();
    });
  }

  function jump(to) {
    const row = view.elementOf(to);
    if (!row) {
      toast('That message is no longer here.');
      return;
    }
    const box = el.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    const top = el.scrollTop + (r.top - box.top) - (el.clientHeight - r.height) / 2;
    el.scrollTo({ top, behavior: settings.reduceMotion ? 'auto' : 'smooth' });
    row.classList.remove('flash');
    void row.offsetWidth;
    row.classList.add('flash');
    view.forget(to);
  }

  const acts = {
    react: (m, b) => toggleReaction(m, b.dataset.e),
    rx: (m, b) => toggleReaction(m, b.dataset.e),
    pick: (m, b) => openPicker(m, b),
    reply: (m) => composer.setReply(m),
    edit: (m) => { if (isMine(m)) composer.setEditing(m); },
    copy: (m) => copy(m.text).then((ok) => { if (ok && !signal.aborted) toast('Copied'); }),
    del: (m) => {
      if (!isMine(m)) return;
      send({ k: 'del', id: m.id });
      log.remove(m);
    },
    jump: (m, b) => jump(b.dataset.to),
  };

  // A hidden spoiler only shows itself: a link inside opens on a later click, once it can be read.
  const hiddenSpoiler = (ev) => {
    const spoiler = ev.target.closest('.spoiler:not(.shown)');
    return spoiler && el.contains(spoiler) ? spoiler : null;
  };

  el.addEventListener('auxclick', (ev) => {
    if (hiddenSpoiler(ev)) ev.preventDefault();
  }, { signal });

  // A hidden spoiler is a button: Enter and Space show it, as a press does.
  el.addEventListener('keydown', (ev) => {
    if ((ev.key === 'Enter' || ev.key === ' ') && hiddenSpoiler(ev) === ev.target) {
      ev.preventDefault();
      ev.target.click();
    }
  }, { signal });

  // Escape hides the tools of the row the keyboard is in (on a narrow window they cover its name and
  // time) until the focus moves again; from a tool, the focus goes back to its row first.
  let toolsOff = null;
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape' || ev.defaultPrevented) return;
    const row = ev.target.closest('.msg');
    const bar = row?.querySelector('.msg-tools');
    if (!bar || !el.contains(row) || !shown(bar)) return;
    ev.preventDefault();
    if (bar.contains(ev.target)) row.focus();
    toolsOff = row;
    row.classList.add('tools-off');
  }, { signal });
  el.addEventListener('focusin', () => {
    toolsOff?.classList.remove('tools-off');
    toolsOff = null;
  }, { signal });

  el.addEventListener('click', (ev) => {
    const spoiler = hiddenSpoiler(ev);
    if (spoiler) {
      ev.preventDefault();
      view.showSpoiler(spoiler);
      return;
    }
    const b = ev.target.closest('[data-mact]');
    const holder = ev.target.closest('[data-id]');
    if (!b || !holder || !el.contains(holder)) return;
    const m = log.get(holder.dataset.id);
    const act = Object.hasOwn(acts, b.dataset.mact) ? acts[b.dataset.mact] : null;
    if (m && !m.sys && act) act(m, b);
  }, { signal });
}
