// The room view: builds the layout into the page, creates the chat and the call stage on it, and turns
// clicks, right-clicks, keys and the call's and recorder's events into actions and redraws. Every
// listener it adds ends with the room's `life`, except the recording's own notices, which may come
// after the room was left and then show on whatever page follows.
import { createZove } from './zove.js';
import { createStage } from './stage.js';
import { createAnnouncer } from './zove-announcer.js';
import { play } from './sounds.js';
import { openExternal } from './endpoint.js';
import { DESKTOP, revealMedia } from './native.js';
import { settings } from './settings.js';
import { h, toast, rowKeys, focusLost, focusFirstOf, replaceView } from './ui.js';
import { WIDE, shortcut } from './room-rules.js';
import { LAYOUT, welcomeBlock } from './room-layout.js';
import { createRenderers } from './room-render.js';
import { createActions } from './room-actions.js';

// The style sheet's step, in em so that it moves with the browser's text size (1180px at its default).
const isWide = () => window.matchMedia(`(min-width: ${WIDE / 16}em)`).matches;
// Where the side column becomes a drawer (the style sheet's narrow step, 860px at the default text size).
const DRAWER = '(max-width: 53.75em)';
const isDrawer = () => !!globalThis.matchMedia?.(DRAWER).matches;

/**
 * Opens or closes the side drawer. Closed on a narrow window it holds no Tab stops; opening moves the
 * focus into it, and closing with the focus inside gives it back to the sidebar button.
 */
function setDrawer(v, open) {
  const { root } = v;
  const side = root.querySelector('.side');
  const button = root.querySelector('.topbar [data-act="menu"]');
  const was = root.classList.contains('side-open');
  const had = side.contains(document.activeElement);
  root.classList.toggle('side-open', open);
  const drawer = isDrawer();
  side.inert = drawer && !open;
  button.setAttribute('aria-expanded', drawer && open ? 'true' : 'false');
  if (!drawer || open === was) return;
  if (open) focusFirstOf(side.querySelector('.room-title'));
  else if (had || focusLost()) focusFirstOf(button);
}

/**
 * Opens or closes the member panel. On a narrow window it floats over the chat, as a popover does:
 * opening moves the focus into its list, and closing with the focus inside gives it back to the
 * members button, unless the focus is on its way elsewhere already (`leaving`).
 */
function setMembers(v, open, leaving = false) {
  const { root, state } = v;
  const panel = root.querySelector('.members');
  const had = panel.contains(document.activeElement);
  state.membersOpen = open;
  v.r.renderControls();
  if (isWide() || leaving) return;
  if (open) focusFirstOf(panel.querySelector('.member[tabindex="0"]'));
  else if (had || focusLost()) focusFirstOf(root.querySelector('.topbar [data-act="members"]'));
}

// The keyboard's press outside the floating panel: the focus going on to the rest of the room closes
// it. Into a popover (a member's card), to the members button or out of the page, it stays.
function onMembersFocusOut(v, e) {
  const to = e.relatedTarget;
  if (!v.state.membersOpen || isWide() || !to || e.currentTarget.contains(to)) return;
  if (to.closest('.popover, [data-act="members"]')) return;
  setMembers(v, false, true);
}

function callEvents(v) {
  const { s, r, state } = v;
  const { voice, recorder } = s;
  return {
    state: () => {
      if (!!voice.active !== state.voiceWasActive) {
        state.voiceWasActive = !!voice.active;
        play(voice.active ? 'join' : 'leave');
        // Heard as well as the cue, once for each joining and leaving.
        v.callLine.say([voice.active ? 'You joined the call.' : 'You left the call.']);
        if (voice.active) r.updateWantVideo();
      }
      s.presence();
      for (const p of s.peers.values()) voice.syncPeer(p.id, p.voice.in);
      if (recorder.active && recorder.video && recorder.video.readyState === 'ended') recorder.stop();
      r.renderAll();
    },
    local: () => r.renderStage(),
    remote: () => { r.renderStage(); r.renderVoicePanel(); },
    conn: () => { r.renderStage(); r.renderVoicePanel(); },
    speaking: () => r.renderSpeaking(),
    ping: () => r.renderPing(),
    warn: ({ detail }) => toast(detail && detail.message, 'bad'),
  };
}

