// The settings window's My profile tab: name, picture, colour, status, about, a live preview card,
// and in the desktop program the relay address.
import { settings, save } from './settings.js';
import { pictureFromFile, profileCard, cleanText, MAX_NAME, MAX_STATUS, MAX_ABOUT, myLook } from './profile.js';
import { h, face, toast, hueOf, icon, arrowKeys } from './ui.js';
import { DESKTOP } from './endpoint.js';
import { cleanName } from './zove.js';
import { field, heading, hintEl } from './settings-controls.js';

export const HUES = Object.freeze([262, 222, 190, 158, 96, 38, 8, 330, 290]);
/** What each profile colour is called, so a swatch is named by its colour. */
export const HUE_NAMES = Object.freeze({
  262: 'Violet', 222: 'Blue', 190: 'Cyan', 158: 'Teal', 96: 'Green', 38: 'Amber', 8: 'Red', 330: 'Pink', 290: 'Purple',
});

/** Display name as typed, trimmed and cut to 32 code units, then cleaned; '' when nothing is left. */
export function displayName(text) {
  const typed = String(text ?? '').trim().slice(0, MAX_NAME);
  // a name of only control or direction marks would show as nothing at all
  if (!typed.replace(/[\p{Cc}\p{Cf}]/gu, '').trim()) return '';
  return cleanName(typed);
}

/**
 * Runs `commit` when the field's text is committed: on its change, and with an edit the field still
 * holds when the tab ends (another tab, the window closing or taken away), since Firefox fires no
 * change for a field whose window goes while it has the focus, or when the page itself goes (the
 * browser tab or the desktop window closed while typing), which fires no change in any engine.
 */
function onCommit(input, signal, commit) {
  let seen = input.value;
  const run = () => {
    if (input.value === seen) return;
    commit();
    seen = input.value;
  };
  input.addEventListener('change', run);
  signal.addEventListener('abort', run);
  window.addEventListener('pagehide', run, { signal });
}

function nameField(changed, signal) {
  const name = h(`<input class="input" maxlength="${MAX_NAME}" autocomplete="nickname" placeholder="Your name">`);
  name.value = settings.name;
  onCommit(name, signal, () => {
    const clean = displayName(name.value);
    if (!clean) {
      name.value = settings.name;
      return;
    }
    save({ name: clean });
    changed();
  });
  return field('Display name', 'Shown to everyone in your rooms.', name);
}

function pictureRow(changed) {
  const row = h(`<div class="pic-row"><span class="pic-now"></span>
      <label class="btn sm">${icon('image')}<span>Upload picture</span><input type="file" accept="image/*"></label>
      <button type="button" class="icon-btn danger" data-rm title="Remove picture" aria-label="Remove picture">${icon('trash')}</button>
    </div>`);
  const redraw = () => {
    row.querySelector('.pic-now').replaceChildren(face(settings.name || '?', 'lg', myLook()));
    row.querySelector('[data-rm]').hidden = !settings.avatar;
  };
  redraw();
  const file = row.querySelector('input[type=file]');
  file.addEventListener('change', async () => {
    const f = file.files?.[0];
    if (!f) return;
    try {
      const url = await pictureFromFile(f);
      save({ avatar: url });
      redraw();
      changed();
    } catch (err) {
      toast(err?.message || String(err), 'bad');
    } finally {
      file.value = '';
    }
  });
  row.querySelector('[data-rm]').addEventListener('click', () => {
    save({ avatar: '' });
    redraw();
    changed();
  });
  return { el: field('Picture', 'A small copy is shared with people in your rooms, encrypted.', row), redraw };
}

function colourSwatches(changed) {
  const sw = h('<div class="swatches" role="radiogroup" aria-label="Profile colour"></div>');
  const auto = h(`<button type="button" class="swatch auto" role="radio" data-h="-1" title="Pick one for me">${icon('user')}</button>`);
  auto.style.setProperty('--h', String(hueOf(settings.name)));
  sw.append(auto);
  for (const hue of HUES) {
    const b = h(`<button type="button" class="swatch" role="radio" data-h="${hue}" aria-label="${HUE_NAMES[hue]}"></button>`);
    b.style.setProperty('--h', String(hue));
    sw.append(b);
  }
  const mark = () => {
    for (const b of sw.children) b.setAttribute('aria-checked', Number(b.dataset.h) === settings.hue ? 'true' : 'false');
  };
  mark();
  sw.addEventListener('click', (e) => {
    const b = e.target.closest('.swatch');
    if (!b) return;
    save({ hue: Number(b.dataset.h) });
    mark();
    changed();
  });
  arrowKeys(sw, { items: '.swatch', axis: 'both', roving: true, select: true, current: '[aria-checked="true"]' });
  return field('Colour', '', sw);
}

function textField(label, hint, key, max, html) {
  return (changed, signal) => {
    const input = h(html);
    input.value = settings[key];
    onCommit(input, signal, () => {
      save({ [key]: cleanText(input.value, max) });
      changed();
    });
    return field(label, hint, input);
  };
}

const statusField = textField('Status', 'Everyone in your rooms sees it next to your name.', 'status', MAX_STATUS,
  `<input class="input" maxlength="${MAX_STATUS}" placeholder="e.g. 🎮 playing Minecraft">`);
const aboutField = textField('About me', '', 'about', MAX_ABOUT,
  `<textarea class="input area" maxlength="${MAX_ABOUT}" rows="3" placeholder="A line or two about you"></textarea>`);

function serverSection(root, server, close) {
  root.append(heading('h2', 'Server'));
  const row = h('<div class="server-row"><code class="server-addr"></code><button type="button" class="btn sm">Change server</button></div>');
  row.querySelector('.server-addr').textContent = server || settings.server || 'Not set';
  row.querySelector('button').addEventListener('click', () => {
    close();
    location.hash = '';
  });
  root.append(row, hintEl('The server only relays encrypted data. It can’t read your messages or join your calls.'));
}

export function buildProfile(root, { onProfile, server, close, signal }) {
  root.append(heading('h2', 'My profile'));
  const grid = h('<div class="profile-grid"><div class="profile-form"></div><div class="profile-preview"></div></div>');
  const form = grid.querySelector('.profile-form');
  const preview = grid.querySelector('.profile-preview');
  const redrawPreview = () => {
    preview.replaceChildren(profileCard({
      name: settings.name || 'You', self: true, status: settings.status, about: settings.about, look: myLook(),
    }));
  };
  // Every saved field redraws the card first, then tells the room.
  const changed = () => {
    redrawPreview();
    onProfile?.();
  };
  const picture = pictureRow(changed);
  form.append(
    nameField(changed, signal),
    picture.el,
    colourSwatches(() => {
      picture.redraw();
      changed();
    }),
    statusField(changed, signal),
    aboutField(changed, signal),
  );
  redrawPreview();
  root.append(grid);
  if (DESKTOP) serverSection(root, server, close);
}
