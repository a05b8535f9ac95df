// The room view's render operations, one per region. Each draws from the session's and the call's
// state as it is now, and may run any number of times; after the room's end they start no timer.
import { DESKTOP, normalizeServer } from './endpoint.js';
import { settings, save } from './settings.js';
import { myLook } from './profile.js';
import { h, esc, face, hueOf, clock, icon } from './ui.js';
import { stateWords, rowMarks } from './call-states.js';
import { TYPING_SLACK, callStart, pingGrade, typingText, badgeOf, railRooms } from './room-rules.js';


/**
 * The name of the voice channel: the number in the call, not the running time beside it. (The layout has
 * a blank between the name and the count, so that what shows reads as a part of this.)
 */
const channelName = (n) => (n ? `Lounge, ${n} in the call` : 'Lounge');

/**
 * The render operations of a room view: `v` holds the root, the welcome block, the session `s`, the
 * chat and stage handles, the view state and the room's `life`.
 */
export function createRenderers(v) {
  const { root, welcome, s, state, life } = v;
  const { voice, recorder, signal } = s;
  const $ = (sel) => root.querySelector(sel);
  const $$ = (sel) => root.querySelectorAll(sel);
  const typingEl = $('.typing');

  const memberLook = (e) => (e.self ? s.lookOf(null) : s.lookOf(e.id, e.name));
  const recSecs = () => (Date.now() - recorder.startedAt) / 1000;

  function renderRoomName() {
    const name = s.nameNow();
    for (const b of $$('.room-badge')) b.textContent = badgeOf(name);
    welcome.querySelector('.room-badge').textContent = badgeOf(name);
    welcome.style.setProperty('--room-h', String(s.hue));
    $('.room-name').textContent = name;
    $('.t-room').textContent = name;
    welcome.querySelector('.w-name').textContent = name;
    v.zove.setPlaceholder(`Message ${name}`);
    s.updateTitle();
    renderRail();
  }

  function railButton(e) {
    const title = e.current ? s.nameNow() : e.name;
    // The name says the initials that show, then the room's name.
    const label = `${badgeOf(title)} ${e.name}`;
    const btn = h(`<button type="button" class="rail-room${e.current ? ' on' : ''}" title="${esc(title)}" aria-label="${esc(label)}"><span class="room-badge"></span></button>`);
    const badge = btn.firstElementChild;
    badge.textContent = badgeOf(title);
    badge.style.setProperty('--room-h', String(e.current ? s.hue : hueOf(e.rref)));
    if (!e.current) {
      btn.addEventListener('click', () => {
        const server = normalizeServer(e.server);
        if (DESKTOP && server && server !== s.base) save({ server });
        location.hash = e.rref;
      });
    }
    return btn;
  }

  function renderRail() {
    const rooms = railRooms(settings.recentRooms, { ref: s.ref, base: s.base, name: s.nameNow(), desktop: DESKTOP });
    $('.rail-rooms').replaceChildren(...rooms.filter(Boolean).map(railButton));
  }

  // A row opens the member's card. It is a button in the list's item, so that it has a name (the
  // member's, then their call state in words) and says that it opens something.
  function row(e, cls, inner) {
    const li = h(`<li><button type="button" class="${cls}" data-who="${esc(e.id)}" aria-haspopup="dialog">${inner}</button></li>`);
    return { li, btn: li.firstElementChild };
  }

  function voiceMember(e) {
    const words = stateWords(e.voice).join(', ');
    const said = words ? ` role="img" aria-label="${esc(words)}"` : '';
    const { li, btn } = row(e, 'member voice-member',
      `<span class="member-name"></span><span class="member-icons"${said}>${rowMarks(e.voice)}</span>`);
    btn.dataset.speak = e.id;
    btn.prepend(face(e.name, 'sm', memberLook(e)));
    btn.querySelector('.member-name').textContent = e.name;
    btn.classList.toggle('speaking', !!e.id && voice.speaking.has(e.id));
    return li;
  }

  function member(e) {
    let sub = '';
    if (e.voice.in || e.st) {
      sub = '<span class="member-sub">';
      if (e.voice.in) sub += `${icon('volume')}In voice${e.st ? ' · ' : ''}`;
      sub += `${esc(e.st)}</span>`;
    }
    const you = e.self ? ' <span class="you">you</span>' : '';
    const { li, btn } = row(e, 'member', `<span class="member-text"><span class="member-name">${esc(e.name)}${you}</span>${sub}</span>`);
    const av = face(e.name, '', memberLook(e));
    av.classList.add('online');
    btn.prepend(av);
    return li;
  }

  function renderMembers() {
    const everyone = s.everyone();
    const inCall = everyone.filter((e) => e.voice.in);
    const live = $('.channel-live');
    live.textContent = inCall.length ? String(inCall.length) : '';
    live.classList.toggle('on', inCall.length > 0);
    const ch = $('.voice-ch');
    const name = channelName(inCall.length);
    if (ch.getAttribute('aria-label') !== name) ch.setAttribute('aria-label', name);
    ch.classList.toggle('joined', !!voice.active);
    $('.voice-list').replaceChildren(...inCall.map(voiceMember));
    $('.online-count').textContent = String(everyone.length);
    $('.member-list').replaceChildren(...everyone.map(member));
  }

  function renderMe() {
    const holder = $('.me-avatar');
    const av = face(settings.name, 'sm', myLook());
    av.classList.add('online');
    holder.replaceChildren(av);
    holder.dataset.speak = s.myId();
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
      // A description that stays: one holding the figure would be read out again at every ping to a
      // reader resting on it. The figure is the text, read when reached.
      if (text) el.title = 'Round trip to the others in the call';
      else el.removeAttribute('title');
    }
  }

  // Every write here is a frame to draw once a second: a text that stands already is left alone.
  function setText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function renderClock() {
    const start = callStart(s.everyone());
    const text = start ? clock((Date.now() - start) / 1000) : '';
    for (const sel of ['.vp-timer', '.call-timer', '.peek-timer']) setText($(sel), text);
    const live = $('.channel-live');
    if (live.dataset.time !== text) live.dataset.time = text;
    if (recorder.active) {
      const t = clock(recSecs());
      for (const span of $$('[data-act="rec"].recording span')) {
        setText(span, t);
        // Not anew each second while the keyboard is on the button: a screen reader reads out every new name.
        const btn = span.parentElement;
        if (!btn.matches(':focus-visible')) btn.setAttribute('aria-label', `${btn.title}, ${t}`);
      }
    }
    const needed = !life.aborted && (!!start || !!recorder.active);
    if (needed && state.clockTimer === null) state.clockTimer = setInterval(renderClock, 1000);
    else if (!needed && state.clockTimer !== null) {
      clearInterval(state.clockTimer);
      state.clockTimer = null;
    }
  }

  // Every label here tells the state ("Unmute", "Turn camera off"), so no pressed state is stated
  // beside it; the class `on` shows it. A button that shows the recording's time (`running`) has it in
  // its name after the label, so that the name holds what shows.
  function setBtn(sel, iconName, on, label, text = '', running = false) {
    for (const el of $$(sel)) {
      const shows = el.classList.contains('btn') || el.classList.contains('vp-btn');
      el.innerHTML = icon(iconName) + (shows ? `<span>${esc(text || label)}</span>` : '');
      el.title = label;
      el.setAttribute('aria-label', shows && running ? `${label}, ${text}` : label);
      el.classList.toggle('on', !!on);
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
      rec ? clock(recSecs()) : 'Record', rec);
    for (const el of $$('[data-act="rec"]')) el.classList.toggle('recording', rec);
    for (const el of $$('[data-act="join"]')) el.classList.toggle('joined', !!voice.active);
    $('.topbar [data-act="members"]').setAttribute('aria-pressed', state.membersOpen ? 'true' : 'false');
    root.classList.toggle('members-open', state.membersOpen);
  }

  function renderStage() {
    const on = !!voice.active;
    const section = $('.stage');
    section.hidden = !(on && state.stageOpen);
    $('.stage-peek').hidden = !(on && !state.stageOpen);
    if (!on) {
      v.stage.clear();
      section.classList.remove('has-video');
      return;
    }
    const people = s.everyone().filter((e) => e.voice.in).map((e) => ({
      id: e.self ? s.myId() || 'me' : e.id,
      name: e.name,
      self: !!e.self,
      v: e.voice,
      look: memberLook(e),
      mirror: settings.mirrorCam,
    }));
    section.classList.toggle('has-video', v.stage.render(people) === true);
  }

  function renderSpeaking() {
    for (const el of $$('[data-speak]')) {
      const id = el.getAttribute('data-speak');
      el.classList.toggle('speaking', !!id && voice.speaking.has(id));
    }
    v.stage.speaking();
  }

  function renderTyping() {
    clearTimeout(state.typingTimer);
    state.typingTimer = null;
    const now = Date.now();
    const who = [...s.peers.values()].filter((p) => p.typing > now);
    if (!who.length) {
      typingEl.replaceChildren();
      typingEl.classList.remove('on');
      return;
    }
    typingEl.classList.add('on');
    typingEl.replaceChildren(h('<span class="typing-dots"><i></i><i></i><i></i></span>'),
      h(`<span>${esc(typingText(who.map((p) => p.name)))}</span>`));
    if (life.aborted) return;
    const earliest = Math.min(...who.map((p) => p.typing));
    state.typingTimer = setTimeout(renderTyping, earliest - now + TYPING_SLACK);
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
    voice.setWantVideo(!settings.pauseHiddenVideo || (!document.hidden && state.stageOpen));
  }

  return {
    renderRoomName, renderRail, renderMembers, renderMe, renderVoicePanel, renderPing, renderClock,
    renderControls, renderStage, renderSpeaking, renderTyping, renderAll, updateWantVideo,
  };
}
