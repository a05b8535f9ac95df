// The room view on its own page through the relay: widths, shortcuts, the record button in a tab,
// the room menu, renaming while disconnected and per-member volume.
// VESK_SHOTS=<dir> keeps the screenshots taken at each width.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { ROOT } from '../../helpers/paths.mjs';
import { startRelay } from '../../helpers/relay.mjs';
import { hueOf } from '../../../web/js/ui.js';
import { joinPeer } from '../../helpers/peer.mjs';
import { pageEnv, grant } from '../../helpers/page-env.mjs';
import { installFakeBridge, calls, waitForCall } from '../../helpers/fake-bridge.mjs';
import { axTree, axOf } from '../../helpers/ax-tree.mjs';
import { roomMembers, until, pageErrors, toasts, holdToasts, notices, say, callGeometry, callFaults } from './room-fixture.mjs';

const SHOTS = process.env.VESK_SHOTS || '';

const env = pageEnv();
const { member, opened } = roomMembers(env);
let rooms = 0;
const WORDS = ['acid', 'acoustic', 'acquire', 'across', 'act', 'action', 'actor', 'actress', 'actual', 'adapt'];
// A room of its own for each test, so that members of one never meet those of another.
const freshCode = () => ['fancy', 'gallery', 'habit', WORDS[rooms++ % WORDS.length]].join('-');

const relayUrl = () => env.relay.url;

const shown = (page, sel) => page.locator(sel).first().isVisible();

const AXE = readFileSync(path.join(ROOT, 'node_modules/axe-core/axe.min.js'), 'utf8');

/** What axe finds of `rules` on the shown elements `sel`, one line per element. */
async function axeFindings(page, sel, rules) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  return page.evaluate(async ([part, only]) => {
    const r = await window.axe.run({ include: [[part]] }, {
      runOnly: { type: 'rule', values: only }, rules: { 'label-content-name-mismatch': { enabled: true } }, resultTypes: ['violations'],
    });
    return r.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')}`));
  }, [sel, rules]);
}

async function inCall(page) {
  // The welcome's button: on narrow windows the side column is a closed drawer.
  await page.click('.welcome [data-act="join"]');
  await until(page, () => !document.querySelector('.voice-panel').hidden && !document.querySelector('.stage').hidden);
}

test('the layout at each width step', async () => {
  const code = freshCode();
  const widths = [
    // width, panel open at entry, panel floats, rail shown, menu button shown, call bar record shown
    [1300, true, false, true, false, true],
    [1180, true, true, true, false, true],
    [1179, false, true, true, false, true],
    [860, false, true, false, true, true],
    [600, false, true, false, true, false],
  ];
  const bob = await member('Bob', { code, status: 'Counting sheep' });
  await inCall(bob);
  for (const [width, open, floats, rail, menuBtn, cbRec] of widths) {
    const ann = await member('Ann Lee', { code, width, height: 760 });
    await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
    await inCall(ann);
    await ann.locator('.composer textarea').fill('hello there');
    await ann.locator('.composer textarea').press('Enter');
    assert.equal(await ann.evaluate(() => document.querySelector('.room').classList.contains('members-open')), open, `${width}`);
    assert.equal(await ann.getAttribute('.topbar [data-act="members"]', 'aria-pressed'), String(open));
    if (!open) await ann.click('.topbar [data-act="members"]');
    assert.equal(await shown(ann, '.members'), true, `${width}: panel`);
    const box = await ann.locator('.members').boundingBox();
    const main = await ann.locator('.main').boundingBox();
    // A floating panel lies over the main column instead of beside it.
    assert.equal(box.x < main.x + main.width - 1, floats, `${width}: floats`);
    assert.equal(await shown(ann, '.rail'), rail, `${width}: rail`);
    assert.equal(await shown(ann, '.topbar .only-mobile'), menuBtn, `${width}: menu button`);
    assert.equal(await shown(ann, '.callbar [data-act="rec"]'), cbRec, `${width}: call bar record`);
    if (SHOTS) await ann.screenshot({ path: path.join(SHOTS, `room-${width}.png`) });

    // On narrow windows a press outside the open panel closes it; at 1180 and up it stays.
    await ann.mouse.click(main.x + 40, main.y + main.height - 200);
    assert.equal(await ann.evaluate(() => document.querySelector('.room').classList.contains('members-open')), width >= 1180,
      `${width}: after a press outside`);
    if (menuBtn) {
      await ann.click('.topbar [data-act="menu"]');
      assert.equal(await ann.evaluate(() => document.querySelector('.room').classList.contains('side-open')), true);
      if (SHOTS) {
        await ann.waitForTimeout(500); // the drawer slides in
        await ann.screenshot({ path: path.join(SHOTS, `room-${width}-drawer.png`) });
      }
      // Any other action outside the stage closes the drawer.
      await ann.click('.side [data-act="focuschat"]');
      assert.equal(await ann.evaluate(() => document.querySelector('.room').classList.contains('side-open')), false);
    }
    assert.deepEqual(pageErrors(ann), []);
    await ann.context().close();
  }
});

