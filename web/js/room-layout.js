// The room view's fixed markup: the whole layout, built once at entry, and the chat's welcome block.
import { h, esc, icon } from './ui.js';

export const LAYOUT = `<div class="room">
<nav class="rail" aria-label="Rooms">
  <button type="button" class="rail-home" data-act="home" title="Home" aria-label="Home"><span class="logo"></span></button>
  <div class="rail-sep"></div>
  <div class="rail-rooms"></div>
  <button type="button" class="rail-btn add" data-act="home" title="Join or create a room" aria-label="Join or create a room">${icon('plus')}</button>
  <span class="grow"></span>
  <button type="button" class="rail-btn" data-act="settings" title="Settings" aria-label="Settings">${icon('settings')}</button>
</nav>
<aside class="side island" aria-label="Room">
  <header class="side-head"><button type="button" class="room-title" data-act="roommenu" title="Room options" aria-haspopup="menu">
    <span class="room-badge" aria-hidden="true"></span>
    <span class="room-title-text"><span class="room-name"></span><span class="e2e-line">${icon('lock')}<span class="e2e-text">End-to-end encrypted</span></span></span>
    <span class="chev">${icon('chevron')}</span>
  </button></header>
  <button type="button" class="invite-btn" data-act="invite">${icon('users')}<span>Invite people</span></button>
  <div class="side-scroll">
    <div class="sec-title" role="heading" aria-level="2">Text</div>
    <button type="button" class="channel on" data-act="focuschat">${icon('hash')}<span class="channel-name">zove</span></button>
    <div class="sec-title" role="heading" aria-level="2">Voice</div>
    <button type="button" class="channel voice-ch" data-act="join">${icon('volume')}<span class="channel-name">Lounge</span> <span class="channel-live"></span></button>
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
    <button type="button" class="me" data-act="me" title="Your profile" aria-haspopup="dialog"><span class="me-avatar" data-speak=""></span><span class="me-info"><span class="me-name"></span><span class="me-status"></span></span></button>
    <button type="button" class="icon-btn" data-act="mute"></button>
    <button type="button" class="icon-btn" data-act="deaf"></button>
    <button type="button" class="icon-btn" data-act="settings" title="Settings" aria-label="Settings">${icon('settings')}</button>
  </footer>
</aside>
<div class="scrim" data-act="menu"></div>
<main class="main island">
  <header class="topbar">
    <button type="button" class="icon-btn only-mobile" data-act="menu" aria-label="Open sidebar" aria-expanded="false">${icon('menu')}</button>
    <div class="topbar-title" role="heading" aria-level="2"><span class="hash">${icon('hash')}</span><span>zove</span><span class="t-dot"></span><span class="t-room"></span></div>
    <button type="button" class="pill e2e-pill" data-act="e2e" title="How your privacy is protected">${icon('shield')}<span>Encrypted</span></button>
    <span class="grow"></span>
    <span class="net" hidden><span class="dot"></span><span>Reconnecting</span></span>
    <button type="button" class="btn ghost sm rec-btn" data-act="rec"></button>
    <button type="button" class="icon-btn" data-act="members" title="Members" aria-label="Members">${icon('users')}</button>
    <button type="button" class="btn primary sm" data-act="invite" aria-label="Invite">${icon('link')}<span>Invite</span></button>
  </header>
  <section class="stage" aria-label="Call" hidden>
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
  <section class="zove" aria-label="Chat">
    <div class="log" role="log" aria-label="Messages" aria-live="off"></div>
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
  <div class="members-head"><span role="heading" aria-level="2">Members</span><span class="online-count"></span></div>
  <ul class="member-list"></ul>
</aside>
</div>`;

export function welcomeBlock(ref, code) {
  const words = code
    ? `<div class="welcome-code" title="Room code">${ref.split('-').map((w) => `<span>${esc(w)}</span>`).join('')}</div>`
    : '';
  return h(`<div class="welcome">
    <span class="room-badge xl" aria-hidden="true"></span>
    <h1>Welcome to <span class="w-name"></span></h1>
    <p>Everything here is end-to-end encrypted and never stored. Messages vanish when everyone leaves.</p>
    ${words}
    <div class="welcome-actions">
      <button type="button" class="btn primary" data-act="invite">${icon('users')}<span>Invite people</span></button>
      <button type="button" class="btn" data-act="join">${icon('volume')}<span>Join voice</span></button>
    </div>
  </div>`);
}
