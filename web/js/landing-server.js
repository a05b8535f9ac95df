// The landing page's server field in the desktop program: it checks the typed relay (both schemes
// when none was typed), keeps retrying a new address for a while, and says how it went. Its timers
// and requests end with the page's signal.
import { save, settings } from './settings.js';
import { esc } from './ui.js';
import { parseInvite, serverCandidates, fetchConfig, openExternal, hostText } from './endpoint.js';
import { namesIce } from './landing-rules.js';

const RETRY_MS = 5000;
const RETRY_WINDOW_MS = 300_000;
const TYPING_PAUSE_MS = 450;

const HINT = 'The link from whoever runs your vesk server.';
// What the relay prints when it starts (`vesk-relay --listen HOST:PORT --web DIR`) is the link to use.
const MATCH_HINT = "Check it matches the link in your server's window exactly (Tailscale sometimes adds “-1”).";

/** The field's markup, for the form. */
export const serverFieldHtml = () => `<label class="field"><span class="field-label">Server</span>
        <input class="input" name="server" spellcheck="false" autocapitalize="off" placeholder="e.g. https://vesk.home.internal">
        <span class="server-status field-hint">${esc(HINT)}</span>
        <button type="button" class="link-btn server-test" hidden>Open this link in your browser to test it</button>
      </label>`;

/**
 * The server check over the field in `root`. `page` holds the page's `root`, its abort `signal` and
 * `gone()`; `onInvite(ref)` takes the room of an invite link pasted into the field. The handle:
 * `field`, `ok()`, `check(auto)` and `use(address)` (check that address; false when the page went).
 */
export function serverCheck(page, { onInvite }) {
  const { root, signal, gone } = page;
  const field = root.querySelector('[name="server"]');
  const status = root.querySelector('.server-status');
  const testBtn = root.querySelector('.server-test');
  // The field's text that the latest check passed, or null: a server counts as checked only while
  // the field still shows it, so a new address typed over a good one is checked before it is used.
  let passed = null;
  let seq = 0;
  let retryTimer = null;
  let retryUntil = 0;
  let lastTried = null;
  let checkedInput = null;
  let typingTimer = null;
  signal.addEventListener('abort', () => {
    clearTimeout(typingTimer);
    clearTimeout(retryTimer);
  });

  const setStatus = (text, kind) => {
    status.textContent = text;
    status.className = kind ? `server-status field-hint ${kind}` : 'server-status field-hint';
    if (lastTried === null || kind === 'good') testBtn.hidden = true;
    else if (kind === 'wait' || kind === 'bad') testBtn.hidden = false;
  };

  // The first candidate that names ICE servers, or null; undefined once this check is not the latest.
  async function firstAnswering(candidates, mine) {
    for (const candidate of candidates) {
      let cfg;
      try {
        cfg = await fetchConfig(candidate, undefined, signal);
      } catch {
        cfg = undefined;
      }
      if (!mine()) return undefined;
      if (namesIce(cfg)) return candidate;
    }
    return null;
  }

  async function check(auto = false) {
    clearTimeout(retryTimer);
    retryTimer = null;
    if (!auto) {
      retryUntil = Date.now() + RETRY_WINDOW_MS;
      // this check takes the typed text now, in place of the one the typing pause would start
      clearTimeout(typingTimer);
    }
    if (gone()) return;
    const mySeq = ++seq;
    const mine = () => mySeq === seq && !gone();
    const text = field.value;
    const candidates = serverCandidates(text);
    if (!candidates.length) {
      passed = null;
      // blanks are something typed, not an empty field
      if (text) setStatus('That doesn’t look like a server address.', 'bad');
      else setStatus(HINT, '');
      return;
    }
    if (candidates[0] !== lastTried) testBtn.hidden = true;
    lastTried = candidates[0];
    checkedInput = text;
    if (!auto) setStatus('Checking…', '');
    const found = await firstAnswering(candidates, mine);
    if (found === undefined) return;
    if (found) {
      passed = text;
      save({ server: found });
      setStatus(`Connected to ${hostText(found)}`, 'good');
      return;
    }
    passed = null;
    const first = candidates[0];
    if (Date.now() < retryUntil) {
      setStatus(`Can't reach ${first} yet. Retrying… ${MATCH_HINT} A brand-new link can take a few minutes to come online.`, 'wait');
      retryTimer = setTimeout(() => {
        if (mine()) check(true);
      }, RETRY_MS);
    } else {
      setStatus(`Can't reach ${first}. ${MATCH_HINT} The server prints that link when it starts (“vesk-relay --listen HOST:PORT --web DIR”).`, 'bad');
    }
  }

  field.value = typeof settings.server === 'string' ? settings.server : '';
  field.addEventListener('input', () => {
    const inv = parseInvite(field.value);
    if (inv && inv.server) {
      field.value = inv.server;
      onInvite(inv.ref);
    }
    clearTimeout(typingTimer);
    typingTimer = setTimeout(() => check(false), TYPING_PAUSE_MS);
  });
  field.addEventListener('change', () => {
    if (field.value === checkedInput) return;
    clearTimeout(typingTimer);
    // Taking the page away while the field has focus fires a change too: by the next microtask
    // the page is gone and nothing is checked.
    queueMicrotask(() => check(false));
  });
  testBtn.addEventListener('click', () => {
    if (lastTried) openExternal(lastTried);
  });

  return {
    field,
    ok: () => passed !== null && passed === field.value,
    check,
    async use(address) {
      field.value = address;
      await check(false);
      return !gone();
    },
  };
}