test('narrowing across 1180 closes the panel; widening leaves it closed', async () => {
  const ann = await member('Ann', { code: freshCode(), width: 1300 });
  const open = () => ann.evaluate(() => document.querySelector('.room').classList.contains('members-open'));
  assert.equal(await open(), true);
  await ann.setViewportSize({ width: 1000, height: 800 });
  await until(ann, () => !document.querySelector('.room').classList.contains('members-open'));
  await ann.setViewportSize({ width: 1300, height: 800 });
  await ann.waitForTimeout(100);
  assert.equal(await open(), false);
});

test('shortcuts: mute and deafen hold outside the call, the camera only works in it', async () => {
  const ann = await member('Ann', { code: freshCode() });
  const label = () => ann.getAttribute('.me-bar [data-act="mute"]', 'aria-label');
  await ann.keyboard.press('Control+Shift+E');
  await ann.keyboard.press('Control+Shift+M');
  // The label tells the state, so the button says it once: pressed shows, but is not stated again.
  const pressed = (sel) => ann.$eval(sel, (b) => [b.classList.contains('on'), b.getAttribute('aria-pressed')]);
  assert.equal(await label(), 'Unmute');
  assert.deepEqual(await pressed('.me-bar [data-act="mute"]'), [true, null]);
  await inCall(ann);
  assert.equal(await ann.textContent('.me-status'), 'Muted');
  assert.deepEqual(await pressed('.callbar [data-act="mute"]'), [true, null]);

  // Deafened, both mute buttons read "Unmute" pressed; pressing one undeafens and unmutes.
  await ann.click('.callbar [data-act="mute"]');
  assert.equal(await ann.textContent('.me-status'), 'In voice');
  await ann.keyboard.press('Meta+Shift+D');
  assert.equal(await ann.textContent('.me-status'), 'Deafened');
  for (const sel of ['.me-bar [data-act="mute"]', '.callbar [data-act="mute"]']) {
    assert.equal(await ann.getAttribute(sel, 'aria-label'), 'Unmute');
    assert.deepEqual(await pressed(sel), [true, null]);
  }
  assert.equal(await ann.getAttribute('.callbar [data-act="deaf"]', 'aria-label'), 'Undeafen');
  assert.deepEqual(await pressed('.callbar [data-act="deaf"]'), [true, null]);
  await ann.click('.me-bar [data-act="mute"]');
  assert.equal(await ann.textContent('.me-status'), 'In voice');
  assert.equal(await label(), 'Mute');

  await ann.keyboard.press('Control+Shift+E');
  await until(ann, () => document.querySelector('.callbar [data-act="cam"]').classList.contains('on'));
  assert.equal(await ann.textContent('.vp-actions [data-act="cam"] span'), 'Camera');
  for (const sel of ['.vp-actions [data-act="cam"]', '.callbar [data-act="cam"]']) {
    assert.equal(await ann.getAttribute(sel, 'aria-label'), 'Turn camera off');
    assert.deepEqual(await pressed(sel), [true, null]);
  }
  // Keys without Shift are left alone.
  await ann.keyboard.press('Control+m');
  assert.equal(await label(), 'Mute');

  // Hiding the stage keeps the call time on "Show call".
  await ann.click('.stage [data-act="stage"]');
  assert.equal(await shown(ann, '.stage'), false);
  assert.equal(await shown(ann, '.stage-peek'), true);
  await until(ann, () => /^0:0\d$/.test(document.querySelector('.peek-timer').textContent));
  await ann.click('.stage-peek');
  assert.equal(await shown(ann, '.stage'), true);
  await ann.click('.vp-row [data-act="leave"]');
  assert.equal(await shown(ann, '.stage'), false);
  assert.equal(await shown(ann, '.stage-peek'), false);
  assert.equal(await ann.textContent('.me-status'), 'Online');
  assert.deepEqual(pageErrors(ann), []);
});

