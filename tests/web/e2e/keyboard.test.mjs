// A room walked with the keyboard alone (Tab, Shift+Tab, the arrows, Enter, Space and Escape; the other
// member, who only sets the scene, may click): every action a mouse user has is reached, dialogs and
// popovers hold and give back the focus, and no Tab stop is one a person cannot see.
import test from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, grant, seedSettings, storedSettings, scriptErrors } from '../../helpers/page-env.mjs';
import { installFakeBridge, calls, waitForCall } from '../../helpers/fake-bridge.mjs';
import { roomMembers, until, pageErrors, say } from './room-fixture.mjs';

const env = pageEnv();
const { member } = roomMembers(env);
let rooms = 0;
const WORDS = ['cabin', 'cable', 'cactus', 'cage', 'cake', 'call', 'calm', 'camera', 'camp', 'canal'];
const freshCode = () => ['oxygen', 'oyster', 'ozone', WORDS[rooms++ % WORDS.length]].join('-');

/** Whether the focused element matches `sel`. */
const at = (page, sel) => page.evaluate((s) => !!document.activeElement?.matches(s), sel);

/** A short description of the focused element, for messages. */
const where = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return `${a.tagName.toLowerCase()}${a.className ? `.${String(a.className).split(' ').join('.')}` : ''}`
    + ` "${(a.getAttribute('aria-label') || a.textContent || '').trim().slice(0, 30)}"`;
});

/** Presses Tab (or Shift+Tab with `back`) until the focus is on `sel`; the number of presses. */
async function tabTo(page, sel, { back = false, max = 60 } = {}) {
  for (let i = 0; i <= max; i++) {
    if (await at(page, sel)) return i;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`${max} presses of ${back ? 'Shift+Tab' : 'Tab'} never reached ${sel}; at ${await where(page)}`);
}

/** Presses `key` and waits for the focus to arrive on `sel` (long enough for a busy machine). */
async function press(page, key, sel, what = `${key} to ${sel}`) {
  await page.keyboard.press(key);
  const ok = await page.waitForFunction((s) => !!document.activeElement?.matches(s), sel, { timeout: 30000 })
    .then(() => true, () => false);
  assert.ok(ok, `${what}: at ${await where(page)}`);
}

/** The text of the focused chat row. */
const rowText = (page) => page.evaluate(() => document.activeElement.querySelector('.msg-body')?.textContent);

/**
 * Every Tab stop of the page from the top until the walk comes round again, each with whether it is
 * shown in the window and has a name, and which of `kinds` (selectors) it matches.
 */
async function walkAll(page, kinds = [], max = 120) {
  await page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate((ks) => {
      const a = document.activeElement;
      if (!a || a === document.body) return null;
      if (!a.dataset.walk) a.dataset.walk = String(document.querySelectorAll('[data-walk]').length);
      const r = a.getBoundingClientRect();
      const inView = r.right > 0 && r.bottom > 0 && r.left < innerWidth && r.top < innerHeight && r.width > 0;
      const name = (a.getAttribute('aria-label') || a.title || a.textContent || a.getAttribute('placeholder') || '').trim();
      // The first box that clips the focus ring (drawn on the stop or inside it), if one does.
      let cut = '';
      const ring = [a, ...a.querySelectorAll('*')].find((e) => getComputedStyle(e).outlineStyle !== 'none');
      if (ring) {
        const cs = getComputedStyle(ring);
        const out = parseFloat(cs.outlineOffset) + parseFloat(cs.outlineWidth);
        const o = ring.getBoundingClientRect();
        for (let p = ring.parentElement; p && !cut; p = p.parentElement) {
          const ps = getComputedStyle(p);
          if (ps.overflowX === 'visible' && ps.overflowY === 'visible') continue;
          const b = p.getBoundingClientRect();
          const [l, t] = [b.left + p.clientLeft, b.top + p.clientTop];
          if (o.left - out < l - 0.5 || o.top - out < t - 0.5 || o.right + out > l + p.clientWidth + 0.5
            || o.bottom + out > t + p.clientHeight + 0.5) cut = String(p.className);
        }
      }
      return { id: a.dataset.walk, shown: a.checkVisibility() && inView, named: !!name, what: `${a.tagName} ${a.className} "${name.slice(0, 30)}"`,
        kind: ks.find((k) => a.matches(k)) || '', cut };
    }, kinds);
    if (!stop) continue;
    if (seen.some((s) => s.id === stop.id)) break;
    seen.push(stop);
  }
  return seen;
}

/** Mutes from my bar, as a keyboard user does, so that the fake microphone stays quiet in a call. */
async function muteFirst(page, { back = true } = {}) {
  await tabTo(page, '.me-bar [data-act="mute"]', { back });
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('.me-bar [data-act="mute"]').getAttribute('aria-label') === 'Unmute');
}

async function twoInRoom({ width = 1300, height = 800 } = {}) {
  const code = freshCode();
  const bob = await member('Bob', { code });
  const ann = await member('Ann', { code, width, height });
  await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  return { ann, bob };
}

