// The page's entry: applies the stored look, takes in app links and routes on the URL fragment, which
// holds the room reference (browsers never send it to a server). Every route is numbered, so a slow,
// older one (a code's key stretching takes a moment) is dropped when it finishes.
import { openRoom } from './crypto.js';
import { settings, save } from './settings.js';
import { toast, applyTheme, applyMotion, applyDensity } from './ui.js';
import { DESKTOP, serverBase, parseInvite, fetchConfig } from './endpoint.js';
import { onInviteLinks } from './native.js';
import { enterRoom } from './room.js';
import { showLanding, opening, secureCard, fragmentRef, iceFrom, OPEN_FAILED } from './landing.js';

const app = document.getElementById('app');
let routeSeq = 0;
let leaveRoom = null;

const hashRef = () => fragmentRef(location.hash);

async function route() {
  const seq = ++routeSeq;
  const isCurrent = () => seq === routeSeq;

  if (leaveRoom) {
    const leave = leaveRoom;
    leaveRoom = null;
    try {
      leave();
    } catch (err) {
      console.warn('leaving the room failed', err);
    }
  }
  for (const el of document.querySelectorAll('.modal-wrap, .popover')) el.remove();

  if (!globalThis.crypto?.subtle) {
    secureCard(app);
    return;
  }

  const fragment = location.hash.slice(1);
  const ref = hashRef();
  if (!ref) {
    if (fragment) history.replaceState(history.state, '', location.pathname);
    await showLanding(app, { isCurrent, reroute: route });
    return;
  }
  if (fragment !== ref) history.replaceState(history.state, '', `#${ref}`);

  const base = serverBase();
  if (!settings.name || !base) {
    await showLanding(app, { invited: ref, isCurrent, reroute: route });
    return;
  }

  opening(app, 'Opening room…');
  // The key stretching runs while the configuration is fetched; its result is cached per reference.
  const derived = openRoom(ref);
  derived.catch(() => {});
  let cfg;
  try {
    cfg = await fetchConfig(base);
    if (cfg === null) throw new Error('empty configuration');
  } catch {
    if (!isCurrent()) return;
    if (DESKTOP) {
      toast(`Can't reach the server at ${base}. Is it running?`, 'bad');
      location.hash = '';
      return;
    }
    cfg = undefined;
  }
  const iceServers = iceFrom(cfg);

  let room;
  try {
    room = await derived;
  } catch (err) {
    if (!isCurrent()) return;
    console.warn('opening the room failed', err);
    toast(OPEN_FAILED, 'bad');
    location.hash = '';
    return;
  }
  if (!isCurrent()) return;
  leaveRoom = enterRoom(app, ref, room, iceServers, base);
}

// One app link handed over by the desktop host.
function openLink(url) {
  const inv = parseInvite(url);
  if (!inv) return;
  if (inv.server) save({ server: inv.server });
  if (hashRef() === inv.ref) route();
  else location.hash = inv.ref;
}

applyTheme(settings.theme, settings.accent);
applyMotion(settings.reduceMotion);
applyDensity(settings.compact);
globalThis.matchMedia?.('(prefers-color-scheme: light)').addEventListener?.('change', () => {
  applyTheme(settings.theme, settings.accent);
});
document.documentElement.classList.toggle('desktop', DESKTOP);
onInviteLinks(openLink);
addEventListener('hashchange', route);
route();
