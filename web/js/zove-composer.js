// The chat's composer: the input, its reply and edit modes, the vanishing-time menu and sending.
import { h, esc, short, toast, popover, icon } from './ui.js';
import { TTLS, cleanMessageText, cleanTtl, endOf, snippet } from './zove-rules.js';

const COMPOSER_MAX = 220;

const uuid = () => crypto.randomUUID();
const labelOf = (s) => TTLS.find(([v]) => v === s)?.[1] || '';

/**
 * `log` is the chat's log (zove-log.js); `me()` gives my id and name, `myName()` my name as sent;
 * `send` reaches the room. The handle: setReply, setEditing, gone (an entry left the log), focus,
 * setPlaceholder.
 */
export function createComposer({ composer, log, me, myName, send, onTyping, placeholder, signal }) {
  const input = composer.querySelector('textarea');
  const bar = composer.querySelector('.reply-bar');
  const ttlBtn = composer.querySelector('[data-cact="ttl"]');
  const ttlLabel = ttlBtn.querySelector('.ttl-label');
  let replyTo = null;
  let editing = null;
  let ttl = 0;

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

  const endMode = () => (editing ? endEdit() : endReply());

  function finishEdit(text) {
    const m = editing;
    if (text !== m.text) {
      send({ k: 'edit', id: m.id, text });
      log.edit(m, text);
    }
    endEdit();
  }

  function sendNew(text, from) {
    const re = replyTo ? { id: replyTo.id, name: replyTo.name, text: snippet(replyTo.text) } : null;
    const now = Date.now();
    const name = myName();
    const m = { id: uuid(), from, name, text, ts: now, re, ttl, rx: new Map(), end: endOf(now, ttl) };
    const payload = { k: 'zove', id: m.id, text, name };
    if (re) payload.re = re;
    if (ttl) payload.ttl = ttl;
    send(payload);
    log.add(m, true);
    input.value = '';
    replyTo = null;
    renderBar();
    input.style.height = '';
  }

  function submit() {
    const text = cleanMessageText(input.value.trim());
    if (!text) return;
    const { id } = me();
    if (!id) {
      toast('Still connecting. Try again in a moment.', 'bad');
      return;
    }
    if (editing) finishEdit(text);
    else sendNew(text, id);
  }

  const keys = {
    Enter(ev) {
      if (ev.shiftKey || ev.isComposing) return;
      ev.preventDefault();
      submit();
    },
    Escape(ev) {
      if (!editing && !replyTo) return;
      ev.preventDefault();
      ev.stopPropagation();
      endMode();
    },
    ArrowUp(ev) {
      const id = me().id || '';
      const m = input.value === '' && id ? log.latestFrom(id) : null;
      if (!m) return;
      ev.preventDefault();
      setEditing(m);
    },
  };

  composer.addEventListener('submit', (ev) => {
    ev.preventDefault();
    submit();
  }, { signal });

  composer.addEventListener('click', (ev) => {
    const b = ev.target.closest('[data-cact]');
    if (!b || !composer.contains(b)) return;
    if (b.dataset.cact === 'ttl') openTtlMenu();
    else if (b.dataset.cact === 'cancel') {
      endMode();
      input.focus();
    }
  }, { signal });

  input.addEventListener('keydown', (ev) => {
    if (Object.hasOwn(keys, ev.key)) keys[ev.key](ev);
  }, { signal });

  input.addEventListener('input', () => {
    autosize();
    if (input.value !== '' && !editing) onTyping?.();
  }, { signal });

  input.placeholder = placeholder || '';
  renderBar();
  renderTtl();

  return {
    setReply,
    setEditing,
    /** An entry left the log by its author's delete: a reply to it or an edit of it ends. */
    gone(m) {
      if (replyTo === m) endReply();
      if (editing === m) endEdit();
    },
    focus: () => input.focus(),
    setPlaceholder(text) {
      input.placeholder = text;
    },
  };
}