test('the record button in a tab records the screen and ends in a download', async () => {
  const ann = await member('Ann', { code: freshCode() });
  const rec = '.topbar [data-act="rec"]';
  assert.equal(await ann.textContent(`${rec} span`), 'Record');
  assert.equal(await ann.getAttribute(rec, 'title'), 'Record your screen');

  // A refused screen prompt says nothing and leaves the button idle.
  await ann.evaluate(() => {
    window.realPrompt = navigator.mediaDevices.getDisplayMedia;
    navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('no', 'NotAllowedError'));
  });
  await ann.click(rec);
  await ann.waitForTimeout(300);
  assert.deepEqual(await toasts(ann), []);
  assert.equal(await ann.getAttribute(rec, 'aria-label'), 'Record your screen');
  assert.equal(await ann.evaluate((sel) => document.querySelector(sel).classList.contains('on'), rec), false);
  await ann.evaluate(() => { navigator.mediaDevices.getDisplayMedia = window.realPrompt; });

  await ann.click(rec);
  await until(ann, (sel) => document.querySelector(sel).classList.contains('recording'), rec);
  const said = await toasts(ann);
  assert.equal(said.length, 1);
  // Nothing here keeps this window out of a screen capture, and the toast must not say otherwise.
  assert.match(said[0], /^Recording your screen and your own sound\. The call shows in it/);
  assert.equal(await ann.getAttribute(rec, 'title'), 'Stop recording');
  await until(ann, (sel) => /^0:0[1-9]$/.test(document.querySelector(`${sel} span`).textContent), rec);
  // Its name follows the time, clicked as it was, but not while the keyboard is on it: a screen
  // reader would read out each new name.
  const follows = (sel) => {
    const b = document.querySelector(sel);
    return b.getAttribute('aria-label') === `Stop recording, ${b.querySelector('span').textContent}`;
  };
  await until(ann, (sel) => /^0:0[2-9]$/.test(document.querySelector(`${sel} span`).textContent), rec);
  await until(ann, follows, rec);
  await ann.keyboard.press('Tab');
  await ann.keyboard.press('Shift+Tab');
  assert.ok(await ann.evaluate((sel) => document.activeElement === document.querySelector(sel), rec));
  const heard = await ann.getAttribute(rec, 'aria-label');
  await until(ann, ([sel, was]) => !was.endsWith(document.querySelector(`${sel} span`).textContent), [rec, heard], 15000);
  assert.equal(await ann.getAttribute(rec, 'aria-label'), heard);
  await ann.keyboard.press('Tab');
  await until(ann, follows, rec, 15000);
  // Outside a call the recording keeps the clock going on every record button that shows text.
  assert.equal(await ann.locator('[data-act="rec"].recording').count(), 3);

  const download = ann.waitForEvent('download', { timeout: 15000 });
  await ann.click(rec);
  assert.equal(await ann.getAttribute(rec, 'aria-label'), 'Record your screen');
  const file = await download;
  assert.match(file.suggestedFilename(), /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(mp4|webm)$/);
  await until(ann, () => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === 'Recording saved to your downloads.'));
  assert.equal(await ann.textContent(`${rec} span`), 'Record');
  assert.deepEqual(pageErrors(ann), []);
});

test('the room menu: code words, copying the code, legacy secrets without them', async () => {
  const code = freshCode();
  const ann = await member('Ann', { code });
  await grant(ann.context(), env.relay.url, ['clipboard-read', 'clipboard-write']);
  assert.deepEqual(await ann.$$eval('.welcome-code span', (els) => els.map((e) => e.textContent)), code.split('-'));
  await ann.click('.room-title');
  if (SHOTS) await ann.screenshot({ path: path.join(SHOTS, 'room-menu.png') });
  const items = await ann.$$eval('.popover [data-m]', (els) => els.map((e) => e.dataset.m));
  assert.deepEqual(items, ['rename', 'invite', 'code', 'exit']);
  assert.equal(await ann.textContent('.popover .menu-title .room-badge'), await ann.textContent('.side-head .room-badge'));
  await ann.click('.popover [data-m="code"]');
  assert.equal(await ann.locator('.popover').count(), 0);
  await until(ann, () => [...document.querySelectorAll('#toasts .toast')].some((t) => t.textContent === 'Room code copied'));
  assert.equal(await ann.evaluate(() => navigator.clipboard.readText()), code.split('-').join(' '));

  const legacy = await member('Lee', { code: 'AAECAwQFBgcICQoLDA0ODw' });
  assert.equal(await legacy.locator('.welcome-code').count(), 0);
  await legacy.click('.room-title');
  assert.deepEqual(await legacy.$$eval('.popover [data-m]', (els) => els.map((e) => e.dataset.m)), ['rename', 'invite', 'exit']);
  // The invite window opens from the menu and takes the popover away, once a screen reader has
  // followed the focus into it.
  await legacy.click('.popover [data-m="invite"]');
  assert.equal(await legacy.locator('.modal.invite').count(), 1);
  await until(legacy, () => !document.querySelector('.popover'));
  assert.deepEqual(pageErrors(ann), []);
});

