// The settings window: six tabs, no OK or Cancel. Every control writes its setting the moment it
// changes and applies what it can at once, to the page and to a running call. Each showing of a tab
// has a signal of its own, which ends when another tab is shown or the window goes.
import { esc, modal, icon, arrowKeys } from './ui.js';
import { buildProfile } from './settings-profile.js';
import { buildLook } from './settings-look.js';
import { buildAv } from './settings-av.js';
import { buildPerf } from './settings-perf.js';
import { buildRec } from './settings-rec.js';
import { buildPrivacy } from './settings-privacy.js';

export const TABS = Object.freeze([
  ['profile', 'My profile', 'user'],
  ['look', 'Appearance', 'palette'],
  ['av', 'Voice & video', 'mic'],
  ['perf', 'Performance', 'signal'],
  ['rec', 'Recording', 'record'],
  ['privacy', 'Privacy & safety', 'shield'],
]);

const BUILD = { profile: buildProfile, look: buildLook, av: buildAv, perf: buildPerf, rec: buildRec, privacy: buildPrivacy };

// The tabs and the pane in one plain block (its id keeps it in the accessibility tree): a screen reader
// takes a list shown or filled anew for a move to that list, unless the list and the reader's place
// share a block of text, as a list in the pane and a tab then do. Otherwise each showing of a tab
// with lists would read the lists out and leave the tab unsaid.
const FRAME = `<div class="settings-frame" id="settings-frame"><div class="tabs" role="tablist">
      <div class="tabs-title">Settings</div>
      ${TABS.map(([id, label, ic]) => `<button type="button" class="tab" role="tab" data-tab="${esc(id)}"
        id="settings-tab-${esc(id)}" aria-controls="settings-pane" aria-selected="false">${icon(ic)}<span>${esc(label)}</span></button>`).join('')}
      <div class="grow"></div>
      <div class="tabs-foot">vesk chat · end-to-end encrypted</div>
    </div>
    <div class="pane" id="settings-pane" role="tabpanel"></div>
    <button type="button" class="icon-btn modal-close" aria-label="Close settings">${icon('close')}</button></div>`;

// The router and a room's teardown take the window off the page without closing it; `end` runs then too.
function whenRemoved(wrap, end) {
  if (typeof MutationObserver !== 'function') return null;
  const observer = new MutationObserver(() => {
    if (!wrap.isConnected) end();
  });
  observer.observe(document.body, { childList: true });
  return observer;
}

/** Opens the settings window on a tab and returns its close operation. */
export function openSettings({ voice, onProfile, server } = {}, tab = 'profile') {
  let current = null; // the shown tab's AbortController
  let ended = false;
  let observer = null;

  const endTab = () => {
    const c = current;
    current = null;
    c?.abort();
  };
  const end = () => {
    if (ended) return;
    ended = true;
    observer?.disconnect();
    endTab();
  };
  const { wrap, box, close } = modal('settings', 'Settings', end);
  box.innerHTML = FRAME;
  const pane = box.querySelector('.pane');
  observer = whenRemoved(wrap, end);

  let tabStop = () => {};

  function show(id) {
    endTab();
    const which = Object.hasOwn(BUILD, id) ? id : 'profile';
    for (const b of box.querySelectorAll('.tab')) b.setAttribute('aria-selected', b.dataset.tab === which ? 'true' : 'false');
    // In the narrow window's sideways row: whole, and clear of the close button at its end.
    box.querySelector(`.tab[data-tab="${which}"]`).scrollIntoView({ block: 'nearest', inline: 'nearest' });
    pane.setAttribute('aria-labelledby', `settings-tab-${which}`);
    tabStop();
    pane.replaceChildren();
    current = new AbortController();
    if (ended) current.abort();
    BUILD[which](pane, { voice, onProfile, server, close, show, signal: current.signal });
    pane.scrollTop = 0;
    return which;
  }

  box.querySelector('.tabs').addEventListener('click', (e) => {
    const b = e.target.closest('.tab');
    if (b) show(b.dataset.tab);
  });
  box.querySelector('.modal-close').addEventListener('click', () => close());
  // The arrow keys show the tab they move to, as a press would.
  tabStop = arrowKeys(box.querySelector('.tabs'), { items: '.tab', axis: 'both', roving: true, select: true, current: '[aria-selected="true"]' });

  show(tab);
  // Not the tab: a screen reader names no dialog around a tab that takes the focus.
  box.querySelector('.modal-close').focus();
  return close;
}