// The recording's notices: not bound to the room, since a recording may finish after it.
const RECORDING_NOTICES = {
  saved: ({ detail }) => {
    const d = detail || {};
    if (d.download) {
      toast('Recording saved to your downloads.');
      return;
    }
    toast(`Saved “${d.name}” to Videos › vesk chat`, '', {
      action: ['Show', () => { revealMedia(d.kind, d.name).catch(() => {}); }],
    });
  },
  error: ({ detail }) => toast(detail && detail.message, 'bad'),
  note: ({ detail }) => toast(detail && detail.message),
};

function onClick(v, e) {
  const { root } = v;
  const link = e.target.closest('a[href]');
  // A click the chat took for itself (revealing a spoiler) opens no link.
  if (DESKTOP && link && !e.defaultPrevented && link.getAttribute('href').startsWith('http')) {
    e.preventDefault();
    openExternal(link.href);
    return;
  }
  const el = e.target.closest('[data-act]');
  if (el && root.contains(el)) {
    const name = el.dataset.act;
    if (name !== 'menu' && root.classList.contains('side-open') && !el.closest('.stage')) setDrawer(v, false);
    e.stopPropagation();
    if (Object.hasOwn(v.actions, name)) v.actions[name](el);
    return;
  }
  const who = e.target.closest('[data-who]');
  if (who && !e.target.closest('.tile')) v.openCard(who.dataset.who, who);
}

// A press outside the open member panel closes it on a narrow window.
function onPointerDown(v, e) {
  if (!v.state.membersOpen || isWide()) return;
  if (e.target.closest('.members, [data-act="members"], .popover')) return;
  // The press itself decides where the focus goes.
  setMembers(v, false, true);
}

function onContextMenu(v, e) {
  const who = e.target.closest('[data-who]');
  if (!who) return;
  e.preventDefault();
  v.openCard(who.dataset.who, { x: e.clientX, y: e.clientY });
}

// The keyboard's right-click, the menu key or Shift+F10, on a member's row or stage tile: that
// member's card, rising from the tile's name tag or under the row, and giving the focus back to it.
function onMenuKey(v, e) {
  const menuKey = e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey);
  if (!menuKey || e.altKey || e.ctrlKey || e.metaKey) return;
  const who = e.target.closest('[data-who]');
  if (!who || !v.root.contains(who)) return;
  e.preventDefault();
  v.openCard(who.dataset.who, (who.classList.contains('tile') && who.querySelector('.tile-label')) || who);
}

function onKey(v, e) {
  // Escape closes the open drawer, unless something else (a popover) took it first.
  if (e.key === 'Escape' && !e.defaultPrevented && v.root.classList.contains('side-open') && isDrawer()) {
    setDrawer(v, false);
    return;
  }
  // And the floating member panel, from inside it.
  if (e.key === 'Escape' && !e.defaultPrevented && v.state.membersOpen && !isWide() && e.target.closest?.('.members')) {
    setMembers(v, false);
    return;
  }
  const act = shortcut(e, !!v.s.voice.active);
  if (!act) return;
  e.preventDefault();
  v.actions[act]();
}

// Narrowing across the threshold closes an open panel; widening never opens it.
function onResize(v) {
  const now = isWide();
  if (v.state.wide && !now && v.state.membersOpen) setMembers(v, false);
  v.state.wide = now;
}

