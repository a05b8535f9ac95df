// The landing page (name, server, joining by code or link, creating, remembered rooms), the
// waiting notice, the secure-connection card, and the pure rules they share with the router.
import { newCode, openRoom, roomName, roomHue, canonicalRef, isSecret, resolveWord, CODE_WORDS } from './crypto.js';
import { settings, save, forgetRooms, forgetRoom, refOf } from './settings.js';
import { MAX_NAME, myLook } from './profile.js';
import { h, esc, hueOf, toast, prettyCode, avatar, icon } from './ui.js';
import { DESKTOP, normalizeServer, serverCandidates, parseInvite, fetchConfig, openExternal, hostText } from './endpoint.js';
import { badgeOf } from './room-rules.js';
import { cleanIceServers } from './voice.js';

const RETRY_MS = 5000;
const RETRY_WINDOW_MS = 300_000;
const TYPING_PAUSE_MS = 450;

/** Used when the relay names no ICE servers (and, in a tab, when its configuration can't be read). */
export const FALLBACK_ICE = Object.freeze([
  Object.freeze({ urls: Object.freeze(['stun:stun.cloudflare.com:3478', 'stun:stun.l.google.com:19302']) }),
]);

const HINT = 'The link from whoever runs your vesk server.';
const BAD_CODE = 'That code isn’t right. It should be 4 words, like “orbit maple sugar velvet”.';
const NO_NAME = 'Type your name first.';
export const OPEN_FAILED = 'Couldn’t open that room. Try again.';
// What the relay prints when it starts (`vesk-relay --listen HOST:PORT --web DIR`) is the link to use.
const MATCH_HINT = "Check it matches the link in your server's window exactly (Tailscale sometimes adds “-1”).";