test('the chat: rows, their tools, links, reactions, the emoji picker, spoilers, replies, edits, deletes and the vanishing menu', async () => {
  const { ann, bob } = await twoInRoom();
  await grant(ann.context(), env.relay.url, ['clipboard-read', 'clipboard-write']);
  const link = `${env.relay.url}/favicon.svg`;
  await say(bob, 'Look at ||the secret|| and ||the other one||');
  await say(bob, `second ${link}`);
  await until(ann, () => document.querySelectorAll('.log .msg').length === 2);
  // The room leaves the focus in the message box, whose focus shows.
  assert.ok(await at(ann, '.composer textarea'));
  assert.equal(await ann.evaluate(() => getComputedStyle(document.querySelector('.composer')).outlineStyle), 'solid');
  await ann.keyboard.type('mine');
  await ann.keyboard.press('Enter');
  await until(ann, () => document.querySelectorAll('.log .msg').length === 3);

  // The log is one stop, on the newest row; its tools show while it has the focus.
  await press(ann, 'Shift+Tab', '[data-cact="ttl"]');
  await press(ann, 'Shift+Tab', '.msg.own', 'Shift+Tab onto the newest row');
  assert.ok(await ann.locator('.msg.own .msg-tools').isVisible());
  // Escape takes them away (on a narrow window they cover the row's name and time), and the focus stays.
  await ann.keyboard.press('Escape');
  assert.equal(await ann.locator('.msg.own .msg-tools').isVisible(), false);
  assert.ok(await at(ann, '.msg.own'));
  await press(ann, 'Shift+Tab', '.welcome [data-act="join"]', 'the other rows are no stops');
  await press(ann, 'Tab', '.msg.own');
  assert.ok(await ann.locator('.msg.own .msg-tools').isVisible(), 'back with the focus');
  await press(ann, 'ArrowUp', '.log .msg:not(.own)');
  assert.equal(await rowText(ann), `second ${link}`);

  // A link is one of its row's controls; Enter opens it in a new tab, and the room stays.
  await press(ann, 'Tab', `.msg a[href="${link}"]`);
  const tab = ann.context().waitForEvent('page', { timeout: 30000 });
  await ann.keyboard.press('Enter');
  const opened = await tab;
  await opened.waitForURL(link, { timeout: 30000 });
  await opened.close();
  await press(ann, 'Shift+Tab', `.msg:has(a[href="${link}"])`);
  await press(ann, 'ArrowDown', '.msg.own');
  await press(ann, 'Home', '.log .msg:not(.own)');
  const spoilerRow = '.msg:has(.spoiler)';
  assert.ok(await at(ann, spoilerRow));

  // Tab inside a row walks its own controls: the spoilers, then the tools.
  await press(ann, 'Tab', '.spoiler:nth-child(1)');
  await ann.keyboard.press('Enter');
  assert.equal(await ann.locator('.spoiler.shown').count(), 1, 'Enter shows a spoiler');
  await press(ann, 'Tab', '.spoiler:nth-child(2)');
  await ann.keyboard.press('Space');
  assert.equal(await ann.locator('.spoiler.shown').count(), 2, 'Space shows one too');
  await press(ann, 'Tab', `${spoilerRow} [data-mact="react"][data-e="👍"]`);
  await ann.keyboard.press('Enter');
  await until(ann, () => !!document.querySelector('.msg .rx.mine'));
  assert.ok(await at(ann, '[data-mact="react"][data-e="👍"]'), 'the tool keeps the focus');
  // From a tool, Escape goes back to the row and takes the tools away.
  await press(ann, 'Escape', spoilerRow);
  assert.equal(await ann.locator(`${spoilerRow} .msg-tools`).isVisible(), false);
  await tabTo(ann, `${spoilerRow} [data-mact="react"][data-e="👍"]`, { max: 4 });
  // The toolbar's arrows, then the emoji picker: it takes the focus and moves as a grid.
  await press(ann, 'ArrowRight', '[data-mact="react"][data-e="❤️"]');
  await press(ann, 'ArrowLeft', '[data-mact="react"][data-e="👍"]');
  await tabTo(ann, `${spoilerRow} [data-mact="pick"]`, { max: 4 });
  await press(ann, 'Enter', '.emoji-pop [data-e="👍"]', 'the picker takes the focus');
  assert.equal(await ann.getAttribute('.emoji-pop', 'aria-label'), 'Add reaction');
  await press(ann, 'ArrowRight', '.emoji-pop [data-e="❤️"]');
  await press(ann, 'ArrowDown', '.emoji-pop [data-e="🥲"]', 'down a line of nine');
  await ann.keyboard.press('Enter');
  await until(ann, () => !document.querySelector('.popover'));
  assert.ok(await at(ann, `${spoilerRow} [data-mact="pick"]`), 'the focus is back on the picker button');
  assert.deepEqual(await ann.$$eval(`${spoilerRow} .rx.mine span`, (els) => els.map((e) => e.textContent)), ['👍', '🥲']);
  // The picker's Escape also gives the focus back.
  await press(ann, 'Enter', '.emoji-pop button');
  await press(ann, 'Escape', `${spoilerRow} [data-mact="pick"]`);

  // A reaction chip comes before the tools: Enter takes my reaction back and gives it again, and the
  // chip, drawn anew each time, keeps the focus.
  await bob.hover(spoilerRow);
  await bob.click(`${spoilerRow} [data-mact="react"][data-e="👍"]`);
  const chip = `${spoilerRow} .rx[data-e="👍"]`;
  const chipState = () => ann.$eval(chip, (b) => [b.getAttribute('aria-pressed'), b.getAttribute('aria-label')]);
  await until(ann, (sel) => document.querySelector(sel)?.getAttribute('aria-label') === '👍 2', chip);
  await tabTo(ann, chip, { back: true, max: 8 });
  await ann.keyboard.press('Enter');
  await until(ann, (sel) => document.querySelector(sel)?.getAttribute('aria-label') === '👍 1', chip);
  assert.deepEqual(await chipState(), ['false', '👍 1']);
  assert.ok(await at(ann, chip), `the chip keeps the focus: at ${await where(ann)}`);
  await ann.keyboard.press('Enter');
  await until(ann, (sel) => document.querySelector(sel)?.getAttribute('aria-pressed') === 'true', chip);
  assert.deepEqual(await chipState(), ['true', '👍 2']);
  assert.ok(await at(ann, chip));
  await until(bob, (sel) => document.querySelector(sel)?.getAttribute('aria-label') === '👍 2', chip);

  // Copy, then reply: the reply bar shows and the focus goes to the message box.
  await tabTo(ann, `${spoilerRow} [data-mact="copy"]`, { max: 10 });
  await ann.keyboard.press('Enter');
  await until(ann, () => [...document.querySelectorAll('#toasts .toast-text')].some((t) => t.textContent === 'Copied'));
  await tabTo(ann, `${spoilerRow} [data-mact="reply"]`, { back: true, max: 3 });
  await press(ann, 'Enter', '.composer textarea');
  assert.match(await ann.textContent('.reply-bar'), /Replying to Bob/);
  // The bar's Cancel is two stops back; it ends the reply and gives the box the focus again.
  await press(ann, 'Shift+Tab', '[data-cact="ttl"]');
  await press(ann, 'Shift+Tab', '.reply-bar [data-cact="cancel"]');
  await press(ann, 'Enter', '.composer textarea');
  assert.equal(await ann.locator('.reply-bar').isVisible(), false);
  await press(ann, 'Shift+Tab', '[data-cact="ttl"]');
  await press(ann, 'Shift+Tab', spoilerRow);
  await tabTo(ann, `${spoilerRow} [data-mact="reply"]`, { max: 12 });
  await press(ann, 'Enter', '.composer textarea');
  await ann.keyboard.type('answer');
  await ann.keyboard.press('Enter');
  await until(ann, () => !!document.querySelector('.msg.own .msg-quote'));

  // The stop is still the row I was on; End goes to my reply, whose quote jumps to the answered row.
  await press(ann, 'Shift+Tab', '[data-cact="ttl"]');
  await press(ann, 'Shift+Tab', spoilerRow, 'the log keeps its stop on the chosen row');
  await press(ann, 'End', '.msg.own:has(.msg-quote)');
  await press(ann, 'Tab', '.msg-quote');
  await ann.keyboard.press('Enter');
  await until(ann, (sel) => document.querySelector(sel).classList.contains('flash'), spoilerRow);

  // Edit my message from its tools, then delete it: the focus moves to the row now in its place.
  await tabTo(ann, '.msg.own:has(.msg-quote) [data-mact="edit"]', { max: 8 });
  await press(ann, 'Enter', '.composer.editing textarea');
  await ann.keyboard.press('End');
  await ann.keyboard.type(' again');
  await ann.keyboard.press('Enter');
  await until(ann, () => !!document.querySelector('.msg.own .edited'));
  await press(ann, 'Shift+Tab', '[data-cact="ttl"]');
  await press(ann, 'Shift+Tab', '.msg.own:has(.msg-quote)', 'the edited row, drawn anew, keeps the stop');
  await tabTo(ann, '.msg.own:has(.msg-quote) [data-mact="del"]', { max: 8 });
  await ann.keyboard.press('Enter');
  await until(ann, () => !document.querySelector('.msg-quote') && document.activeElement.matches('.log .msg'));
  assert.equal(await ann.locator('.log .msg').count(), 3);
  assert.equal(await ann.evaluate(() => document.querySelectorAll('.log [tabindex="0"]').length), 1, 'one stop in the log');

  // The vanishing-time menu: named, starts on the checked time, arrows, and Enter gives the box the focus.
  await tabTo(ann, '[data-cact="ttl"]', { max: 12 });
  await press(ann, 'Enter', '.popover [role="menuitemradio"][aria-checked="true"]');
  assert.equal(await ann.getAttribute('.popover', 'aria-label'), 'Disappearing messages');
  await press(ann, 'ArrowDown', '.popover [data-s="60"]');
  await press(ann, 'Enter', '.composer textarea');
  assert.equal(await ann.textContent('.ttl-label'), '1m');
  assert.deepEqual(pageErrors(ann), []);
  assert.deepEqual(pageErrors(bob), []);
});

