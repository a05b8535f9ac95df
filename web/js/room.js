// One open room: the live session (members from presence, the shared name, history for newcomers,
// typing, the title) and the view that draws it, with the call, the stage, the chat and the recorder.
import { Signal } from './signal.js';
import { Voice } from './voice.js';
import { Recorder } from './recorder.js';
import { openRecordPicker } from './picker.js';
import { createZove, cleanName, HISTORY } from './zove.js';
import { createStage } from './stage.js';
import { play } from './sounds.js';
import { openSettings } from './settings-ui.js';
import { openInvite } from './invite.js';
import { wsUrl, openExternal, normalizeServer } from './endpoint.js';
import { DESKTOP, nativeRecorder, revealMedia } from './native.js';
import { settings, save, rememberRoom, renameRoom, refOf, storedVolume } from './settings.js';
import { myLook, myProfile, myProfileVersion, readProfile, profilePayload, cleanDisplayText, profileCard } from './profile.js';
import { roomName, roomHue } from './crypto.js';
import { h, esc, avatar, hueOf, toast, copy, clock, modal, popover, icon, prettyCode } from './ui.js';
import {
  MAX_ROOM_NAME, TYPING_GAP, TYPING_MARK, TYPING_SLACK, WIDE, readPresence, mergeMeta, historyPieces,
  handsOver, roll, callStart, pingGrade, typingText, badgeOf, titleOf, shortcut, mediaErrorText, railRooms,
} from './room-rules.js';

export { MAX_ROOM_NAME };

const APP_TITLE = 'vesk chat';

const LAYOUT = `<div class="room">
<nav class="rail" aria-label="Rooms">
  <button type="button" class="rail-home" data-act="home" title="Home" aria-label="Home"><span class="logo"></span></button>
  <div class="rail-sep"></div>
  <div class="rail-rooms"></div>
  <button type="button" class="rail-btn add" data-act="home" title="Join or create a room" aria-label="Join or create a room">${icon('plus')}</button>
  <span class="grow"></span>
  <button type="button" class="rail-btn" data-act="settings" title="Settings" aria-label="Settings">${icon('settings')}</button>
</nav>
<aside class="side island">
  <header class="side-head"><button type="button" class="room-title" data-act="roommenu" title="Room options">
    <span class="room-badge"></span>
    <span class="room-title-text"><span class="room-name"></span><span class="e2e-line">${icon('lock')}<span class="e2e-text">End-to-end encrypted</span></span></span>
    <span class="chev">${icon('chevron')}</span>
  </button></header>
  <button type="button" class="invite-btn" data-act="invite">${icon('users')}<span>Invite people</span></button>
  <div class="side-scroll">
    <div class="sec-title">Text</div>
    <button type="button" class="channel on" data-act="focuschat">${icon('hash')}<span class="channel-name">zove</span></button>
    <div class="sec-title">Voice</div>
    <button type="button" class="channel voice-ch" data-act="join">${icon('volume')}<span class="channel-name">Lounge</span><span class="channel-live"></span></button>
    <ul class="voice-list"></ul>
  </div>
  <div class="voice-panel" hidden>
    <div class="vp-row">
      <div class="vp-info">
        <span class="vp-status"><span class="dot"></span><span class="vp-text">Voice connected</span></span>
        <span class="vp-sub"><span class="vp-timer">0:00</span><span class="vp-ping"></span></span>
      </div>
      <button type="button" class="icon-btn danger" data-act="leave" title="Disconnect" aria-label="Disconnect from voice">${icon('phoneOff')}</button>
    </div>
    <div class="vp-actions">
      <button type="button" class="vp-btn" data-act="cam"></button>
      <button type="button" class="vp-btn" data-act="screen"></button>
      <button type="button" class="vp-btn" data-act="rec"></button>
    </div>
  </div>
  <footer class="me-bar">
    <button type="button" class="me" data-act="me" title="Your profile"><span class="me-avatar" data-speak=""></span><span class="me-info"><span class="me-name"></span><span class="me-status"></span></span></button>
    <button type="button" class="icon-btn" data-act="mute"></button>
    <button type="button" class="icon-btn" data-act="deaf"></button>
    <button type="button" class="icon-btn" data-act="settings" title="Settings" aria-label="Settings">${icon('settings')}</button>
  </footer>
</aside>
<div class="scrim" data-act="menu"></div>
<main class="main island">
  <header class="topbar">
    <button type="button" class="icon-btn only-mobile" data-act="menu" aria-label="Open sidebar">${icon('menu')}</button>
    <div class="topbar-title"><span class="hash">${icon('hash')}</span><span>zove</span><span class="t-dot"></span><span class="t-room"></span></div>
    <button type="button" class="pill e2e-pill" data-act="e2e" title="How your privacy is protected">${icon('shield')}<span>Encrypted</span></button>
    <span class="grow"></span>
    <span class="net" hidden><span class="dot"></span><span>Reconnecting</span></span>
    <button type="button" class="btn ghost sm rec-btn" data-act="rec"></button>
    <button type="button" class="icon-btn" data-act="members" title="Members" aria-label="Members">${icon('users')}</button>
    <button type="button" class="btn primary sm" data-act="invite">${icon('link')}<span>Invite</span></button>
  </header>
  <section class="stage" hidden>
    <div class="stage-top">
      <span class="call-chip"><span class="dot"></span><span class="call-timer">0:00</span></span>
      <span class="call-ping"></span>
      <span class="grow"></span>
      <button type="button" class="icon-btn subtle" data-act="stage" title="Hide the stage" aria-label="Hide the stage">${icon('eyeOff')}</button>
    </div>
    <div class="tiles"></div>
    <div class="callbar" role="toolbar" aria-label="Call controls">
      <button type="button" class="cb-btn" data-act="mute"></button>
      <button type="button" class="cb-btn" data-act="deaf"></button>
      <button type="button" class="cb-btn" data-act="cam"></button>
      <button type="button" class="cb-btn" data-act="screen"></button>
      <button type="button" class="cb-btn" data-act="rec"></button>
      <span class="cb-sep"></span>
      <button type="button" class="cb-btn leave" data-act="leave" title="Leave the call" aria-label="Leave the call">${icon('phoneOff')}</button>
    </div>
  </section>
  <button type="button" class="stage-peek" data-act="stage" hidden>${icon('eye')}<span>Show call</span><span class="peek-timer"></span></button>
  <section class="zove">
    <div class="log" role="log" aria-live="polite"></div>
    <div class="typing" aria-live="polite"></div>
    <form class="composer">
      <div class="reply-bar" hidden></div>
      <div class="composer-row">
        <button type="button" class="c-btn" data-cact="ttl" aria-label="Disappearing messages">${icon('flame')}<span class="ttl-label"></span></button>
        <textarea rows="1" maxlength="4000" aria-label="Message"></textarea>
        <button type="submit" class="send" aria-label="Send">${icon('send')}</button>
      </div>
    </form>
  </section>
</main>
<aside class="members island" aria-label="Members">
  <div class="members-head"><span>Members</span><span class="online-count"></span></div>
  <ul class="member-list"></ul>
</aside>
</div>`;