test('renaming while the relay is away is refused and the dialog stays', async () => {
  const own = await startRelay();
  try {
    const ann = await member('Ann', { relay: own, code: freshCode() });
    await own.stop();
    await until(ann, () => !document.querySelector('.net').hidden);
    await ann.click('.room-title');
    await ann.click('.popover [data-m="rename"]');
    await ann.fill('.modal input', 'Attic');
    await ann.press('.modal input', 'Enter');
    assert.equal(await ann.locator('.modal-wrap').count(), 1);
    if (SHOTS) await ann.screenshot({ path: path.join(SHOTS, 'room-rename.png') });
    assert.ok((await toasts(ann)).includes('Still connecting. Try again in a moment.'));
    assert.equal(await ann.locator('#toasts .toast.bad').count(), 1);
    await ann.click('.modal [data-x]');
    assert.equal(await ann.locator('.modal-wrap').count(), 0);
    assert.ok(!(await notices(ann)).some((n) => n.includes('Attic')));
  } finally {
    await own.stop();
  }
});

test('a member\'s volume is kept under their name from their profile card', async () => {
  const code = freshCode();
  const ann = await member('Ann', { code });
  const bob = await member('Bob', { code });
  await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
  // Not in the call: the card has no volume slider.
  await ann.click('.member-list li:nth-child(2) > .member');
  assert.equal(await ann.locator('.popover.pcard-pop').count(), 1);
  assert.equal(await ann.locator('.pcard input[type="range"]').count(), 0);
  await ann.keyboard.press('Escape');
  await inCall(bob);
  await until(ann, () => document.querySelectorAll('.voice-list .member').length === 1);
  await ann.click('.member-list li:nth-child(2) > .member', { button: 'right' });
  const range = ann.locator('.pcard input[type="range"]');
  if (SHOTS) await ann.screenshot({ path: path.join(SHOTS, 'room-card.png') });
  await range.fill('35');
  const stored = await ann.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')).volumes);
  assert.deepEqual(stored, { Bob: 0.35 });
  // My own card has an edit button and no slider; its edit opens the settings window.
  await ann.click('.me');
  assert.equal(await ann.locator('.pcard .pcard-edit').count(), 1);
  assert.equal(await ann.locator('.pcard input[type="range"]').count(), 0);
  await ann.click('.pcard .pcard-edit');
  assert.equal(await ann.locator('.modal-wrap').count(), 1);
  await until(ann, () => !document.querySelector('.popover'));
  assert.deepEqual(pageErrors(ann), []);
});

test('the round trip\'s figure is its text, read where it stands; its description stays the same from ping to ping', async () => {
  const code = freshCode();
  const ann = await member('Ann', { code });
  const bob = await member('Bob', { code });
  await inCall(bob);
  await inCall(ann);
  await until(ann, () => /^\d+ ms$/.test(document.querySelector('.vp-ping').textContent), undefined, 20_000);
  for (const sel of ['.vp-ping', '.call-ping']) {
    const { description } = await axOf(ann, sel);
    assert.equal(description, 'Round trip to the others in the call', sel);
  }
  assert.deepEqual(pageErrors(ann), []);
});

// The page's accessibility tree as a screen reader gets it: role, name and popup of every node shown.
const readTree = (page) => axTree(page, { popup: 'hasPopup' });