test('the room menu, renaming, the invite window and the profile cards hold and give back the focus', async () => {
  const { ann, bob } = await twoInRoom();
  await grant(ann.context(), env.relay.url, ['clipboard-read', 'clipboard-write']);
  await bob.click('.welcome [data-act="join"]');

  // The room menu: named, its items move with the arrows, Home and End; Escape gives the focus back.
  await tabTo(ann, '.room-title', { back: true });
  await press(ann, 'Enter', '.popover [data-m="rename"]');
  assert.equal(await ann.getAttribute('.popover', 'aria-label'), 'Room options');
  await press(ann, 'ArrowDown', '.popover [data-m="invite"]');
  await press(ann, 'End', '.popover [data-m="exit"]');
  await press(ann, 'ArrowDown', '.popover [data-m="rename"]', 'the menu wraps');
  await press(ann, 'ArrowUp', '.popover [data-m="exit"]');
  await press(ann, 'Home', '.popover [data-m="rename"]');
  await press(ann, 'Escape', '.room-title');

  // Its Invite opens the invite window, which gives the focus back to the title; Copy room code copies.
  await press(ann, 'Enter', '.popover [data-m="rename"]');
  await press(ann, 'ArrowDown', '.popover [data-m="invite"]');
  await press(ann, 'Enter', '.modal.invite .invite-main');
  await press(ann, 'Escape', '.room-title');
  await press(ann, 'Enter', '.popover [data-m="rename"]');
  await press(ann, 'ArrowDown', '.popover [data-m="invite"]');
  await press(ann, 'ArrowDown', '.popover [data-m="code"]');
  await press(ann, 'Enter', '.room-title');
  await until(ann, () => [...document.querySelectorAll('#toasts .toast-text')].some((t) => t.textContent === 'Room code copied'));
  assert.equal(await ann.evaluate(() => navigator.clipboard.readText()), (await ann.evaluate(() => location.hash.slice(1))).split('-').join(' '));

  // Rename: Tab stays in the dialog, the page behind is inert; Escape, and saving, go back to the title.
  await ann.keyboard.press('Enter');
  await press(ann, 'Enter', '.modal.small input');
  await until(ann, () => document.querySelector('#app').inert);
  await press(ann, 'Tab', '.modal.small [data-x]');
  await press(ann, 'Tab', '.modal.small [type="submit"]');
  await press(ann, 'Tab', '.modal.small input', 'Tab wraps inside the dialog');
  await press(ann, 'Shift+Tab', '.modal.small [type="submit"]');
  await press(ann, 'Escape', '.room-title', 'Escape gives the focus back to the room title');
  assert.equal(await ann.evaluate(() => document.querySelector('#app').inert), false);
  await ann.keyboard.press('Enter');
  await press(ann, 'Enter', '.modal.small input');
  await ann.keyboard.type('Den');
  await press(ann, 'Enter', '.room-title', 'saving gives the focus back to the room title');
  await until(ann, () => document.querySelector('.room-name').textContent === 'Den');

  // The invite window: every Tab stays inside it, and Escape goes back to the topbar's Invite.
  await tabTo(ann, '.topbar [data-act="invite"]');
  await press(ann, 'Enter', '.modal.invite .invite-main');
  for (let i = 0; i < 12; i++) {
    await ann.keyboard.press('Tab');
    assert.ok(await at(ann, '.modal.invite *'), `Tab ${i + 1} in the invite window: at ${await where(ann)}`);
  }
  await press(ann, 'Escape', '.topbar [data-act="invite"]');

  // My own card: "Edit profile" takes the focus and opens the settings; closing them lands on my bar.
  await tabTo(ann, '.me', { back: true });
  await press(ann, 'Enter', '.pcard-pop .pcard-edit');
  assert.equal(await ann.getAttribute('.pcard-pop', 'aria-label'), 'Ann');
  await press(ann, 'Enter', '.modal.settings .modal-close');
  await press(ann, 'Escape', '.me');

  // Others' cards from both member lists: the volume slider takes the focus and moves with the arrows.
  await muteFirst(ann, { back: false });
  await tabTo(ann, '.voice-ch', { back: true });
  await ann.keyboard.press('Enter');
  await until(ann, () => document.querySelectorAll('.voice-list .member').length === 2);
  await tabTo(ann, '.voice-list .member');
  await press(ann, 'ArrowDown', '.voice-list li:nth-child(2) > .member');
  await press(ann, 'Enter', '.pcard-pop input[type="range"]');
  assert.equal(await ann.getAttribute('.pcard-pop', 'aria-label'), 'Bob');
  await ann.keyboard.press('ArrowLeft');
  assert.equal(await ann.textContent('.pcard-pop output'), '99%');
  await press(ann, 'Escape', '.voice-list li:nth-child(2) > .member', 'the card gives the focus back to its row');
  await tabTo(ann, '.member-list .member');
  await press(ann, 'ArrowDown', '.member-list li:nth-child(2) > .member');
  await press(ann, 'Space', '.pcard-pop input[type="range"]');
  assert.equal(await ann.textContent('.pcard-pop output'), '99%');
  // Tab past the card's last control closes it and goes on after its row.
  await ann.keyboard.press('Tab');
  assert.equal(await ann.locator('.popover').count(), 0);

  // The menu's last item leaves the room for the landing page.
  await tabTo(ann, '.room-title', { back: true });
  await press(ann, 'Enter', '.popover [data-m="rename"]');
  await press(ann, 'End', '.popover [data-m="exit"]');
  await ann.keyboard.press('Enter');
  await until(ann, () => window.left === true && location.hash === '');
  assert.deepEqual(pageErrors(ann), []);
});

