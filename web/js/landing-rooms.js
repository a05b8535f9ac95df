// The landing page's remembered rooms: one row per room (opened by its button, which takes the
// whole row, forgotten by its cross) and "Clear" for all of them.
import { forgetRooms, forgetRoom } from './settings.js';
import { h, esc, icon, focusFirstOf } from './ui.js';
import { badgeOf } from './room-rules.js';

const SECTION = `<section class="recent">
      <div class="recent-head"><span>Your rooms</span><button type="button" class="link-btn" data-forget aria-label="Clear: forget all rooms">Clear</button></div>
      <div class="recent-list"></div>
    </section>`;

function recentItem(e) {
  // Heard in a row of crosses, each names the room that it forgets.
  const forget = e.name.trim() ? `Forget ${e.name.trim()}` : 'Forget this room';
  // Two buttons side by side, never one inside the other; the badge only repeats the name.
  const el = h(`<div class="recent-item">
      <button type="button" class="recent-open"><span class="room-badge" aria-hidden="true">${esc(badgeOf(e.name))}</span>
      <span class="recent-text"><span class="recent-name">${esc(e.name)}</span>${e.meta ? `<span class="recent-meta">${esc(e.meta)}</span>` : ''}</span></button>
      <button type="button" class="icon-btn subtle recent-x" title="${esc(forget)}" aria-label="${esc(forget)}">${icon('close')}</button>
      <span class="recent-go">${icon('chevron')}</span>
    </div>`);
  el.querySelector('.room-badge').style.setProperty('--room-h', String(e.hue));
  return el;
}

/** Adds the list of `rooms` (entries of `recentEntries`) to `box`, none when there are none; `open(entry)` enters one. */
export function rememberedRooms(box, rooms, open) {
  if (!rooms.length) return;
  const section = h(SECTION);
  const list = section.querySelector('.recent-list');
  for (const entry of rooms) {
    const item = recentItem(entry);
    item.addEventListener('click', (e) => {
      if (e.target.closest('.recent-x')) {
        forgetRoom(entry.stored);
        if (entry.ref !== entry.stored) forgetRoom(entry.ref);
        // The keyboard goes on to the cross of the room below, else the one above, else Clear.
        const had = item.contains(document.activeElement);
        const near = item.nextElementSibling || item.previousElementSibling;
        item.remove();
        if (had) focusFirstOf(near?.querySelector('.recent-x'), section.querySelector('[data-forget]'));
        return;
      }
      open(entry);
    });
    list.append(item);
  }
  section.querySelector('[data-forget]').addEventListener('click', () => {
    forgetRooms();
    const had = section.contains(document.activeElement);
    section.remove();
    // With the list gone, the keyboard is on the last control above it.
    if (had) focusFirstOf(box.querySelector('[data-create]'));
  });
  box.append(section);
}