test('the accessibility tree of a call with a muted, deafened member: every state in words, rows and the title say what they open', async () => {
  const code = freshCode();
  const ann = await member('Ann Lee', { code });
  const bob = await joinPeer(env.relay.wsUrl, code);
  try {
    // Bob never answers the call, so his tile stays connecting.
    await bob.send({
      k: 'presence', name: 'Bob Stone', st: '', pv: '', hue: 140, r: false,
      voice: { in: true, muted: true, deaf: true, cam: true, screen: false, rec: true, ago: 1 },
    });
    await inCall(ann);
    await until(ann, () => document.querySelectorAll('.voice-list .member').length === 2 && document.querySelectorAll('.tiles .tile').length === 2);
    const tree = await readTree(ann);
    const find = (role, name) => tree.find((n) => n.role === role && n.name === name);
    const bobStates = 'Muted, Deafened, Camera on, Recording their screen';
    assert.deepEqual(find('button', `Bob Stone ${bobStates}`), { role: 'button', name: `Bob Stone ${bobStates}`, popup: 'dialog' },
      'the call list row');
    assert.equal(find('group', `Bob Stone · connecting, ${bobStates}`)?.role, 'group', 'the stage tile');
    assert.equal(find('button', 'Bob Stone In voice')?.popup, 'dialog', 'the member list row');
    assert.equal(find('button', 'Ann Lee')?.popup, 'dialog', 'my call list row');
    assert.equal(tree.find((n) => n.role === 'button' && n.name.endsWith('End-to-end encrypted'))?.popup, 'menu', 'the room title');
    // The initials are decoration: nothing reads "BS" or "AL", and the room menu adds no reading of
    // the room's badge (the rail's button says it in its name, as it shows it).
    assert.deepEqual(tree.filter((n) => /^(BS|AL)$/.test(n.name)), []);
    // The regions a user moves between are named landmarks: the room, the call, the chat, the members;
    // the side column's sections, the chat and the member panel have headings.
    const landmarks = tree.filter((n) => ['navigation', 'complementary', 'main', 'region'].includes(n.role)).map((n) => `${n.role} ${n.name}`);
    assert.deepEqual(landmarks.sort(), ['complementary Members', 'complementary Room', 'main ', 'navigation Rooms', 'region Call', 'region Chat']);
    const roomName = await ann.textContent('.room-name');
    const headings = tree.filter((n) => n.role === 'heading').map((n) => n.name.toLowerCase());
    for (const want of ['text', 'voice', `zove ${roomName}`.toLowerCase(), 'members', `welcome to ${roomName}`.toLowerCase()]) {
      assert.ok(headings.includes(want), `heading ${want} among ${JSON.stringify(headings)}`);
    }
    // Bob's card shows his initials and reads only his name.
    await ann.$eval('.member-list li:nth-child(2) .member', (el) => el.click());
    await ann.waitForSelector('.pcard-pop');
    assert.deepEqual((await readTree(ann)).filter((n) => n.name === 'BS'), [], 'the card\'s initials');
    await ann.keyboard.press('Escape');
    const badge = await ann.$eval('.room-title .room-badge', (el) => el.textContent);
    const badges = (t) => t.filter((n) => n.name === badge).length;
    await ann.click('.room-title');
    await ann.waitForSelector('.menu .room-badge');
    assert.equal(badges(await readTree(ann)), badges(tree), `the room's badge ${badge} in its menu`);
    await ann.keyboard.press('Escape');
    // The voice channel's name holds still while the call's clock runs.
    const channel = () => ann.evaluate(() => document.querySelector('.channel-live').dataset.time);
    const before = await channel();
    assert.ok(find('button', 'Lounge, 2 in the call'), 'the voice channel');
    await until(ann, (t) => document.querySelector('.channel-live').dataset.time !== t, before, 5000);
    assert.ok((await readTree(ann)).find((n) => n.role === 'button' && n.name === 'Lounge, 2 in the call'), 'the same name a second later');
    assert.deepEqual(pageErrors(ann), []);
  } finally {
    await bob.close();
  }
});

test('in the desktop program: the picker starts a native recording, the saved notice reveals it, links open outside', async () => {
  const file = 'vesk chat 2026-12-16 06-20-00.mp4';
  const bridge = {
    rec_supported: true,
    rec_sources: [{ id: 'screen:1', kind: 'screen', title: 'Screen 1', app: 'Built-in', width: 1920, height: 1080, thumb: null }],
    rec_start: { name: 'vesk chat 2026-12-16 06-20-00.mp4' },
    rec_status: () => null,
    rec_stop: { name: 'vesk chat 2026-12-16 06-20-00.mp4', path: '/home/u/Videos/vesk chat/x.mp4', secs: 2, size: 4096 },
    media_reveal: null,
  };
  const code = freshCode();
  const bob = await member('Bob', { code });
  const ann = await member('Ann', { code, setup: (page) => installFakeBridge(page, bridge) });
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  const eve = await joinPeer(env.relay.wsUrl, code);
  opened.push(eve);
  await ann.click('.topbar [data-act="rec"]');
  await ann.click('.modal.picker .src[data-id="screen:1"]');
  await ann.click('.modal.picker .btn.primary');
  await until(ann, () => !document.querySelector('.modal-wrap'));
  const [start] = await calls(ann, 'rec_start');
  assert.deepEqual(start.args, { args: { id: 'screen:1', fps: 30, systemAudio: true, mic: true } });
  await until(ann, () => document.querySelector('.topbar [data-act="rec"]').classList.contains('recording'));
  // The others learn of the recording from my presence.
  await eve.next((m) => m.body.k === 'presence' && m.body.voice.rec === true);
  await ann.click('.topbar [data-act="rec"]');
  await waitForCall(ann, 'rec_stop');
  await until(ann, (f) => [...document.querySelectorAll('#toasts .toast-text')].some((t) => t.textContent === `Saved “${f}” to Videos › vesk chat`), file);
  await ann.click('#toasts .toast-action');
  const [reveal] = await waitForCall(ann, 'media_reveal');
  assert.deepEqual(reveal.args, { kind: 'video', name: file });

  // A web link in the chat goes to the system browser, and the page stays where it is.
  await say(bob, 'see https://example.com/page');
  await until(ann, () => document.querySelector('.log .msg-body a[href^="http"]') !== null);
  const url = ann.url();
  await ann.click('.log .msg-body a[href^="http"]');
  const [open] = await waitForCall(ann, 'shell:open_url');
  assert.equal(open.args.url, 'https://example.com/page');
  assert.equal(ann.url(), url);
  assert.deepEqual(pageErrors(ann), []);
});