test('the settings window: tabs with panels, arrow keys in the option groups, the picture upload', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await tabTo(ann, '.me-bar [data-act="settings"]', { back: true });
  // The close button takes the focus (a screen reader names no dialog around a focused tab); Tab
  // goes on to the chosen tab.
  await press(ann, 'Enter', '.modal.settings .modal-close');
  await press(ann, 'Tab', '.tab[data-tab="profile"][aria-selected="true"]');
  const panel = () => ann.evaluate(() => {
    const p = document.querySelector('.pane');
    return [p.getAttribute('role'), document.getElementById(p.getAttribute('aria-labelledby'))?.dataset.tab,
      document.querySelector('.tab[aria-selected="true"]').getAttribute('aria-controls') === p.id];
  });
  assert.deepEqual(await panel(), ['tabpanel', 'profile', true]);

  // The profile tab: name, the upload (which opens the file chooser), and the named colour swatches.
  await press(ann, 'Tab', '.pane input[autocomplete="nickname"]');
  const chooser = ann.waitForEvent('filechooser', { timeout: 30000 });
  await press(ann, 'Tab', '.pic-row input[type="file"]', 'Upload picture is a Tab stop');
  assert.equal(await ann.evaluate(() => getComputedStyle(document.querySelector('.pic-row .btn')).outlineStyle), 'solid',
    'its button shows the focus');
  await ann.keyboard.press('Enter');
  await chooser;
  await press(ann, 'Tab', '.swatch.auto[aria-checked="true"]', 'the colours are one stop, on the chosen one');
  await press(ann, 'ArrowRight', '.swatch[data-h="262"][aria-checked="true"]', 'an arrow chooses the next colour');
  assert.equal(await ann.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')).hue), 262);
  assert.deepEqual(await ann.$$eval('.swatches .swatch:not(.auto)', (els) => els.map((e) => e.getAttribute('aria-label'))),
    ['Violet', 'Blue', 'Cyan', 'Teal', 'Green', 'Amber', 'Red', 'Pink', 'Purple']);

  // Back to the tabs: the arrows show the tab they reach; the panel follows.
  await tabTo(ann, '.tab[aria-selected="true"]', { back: true, max: 8 });
  await press(ann, 'ArrowDown', '.tab[data-tab="look"][aria-selected="true"]');
  assert.deepEqual(await panel(), ['tabpanel', 'look', true]);
  await press(ann, 'End', '.tab[data-tab="privacy"][aria-selected="true"]');
  await press(ann, 'ArrowRight', '.tab[data-tab="profile"][aria-selected="true"]', 'the tabs wrap');
  await press(ann, 'ArrowLeft', '.tab[data-tab="privacy"]');
  await press(ann, 'Home', '.tab[data-tab="profile"]');
  await press(ann, 'ArrowDown', '.tab[data-tab="look"]');

  // Appearance: the theme and the accent are radio groups that the arrows choose in.
  await press(ann, 'Tab', '.segmented [aria-checked="true"]');
  await press(ann, 'ArrowRight', '.segmented button:nth-child(2)[aria-checked="true"]');
  assert.equal(await ann.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.deepEqual(await ann.$$eval('.pane [role="radiogroup"]', (els) => els.map((e) => e.getAttribute('aria-label'))),
    ['Theme', 'Accent colour'], 'each group is named');
  await press(ann, 'Tab', '.swatch[data-a="orange"]');
  await press(ann, 'ArrowRight', '.swatch[data-a="yellow"][aria-checked="true"]');
  assert.equal(await ann.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#f2c233');
  await press(ann, 'Tab', '.switch');
  await ann.keyboard.press('Space');
  assert.equal(await ann.evaluate(() => document.documentElement.classList.contains('compact')), true);

  // However far the Tab goes, it stays in the window; Escape gives the focus back to the button.
  for (let i = 0; i < 40; i++) {
    await ann.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
    assert.ok(await at(ann, '.modal.settings *'), `Tab ${i + 1}: at ${await where(ann)}`);
  }
  await press(ann, 'Escape', '.me-bar [data-act="settings"]');
  assert.deepEqual(pageErrors(ann), []);
});

test('the call: the welcome block, joining, the camera, a tile\'s card, the screen, the stage and leaving', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await muteFirst(ann);
  // The welcome block of a room without messages: its Invite people gives the focus back when closed.
  await tabTo(ann, '.welcome [data-act="invite"]', { back: true });
  await press(ann, 'Enter', '.modal.invite .invite-main');
  await press(ann, 'Escape', '.welcome [data-act="invite"]');
  await press(ann, 'Tab', '.welcome [data-act="join"]');
  await press(ann, 'Enter', '.callbar [data-act="mute"]', 'joining from the welcome block');
  await until(ann, () => !document.querySelector('.stage').hidden);
  await press(ann, 'Shift+Tab', '.stage [data-act="stage"]');
  await press(ann, 'Enter', '.stage-peek', 'hiding the stage');
  await press(ann, 'Enter', '.stage [data-act="stage"]', 'showing it again');

  // The camera: the call bar's button keeps the focus and says what it does next.
  const label = (sel) => ann.getAttribute(sel, 'aria-label');
  await tabTo(ann, '.callbar [data-act="cam"]');
  await ann.keyboard.press('Enter');
  await until(ann, () => document.querySelector('.callbar [data-act="cam"]').getAttribute('aria-label') === 'Turn camera off');
  assert.ok(await at(ann, '.callbar [data-act="cam"]'));

  // My tile, which shows a picture now, is a stop: the menu key and Shift+F10, the keyboard's
  // right-click, open its card, which gives the focus back to the tile.
  await until(ann, () => !!document.querySelector('.tile.has-stream[tabindex="0"]'), undefined, 30000);
  await tabTo(ann, '.tile.has-stream', { back: true, max: 6 });
  await press(ann, 'ContextMenu', '.pcard-pop .pcard-edit');
  assert.equal(await ann.getAttribute('.pcard-pop', 'aria-label'), 'Ann');
  await press(ann, 'Escape', '.tile.has-stream');
  await press(ann, 'Shift+F10', '.pcard-pop .pcard-edit');
  await press(ann, 'Escape', '.tile.has-stream');
  await tabTo(ann, '.callbar [data-act="cam"]', { max: 6 });
  await ann.keyboard.press('Enter');
  await until(ann, () => document.querySelector('.callbar [data-act="cam"]').getAttribute('aria-label') === 'Turn camera on');

  // Sharing the screen from the call bar; the Stop on my own screen's tile ends it, and the focus
  // comes back to the call bar.
  await press(ann, 'Tab', '.callbar [data-act="screen"]');
  await ann.keyboard.press('Enter');
  await until(ann, () => !!document.querySelector('.self-share [data-act="screen"]'), undefined, 30000);
  assert.equal(await label('.callbar [data-act="screen"]'), 'Stop sharing');
  await tabTo(ann, '.self-share [data-act="screen"]', { back: true, max: 8 });
  await press(ann, 'Enter', '.callbar [data-act="screen"]', 'stopping from the tile');
  assert.equal(await label('.callbar [data-act="screen"]'), 'Share your screen');

  await tabTo(ann, '.callbar .leave');
  await press(ann, 'Enter', '.voice-ch', 'leaving the call');
  assert.equal(await ann.locator('.stage').isVisible(), false);

  // From the side column: the channel joins, the panel's Disconnect leaves.
  await ann.keyboard.press('Enter');
  await until(ann, () => !document.querySelector('.voice-panel').hidden);
  await tabTo(ann, '.vp-row [data-act="leave"]');
  await press(ann, 'Enter', '.voice-ch');
  assert.deepEqual(pageErrors(ann), []);
});

test('a narrow window: the closed drawer has no stops, opens with the focus inside, and Escape closes it', async () => {
  const ann = await member('Ann', { code: freshCode(), width: 700, height: 760 });
  const walk = await walkAll(ann);
  assert.deepEqual(walk.filter((s) => !s.shown || !s.named).map((s) => s.what), [], 'every stop is seen and named');
  assert.equal(await ann.evaluate(() => document.querySelector('.side').inert), true);
  assert.equal(await ann.getAttribute('.topbar [data-act="invite"]', 'aria-label'), 'Invite');

  await tabTo(ann, '.topbar [data-act="menu"]');
  await press(ann, 'Enter', '.side .room-title', 'opening moves the focus into the drawer');
  assert.equal(await ann.getAttribute('.topbar [data-act="menu"]', 'aria-expanded'), 'true');
  await press(ann, 'Tab', '.side .invite-btn');
  await press(ann, 'Escape', '.topbar [data-act="menu"]', 'Escape gives the focus back');
  assert.equal(await ann.evaluate(() => document.querySelector('.room').classList.contains('side-open')), false);

  // An action in the drawer closes it; its dialog then gives the focus back to the sidebar button.
  await ann.keyboard.press('Enter');
  await press(ann, 'Tab', '.side .invite-btn');
  await press(ann, 'Enter', '.modal.invite .invite-main');
  await press(ann, 'Escape', '.topbar [data-act="menu"]');

  // The walk of the whole open drawer stays on things that are seen.
  await ann.keyboard.press('Enter');
  await ann.waitForFunction(() => document.querySelector('.side').getBoundingClientRect().left >= 0);
  const open = await walkAll(ann);
  assert.deepEqual(open.filter((s) => !s.shown || !s.named).map((s) => s.what), []);
  assert.ok(open.some((s) => /room-title/.test(s.what)));
  assert.deepEqual(pageErrors(ann), []);
});

test('below 1180 wide: the members button opens the floating panel with the focus inside; Escape or going on closes it', async () => {
  const { ann } = await twoInRoom({ width: 1000, height: 760 });
  const toggle = '.topbar [data-act="members"]';
  const open = () => ann.evaluate(() => [document.querySelector('.room').classList.contains('members-open'),
    document.querySelector('.topbar [data-act="members"]').getAttribute('aria-pressed')]);
  assert.deepEqual(await open(), [false, 'false']);
  await tabTo(ann, toggle, { back: true });
  await press(ann, 'Enter', '.member-list li:nth-child(1) > .member', 'opening moves the focus into the panel');
  assert.deepEqual(await open(), [true, 'true']);
  // A card from the panel keeps it open: the card's Escape is its own.
  await press(ann, 'ArrowDown', '.member-list li:nth-child(2) > .member');
  await press(ann, 'Enter', '.pcard-pop');
  assert.equal(await ann.getAttribute('.pcard-pop', 'aria-label'), 'Bob');
  await press(ann, 'Escape', '.member-list li:nth-child(2) > .member');
  assert.deepEqual(await open(), [true, 'true']);
  await press(ann, 'Escape', toggle, 'Escape closes the panel and gives the focus back');
  assert.deepEqual(await open(), [false, 'false']);

  // The focus going on to the rest of the room closes it too, as a press outside it does.
  await press(ann, 'Enter', '.member-list li:nth-child(2) > .member', 'the panel opens on the row I was on');
  await press(ann, 'Shift+Tab', '.composer .send');
  assert.deepEqual(await open(), [false, 'false'], 'Shift+Tab out of the panel closes it');
  assert.deepEqual(pageErrors(ann), []);
});

test('the landing page: a remembered room is forgotten, one opens and all are cleared with the keyboard', async (t) => {
  const rooms = [
    { ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', at: 3 },
    { ref: 'legal-winter-thank-year', name: 'Lab', at: 2 },
    { ref: freshCode(), name: 'Den', at: 1 },
  ];
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 800 } }, init: [seedSettings({ name: 'Ann', recentRooms: rooms })],
  });
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('.landing .recent-item');
  const names = () => page.$$eval('.recent-name', (els) => els.map((e) => e.textContent));

  // The cross shows while it has the focus; forgetting goes on to the cross of the room below.
  await tabTo(page, '.recent-item:nth-child(2) .recent-x');
  await page.waitForFunction(() => getComputedStyle(document.activeElement).opacity === '1');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.recent-item').length === 2);
  assert.deepEqual(await names(), ['Night Owls', 'Den']);
  assert.ok(await at(page, '.recent-item:nth-child(2) .recent-x'), `at ${await where(page)}`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.recent-item').length === 1);
  assert.ok(await at(page, '.recent-item:nth-child(1) .recent-x'), `the last goes back to the one above: at ${await where(page)}`);
  assert.deepEqual((await storedSettings(page)).recentRooms.map((e) => e.name), ['Night Owls']);

  // The room's own button opens it.
  await press(page, 'Shift+Tab', '.recent-item .recent-open');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.room', { timeout: 30000 });
  assert.equal(await page.evaluate(() => location.hash), '#orbit-maple-sugar-velvet');

  // Clear forgets them all and leaves the focus on the control above the list.
  await page.goBack();
  await page.waitForSelector('.landing .recent-item');
  await tabTo(page, '.recent [data-forget]');
  await press(page, 'Enter', '.landing [data-create]');
  assert.equal(await page.locator('.recent').count(), 0);
  assert.deepEqual((await storedSettings(page)).recentRooms, []);
  assert.deepEqual(scriptErrors(errors), []);
});

