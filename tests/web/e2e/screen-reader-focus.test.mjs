// What a screen reader user hears as the focus moves (screen-reader-fixture.mjs): a room arrived in
// takes the keys typed at once, a dialog or popover that closes says the control the focus went back
// to, the modes of the message box and the settings tabs are said once each; and what arrives while
// a dialog is open is said then, once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seedSettings } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { relay, sr, browser, code, open, focusOn, pressFor, texts } from './screen-reader-fixture.mjs';

/** The message box's text once it reads `want`, or as it stands when it does not come to. */
const boxText = (page, want) => page.waitForFunction((w) => document.querySelector('.composer textarea')?.value === w, want, { timeout: 15_000 })
  .then(() => want, () => page.inputValue('.composer textarea'));

test('a room I arrive in takes the keys I type at once, by creating it or by its code; going Home is said', async (t) => {
  const page = await open(t, { room: false });
  // Orca reads a button in browse mode, where letters are its own keys: the message box must be heard
  // taking the focus, so that Orca goes over to the box.
  await focusOn(page, '[data-create]', 'Create a new room');
  const arrived = await pressFor('Return', /Message entry/);
  assert.ok(arrived.some((l) => /Message entry/.test(l.text)), `arriving by creating: Orca said ${texts(arrived)}`);
  await sr.type('hello there');
  assert.equal(await boxText(page, 'hello there'), 'hello there', 'the typed keys reach the message box');

  // Home: the landing page's code field is heard taking the focus.
  await page.fill('.composer textarea', '');
  await focusOn(page, '.rail-home', 'Home');
  const home = await pressFor('Return', /Join a room entry/);
  assert.ok(home.some((l) => /Join a room entry/.test(l.text)), `going Home: Orca said ${texts(home)}`);

  // By a code typed into the field, which has the focus already.
  await sr.type(code().replaceAll('-', ' '));
  const joined = await pressFor('Return', /Message entry/);
  assert.ok(joined.some((l) => /Message entry/.test(l.text)), `arriving by a code: Orca said ${texts(joined)}`);
  await sr.type('hi');
  assert.equal(await boxText(page, 'hi'), 'hi');
});

test('closing a dialog or a popover says the control the focus went back to', async (t) => {
  const page = await open(t);
  await page.fill('.composer textarea', 'Pick one');
  await page.press('.composer textarea', 'Enter');
  await page.waitForSelector('.log .msg');
  const cases = [
    // [what, how the opener is reached, what it says, a menu item to choose first]
    ['invite', '.topbar [data-act="invite"]', 'Invite push button'],
    ['settings', '.me-bar [data-act="settings"]', 'Settings push button'],
    ['rename, from the room menu', '.room-title', 'End-to-end encrypted', '[data-m="rename"]'],
    ['my profile card', '.me', 'Ann Lee', null],
    ['the reaction picker', 'pick', 'Add reaction push button'],
  ];
  for (const [what, opener, name, item] of cases) {
    if (opener === 'pick') {
      // The row's tools are reached from the row: its three quick reactions, then the picker.
      await focusOn(page, '.log .msg', 'Ann Lee');
      await sr.after(() => sr.key('Tab', 'Tab', 'Tab', 'Tab'), (said) => said.some((l) => l.text.includes('Add reaction push button')));
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.mact), 'pick');
    } else {
      await focusOn(page, opener, name);
    }
    await sr.after(() => sr.key('Return'), (said) => said.some((l) => /dialog|menu/.test(l.text)));
    if (item) {
      // The menu gives the focus to its first item.
      assert.ok(await page.evaluate((sel) => document.activeElement?.matches(sel), item), what);
      await sr.after(() => sr.key('Return'), (said) => said.some((l) => /dialog/.test(l.text)));
    }
    const said = await pressFor('Escape', new RegExp(name));
    assert.ok(said.some((l) => l.text.includes(name) && /push button/.test(l.text)), `${what}: Orca said ${texts(said)}`);
    await page.waitForFunction(() => !document.querySelector('.modal-wrap, .popover'));
  }

  // Choosing from the picker: the reaction is made and the focus is back on the picker's button.
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => /dialog/.test(l.text)));
  const chose = await pressFor('Return', /Add reaction push button/);
  assert.ok(chose.some((l) => /Add reaction push button/.test(l.text)), `choosing a reaction: Orca said ${texts(chose)}`);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.mact), 'pick');
  assert.equal(await page.locator('.log .msg .rx.mine').count(), 1);
});