test('the rail: ten places, other relays hidden in a tab, this room in its own colour', async () => {
  const code = freshCode();
  const names = ['able', 'about', 'above', 'absent', 'absorb', 'abstract', 'absurd', 'abuse', 'access', 'accident', 'account'];
  const recent = names.map((w, i) => ({ ref: `wagon-wagon-wagon-${w}`, name: `Room ${i}`, server: relayUrl(), at: 100 - i }));
  recent[2] = { ref: 'no such room', name: 'Broken', server: relayUrl(), at: 98 };
  recent[4] = { ref: 'wagon-wagon-wagon-zoo', name: 'Elsewhere', server: 'https://other.example', at: 96 };
  const ann = await member('Ann', {
    code,
    setup: (page) => page.addInitScript((list) => {
      if (!localStorage.getItem('vesk.settings.v1')) {
        localStorage.setItem('vesk.settings.v1', JSON.stringify({ rememberRooms: false, recentRooms: list }));
      }
    }, recent),
  });
  const rail = await ann.$$eval('.rail-rooms .rail-room', (els) => els.map((e) => ({
    label: e.getAttribute('aria-label'), on: e.classList.contains('on'), badge: e.textContent,
    hue: e.querySelector('.room-badge').style.getPropertyValue('--room-h'),
  })));
  // With remembering off this room is not stored, yet it leads the rail.
  assert.equal(rail[0].on, true);
  assert.equal(rail[0].hue, await ann.evaluate(() => document.querySelector('.room').style.getPropertyValue('--room-h')));
  assert.equal(rail[0].badge, await ann.textContent('.side-head .room-badge'));
  // Ten places: this room, then nine remembered ones of which one is broken and one is elsewhere.
  // Each name begins with the initials that show.
  assert.deepEqual(rail.slice(1).map((e) => e.label), ['R0 Room 0', 'R1 Room 1', 'R3 Room 3', 'R5 Room 5', 'R6 Room 6', 'R7 Room 7', 'R8 Room 8', 'R9 Room 9']);
  assert.equal(rail[1].hue, String(hueOf('wagon-wagon-wagon-able')));
  assert.equal(rail[1].badge, 'R0');
  await ann.click('.rail-rooms .rail-room:nth-child(2)');
  assert.equal(await ann.evaluate(() => location.hash), '#wagon-wagon-wagon-able');
});

test('stopping the shared screen that an in-page recording records stops the recording', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await inCall(ann);
  await ann.click('.callbar [data-act="screen"]');
  await until(ann, () => document.querySelector('.callbar [data-act="screen"]').classList.contains('on'));
  assert.equal(await ann.textContent('.vp-actions [data-act="screen"] span'), 'Stop');
  await ann.click('.callbar [data-act="rec"]');
  await until(ann, () => document.querySelector('.callbar [data-act="rec"]').classList.contains('recording'));

  // The labels tell the state, once: no pressed state beside them. A record button that shows the
  // running time has it in its name after the label.
  await until(ann, () => /^0:0[1-9]$/.test(document.querySelector('.topbar [data-act="rec"] span').textContent), undefined, 15000);
  const named = (sel) => ann.$$eval(sel, (els) => els.map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-pressed'),
    b.querySelector('span')?.textContent ?? null]));
  assert.deepEqual(await named('[data-act="screen"]'), [['Stop sharing', null, 'Stop'], ['Stop sharing', null, 'Stop'], ['Stop sharing', null, null]],
    'call panel, my screen tile and call bar');
  const recs = await named('[data-act="rec"]');
  assert.deepEqual(recs.map(([name, state, shows]) => [name === (shows ? `Stop recording, ${shows}` : 'Stop recording'), state]),
    [[true, null], [true, null], [true, null]], `${recs}`);
  assert.deepEqual(await axeFindings(ann, '[data-act]', ['label-content-name-mismatch', 'aria-allowed-attr']), []);
  const download = ann.waitForEvent('download', { timeout: 15000 });
  await ann.click('.vp-actions [data-act="screen"]');
  await download;
  await until(ann, () => !document.querySelector('.callbar [data-act="rec"]').classList.contains('recording'));
  assert.equal(await ann.getAttribute('.callbar [data-act="screen"]', 'aria-label'), 'Share your screen');
  assert.deepEqual(pageErrors(ann), []);
});