test('a wide room in a call: one walk of Tab reaches every region, each list once, and only what is seen, with its whole ring', async () => {
  const { ann, bob } = await twoInRoom();
  await bob.click('.welcome [data-act="join"]');
  await say(bob, 'one');
  await say(bob, 'two');
  await until(ann, () => document.querySelectorAll('.log .msg').length === 2);
  await muteFirst(ann);
  await tabTo(ann, '.welcome [data-act="join"]', { back: true });
  await ann.keyboard.press('Enter');
  await until(ann, () => document.querySelectorAll('.voice-list .member').length === 2);
  const kinds = ['.log .msg', '.voice-list .member', '.member-list .member', '.callbar [data-act="leave"]',
    '.vp-row [data-act="leave"]', '.composer textarea', '.rail-home', '.room-title', '.topbar [data-act="invite"]'];
  const walk = await walkAll(ann, kinds);
  assert.deepEqual(walk.filter((s) => !s.shown || !s.named).map((s) => s.what), [], 'every stop is seen and named');
  assert.deepEqual(walk.filter((s) => s.cut).map((s) => `${s.what} cut by ${s.cut}`), [], 'every ring is whole');
  const count = Object.fromEntries(kinds.map((k) => [k, walk.filter((s) => s.kind === k).length]));
  assert.deepEqual(count, Object.fromEntries(kinds.map((k) => [k, 1])), 'each list is one stop, every region is reached');
  assert.deepEqual(pageErrors(ann), []);
});

