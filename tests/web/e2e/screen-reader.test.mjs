// What a screen reader user hears: Orca reading a headful chromium over the accessibility bus, keys
// sent through X as a person's are. Dialogs are named as they open, joining and leaving the call is
// said once, and typing a room code gives one short status, not a stream of chip text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { notKeys } from '../../helpers/screen-reader.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { relay, sr, open, focusOn, code } from './screen-reader-fixture.mjs';

test('each dialog is named as it opens, before the control that has the focus', async (t) => {
  const cases = [
    // [what, opener, its name, what else to press first, the control the dialog gives the focus to]
    ['settings', '.me-bar [data-act="settings"]', 'Settings', null, 'Close settings push button'],
    ['invite', '.topbar [data-act="invite"]', 'Invite', null, 'Copy invite push button'],
    ['rename, from the room menu', '.room-title', 'Room options', '[data-m="rename"]', 'Room name entry'],
    ['invite, from the room menu', '.room-title', 'Room options', '[data-m="invite"]', 'Copy invite push button'],
    ['the record picker', '.topbar [data-act="rec"]', 'Record your screen', null, 'Close push button'],
  ];
  for (const [what, opener, name, item, control] of cases) {
    const page = await open(t, { desktop: what === 'the record picker' });
    await focusOn(page, opener, name);
    if (item) {
      await sr.after(() => sr.key('Return'), (said) => said.some((l) => /menu/.test(l.text)));
      await focusOn(page, item, (await page.textContent(item)).trim());
    }
    const said = notKeys(await sr.after(() => sr.key('Return'), (s) => s.some((l) => l.text.includes(control))));
    const texts = said.map((l) => l.text);
    const dialog = texts.findIndex((x) => /\bdialog\b/.test(x));
    const at = texts.findIndex((x) => x.includes(control));
    assert.ok(dialog >= 0 && dialog < at, `${what}: Orca said ${JSON.stringify(texts)}`);
    await sr.key('Escape');
    await page.waitForFunction(() => !document.querySelector('.modal-wrap'));
    await page.context().close();
  }
});

test('a dialog opened from another dialog is named as it opens', async (t) => {
  // Settings closes and hands over to the record picker's list of files.
  const page = await open(t, { desktop: true });
  await focusOn(page, '.me-bar [data-act="settings"]', 'Settings');
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.text.includes('Close settings push button')));
  await focusOn(page, '.tab[data-tab="rec"]', 'Recording');
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => /Recording/.test(l.text)));
  const view = 'xpath=//button[normalize-space()="View my recordings"]';
  await page.waitForSelector(view);
  await sr.after(() => page.focus(view), (said) => said.some((l) => l.text.includes('View my recordings')));
  const said = notKeys(await sr.after(() => sr.key('Return'), (s) => s.some((l) => l.text.includes('Close push button'))));
  const texts = said.map((l) => l.text);
  const dialog = texts.findIndex((x) => /Record your screen/.test(x) && /\bdialog\b/.test(x));
  const at = texts.findIndex((x) => x.includes('Close push button'));
  assert.ok(dialog >= 0 && dialog <= at, `Orca said ${JSON.stringify(texts)}`);
});

test('joining and leaving the call is said once, politely', async (t) => {
  const page = await open(t);
  await focusOn(page, '.voice-ch', 'Lounge');
  const joined = await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.live && /joined/.test(l.text)));
  assert.deepEqual(joined.filter((l) => l.live).map((l) => l.text), ['You joined the call.'], JSON.stringify(joined));
  await page.waitForSelector('.voice-panel:not([hidden])');
  await focusOn(page, '.voice-panel [data-act="leave"]', 'Disconnect');
  const left = await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.live && /left/.test(l.text)));
  assert.deepEqual(left.filter((l) => l.live).map((l) => l.text), ['You left the call.'], JSON.stringify(left));
});

const presence = (name, voice = {}) => ({
  k: 'presence', name, voice: { in: false, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0, ...voice },
  st: '', pv: '', hue: -1, r: false,
});