test('toasts sit above the message box and let presses through to what lies under, but for their action', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await say(ann, 'a row under the toasts');
  await holdToasts(ann, ['Reconnected', ['Saved “a.mp4” to Videos › vesk chat', 'Show']]);
  const page = ann;
  const seen = () => page.evaluate(() => {
    const box = document.querySelector('.composer').getBoundingClientRect();
    const toasts = [...document.querySelectorAll('#toasts .toast')].map((el) => el.getBoundingClientRect());
    const text = document.querySelector('#toasts .toast-text').getBoundingClientRect();
    const action = document.querySelector('#toasts .toast-action').getBoundingClientRect();
    const hit = (r) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      clear: toasts.every((r) => r.bottom <= box.top),
      through: !hit(text)?.closest('#toasts'),
      action: hit(action)?.classList.contains('toast-action'),
    };
  });
  const all = { clear: true, through: true, action: true };
  assert.deepEqual(await seen(), all, 'wide');
  // The box grown with a long draft, in a narrow window: the toasts go up with it.
  await page.setViewportSize({ width: 400, height: 700 });
  await page.locator('.composer textarea').evaluate((el) => { el.style.height = '180px'; });
  assert.deepEqual(await seen(), all, 'narrow, a tall box');

  // A click on a toast's words lands on what lies under it; the action still takes its own.
  await page.evaluate(() => {
    document.addEventListener('mousedown', (e) => { globalThis.pressed = e.target.closest('#toasts') ? 'toast' : 'under'; }, true);
  });
  const text = await page.locator('#toasts .toast-text').first().boundingBox();
  await page.mouse.click(text.x + text.width / 2, text.y + text.height / 2);
  assert.equal(await page.evaluate(() => globalThis.pressed), 'under');
  await page.click('#toasts .toast-action');
  assert.equal(await page.evaluate(() => globalThis.shown), true);
  assert.deepEqual(pageErrors(ann), []);
});

test('a link inside a hidden spoiler opens only once the spoiler shows, in a tab and in the desktop program', async () => {
  const code = freshCode();
  const bob = await member('Bob', { code });
  const ann = await member('Ann', { code, setup: (page) => installFakeBridge(page, {}) });
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  await say(bob, 'look ||https://example.com/secret|| now');
  const link = '.log .msg-body .spoiler a[href="https://example.com/secret"]';
  await until(ann, (sel) => document.querySelector(sel) !== null, link);

  // The desktop program: the first click only shows the spoiler; the next one opens the link outside.
  // Hidden, the link takes no press of its own: a click at its place is the spoiler's (`force` clicks
  // there all the same).
  await ann.click(link, { force: true });
  assert.equal(await ann.locator('.log .spoiler.shown').count(), 1);
  await ann.click(link);
  assert.deepEqual((await waitForCall(ann, 'shell:open_url')).map((c) => c.args.url), ['https://example.com/secret']);
  // A tab: neither a middle click nor a click on the hidden link opens a tab; a click on the shown
  // one does. Tabs arrive in order, so one from the earlier clicks would come first.
  const tabs = [];
  bob.context().on('page', (p) => tabs.push(p));
  await bob.locator(link).click({ button: 'middle', force: true });
  await bob.click(link, { force: true });
  assert.equal(await bob.locator('.log .spoiler.shown').count(), 1);
  const tab = bob.context().waitForEvent('page');
  await bob.click(link);
  await tab;
  assert.equal(tabs.length, 1);
  assert.equal(await bob.evaluate(() => location.hash.length > 1), true, 'the room stays open');
  assert.deepEqual(pageErrors(ann), []);
});

test('pressing Record again while the screen prompt is open starts one recording with one notice', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await ann.evaluate(() => {
    const md = navigator.mediaDevices;
    const real = md.getDisplayMedia.bind(md);
    window.prompts = 0;
    md.getDisplayMedia = (c) => {
      window.prompts += 1;
      return new Promise((resolve) => { window.pick = () => resolve(real(c)); });
    };
  });
  await ann.click('.topbar [data-act="rec"]');
  await until(ann, () => window.prompts === 1);
  await ann.click('.topbar [data-act="rec"]');
  await ann.evaluate(() => window.pick());
  await until(ann, () => document.querySelector('.topbar [data-act="rec"]').classList.contains('recording'));
  await until(ann, () => document.querySelector('#toasts .toast') !== null);
  assert.deepEqual((await toasts(ann)).filter((t) => t.startsWith('Recording your screen')).length, 1);
  assert.equal(await ann.evaluate(() => window.prompts), 1);
  assert.deepEqual(pageErrors(ann), []);
});

test('the call panel buttons: 12.5px at weight 650, and every label fits', async () => {
  const ann = await member('Ann', { code: freshCode() });
  await inCall(ann);
  const look = () => ann.$$eval('.vp-actions .vp-btn', (els) => els.map((el) => {
    const cs = getComputedStyle(el);
    const span = el.querySelector('span');
    return {
      text: span.textContent, font: `${cs.fontSize} ${cs.fontWeight}`,
      fits: el.scrollWidth <= el.clientWidth && span.getBoundingClientRect().right <= el.getBoundingClientRect().right,
    };
  }));
  assert.deepEqual(await look(), ['Camera', 'Share', 'Record'].map((text) => ({ text, font: '12.5px 650', fits: true })));
  await ann.click('.vp-actions [data-act="screen"]');
  await ann.click('.vp-actions [data-act="rec"]');
  await until(ann, () => document.querySelector('.vp-actions [data-act="rec"]').classList.contains('recording'));
  const busy = await look();
  assert.deepEqual(busy.map((b) => b.text.replace(/\d/g, '0')), ['Camera', 'Stop', '0:00']);
  assert.ok(busy.every((b) => b.fits), JSON.stringify(busy));
});

