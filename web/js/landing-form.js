// The landing page's form: my name with my avatar, the code field with its chips, joining, creating
// a room, and (for an invitation) joining that one room.
import { newCode } from './crypto.js';
import { settings, save } from './settings.js';
import { MAX_NAME, myLook } from './profile.js';
import { h, esc, toast, face, icon } from './ui.js';
import { DESKTOP, normalizeServer, parseInvite } from './endpoint.js';
import { codeChips, codeStatus } from './landing-rules.js';
import { serverFieldHtml } from './landing-server.js';

const BAD_CODE = 'That code isn’t right. It should be 4 words, like “orbit maple sugar velvet”.';
const NO_NAME = 'Type your name first.';

// A chip's state in words beside its colour: a mark to see and a few words to hear.
const CHIP_MARK = { word: 'check', wrong: 'close', server: 'link', link: 'link' };
const CHIP_SAID = { word: ', a code word', wrong: ', not a code word', typing: ', still being typed' };

// The code's status is read out once the typing has paused this long, not on every key.
const SETTLE_MS = 800;

function chipHtml(c) {
  const mark = CHIP_MARK[c.kind] ? icon(CHIP_MARK[c.kind]) : '';
  const said = CHIP_SAID[c.kind] ? `<span class="sr-only">${CHIP_SAID[c.kind]}</span>` : '';
  // The empty places are only drawn: the status says how many words there are.
  const hidden = c.kind === 'missing' ? ' aria-hidden="true"' : '';
  return `<span class="${c.cls}" role="listitem"${hidden}>${mark}<span>${esc(c.text)}</span>${said}</span>`;
}

/** The form's markup: name, the server field in the desktop program, then joining and creating. */
export function formHtml(invite) {
  const server = DESKTOP ? serverFieldHtml() : '';
  const action = invite
    ? `<button type="submit" class="btn primary lg">${icon('arrow')}<span>Join ${esc(invite.name)}</span></button>`
    : `<div class="field join-block"><span class="field-label" id="join-label">Join a room</span>
        <div class="code-row">
          <input class="input code-input" name="code" spellcheck="false" autocapitalize="off" placeholder="4-word code or invite link" aria-labelledby="join-label">
          <button type="submit" class="btn primary" data-join>${icon('arrow')}<span>Join</span></button>
        </div>
        <div class="code-chips" role="list" aria-label="Code words"></div>
        <p class="code-status sr-only" role="status"></p>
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

/**
 * The form in `page.root`. `server` is the server check (desktop program) or null; `reroute()` runs
 * the router again for an invitation. The handle: `nameIn`, `codeIn`, `putCode(ref)` and `ready()`
 * (saves the name once the server answers; false when something is missing).
 */
export function landingForm(page, { invite, server, reroute }) {
  const { root } = page;
  const form = root.querySelector('form');
  const nameIn = form.elements.namedItem('name');
  const codeIn = invite ? null : form.elements.namedItem('code');
  const chipsBox = root.querySelector('.code-chips');
  const pic = root.querySelector('.me-pic');

  nameIn.value = typeof settings.name === 'string' ? settings.name : '';

  // My avatar follows the typing.
  const drawMe = () => {
    const name = nameIn.value.trim();
    pic.replaceChildren(face(name || '?', 'lg', myLook(name)));
  };
  nameIn.addEventListener('input', drawMe);
  drawMe();

  const statusEl = root.querySelector('.code-status');
  let settle = 0;
  const drawChips = () => {
    if (!chipsBox) return;
    const chips = codeChips(codeIn.value);
    chipsBox.replaceChildren(...chips.map((c) => h(chipHtml(c))));
    clearTimeout(settle);
    const said = codeStatus(chips);
    // An emptied field says nothing; anything else is said once the typing pauses, and not again.
    if (!said) statusEl.textContent = '';
    else settle = setTimeout(() => { if (statusEl.textContent !== said) statusEl.textContent = said; }, SETTLE_MS);
  };
  codeIn?.addEventListener('input', drawChips);
  page.signal.addEventListener('abort', () => clearTimeout(settle));

  async function ready() {
    const name = nameIn.value.trim().slice(0, MAX_NAME);
    if (server && !server.ok()) {
      await server.check(false);
      if (page.gone()) return false;
      if (!server.ok()) {
        server.field.focus();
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
    if (server && inv.server && inv.server !== normalizeServer(server.field.value) && !(await server.use(inv.server))) return;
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

  return {
    nameIn,
    codeIn,
    ready,
    putCode(ref) {
      if (!codeIn) return;
      codeIn.value = ref;
      drawChips();
    },
  };
}
