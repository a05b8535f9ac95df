// The chat's composer: the input, its reply and edit modes, the vanishing-time menu and sending.
import { h, esc, short, toast, popover, icon } from './ui.js';
import { TTLS, cleanMessageText, cleanTtl, endOf, snippet } from './zove-rules.js';

const COMPOSER_MAX = 220;

const uuid = () => crypto.randomUUID();
const labelOf = (s) => TTLS.find(([v]) => v === s)?.[1] || '';

let bars = 0;

/**
 * The reply bar for the composer's mode: editing, replying to an entry, or neither (hidden). Its
 * words describe the message box, so that the box itself says what it is for.
 */
function drawBar(composer, bar, input, editing, replyTo) {
  const id = (bar.id ||= `reply-bar-${++bars}`);
  if (editing) {
    bar.innerHTML = `${icon('pencil')}<span id="${id}-text">Editing your message · <kbd>Esc</kbd> to cancel</span>`
      + `<button type="button" data-cact="cancel" aria-label="Cancel">${icon('close')}</button>`;
    bar.hidden = false;
  } else if (replyTo) {
    bar.innerHTML = `${icon('reply')}<span id="${id}-text">Replying to <b>${esc(replyTo.name)}</b></span>`
      + `<button type="button" data-cact="cancel" aria-label="Cancel reply">${icon('close')}</button>`;
    bar.hidden = false;
  } else {
    bar.hidden = true;
    bar.replaceChildren();
  }
  if (editing || replyTo) input.setAttribute('aria-describedby', `${id}-text`);
  else input.removeAttribute('aria-describedby');
  composer.classList.toggle('editing', Boolean(editing));
}

/** The vanishing-time button and its menu; `seconds()` is the time chosen for new messages. */
function ttlChooser(btn, input) {
  const label = btn.querySelector('.ttl-label');
  let ttl = 0;

  // Its name says the time as the button shows it ("1m"), and its title in words after that.
  function render() {
    btn.classList.toggle('on', ttl !== 0);
    btn.title = ttl ? `Disappearing messages: ${labelOf(ttl)}` : 'Disappearing messages: off';
    btn.setAttribute('aria-label', ttl ? `Disappearing messages: ${short(ttl)}` : btn.title);
    label.textContent = ttl ? short(ttl) : '';
  }

  function open() {
    const menu = h(`<div class="menu" role="menu"><div class="menu-title">${icon('flame')}Disappearing messages</div>`
      + TTLS.map(([s, text]) => `<button type="button" role="menuitemradio" aria-checked="${s === ttl}" data-s="${s}">${esc(text)}${s === ttl ? icon('check') : ''}</button>`).join('')
      + '<p class="menu-note">New messages you send vanish for everyone after this long.</p></div>');
    const pop = popover(menu, btn, '', 'Disappearing messages');
    menu.addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-s]');
      if (!b) return;
      ttl = cleanTtl(Number(b.dataset.s));
      render();
      pop.close();
      input.focus();
    });
  }

  render();
  return { open, seconds: () => ttl };
}

/**
 * `log` is the chat's log (zove-log.js); `me()` gives my id and name, `myName()` my name as sent;
 * `send(payload, ts)` reaches the room, `ts` (when given) being the time to seal it with; `say`
 * reads words out. The handle: setReply, setEditing, gone (an entry left the log), focus,
 * setPlaceholder.
 */
export function createComposer({ composer, log, me, myName, send, onTyping, placeholder, say, signal }) {
  const input = composer.querySelector('textarea');
  const bar = composer.querySelector('.reply-bar');
  const ttl = ttlChooser(composer.querySelector('[data-cact="ttl"]'), input);
  let replyTo = null;
  let editing = null;

  const renderBar = () => drawBar(composer, bar, input, editing, replyTo);

  function autosize() {
    input.style.height = 'auto';
    input.style.height = `${Math.min(input.scrollHeight, COMPOSER_MAX)}px`;
  }

  // The box takes the focus a frame after the bar that describes it was drawn: a screen reader reads
  // a description that changes as the focus comes both with the focus and once more as a change.
  function focusDescribed() {
    if (document.activeElement === input) return;
    requestAnimationFrame(() => requestAnimationFrame(() => {
      if (!signal?.aborted && input.isConnected) input.focus();
    }));
  }

  function setReply(m) {
    editing = null;
    replyTo = m;
    renderBar();
    focusDescribed();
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
    renderBar();
    focusDescribed();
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
      // The box only empties: the edit saved is not seen from it.
      say('Edited');
    }
    endEdit();
  }

  function sendNew(text, from) {
    const re = replyTo ? { id: replyTo.id, name: replyTo.name, text: snippet(replyTo.text) } : null;
    const now = Date.now();
    const name = myName();
    const secs = ttl.seconds();
    const m = { id: uuid(), from, name, text, ts: now, re, ttl: secs, rx: new Map(), end: endOf(now, secs) };
    const payload = { k: 'zove', id: m.id, text, name };
    if (re) payload.re = re;
    if (secs) payload.ttl = secs;
    // Sealed with the same clock reading as my copy, so that every page holds the one time.
    send(payload, now);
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
    if (b.dataset.cact === 'ttl') ttl.open();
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