test('what another member does to my messages and in my call, and what I do to theirs, is said once each', async (t) => {
  const ref = code();
  const bob = await joinPeer(relay.wsUrl, ref);
  t.after(() => bob.close());
  const page = await open(t, { ref });
  const { id } = await bob.nextFrame('join');
  await bob.send(presence('Bob Stone'), { to: id });
  await page.waitForFunction(() => document.querySelectorAll('.member-list .member').length === 2);
  // The live lines from one step until `want` was said. In the call its clock keeps Orca busy, never
  // quiet for long: a step there ends by its time.
  const live = async (act, want, opts) => {
    const said = await sr.after(act, (s) => s.some((l) => l.live && l.text.includes(want)), opts);
    return said.filter((l) => l.live).map((l) => l.text);
  };

  await live(() => bob.send({ k: 'zove', id: 'b1', text: 'first words', name: 'Bob Stone' }), 'first words');
  await live(() => bob.send({ k: 'zove', id: 'b2', text: 'second words', name: 'Bob Stone' }), 'second words');
  await focusOn(page, '.msg[data-id="b1"]', 'first words');
  await focusOn(page, '.msg[data-id="b1"] [data-mact="react"]', 'React');
  assert.deepEqual(await live(() => sr.key('Return'), 'Reacted'), ['Reacted 👍']);
  await focusOn(page, '.msg[data-id="b1"] .rx', 'toggle button');
  assert.deepEqual(await live(() => sr.key('Return'), 'Took back'), ['Took back 👍']);
  // Copied where the clipboard refuses, twice: the focus stays on the button, and each copy is said.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError')); });
  await focusOn(page, '.msg[data-id="b1"] [data-mact="copy"]', 'Copy text');
  assert.deepEqual(await live(() => sr.key('Return'), 'Copied'), ['Copied']);
  assert.deepEqual(await live(() => sr.key('Return'), 'Copied'), ['Copied']);
  // The row with the focus deleted, the focus moves on: heard once, with the row it lands on when that
  // row stays, else on its own (the next row heads its group now, and is built anew).
  await bob.send({ k: 'zove', id: 'b3', text: 'third words', name: 'Bob Stone' });
  await focusOn(page, '.msg[data-id="b2"]', 'second words');
  const kept = notKeys(await sr.after(() => bob.send({ k: 'del', id: 'b2' }), (s) => s.some((l) => /third words/.test(l.text))));
  assert.match(kept.map((l) => l.text).join(' '), /^Message deleted\. Bob Stone, .* article\..*third words/, JSON.stringify(kept));
  assert.equal(kept.filter((l) => l.live).length, 0, JSON.stringify(kept));
  await focusOn(page, '.msg[data-id="b1"]', 'first words');
  const anew = notKeys(await sr.after(() => bob.send({ k: 'del', id: 'b1' }), (s) => s.some((l) => /deleted/.test(l.text))));
  assert.deepEqual(anew.filter((l) => /deleted/.test(l.text)).map((l) => l.text), ['Message deleted'], JSON.stringify(anew));

  await focusOn(page, '.voice-ch', 'Lounge');
  const call = { timeout: 8000 };
  assert.deepEqual(await live(() => sr.key('Return'), 'You joined', call), ['You joined the call.']);
  assert.deepEqual(await live(() => bob.send(presence('Bob Stone', { in: true })), 'Bob Stone', call), ['Bob Stone joined the call.']);
  assert.deepEqual(await live(() => bob.send(presence('Bob Stone', { in: true, muted: true })), 'Bob Stone', call), ['Bob Stone is muted.']);
});

test('a notice or a copy said again is heard again, and one that comes while another shows is heard once', async (t) => {
  const page = await open(t);
  await focusOn(page, '.topbar [data-act="invite"]', 'Invite');
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.text.includes('Copy invite push button')));
  const live = async (act, want) => {
    const said = await sr.after(act, (s) => s.some((l) => l.live && l.text.includes(want)));
    return said.filter((l) => l.live).map((l) => l.text);
  };
  assert.deepEqual(await live(() => sr.key('Return'), 'copied'), ['Invite copied']);
  assert.deepEqual(await live(() => sr.key('Return'), 'copied'), ['Invite copied']);
  await sr.key('Escape');
  await page.waitForFunction(() => !document.querySelector('.modal-wrap'));
  const notice = (text) => page.evaluate(async (x) => (await import('/js/ui.js')).toast(x), text);
  assert.deepEqual(await live(() => notice('Room code copied'), 'copied'), ['Room code copied']);
  assert.deepEqual(await live(() => notice('Room code copied'), 'copied'), ['Room code copied']);
  assert.deepEqual(await live(() => notice('Reconnected'), 'Reconnected'), ['Reconnected']);
});

test('the code field is named by its label, and a typed code gives one short status', async (t) => {
  const page = await open(t, { room: false });
  await focusOn(page, 'input[name="name"]', 'Your name');
  const field = notKeys(await sr.after(() => page.focus('.code-input'), (said) => said.some((l) => /entry/.test(l.text))));
  assert.ok(field.some((l) => l.text.startsWith('Join a room entry')), JSON.stringify(field));

  // 22 keys: each is echoed, and once the typing pauses one status says where the code stands.
  const typed = await sr.after(() => sr.type('legal winter thumb oys'), (said) => said.some((l) => /of 4 words/.test(l.text)));
  const live = typed.filter((l) => l.live).map((l) => l.text);
  assert.ok(live.length >= 1 && live.length <= 3, `a few live announcements at most: ${JSON.stringify(live)}`);
  assert.ok(live.every((x) => /^\d of 4 words\.$/.test(x)), JSON.stringify(live));
  assert.equal(live.at(-1), '3 of 4 words.');
});