function welcomeBlock(ref, code) {
  const words = code
    ? `<div class="welcome-code" title="Room code">${ref.split('-').map((w) => `<span>${esc(w)}</span>`).join('')}</div>`
    : '';
  return h(`<div class="welcome">
    <span class="room-badge xl"></span>
    <h1>Welcome to <span class="w-name"></span></h1>
    <p>Everything here is end-to-end encrypted and never stored. Messages vanish when everyone leaves.</p>
    ${words}
    <div class="welcome-actions">
      <button type="button" class="btn primary" data-act="invite">${icon('users')}<span>Invite people</span></button>
      <button type="button" class="btn" data-act="join">${icon('volume')}<span>Join voice</span></button>
    </div>
  </div>`);
}

/** Call icons of a member's flags. */
function voiceIcons(v) {
  let out = '';
  if (v.deaf) out += icon('headphonesOff', 'bad');
  else if (v.muted) out += icon('micOff', 'bad');
  if (v.cam) out += icon('video');
  if (v.screen) out += '<span class="live">LIVE</span>';
  if (v.rec) out += '<span class="rec-dot" title="Recording their screen"></span>';
  return out;
}

const isWide = () => window.innerWidth >= WIDE;

/**
 * Enters a room: builds its view into `app`, connects to the relay at `base` and returns the
 * function that ends it all again.
 */