test('a message that arrives while Settings is open is said once, and not again when it closes', async (t) => {
  const ref = code();
  const context = await browser.newContext({ viewport: null });
  t.after(() => context.close());
  await context.addInitScript(seedSettings({ name: 'Ann Lee', server: '' }));
  const page = await context.newPage();
  await page.goto(`${relay.url}/#${ref}`);
  await page.waitForFunction(() => !!document.querySelector('.member-list .member')?.dataset.who);
  await sr.focusWindow('vesk chat');
  const bob = await joinPeer(relay.wsUrl, ref);
  t.after(() => bob.close());
  await bob.send({ k: 'presence', name: 'Bob Stone', st: '', pv: '', hue: 140, r: false });
  await page.waitForFunction(() => document.querySelectorAll('.member-list .member').length === 2);

  await focusOn(page, '.me-bar [data-act="settings"]', 'Settings');
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.text.includes('Close settings push button')));
  // Long enough open that the page behind it went inert.
  await page.waitForFunction(() => document.querySelector('#app').inert);
  const heard = await sr.after(() => bob.send({ k: 'zove', id: crypto.randomUUID(), text: 'Are you there?', name: 'Bob Stone' }),
    (said) => said.some((l) => l.live && /Are you there/.test(l.text)));
  const live = heard.filter((l) => l.live).map((l) => l.text);
  assert.deepEqual(live, ['Bob Stone: Are you there?'], `Orca said ${texts(heard)}`);

  const closed = await pressFor('Escape', /Settings push button/);
  assert.ok(closed.some((l) => /Settings push button/.test(l.text)), texts(closed));
  assert.deepEqual(closed.filter((l) => /Are you there/.test(l.text)), [], `read again on closing: ${texts(closed)}`);
});

test('replying and editing are said once, with the message box', async (t) => {
  const page = await open(t);
  await page.fill('.composer textarea', 'First words');
  await page.press('.composer textarea', 'Enter');
  await page.waitForSelector('.log .msg');
  // The row's Reply tool: after the three quick reactions and the picker.
  await focusOn(page, '.log .msg', 'Ann Lee');
  await sr.after(() => sr.key('Tab', 'Tab', 'Tab', 'Tab', 'Tab'), (said) => said.some((l) => l.text.includes('Reply push button')));
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.mact), 'reply');
  const reply = await pressFor('Return', /Replying to Ann Lee/);
  assert.equal(reply.filter((l) => /Replying to Ann Lee/.test(l.text)).length, 1, `replying: Orca said ${texts(reply)}`);
  await sr.after(() => sr.key('Escape'), () => true, { settle: 500 });
  // The Edit tool, after Reply; then arrow up in the empty box, which has the focus already.
  await focusOn(page, '.log .msg', 'Ann Lee');
  await sr.after(() => sr.key('Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab'), (said) => said.some((l) => l.text.includes('Edit push button')));
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.mact), 'edit');
  for (const [how, key] of [['the Edit tool', 'Return'], ['arrow up', 'Up']]) {
    const edit = await pressFor(key, /Editing your message/);
    assert.equal(edit.filter((l) => /Editing your message/.test(l.text)).length, 1, `editing by ${how}: Orca said ${texts(edit)}`);
    await sr.after(() => sr.key('Escape'), () => true, { settle: 500 });
  }
});

test('the arrows along the settings tabs say each tab, and no list of its pane unasked', async (t) => {
  const page = await open(t);
  await focusOn(page, '.me-bar [data-act="settings"]', 'Settings');
  await sr.after(() => sr.key('Return'), (said) => said.some((l) => l.text.includes('Close settings push button')));
  await focusOn(page, '.tab[data-tab="look"]', 'Appearance');
  // Voice & video, Performance and Recording fill lists of their own as they are shown.
  for (const [key, name] of [['Right', 'Voice & video'], ['Right', 'Performance'], ['Right', 'Recording'], ['Left', 'Performance']]) {
    const said = await pressFor(key, new RegExp(`${name} page tab`));
    assert.ok(said.some((l) => l.text.includes(`${name} page tab`)), `${key} to ${name}: Orca said ${texts(said)}`);
    assert.deepEqual(said.filter((l) => /combo box/.test(l.text)), [], `${key} to ${name}: Orca said ${texts(said)}`);
  }
});