/** The area in CSS pixels where the elements that `sel` and `over` pick overlap. */
const overlap = (page, sel, over) => page.evaluate(([s, o]) => {
  const a = document.querySelector(s).getBoundingClientRect();
  const b = document.querySelector(o).getBoundingClientRect();
  return Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) * Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
}, [sel, over]);

test('"Show call" lies over no part of the chat\'s log, at 400% zoom and in a wide window', async () => {
  const ann = await member('Ann', { code: freshCode(), width: 320, height: 256 });
  await inCall(ann);
  for (let i = 1; i <= 8; i++) await say(ann, `line ${i} of the chat`);
  await ann.click('.stage [data-act="stage"]');
  await until(ann, () => !document.querySelector('.stage-peek').hidden);
  const covered = [];
  for (const [width, height] of [[320, 256], [1300, 800]]) {
    await ann.setViewportSize({ width, height });
    // over the log's box, the pill would hide its top lines, and a row the keyboard moves to there
    const area = await overlap(ann, '.log', '.stage-peek');
    if (area) covered.push(`${width} × ${height}: ${area}px²`);
  }
  assert.deepEqual(covered, []);
  assert.deepEqual(pageErrors(ann), []);
});

test('in a call the stage keeps its tiles in sight and its call bar whole, the chat its message box; where both do not fit, the column scrolls to each', async () => {
  // width, height, whether the stage and the chat fit together there with two tiles: the desktop
  // program's least window, a narrow one, 200% and 400% zoom of a 1280 × 800 screen and 400% of 1280 × 1024
  const sizes = [[1300, 800, true], [760, 435, true], [1000, 480, true], [380, 560, true], [640, 400, true], [320, 256, false],
    [320, 200, false]];
  const code = freshCode();
  const ann = await member('Ann', { code, width: 1300, height: 800 });
  const bob = await joinPeer(env.relay.wsUrl, code);
  opened.push(bob);
  const bobIs = (voice) => bob.send({
    k: 'presence', name: 'Bob Stone', st: '', pv: '', hue: 140, r: false,
    voice: { in: true, muted: false, deaf: false, cam: true, screen: false, rec: false, ago: 1, ...voice },
  });
  await bobIs({ cam: false });
  await inCall(ann);
  await until(ann, () => document.querySelectorAll('.tiles > .tile').length === 2);
  const membersOpen = async (open) => {
    if (await ann.evaluate(() => document.querySelector('.room').classList.contains('members-open')) !== open) {
      await ann.evaluate(() => document.querySelector('.topbar [data-act="members"]').click());
    }
  };
  const bad = [];
  const measure = async (what, width, height, fits) => {
    await ann.setViewportSize({ width, height });
    await membersOpen(what === 'the member panel open');
    const got = await callGeometry(ann);
    const faults = callFaults(got, fits);
    // where both fit with room to spare, the stage keeps its share of the column
    if (width === 1300 && what === 'two cameras' && Math.abs(got.share - 0.6) > 0.01) faults.push(`the stage takes ${got.share}`);
    if (faults.length) bad.push(`${what}, ${width} × ${height}: ${faults.join('; ')}`);
  };
  for (const [width, height, fits] of sizes) await measure('no camera', width, height, fits);
  await bobIs({});
  await ann.evaluate(() => document.querySelector('.callbar [data-act="cam"]').click());
  await until(ann, () => document.querySelector('.tiles').classList.contains('has-video') && document.querySelector('.callbar [data-act="cam"]').classList.contains('on'));
  for (const what of ['two cameras', 'the member panel open']) {
    for (const [width, height, fits] of sizes) await measure(what, width, height, fits);
  }
  // the box grown with a long draft
  await ann.locator('.composer textarea').evaluate((el) => { el.style.height = '180px'; });
  await measure('a long draft', 760, 435, true);
  await ann.locator('.composer textarea').evaluate((el) => { el.style.height = ''; });
  // three tiles in two rows, where the window has room for them
  await bobIs({ screen: true });
  await until(ann, () => document.querySelectorAll('.tiles > .tile').length === 3);
  for (const [width, height] of sizes) await measure('and a screen', width, height, width === 1300 || width === 380);
  assert.deepEqual(bad, [], `\n${bad.join('\n')}`);
  assert.deepEqual(pageErrors(ann), []);
});