export function enterRoom(app, ref, room, iceServers, base) {
  // ---- fixed values and session state
  const derivedName = roomName(room.fingerprint);
  const hue = roomHue(room.fingerprint);
  const code = prettyCode(ref);
  const saved = (Array.isArray(settings.recentRooms) ? settings.recentRooms : []).find((e) => refOf(e) === ref);

  const st = {
    peers: new Map(),
    profiles: new Map(),
    asked: new Map(),
    meta: saved && typeof saved.name === 'string' && saved.name && saved.name !== derivedName
      ? { name: saved.name, ts: 0 }
      : null,
    unread: 0,
    wasDown: false,
    lastTypingSent: 0,
    stageOpen: true,
    membersOpen: isWide(),
    wide: isWide(),
    clockTimer: null,
    typingTimer: null,
    voiceWasActive: false,
    // Set by the teardown: late events may still redraw the detached view, but start no timer and
    // touch nothing the next page shows.
    gone: false,
  };

  const nameNow = () => (st.meta && st.meta.name ? st.meta.name : derivedName);

  rememberRoom(ref, nameNow(), base);

  const signal = new Signal(room, wsUrl(base));
  const voice = new Voice(signal, iceServers);
  const recorder = new Recorder();

  const myId = () => signal.id || '';
  const isMe = (id) => !id || id === signal.id;

  function myVoice() {
    return {
      in: !!voice.active,
      muted: !!voice.muted,
      deaf: !!voice.deafened,
      cam: !!voice.camOn,
      screen: !!voice.screenOn,
      rec: !!recorder.active,
      ago: voice.active && voice.joinedAt ? Math.max(0, Date.now() - voice.joinedAt) : 0,
    };
  }

  function presence(r = false, to = undefined) {
    const payload = {
      k: 'presence',
      name: settings.name,
      voice: myVoice(),
      st: settings.status,
      pv: myProfileVersion(),
      hue: Math.round(myLook().hue) % 360,
      r: !!r,
    };
    signal.send(payload, to);
  }

  function hueFor(id, name) {
    if (isMe(id)) return myLook().hue;
    const prof = st.profiles.get(id);
    if (prof && prof.hue >= 0) return prof.hue;
    const p = st.peers.get(id);
    if (p && p.hue >= 0) return p.hue;
    return hueOf(name || (p && p.name) || '');
  }

  function lookOf(id, name) {
    if (isMe(id)) return myLook();
    const prof = st.profiles.get(id);
    return { pic: prof ? prof.pic : '', hue: hueFor(id, name) };
  }

  function updateTitle() {
    if (st.gone) return;
    document.title = titleOf(nameNow(), st.unread);
  }

  // Mine is first, then the others by name: the order of both lists, the clock and the stage.
  function everyone() {
    const mine = {
      id: myId(), name: settings.name, voice: myVoice(), st: settings.status, self: true,
      since: voice.active ? voice.joinedAt : 0,
    };
    return roll(mine, st.peers.values());
  }

  // ---- the view's elements
  voice.volumeOf = (id) => {
    const p = st.peers.get(id);
    return p ? storedVolume(p.name) : 1;
  };

  const root = h(LAYOUT);
  root.style.setProperty('--room-h', String(hue));
  app.replaceChildren(root);
  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => root.querySelectorAll(sel);
  const welcome = welcomeBlock(ref, code);
  const net = $('.net');
  const typingEl = $('.typing');

  const zove = createZove({
    log: $('.log'),
    composer: $('.composer'),
    welcome,
    me: () => ({ id: myId(), name: settings.name }),
    lookOf,
    placeholder: `Message ${nameNow()}`,
    send: (p) => { signal.send(p); },
    onIncoming: () => {
      if (!document.hidden || st.gone) return;
      st.unread += 1;
      updateTitle();
      play('message');
    },
    onTyping: () => {
      const now = Date.now();
      if (now - st.lastTypingSent <= TYPING_GAP) return;
      st.lastTypingSent = now;
      signal.send({ k: 'typing' });
    },
  });
  zove.renderLog();
  const stage = createStage({ tiles: $('.tiles'), voice, send: (p) => { signal.send(p); }, lookOf: (id) => lookOf(id) });

  // ---- render operations

  function renderRoomName() {
    const name = nameNow();
    for (const b of root.querySelectorAll('.room-badge')) b.textContent = badgeOf(name);
    const wb = welcome.querySelector('.room-badge');
    wb.textContent = badgeOf(name);
    welcome.style.setProperty('--room-h', String(hue));
    $('.room-name').textContent = name;
    $('.t-room').textContent = name;
    welcome.querySelector('.w-name').textContent = name;
    zove.setPlaceholder(`Message ${name}`);
    updateTitle();
    renderRail();
  }

  function renderRail() {
    const box = $('.rail-rooms');
    const rooms = railRooms(settings.recentRooms, { ref, base, name: nameNow(), desktop: DESKTOP });
    const items = [];
    for (const e of rooms) {
      if (!e) continue;
      const title = e.current ? nameNow() : e.name;
      const btn = h(`<button type="button" class="rail-room${e.current ? ' on' : ''}" title="${esc(title)}" aria-label="${esc(e.name)}"><span class="room-badge"></span></button>`);
      const badge = btn.firstElementChild;
      badge.textContent = badgeOf(title);
      badge.style.setProperty('--room-h', String(e.current ? hue : hueOf(e.rref)));
      if (!e.current) {
        btn.addEventListener('click', () => {
          const server = normalizeServer(e.server);
          if (DESKTOP && server && server !== base) save({ server });
          location.hash = e.rref;
        });
      }
      items.push(btn);
    }
    box.replaceChildren(...items);
  }

  function memberLook(e) {
    return e.self ? lookOf(null) : lookOf(e.id, e.name);
  }

  function renderMembers() {
    const everyoneNow = everyone();
    const inCall = everyoneNow.filter((e) => e.voice.in);
    const live = $('.channel-live');
    live.textContent = inCall.length ? String(inCall.length) : '';
    live.classList.toggle('on', inCall.length > 0);
    $('.voice-ch').classList.toggle('joined', !!voice.active);

    $('.voice-list').replaceChildren(...inCall.map((e) => {
      const li = h(`<li class="member voice-member" data-speak="${esc(e.id)}" data-who="${esc(e.id)}"><span class="member-name"></span><span class="member-icons">${voiceIcons(e.voice)}</span></li>`);
      li.prepend(avatar(e.name, 'sm', memberLook(e)));
      li.querySelector('.member-name').textContent = e.name;
      li.classList.toggle('speaking', !!e.id && voice.speaking.has(e.id));
      return li;
    }));

    $('.online-count').textContent = String(everyoneNow.length);
    $('.member-list').replaceChildren(...everyoneNow.map((e) => {
      let sub = '';
      if (e.voice.in || e.st) {
        sub = '<span class="member-sub">';
        if (e.voice.in) sub += `${icon('volume')}In voice${e.st ? ' · ' : ''}`;
        sub += `${esc(e.st)}</span>`;
      }
      const you = e.self ? ' <span class="you">you</span>' : '';
      const li = h(`<li class="member" data-who="${esc(e.id)}"><span class="member-text"><span class="member-name">${esc(e.name)}${you}</span>${sub}</span></li>`);
      const av = avatar(e.name, '', memberLook(e));
      av.classList.add('online');
      li.prepend(av);
      return li;
    }));
  }

  function renderMe() {
    const holder = $('.me-avatar');
    const av = avatar(settings.name, 'sm', myLook());
    av.classList.add('online');
    holder.replaceChildren(av);
    holder.dataset.speak = myId();
    $('.me-name').textContent = settings.name;
    let status;
    if (voice.active) status = voice.deafened ? 'Deafened' : voice.muted ? 'Muted' : 'In voice';
    else status = settings.status || (signal.ready ? 'Online' : 'Connecting…');
    $('.me-status').textContent = status;
  }

  function renderVoicePanel() {
    const panel = $('.voice-panel');
    panel.hidden = !voice.active;
    if (!voice.active) return;
    const connecting = [...voice.links.values()].some((l) => l.pc && l.pc.connectionState !== 'connected');
    panel.classList.toggle('connecting', connecting);
    $('.vp-text').textContent = connecting ? 'Connecting…' : 'Voice connected';
    renderPing();
  }

  function renderPing() {
    const ping = voice.ping;
    const text = ping === null || ping === undefined ? '' : `${ping} ms`;
    const grade = text ? pingGrade(ping) : '';
    for (const [sel, first] of [['.vp-ping', 'vp-ping'], ['.call-ping', 'call-ping']]) {
      const el = $(sel);
      el.textContent = text;
      el.className = grade ? `${first} ${grade}` : first;
      if (text) el.title = `Round trip to the others in the call: ${text}`;
      else el.removeAttribute('title');
    }
  }

  const recSecs = () => (Date.now() - recorder.startedAt) / 1000;

  function renderClock() {
    const start = callStart(everyone());
    const text = start ? clock((Date.now() - start) / 1000) : '';
    for (const sel of ['.vp-timer', '.call-timer', '.peek-timer']) $(sel).textContent = text;
    $('.channel-live').dataset.time = text;
    if (recorder.active) {
      const t = clock(recSecs());
      for (const span of root.querySelectorAll('[data-act="rec"].recording span')) span.textContent = t;
    }
    const needed = !st.gone && (!!start || !!recorder.active);
    if (needed && st.clockTimer === null) st.clockTimer = setInterval(renderClock, 1000);
    else if (!needed && st.clockTimer !== null) {
      clearInterval(st.clockTimer);
      st.clockTimer = null;
    }
  }

  function setBtn(sel, iconName, pressed, label, text = '') {
    for (const el of root.querySelectorAll(sel)) {
      const shows = el.classList.contains('btn') || el.classList.contains('vp-btn');
      el.innerHTML = icon(iconName) + (shows ? `<span>${esc(text || label)}</span>` : '');
      el.setAttribute('aria-pressed', pressed ? 'true' : 'false');
      el.title = label;
      el.setAttribute('aria-label', label);
      el.classList.toggle('on', !!pressed);
    }
  }

  function renderControls() {
    const muted = voice.muted || voice.deafened;
    setBtn('[data-act="mute"]', muted ? 'micOff' : 'mic', muted, muted ? 'Unmute' : 'Mute');
    setBtn('[data-act="deaf"]', voice.deafened ? 'headphonesOff' : 'headphones', voice.deafened,
      voice.deafened ? 'Undeafen' : 'Deafen');
    setBtn('[data-act="cam"]', voice.camOn ? 'video' : 'videoOff', voice.camOn,
      voice.camOn ? 'Turn camera off' : 'Turn camera on', 'Camera');
    setBtn('[data-act="screen"]', voice.screenOn ? 'screenOff' : 'screen', voice.screenOn,
      voice.screenOn ? 'Stop sharing' : 'Share your screen', voice.screenOn ? 'Stop' : 'Share');
    const rec = !!recorder.active;
    setBtn('[data-act="rec"]', 'record', rec, rec ? 'Stop recording' : 'Record your screen',
      rec ? clock(recSecs()) : 'Record');
    for (const el of $$('[data-act="rec"]')) el.classList.toggle('recording', rec);
    for (const el of $$('[data-act="join"]')) el.classList.toggle('joined', !!voice.active);
    $('.topbar [data-act="members"]').setAttribute('aria-pressed', st.membersOpen ? 'true' : 'false');
    root.classList.toggle('members-open', st.membersOpen);
  }

  function renderStage() {
    const on = !!voice.active;
    const section = $('.stage');
    section.hidden = !(on && st.stageOpen);
    $('.stage-peek').hidden = !(on && !st.stageOpen);
    if (!on) {
      stage.clear();
      section.classList.remove('has-video');
      return;
    }
    const people = everyone().filter((e) => e.voice.in).map((e) => ({
      id: e.self ? myId() || 'me' : e.id,
      name: e.name,
      self: !!e.self,
      v: e.voice,
      look: memberLook(e),
      mirror: settings.mirrorCam,
    }));
    section.classList.toggle('has-video', stage.render(people) === true);
  }

  function renderSpeaking() {
    for (const el of root.querySelectorAll('[data-speak]')) {
      const id = el.getAttribute('data-speak');
      el.classList.toggle('speaking', !!id && voice.speaking.has(id));
    }
    stage.speaking();
  }

  function renderTyping() {
    clearTimeout(st.typingTimer);
    st.typingTimer = null;
    const now = Date.now();
    const who = [...st.peers.values()].filter((p) => p.typing > now);
    if (!who.length) {
      typingEl.replaceChildren();
      typingEl.classList.remove('on');
      return;
    }
    typingEl.classList.add('on');
    typingEl.replaceChildren(h('<span class="typing-dots"><i></i><i></i><i></i></span>'),
      h(`<span>${esc(typingText(who.map((p) => p.name)))}</span>`));
    if (st.gone) return;
    const earliest = Math.min(...who.map((p) => p.typing));
    st.typingTimer = setTimeout(renderTyping, earliest - now + TYPING_SLACK);
  }

  function renderAll() {
    renderMembers();
    renderMe();
    renderVoicePanel();
    renderControls();
    renderStage();
    renderClock();
  }

  function updateWantVideo() {
    voice.setWantVideo(!settings.pauseHiddenVideo || (!document.hidden && st.stageOpen));
  }

  // ---- the session's handlers

  function notice(text) {
    zove.system(text);
  }

  function applyMeta(body, p, quiet) {
    const next = mergeMeta(st.meta, body);
    if (!next) return;
    st.meta = next;
    if (!quiet) {
      const who = (p && p.name) || next.by;
      notice(next.name ? `${who} renamed the room to “${next.name}”` : `${who} reset the room name`);
    }
    renameRoom(ref, nameNow());
    renderRoomName();
  }

  function renameTo(name) {
    const clean = cleanDisplayText(name, MAX_ROOM_NAME);
    // One clock reading for my copy and the one sent, so that every page holds the same time.
    st.meta = { name: clean === derivedName ? '' : clean, ts: Date.now(), by: settings.name };
    signal.send({ k: 'meta', name: st.meta.name, ts: st.meta.ts, by: st.meta.by }, undefined, st.meta.ts);
    notice(clean ? `You renamed the room to “${clean}”` : 'You reset the room name');
    renameRoom(ref, nameNow());
    renderRoomName();
  }

  function onPresence(from, body) {
    const prev = st.peers.get(from);
    const p = readPresence(from, body, prev);
    st.peers.set(from, p);
    if (body.r === true) {
      presence(false, from);
      notice(`${p.name} joined`);
    } else if (prev && prev.name !== p.name) {
      notice(`${prev.name} is now ${p.name}`);
    }
    const stored = st.profiles.get(from);
    if (p.pv && (!stored || stored.pv !== p.pv) && st.asked.get(from) !== p.pv) {
      st.asked.set(from, p.pv);
      signal.send({ k: 'profq' }, from);
    }
    if (voice.active && prev && prev.voice.in !== p.voice.in) play(p.voice.in ? 'join' : 'leave');
    voice.syncPeer(from, p.voice.in);
    renderAll();
  }

  function onMessage({ from, body }) {
    if (!body || typeof body !== 'object') return;
    const p = st.peers.get(from);
    switch (body.k) {
      case 'presence':
        onPresence(from, body);
        break;
      case 'zove':
        if (p) {
          p.typing = 0;
          renderTyping();
        }
        zove.onZove(from, body, p ? p.name : undefined);
        break;
      case 'edit':
        zove.onEdit(from, body);
        break;
      case 'del':
        zove.onDelete(from, body);
        break;
      case 'react':
        zove.onReact(from, body, p ? p.name : undefined);
        break;
      case 'typing':
        if (!p) return;
        p.typing = Date.now() + TYPING_MARK;
        renderTyping();
        break;
      case 'history':
        if (body.meta && typeof body.meta === 'object') applyMeta(body.meta, null, true);
        zove.onHistory(body.msgs);
        break;
      case 'meta':
        applyMeta(body, p, false);
        break;
      case 'profq':
        signal.send(profilePayload((p) => signal.fits(p, from)), from);
        break;
      case 'prof':
        if (!p) return;
        st.profiles.set(from, readProfile(body));
        renderAll();
        zove.refresh();
        break;
      case 'ptr':
        if (!p) return;
        stage.onPointer(from, body, p.name, hueFor(from, p.name));
        break;
      case 'sdp':
      case 'ice':
      case 'vis':
        voice.handle(from, body);
        break;
      default:
    }
  }

  signal.addEventListener('welcome', () => {
    st.peers.clear();
    zove.onWelcome?.();
    presence(true);
    if (st.wasDown) toast('Reconnected');
    st.wasDown = false;
    net.hidden = true;
    renderAll();
  });

  signal.addEventListener('down', () => {
    if (!st.wasDown && !signal.closed) net.hidden = false;
    st.wasDown = true;
    for (const id of [...voice.links.keys()]) voice.syncPeer(id, false);
    st.peers.clear();
    renderAll();
  });

  signal.addEventListener('error', ({ detail }) => {
    if (detail && detail.code === 'full') toast('This room is full (16 people max).', 'bad');
    else toast('The server is busy. Try again soon.', 'bad');
  });

  signal.addEventListener('peer-join', ({ detail }) => {
    const id = detail && detail.id;
    if (typeof id !== 'string' || !handsOver(signal.id, [...st.peers.keys()])) return;
    const pieces = historyPieces(zove.history(), st.meta, HISTORY, (piece) => signal.fits(piece, id));
    for (const piece of pieces) signal.send(piece, id);
  });

  signal.addEventListener('peer-leave', ({ detail }) => {
    const id = detail && detail.id;
    const p = st.peers.get(id);
    if (!p) return;
    st.peers.delete(id);
    voice.syncPeer(id, false);
    if (p.voice.in && voice.active) play('leave');
    notice(`${p.name} left`);
    renderAll();
  });

  signal.addEventListener('message', ({ detail }) => onMessage(detail));

  // ---- the call and the recorder

  voice.addEventListener('state', () => {
    if (!!voice.active !== st.voiceWasActive) {
      st.voiceWasActive = !!voice.active;
      play(voice.active ? 'join' : 'leave');
      if (voice.active) updateWantVideo();
    }
    presence();
    for (const p of st.peers.values()) voice.syncPeer(p.id, p.voice.in);
    if (recorder.active && recorder.video && recorder.video.readyState === 'ended') recorder.stop();
    renderAll();
  });
  voice.addEventListener('local', () => renderStage());
  voice.addEventListener('remote', () => { renderStage(); renderVoicePanel(); });
  voice.addEventListener('conn', () => { renderStage(); renderVoicePanel(); });
  voice.addEventListener('speaking', () => renderSpeaking());
  voice.addEventListener('ping', () => renderPing());
  voice.addEventListener('warn', ({ detail }) => toast(detail && detail.message, 'bad'));

  recorder.addEventListener('change', () => {
    presence();
    renderAll();
  });
  recorder.addEventListener('saved', ({ detail }) => {
    const d = detail || {};
    if (d.download) {
      toast('Recording saved to your downloads.');
      return;
    }
    toast(`Saved “${d.name}” to Videos › vesk chat`, '', {
      action: ['Show', () => { revealMedia(d.kind, d.name).catch(() => {}); }],
    });
  });
  recorder.addEventListener('error', ({ detail }) => toast(detail && detail.message, 'bad'));
  recorder.addEventListener('note', ({ detail }) => toast(detail && detail.message));

  function mediaError(err, what) {
    const text = mediaErrorText(err, what);
    if (text) toast(text, 'bad');
  }

  // An in-page start in flight (its screen prompt may be open): a second press adds nothing to it.
  let webStarting = false;

  async function record() {
    if (recorder.active) {
      recorder.stop();
      return;
    }
    if (await nativeRecorder()) {
      openRecordPicker({ onStart: (args) => recorder.startNative(args) });
      return;
    }
    if (webStarting) return;
    webStarting = true;
    try {
      await recorder.startWeb({ screen: voice.local.screen, screenAudio: voice.local.screenAudio, mic: voice.local.mic });
      // This window can be captured here, so a recording of the screen may show the call too.
      toast('Recording your screen and your own sound. The call shows in it wherever it is on screen.');
    } catch (err) {
      mediaError(err, 'recording');
    } finally {
      webStarting = false;
    }
  }

  // ---- profile cards, the room menu and the rename dialog

  function onProfile() {
    presence();
    renderAll();
    zove.refresh();
  }

  function showSettings(tab = 'profile') {
    openSettings({ voice, server: base, onProfile }, tab);
  }

  function openProfile(id, at) {
    const self = !id || id === signal.id;
    const entry = self ? everyone()[0] : st.peers.get(id);
    if (!entry) return;
    const prof = self ? myProfile() : st.profiles.get(id);
    const person = {
      id: entry.id,
      name: entry.name,
      self,
      status: self ? settings.status : entry.st,
      look: self ? lookOf(null) : lookOf(entry.id, entry.name),
      voice: self ? myVoice() : entry.voice,
      since: self ? voice.joinedAt : entry.since,
    };
    if (prof) person.about = prof.about;
    const name = entry.name;
    const card = profileCard(person, {
      volume: storedVolume(name),
      onVolume: (v) => {
        voice.setVolume(entry.id, v);
        const vols = {};
        for (const [k, val] of Object.entries(settings.volumes || {})) {
          Object.defineProperty(vols, k, { value: val, writable: true, enumerable: true, configurable: true });
        }
        Object.defineProperty(vols, name, { value: v, writable: true, enumerable: true, configurable: true });
        save({ volumes: vols });
      },
      onEdit: () => {
        const pop = document.querySelector('.popover');
        if (pop) (typeof pop.close === 'function' ? pop.close() : pop.remove());
        showSettings('profile');
      },
    });
    popover(card, at, 'pcard-pop');
  }

  function openRename() {
    const { box, close } = modal('small', 'Rename room');
    box.append(
      h('<h2>Rename room</h2>'),
      h('<p class="muted-line">Everyone in the room sees the new name. It\'s encrypted like everything else.</p>'),
      h(`<form class="stack"><input class="input" maxlength="${MAX_ROOM_NAME}" aria-label="Room name">
        <div class="row-end"><button type="button" class="btn ghost" data-x>Cancel</button><button type="submit" class="btn primary">Save</button></div></form>`),
    );
    const form = box.querySelector('form');
    const input = form.querySelector('input');
    input.placeholder = derivedName;
    input.value = st.meta ? st.meta.name : '';
    form.querySelector('[data-x]').addEventListener('click', () => close());
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!signal.ready) {
        toast('Still connecting. Try again in a moment.', 'bad');
        return;
      }
      renameTo(input.value);
      close();
    });
    input.focus();
    input.select();
  }

  function openRoomMenu(at) {
    const menu = h(`<div class="menu" role="menu">
      <div class="menu-title"><span class="room-badge sm"></span><span></span></div>
      <button type="button" role="menuitem" data-m="rename">${icon('pencil')}<span>Rename room</span></button>
      <button type="button" role="menuitem" data-m="invite">${icon('users')}<span>Invite people</span></button>
      ${code ? `<button type="button" role="menuitem" data-m="code">${icon('copy')}<span>Copy room code</span></button>` : ''}
      <div class="menu-sep"></div>
      <button type="button" role="menuitem" class="danger" data-m="exit">${icon('arrow')}<span>Leave room</span></button>
    </div>`);
    const badge = menu.querySelector('.room-badge');
    badge.textContent = badgeOf(nameNow());
    badge.style.setProperty('--room-h', String(hue));
    menu.querySelector('.menu-title > span:last-child').textContent = nameNow();
    const pop = popover(menu, at);
    menu.addEventListener('click', (e) => {
      const item = e.target.closest('[data-m]');
      if (!item) return;
      pop.close();
      switch (item.dataset.m) {
        case 'rename':
          openRename();
          break;
        case 'invite':
          actions.invite();
          break;
        case 'code':
          copy(ref.split('-').join(' ')).then((ok) => { if (ok) toast('Room code copied'); });
          break;
        case 'exit':
          location.hash = '';
          break;
        default:
      }
    });
  }

  // ---- actions

  async function toggleMedia(set, on, what) {
    try {
      if (!voice.active) await voice.join();
      await set(on());
    } catch (err) {
      mediaError(err, what);
    }
  }

  const actions = {
    join: () => (voice.active ? undefined : voice.join()),
    leave: () => voice.leave(),
    mute: () => {
      const next = !(voice.muted || voice.deafened);
      voice.setMuted(next);
      play(next ? 'mute' : 'unmute');
    },
    deaf: () => {
      voice.setDeafened(!voice.deafened);
      play(voice.deafened ? 'mute' : 'unmute');
    },
    cam: () => toggleMedia((on) => voice.setCamera(on), () => !voice.camOn, 'your camera'),
    screen: () => toggleMedia((on) => voice.setScreen(on), () => !voice.screenOn, 'screen sharing'),
    rec: () => record(),
    settings: () => showSettings('profile'),
    e2e: () => showSettings('privacy'),
    invite: () => openInvite({ roomName: nameNow(), badge: badgeOf(nameNow()), hue, ref, base, code }),
    stage: () => {
      st.stageOpen = !st.stageOpen;
      updateWantVideo();
      renderStage();
    },
    members: () => {
      st.membersOpen = !st.membersOpen;
      renderControls();
    },
    menu: () => root.classList.toggle('side-open'),
    home: () => { location.hash = ''; },
    focuschat: () => zove.focus(),
    me: (el) => openProfile(null, el),
    roommenu: (el) => openRoomMenu(el),
  };

  root.addEventListener('click', (e) => {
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
      if (name !== 'menu' && root.classList.contains('side-open') && !el.closest('.stage')) {
        root.classList.remove('side-open');
      }
      e.stopPropagation();
      if (Object.hasOwn(actions, name)) actions[name](el);
      return;
    }
    const who = e.target.closest('[data-who]');
    if (who && !e.target.closest('.tile')) openProfile(who.dataset.who, who);
  });

  root.addEventListener('pointerdown', (e) => {
    if (!st.membersOpen || isWide()) return;
    if (e.target.closest('.members, [data-act="members"], .popover')) return;
    st.membersOpen = false;
    renderControls();
  });

  root.addEventListener('contextmenu', (e) => {
    const who = e.target.closest('[data-who]');
    if (!who) return;
    e.preventDefault();
    openProfile(who.dataset.who, { x: e.clientX, y: e.clientY });
  });

  const onKey = (e) => {
    const act = shortcut(e, !!voice.active);
    if (!act) return;
    e.preventDefault();
    actions[act]();
  };
  const onVisibility = () => {
    if (!document.hidden && st.unread > 0) {
      st.unread = 0;
      updateTitle();
    }
    updateWantVideo();
  };
  const onPageHide = () => {
    recorder.stop();
    voice.leave();
    signal.close();
  };
  const onResize = () => {
    const now = isWide();
    if (st.wide && !now && st.membersOpen) {
      st.membersOpen = false;
      renderControls();
    }
    st.wide = now;
  };
  document.addEventListener('keydown', onKey);
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('pagehide', onPageHide);
  window.addEventListener('resize', onResize, { passive: true });

  renderRoomName();
  renderAll();
  signal.connect();
  zove.focus();

  return function teardown() {
    if (st.gone) return;
    st.gone = true;
    zove.destroy();
    recorder.stop();
    clearInterval(st.clockTimer);
    st.clockTimer = null;
    clearTimeout(st.typingTimer);
    st.typingTimer = null;
    voice.leave();
    signal.close();
    document.removeEventListener('keydown', onKey);
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('pagehide', onPageHide);
    window.removeEventListener('resize', onResize);
    document.querySelector('.popover')?.remove();
    document.querySelector('.modal-wrap')?.remove();
    document.title = APP_TITLE;
  };
}
