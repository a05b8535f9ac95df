// The room menu under the room's title, and the rename dialog it opens.
import { h, toast, copy, modal, popover, icon } from './ui.js';
import { MAX_ROOM_NAME, badgeOf } from './room-rules.js';

/** The rename dialog: refuses while the channel is not ready, else renames the room for everyone. */
export function openRename(s) {
  const { box, close } = modal('small', 'Rename room');
  box.append(
    h('<h2>Rename room</h2>'),
    h('<p class="muted-line">Everyone in the room sees the new name. It\'s encrypted like everything else.</p>'),
    h(`<form class="stack"><input class="input" maxlength="${MAX_ROOM_NAME}" aria-label="Room name">
      <div class="row-end"><button type="button" class="btn ghost" data-x>Cancel</button><button type="submit" class="btn primary">Save</button></div></form>`),
  );
  const form = box.querySelector('form');
  const input = form.querySelector('input');
  input.placeholder = s.derivedName;
  input.value = s.meta ? s.meta.name : '';
  form.querySelector('[data-x]').addEventListener('click', () => close());
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!s.signal.ready) {
      toast('Still connecting. Try again in a moment.', 'bad');
      return;
    }
    s.renameTo(input.value);
    close();
  });
  input.focus();
  input.select();
}

/** The menu's entries by `data-m`; `invite` is the view's own action. */
const ITEMS = {
  rename: (s) => openRename(s),
  invite: (s, invite) => invite(),
  code: (s, invite, life) => copy(s.ref.split('-').join(' ')).then((ok) => {
    if (ok && !life.aborted) toast('Room code copied');
  }),
  exit: () => { location.hash = ''; },
};

/** Opens the room menu under `at`. */
export function openRoomMenu(s, at, invite, life) {
  const menu = h(`<div class="menu" role="menu">
    <div class="menu-title"><span class="room-badge sm" aria-hidden="true"></span><span></span></div>
    <button type="button" role="menuitem" data-m="rename">${icon('pencil')}<span>Rename room</span></button>
    <button type="button" role="menuitem" data-m="invite">${icon('users')}<span>Invite people</span></button>
    ${s.code ? `<button type="button" role="menuitem" data-m="code">${icon('copy')}<span>Copy room code</span></button>` : ''}
    <div class="menu-sep"></div>
    <button type="button" role="menuitem" class="danger" data-m="exit">${icon('arrow')}<span>Leave room</span></button>
  </div>`);
  const badge = menu.querySelector('.room-badge');
  badge.textContent = badgeOf(s.nameNow());
  badge.style.setProperty('--room-h', String(s.hue));
  menu.querySelector('.menu-title > span:last-child').textContent = s.nameNow();
  const pop = popover(menu, at, '', 'Room options');
  menu.addEventListener('click', (e) => {
    const item = e.target.closest('[data-m]');
    if (!item) return;
    if (Object.hasOwn(ITEMS, item.dataset.m)) ITEMS[item.dataset.m](s, invite, life);
    // A dialog opened from the menu takes the menu away itself, once its focus is in.
    if (!document.activeElement?.closest('.modal-wrap')) pop.close();
  });
}