test('the record picker in the desktop program: tabs with a panel, a source, the start, the files', async () => {
  const bridge = {
    rec_supported: true,
    rec_sources: [
      { id: 'screen:1', kind: 'screen', title: 'Screen 1', app: 'Built-in', width: 1920, height: 1080, thumb: null },
      { id: 'screen:2', kind: 'screen', title: 'Screen 2', app: '', width: 1280, height: 1024, thumb: null },
      { id: 'window:7', kind: 'window', title: 'Editor', app: 'gedit', width: 800, height: 600, thumb: null },
    ],
    rec_start: { name: 'vesk chat 2026-12-16 06-20-00.mp4' },
    rec_status: () => null,
    rec_stop: { name: 'vesk chat 2026-12-16 06-20-00.mp4', path: '/home/u/Videos/vesk chat/x.mp4', secs: 2, size: 4096 },
    media_list: [{ kind: 'video', name: 'vesk chat 2026-12-15 10-00-00.mp4', size: 2048, modified: Date.now() }],
    media_open: null,
  };
  const ann = await member('Ann', { code: freshCode(), setup: (page) => installFakeBridge(page, bridge) });
  await tabTo(ann, '.topbar [data-act="rec"]', { back: true });
  await press(ann, 'Enter', '.modal.picker [data-act="close"]', 'the picker takes the focus on its close button');
  await press(ann, 'Tab', '.modal.picker [role="tab"][data-tab="screen"]');
  const panel = () => ann.evaluate(() => {
    const p = document.querySelector('.picker-body');
    return [p.getAttribute('role'), document.getElementById(p.getAttribute('aria-labelledby'))?.dataset.tab];
  });
  assert.deepEqual(await panel(), ['tabpanel', 'screen']);
  await until(ann, () => !!document.querySelector('.src[aria-pressed="true"]'));

  // A source is chosen with Enter and started from the start button; the picker closes.
  // The close button sits in the head, before the tabs.
  await press(ann, 'Shift+Tab', '.modal.picker .picker-head .modal-close');
  await press(ann, 'Tab', '.modal.picker [role="tab"][data-tab="screen"]');
  await press(ann, 'Tab', '.src[data-id="screen:1"]');
  await press(ann, 'Tab', '.src[data-id="screen:2"]');
  await ann.keyboard.press('Enter');
  assert.equal(await ann.getAttribute('.src[data-id="screen:2"]', 'aria-pressed'), 'true');
  await tabTo(ann, '.picker-foot .btn.primary', { max: 6 });
  await ann.keyboard.press('Enter');
  const [start] = await waitForCall(ann, 'rec_start');
  assert.equal(start.args.args.id, 'screen:2');
  await until(ann, () => !document.querySelector('.modal-wrap'));
  assert.ok(await at(ann, '.topbar [data-act="rec"]'), `the focus is back on the record button: at ${await where(ann)}`);
  await ann.keyboard.press('Enter'); // stops the recording
  await until(ann, () => !document.querySelector('.topbar [data-act="rec"]').classList.contains('recording'));

  // The tabs move with the arrows and show their panel; the files play from the keyboard.
  await press(ann, 'Enter', '.modal.picker [data-act="close"]');
  await press(ann, 'Tab', '.modal.picker [role="tab"][data-tab="screen"]');
  await press(ann, 'ArrowRight', '[role="tab"][data-tab="window"][aria-selected="true"]');
  assert.deepEqual(await panel(), ['tabpanel', 'window']);
  await press(ann, 'ArrowRight', '[role="tab"][data-tab="files"][aria-selected="true"]');
  await until(ann, () => !!document.querySelector('.file-list [data-act="play"]'));
  await tabTo(ann, '.file-list [data-act="play"]', { max: 4 });
  await ann.keyboard.press('Enter');
  await waitForCall(ann, 'media_open');
  // From a file's button the arrows leave the tabs alone.
  await ann.keyboard.press('ArrowLeft');
  assert.ok(await at(ann, '.file-list [data-act="play"]'));
  assert.equal(await ann.getAttribute('[role="tab"][data-tab="files"]', 'aria-selected'), 'true');
  for (let i = 0; i < 12; i++) {
    await ann.keyboard.press('Tab');
    assert.ok(await at(ann, '.modal.picker *'), `Tab ${i + 1} in the picker: at ${await where(ann)}`);
  }
  await press(ann, 'Escape', '.topbar [data-act="rec"]');
  assert.equal((await calls(ann, 'rec_start')).length, 1);
  assert.deepEqual(pageErrors(ann), []);
});

test('going back from a room while a dialog is open: the landing page is alive and has the focus', async (t) => {
  const seed = { content: `localStorage.setItem('vesk.settings.v1', JSON.stringify({ name: 'Ann' }));` };
  const { page } = await env.open(t, { context: { viewport: { width: 1280, height: 800 } }, init: [seed] });
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('.landing');
  await page.evaluate((c) => { location.hash = c; }, freshCode());
  await page.waitForSelector('.room .member-list .member[data-who]:not([data-who=""])', { timeout: 20000 });
  await tabTo(page, '.me-bar [data-act="settings"]', { back: true });
  await press(page, 'Enter', '.modal.settings .modal-close');
  await page.goBack();
  await page.waitForSelector('.landing');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#app').inert, !!document.querySelector('.modal-wrap')]),
    [false, false]);
  assert.ok(await at(page, '.landing .code-input'), `at ${await where(page)}`);
  await press(page, 'Tab', '.landing [data-join]');
});