/** The canonical room reference in a URL fragment (with or without its "#"), or null. */
export function fragmentRef(hash) {
  const raw = String(hash ?? '').replace(/^#/, '');
  if (!raw) return null;
  let text = raw;
  try {
    text = decodeURIComponent(raw);
  } catch {
    text = raw;
  }
  return canonicalRef(text);
}

/**
 * Whether a relay configuration names ICE servers: a list that is empty (the relay wants none) or
 * holds at least one entry a peer connection can take. Anything else names none.
 */
export function namesIce(cfg) {
  const list = cfg && typeof cfg === 'object' ? cfg.iceServers : undefined;
  if (!Array.isArray(list)) return false;
  return list.length === 0 || cleanIceServers(list).length > 0;
}

/** The ICE servers a room is entered with, given the relay's configuration (undefined when unread). */
export function iceFrom(cfg) {
  return namesIce(cfg) ? cleanIceServers(cfg.iceServers) : FALLBACK_ICE;
}

/**
 * The chips drawn under the code field for its text, as `{cls, text, link}` records: the server an
 * invitation names, one chip per word (recognised, wrong, still being typed, missing), too many words,
 * or one chip for a link to an older secret.
 */
export function codeChips(text) {
  const value = String(text ?? '');
  if (!value.trim()) return [];
  const inv = parseInvite(value);
  const serverChip = inv && inv.server ? [{ cls: 'chip ok', text: hostText(inv.server), link: true }] : [];
  if (inv && isSecret(inv.ref)) {
    return [{ cls: 'chip ok', text: inv.server ? `Invite link for ${hostText(inv.server)}` : 'Invite link', link: true }];
  }
  const hash = value.lastIndexOf('#');
  const tail = hash >= 0 ? value.slice(hash + 1) : value;
  const runs = tail.toLowerCase().split(/[^a-z]+/).filter(Boolean);
  const typing = /[a-z]$/i.test(tail);
  const chips = [];
  runs.slice(0, CODE_WORDS).forEach((run, i) => {
    const word = resolveWord(run);
    if (word) chips.push({ cls: 'chip ok', text: word, link: false });
    else if (typing && i === runs.length - 1) chips.push({ cls: 'chip', text: run, link: false });
    else chips.push({ cls: 'chip bad', text: run, link: false });
  });
  for (let i = runs.length; i < CODE_WORDS; i++) chips.push({ cls: 'chip empty', text: 'word', link: false });
  if (runs.length > CODE_WORDS) chips.push({ cls: 'chip bad', text: `${CODE_WORDS} words only`, link: false });
  return [...serverChip, ...chips];
}

/** The remembered rooms worth listing: a valid reference, in stored order. */
export function recentEntries(list) {
  const out = [];
  for (const entry of Array.isArray(list) ? list : []) {
    const ref = canonicalRef(refOf(entry));
    if (!ref) continue;
    const name = typeof entry.name === 'string' ? entry.name : '';
    const server = typeof entry.server === 'string' ? normalizeServer(entry.server) : null;
    const meta = [prettyCode(ref), DESKTOP && server ? hostText(server) : ''].filter(Boolean).join('  ·  ');
    out.push({ ref, stored: refOf(entry), name, server, meta, hue: hueOf(ref) });
  }
  return out;
}

/** Shows a waiting notice in place of the view. */
export function opening(app, text) {
  app.replaceChildren(h(`<main class="landing"><div class="joining"><span class="spinner"></span>${esc(text)}</div></main>`));
}

/** The only view a page without Web Crypto can show. */
export function secureCard(app) {
  app.replaceChildren(h(`<main class="landing"><div class="card center">
    <h1>A secure connection is required</h1>
    <p class="sub">vesk chat encrypts everything on your device, which browsers only allow over HTTPS (or on localhost). Use the vesk chat desktop app, or open this server through an https:// address.</p>
  </div></main>`));
}

const FACTS = () => [
  ['lock', 'The room code is the key. It never leaves your devices, so the server can’t read anything.'],
  // Linux offers no way to keep a window out of screen captures, so the app promises none.
  ['eyeOff', DESKTOP
    ? 'Nothing is kept on the server, and your recordings are saved only on your own computer.'
    : 'Nothing is kept on the server, and your recordings download straight to your own device.'],
  ['wave', 'Close to 0% CPU while you’re just chatting. Calls start on light video settings that spare your processor.'],
];

function heroHtml(invite) {
  if (!invite) {
    return `<h1 class="hero">Zove and call with your friends.</h1>
      <p class="sub">Messages, voice, video and screen sharing, encrypted on your own device. No accounts, nothing stored, and it barely touches your PC.</p>`;
  }
  const code = prettyCode(invite.ref);
  return `<div class="invite-hero">
      <span class="room-badge xl">${esc(badgeOf(invite.name))}</span>
      <p class="eyebrow">You've been invited to</p>
      <h1>${esc(invite.name)}</h1>
      ${code ? `<p class="code-line">${esc(code)}</p>` : ''}
    </div>`;
}

function formHtml(invite) {
  const server = DESKTOP
    ? `<label class="field"><span class="field-label">Server</span>
        <input class="input" name="server" spellcheck="false" autocapitalize="off" placeholder="e.g. https://vesk.home.internal">
        <span class="server-status field-hint">${esc(HINT)}</span>
        <button type="button" class="link-btn server-test" hidden>Open this link in your browser to test it</button>
      </label>`
    : '';
  const action = invite
    ? `<button type="submit" class="btn primary lg">${icon('arrow')}<span>Join ${esc(invite.name)}</span></button>`
    : `<div class="field join-block"><span class="field-label">Join a room</span>
        <div class="code-row">
          <input class="input code-input" name="code" spellcheck="false" autocapitalize="off" placeholder="4-word code or invite link">
          <button type="submit" class="btn primary" data-join>${icon('arrow')}<span>Join</span></button>
        </div>
        <div class="code-chips" aria-live="polite"></div>
      </div>
      <div class="or"><span>or</span></div>
      <button type="button" class="btn lg create-btn" data-create>${icon('plus')}<span>Create a new room</span></button>`;
  return `<form class="card start" autocomplete="off" novalidate>
      <div class="me-row">
        <span class="me-pic"></span>
        <label class="field grow"><span class="field-label">Your name</span>
          <input class="input" name="name" maxlength="${MAX_NAME}" placeholder="What should people call you?" autocomplete="nickname">
        </label>
      </div>
      ${server}
      ${action}
    </form>`;
}

function recentHtml() {
  return `<section class="recent">
      <div class="recent-head"><span>Your rooms</span><button type="button" class="link-btn" data-forget>Clear</button></div>
      <div class="recent-list"></div>
    </section>`;
}

function recentItem(e) {
  const el = h(`<div class="recent-item" role="button" tabindex="0">
      <span class="room-badge">${esc(badgeOf(e.name))}</span>
      <span class="recent-text"><span class="recent-name">${esc(e.name)}</span>${e.meta ? `<span class="recent-meta">${esc(e.meta)}</span>` : ''}</span>
      <button type="button" class="icon-btn subtle recent-x" title="Forget this room" aria-label="Forget this room">${icon('close')}</button>
      <span class="recent-go">${icon('chevron')}</span>
    </div>`);
  el.querySelector('.room-badge').style.setProperty('--room-h', String(e.hue));
  return el;
}

/**
 * Builds the landing page into `app`. `invited` is a canonical reference or null; `isCurrent()` tells
 * whether the route that asked for it is still the latest, `reroute()` runs the router again.
 * Resolves once the page is shown (or dropped for a newer route).
 */
export async function showLanding(app, { invited = null, isCurrent = () => true, reroute = () => {} } = {}) {
  document.title = 'vesk chat';
  let invite = null;
  if (invited) {
    opening(app, 'Opening invite…');
    let room;
    try {
      room = await openRoom(invited);
    } catch {
      if (!isCurrent()) return;
      toast(OPEN_FAILED, 'bad');
      location.hash = '';
      return;
    }
    if (!isCurrent()) return;
    const saved = recentEntries(settings.recentRooms).find((e) => e.stored === invited || e.ref === invited);
    invite = {
      ref: invited,
      name: saved && saved.name ? saved.name : roomName(room.fingerprint),
      hue: roomHue(room.fingerprint),
    };
  }

  const rooms = invite ? [] : recentEntries(settings.recentRooms);
  const root = h(`<main class="landing"><div class="landing-inner">
      <section class="hero-side">
        <div class="brand"><span class="logo" aria-hidden="true"></span><span class="wordmark">vesk chat</span></div>
        ${heroHtml(invite)}
        <ul class="facts">${FACTS().map(([i, t]) => `<li>${icon(i)}<span>${esc(t)}</span></li>`).join('')}</ul>
      </section>
      <section class="form-side">${formHtml(invite)}${rooms.length ? recentHtml() : ''}</section>
    </div></main>`);
  if (invite) root.querySelector('.invite-hero .room-badge').style.setProperty('--room-h', String(invite.hue));

  const form = root.querySelector('form');
  const nameIn = form.elements.namedItem('name');
  const serverIn = DESKTOP ? form.elements.namedItem('server') : null;
  const codeIn = invite ? null : form.elements.namedItem('code');
  const status = root.querySelector('.server-status');
  const testBtn = root.querySelector('.server-test');
  const chipsBox = root.querySelector('.code-chips');
  const pic = root.querySelector('.me-pic');

  nameIn.value = typeof settings.name === 'string' ? settings.name : '';

  // ---- my avatar follows the typing
  const drawMe = () => {
    const name = nameIn.value.trim();
    pic.replaceChildren(avatar(name || '?', 'lg', myLook(name)));
  };
  nameIn.addEventListener('input', drawMe);
  drawMe();

  // ---- code chips
  const drawChips = () => {
    if (!chipsBox) return;
    chipsBox.replaceChildren(...codeChips(codeIn.value).map((c) =>
      h(`<span class="${c.cls}">${c.link ? icon('link') : ''}${esc(c.text)}</span>`)));
  };
  codeIn?.addEventListener('input', drawChips);

  // ---- server field and its check (desktop program only)
  let serverOk = !DESKTOP;
  let checkSeq = 0;
  let retryTimer = null;
  let retryUntil = 0;
  let lastTried = null;
  let checkedInput = null;
  let typingTimer = null;
  // The page's checks end with it: once a route has replaced it, no timer fires and no request is
  // left in flight.
  const life = new AbortController();
  const gone = () => life.signal.aborted || !root.isConnected;
  const watch = new MutationObserver(() => {
    if (root.isConnected) return;
    watch.disconnect();
    clearTimeout(typingTimer);
    clearTimeout(retryTimer);
    life.abort();
  });

  const setStatus = (text, kind) => {
    if (!status) return;
    status.textContent = text;
    status.className = kind ? `server-status field-hint ${kind}` : 'server-status field-hint';
    if (lastTried === null || kind === 'good') testBtn.hidden = true;
    else if (kind === 'wait' || kind === 'bad') testBtn.hidden = false;
  };

  async function checkServer(auto = false) {
    if (!serverIn) return;
    clearTimeout(retryTimer);
    retryTimer = null;
    if (!auto) retryUntil = Date.now() + RETRY_WINDOW_MS;
    if (gone()) return;
    const seq = ++checkSeq;
    const mine = () => seq === checkSeq && !gone();
    const text = serverIn.value;
    const candidates = serverCandidates(text);
    if (!candidates.length) {
      serverOk = false;
      if (text.trim()) setStatus('That doesn’t look like a server address.', 'bad');
      else setStatus(HINT, '');
      return;
    }
    if (candidates[0] !== lastTried) testBtn.hidden = true;
    lastTried = candidates[0];
    checkedInput = text;
    if (!auto) setStatus('Checking…', '');
    for (const candidate of candidates) {
      let cfg;
      try {
        cfg = await fetchConfig(candidate, undefined, life.signal);
      } catch {
        cfg = undefined;
      }
      if (!mine()) return;
      if (namesIce(cfg)) {
        serverOk = true;
        save({ server: candidate });
        setStatus(`Connected to ${hostText(candidate)}`, 'good');
        return;
      }
    }
    serverOk = false;
    const first = candidates[0];
    if (Date.now() < retryUntil) {
      setStatus(`Can't reach ${first} yet. Retrying… ${MATCH_HINT} A brand-new link can take a few minutes to come online.`, 'wait');
      retryTimer = setTimeout(() => {
        if (mine()) checkServer(true);
      }, RETRY_MS);
    } else {
      setStatus(`Can't reach ${first}. ${MATCH_HINT} The server prints that link when it starts (“vesk-relay --listen HOST:PORT --web DIR”).`, 'bad');
    }
  }

  if (serverIn) {
    serverIn.value = typeof settings.server === 'string' ? settings.server : '';
    serverIn.addEventListener('input', () => {
      const inv = parseInvite(serverIn.value);
      if (inv && inv.server) {
        serverIn.value = inv.server;
        if (codeIn) {
          codeIn.value = inv.ref;
          drawChips();
        }
      }
      clearTimeout(typingTimer);
      typingTimer = setTimeout(() => checkServer(false), TYPING_PAUSE_MS);
    });
    serverIn.addEventListener('change', () => {
      if (serverIn.value === checkedInput) return;
      clearTimeout(typingTimer);
      // Taking the page away while the field has focus fires a change too: by the next microtask
      // the page is gone and nothing is checked.
      queueMicrotask(() => checkServer(false));
    });
    testBtn.addEventListener('click', () => {
      if (lastTried) openExternal(lastTried);
    });
  }

  // ---- getting ready to open a room
  async function ready() {
    const name = nameIn.value.trim().slice(0, MAX_NAME);
    if (DESKTOP && !serverOk) {
      await checkServer(false);
      if (!root.isConnected) return false;
      if (!serverOk) {
        serverIn.focus();
        return false;
      }
    }
    if (!name) {
      nameIn.focus();
      toast(NO_NAME);
      return false;
    }
    save({ name });
    return true;
  }

  async function join() {
    const inv = parseInvite(codeIn.value);
    if (!inv) {
      codeIn.focus();
      toast(BAD_CODE, 'bad');
      return;
    }
    if (DESKTOP && inv.server && inv.server !== normalizeServer(serverIn.value)) {
      serverIn.value = inv.server;
      await checkServer(false);
      if (!root.isConnected) return;
    }
    if (await ready()) location.hash = inv.ref;
  }

  async function create() {
    if (await ready()) location.hash = newCode();
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (invite) {
      if (await ready()) reroute();
    } else if (codeIn.value.trim()) {
      await join();
    } else {
      await create();
    }
  });
  root.querySelector('[data-create]')?.addEventListener('click', () => create());

  // ---- remembered rooms
  const list = root.querySelector('.recent-list');
  for (const entry of rooms) {
    const item = recentItem(entry);
    const open = async () => {
      if (DESKTOP && entry.server) {
        serverIn.value = entry.server;
        await checkServer(false);
        if (!root.isConnected) return;
      }
      if (await ready()) location.hash = entry.ref;
    };
    item.addEventListener('click', (e) => {
      if (e.target.closest('.recent-x')) {
        forgetRoom(entry.stored);
        if (entry.ref !== entry.stored) forgetRoom(entry.ref);
        item.remove();
        return;
      }
      open();
    });
    item.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.target === item) {
        e.preventDefault();
        open();
      }
    });
    list.append(item);
  }
  root.querySelector('[data-forget]')?.addEventListener('click', () => {
    forgetRooms();
    root.querySelector('.recent')?.remove();
  });

  app.replaceChildren(root);
  watch.observe(app, { childList: true });
  if (DESKTOP && !settings.server) serverIn.focus();
  else if (!settings.name || invite) nameIn.focus();
  else codeIn.focus();
  if (serverIn && settings.server) checkServer(false);
}