/** Builds the view of session `s` into `app`; returns the hooks the session redraws through. */
export function createRoomView(app, s, life) {
  const root = h(LAYOUT);
  root.style.setProperty('--room-h', String(s.hue));
  // The composer takes the focus once the room is built (room.js).
  replaceView(app, root);
  const $ = (sel) => root.querySelector(sel);
  const state = {
    stageOpen: true,
    membersOpen: isWide(),
    wide: isWide(),
    clockTimer: null,
    typingTimer: null,
    voiceWasActive: false,
  };
  const v = { root, welcome: welcomeBlock(s.ref, s.code), s, state, life, zove: null, stage: null };
  // The call's status line: what happens in the call, each once. At the end of the page, as the chat's
  // arrivals are, so that it stays live beside a dialog and what happens meanwhile is said then.
  v.callLine = createAnnouncer();
  life.addEventListener('abort', () => v.callLine.destroy());
  v.setDrawer = (open) => setDrawer(v, open);
  v.setMembers = (open) => setMembers(v, open);
  v.r = createRenderers(v);

  v.zove = createZove({
    log: $('.log'),
    composer: $('.composer'),
    welcome: v.welcome,
    me: () => ({ id: s.myId(), name: settings.name }),
    lookOf: s.lookOf,
    placeholder: `Message ${s.nameNow()}`,
    send: (p, ts) => { s.signal.send(p, undefined, ts); },
    onIncoming: s.onIncoming,
    onTyping: s.onTyping,
  });
  v.zove.renderLog();
  // The log and the member lists are one Tab stop each, walked with the arrow keys.
  rowKeys($('.log'), { rows: '.msg, .sys', key: 'data-id', start: 'last', signal: life });
  for (const list of [$('.voice-list'), $('.member-list')]) {
    rowKeys(list, { rows: '.member', key: 'data-who', activate: true, signal: life });
  }
  v.stage = createStage({
    tiles: $('.tiles'), voice: s.voice, send: (p) => { s.signal.send(p); }, lookOf: (id) => s.lookOf(id), life,
  });
  Object.assign(v, createActions(v));

  const net = $('.net');
  const ui = {
    ...v.r,
    zove: v.zove,
    stage: v.stage,
    notice: (text) => v.zove.system(text),
    say: (text, kind) => toast(text, kind),
    sayInCall: (text) => v.callLine.say([text]),
    setReconnecting: (on) => { net.hidden = !on; },
  };

  ui.listen = () => {
    const bound = { signal: life };
    for (const [type, fn] of Object.entries(callEvents(v))) s.voice.addEventListener(type, fn, bound);
    s.recorder.addEventListener('change', () => {
      s.presence();
      v.r.renderAll();
    }, bound);
    for (const [type, fn] of Object.entries(RECORDING_NOTICES)) s.recorder.addEventListener(type, fn);
    root.addEventListener('click', (e) => onClick(v, e), bound);
    root.addEventListener('pointerdown', (e) => onPointerDown(v, e), bound);
    root.addEventListener('contextmenu', (e) => onContextMenu(v, e), bound);
    root.addEventListener('keydown', (e) => onMenuKey(v, e), bound);
    $('.members').addEventListener('focusout', (e) => onMembersFocusOut(v, e), bound);
    document.addEventListener('keydown', (e) => onKey(v, e), bound);
    window.addEventListener('resize', () => onResize(v), { signal: life, passive: true });
    globalThis.matchMedia?.(DRAWER).addEventListener?.('change', () => {
      setDrawer(v, root.classList.contains('side-open'));
    }, { signal: life });
    setDrawer(v, false);
  };

  /** Stops the view's timers; the room's end keeps them from starting again. */
  ui.stopTimers = () => {
    clearInterval(state.clockTimer);
    state.clockTimer = null;
    clearTimeout(state.typingTimer);
    state.typingTimer = null;
  };

  // Teardown plays the leave cue itself, since the call's listeners have ended by then.
  ui.inCall = () => state.voiceWasActive;
  return ui;
}
