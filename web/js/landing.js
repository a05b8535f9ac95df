// The landing page (name, server, joining by code or link, creating, remembered rooms), the
// waiting notice and the secure-connection card. The page is three parts under one abort signal:
// the server check (landing-server.js), the form with its chips (landing-form.js) and the
// remembered rooms (landing-rooms.js); its pure rules are in landing-rules.js.
import { openRoom, roomName, roomHue } from './crypto.js';
import { settings, refOf } from './settings.js';
import { h, esc, toast, prettyCode, icon, replaceView } from './ui.js';
import { DESKTOP } from './endpoint.js';
import { badgeOf } from './room-rules.js';
import { recentEntries } from './landing-rules.js';
import { serverCheck } from './landing-server.js';
import { formHtml, landingForm } from './landing-form.js';
import { rememberedRooms } from './landing-rooms.js';

export { FALLBACK_ICE, fragmentRef, namesIce, iceFrom, codeChips, recentEntries } from './landing-rules.js';

export const OPEN_FAILED = 'Couldn’t open that room. Try again.';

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
      <span class="room-badge xl" aria-hidden="true">${esc(badgeOf(invite.name))}</span>
      <p class="eyebrow">You've been invited to</p>
      <h1>${esc(invite.name)}</h1>
      ${code ? `<p class="code-line">${esc(code)}</p>` : ''}
    </div>`;
}

// The invitation to show for `invited`: its name and hue, null without one, or false when the
// route moved on or the room could not be opened (then the page goes back to the plain landing).
async function readInvite(app, invited, isCurrent) {
  if (!invited) return null;
  opening(app, 'Opening invite…');
  let room;
  try {
    room = await openRoom(invited);
  } catch {
    if (!isCurrent()) return false;
    toast(OPEN_FAILED, 'bad');
    location.hash = '';
    return false;
  }
  if (!isCurrent()) return false;
  const rooms = Array.isArray(settings.recentRooms) ? settings.recentRooms : [];
  const saved = rooms.find((e) => refOf(e) === invited);
  return {
    ref: invited,
    name: saved && typeof saved.name === 'string' && saved.name ? saved.name : roomName(room.fingerprint),
    hue: roomHue(room.fingerprint),
  };
}

function pageHtml(invite) {
  return `<main class="landing"><div class="landing-inner">
      <section class="hero-side">
        <div class="brand"><span class="logo" aria-hidden="true"></span><span class="wordmark">vesk chat</span></div>
        ${heroHtml(invite)}
        <ul class="facts">${FACTS().map(([i, t]) => `<li>${icon(i)}<span>${esc(t)}</span></li>`).join('')}</ul>
      </section>
      <section class="form-side">${formHtml(invite)}</section>
    </div></main>`;
}

/**
 * Builds the landing page into `app`. `invited` is a canonical reference or null; `isCurrent()` tells
 * whether the route that asked for it is still the latest, `reroute()` runs the router again.
 * Resolves once the page is shown (or dropped for a newer route).
 */
export async function showLanding(app, { invited = null, isCurrent = () => true, reroute = () => {} } = {}) {
  document.title = 'vesk chat';
  const invite = await readInvite(app, invited, isCurrent);
  if (invite === false) return;
  const root = h(pageHtml(invite));
  if (invite) root.querySelector('.invite-hero .room-badge').style.setProperty('--room-h', String(invite.hue));

  // The page's checks end with it: once a route has replaced it, no timer fires and no request is
  // left in flight.
  const life = new AbortController();
  const page = { root, signal: life.signal, gone: () => life.signal.aborted || !root.isConnected };
  const server = DESKTOP ? serverCheck(page, { onInvite: (ref) => form.putCode(ref) }) : null;
  const form = landingForm(page, { invite, server, reroute });
  rememberedRooms(root.querySelector('.form-side'), invite ? [] : recentEntries(settings.recentRooms), async (entry) => {
    if (server && entry.server && !(await server.use(entry.server))) return;
    if (await form.ready()) location.hash = entry.ref;
  });

  replaceView(app, root);
  // Gone once another view took its place, though it stays a moment longer (replaceView).
  const watch = new MutationObserver(() => {
    if (app.firstElementChild === root) return;
    watch.disconnect();
    life.abort();
  });
  watch.observe(app, { childList: true });
  if (DESKTOP && !settings.server) server.field.focus();
  else if (!settings.name || invite) form.nameIn.focus();
  else form.codeIn.focus();
  if (server && settings.server) server.check(false);
}
