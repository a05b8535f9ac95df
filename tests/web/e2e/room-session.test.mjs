// Rooms between pages and scripted members through the real relay: who is there, names, history,
// typing, the title, lost connections, a full room and leaving while recording.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../../helpers/relay.mjs';
import { pageEnv } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { hueOf } from '../../../web/js/ui.js';
import { roomMembers, until, pageErrors, memberNames, notices, toasts, say, CODE } from './room-fixture.mjs';

const env = pageEnv();
const { member, opened } = roomMembers(env);

async function peer(code = CODE, r = env.relay) {
  const p = await joinPeer(r.wsUrl, code);
  opened.push(p);
  return p;
}

const presence = (name, extra = {}) => ({
  k: 'presence', name, voice: { in: false, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0 },
  st: '', pv: '', hue: -1, r: false, ...extra,
});


test('three pages: everyone once, me first, joined and left where they belong', async () => {
  const code = 'abandon-ability-able-about';
  const ann = await member('Ann', { code });
  const cyd = await member('Cyd', { code });
  const bob = await member('Bob', { code });
  for (const page of [ann, bob, cyd]) {
    await until(page, () => document.querySelectorAll('.member-list .member').length === 3);
  }
  assert.deepEqual(await memberNames(ann), ['Ann you', 'Bob', 'Cyd']);
  assert.deepEqual(await memberNames(bob), ['Bob you', 'Ann', 'Cyd']);
  assert.deepEqual(await memberNames(cyd), ['Cyd you', 'Ann', 'Bob']);
  assert.equal(await ann.textContent('.online-count'), '3');
  // Those already there greet the newcomer; the newcomer adds no notice for them.
  assert.deepEqual(await notices(ann), ['Cyd joined', 'Bob joined']);
  assert.deepEqual(await notices(cyd), ['Bob joined']);
  assert.deepEqual(await notices(bob), []);

  await cyd.context().close();
  for (const page of [ann, bob]) {
    await until(page, () => document.querySelectorAll('.member-list .member').length === 2);
    assert.equal((await notices(page)).at(-1), 'Cyd left');
  }
  for (const page of [ann, bob]) assert.deepEqual(pageErrors(page), []);
});

test('what a scripted member announces is cleaned, and its profile is asked for once', async () => {
  const ann = await member('Ann');
  const eve = await peer();
  // Ann answers a presence that asks for one, to that member alone.
  const dirty = '\u202Eev\u0000il <b>Eve</b>\u2066 with a name farr beyond thirty-two';
  await eve.send(presence(dirty, { r: true, hue: '120', pv: 'v1', st: ' <i>busy</i>\u0007 ',
    voice: { in: true, muted: 1, ago: -5 } }));
  const answer = await eve.next('presence');
  assert.equal(answer.body.r, false);
  assert.equal(answer.body.name, 'Ann');
  assert.deepEqual(Object.keys(answer.body).slice(0, 7), ['k', 'name', 'voice', 'st', 'pv', 'hue', 'r']);
  await eve.next('profq');

  const clean = 'evil <b>Eve</b> with a name farr';
  await until(ann, (n) => [...document.querySelectorAll('.member-list .member-name')].some((e) => e.textContent === n), clean);
  const row = ann.locator('.member-list .member').nth(1);
  assert.equal(await row.locator('.member-name').textContent(), clean);
  assert.equal(await row.locator('b, i').count(), 0);
  assert.equal(await row.locator('.member-sub').textContent(), 'In voice · <i>busy</i>');
  // A hue sent as text is no hue: the colour comes from the name.
  assert.equal(await row.locator('.avatar').evaluate((e) => e.style.getPropertyValue('--h')), String(hueOf(clean)));
  // An impossible call age counts from now; a sane one moves the call's start back.
  await until(ann, () => /^0:0\d$/.test(document.querySelector('.channel-live').dataset.time));
  // Flags are taken by truthiness: a muted 1 shows the muted icon in the call list.
  assert.equal(await ann.locator('.voice-list .member-icons .bad').count(), 1);
  await eve.send(presence(clean, { hue: 42.4, pv: 'v1', voice: { in: true, ago: 3_723_000 } }));
  await until(ann, () => /^1:02:0\d$/.test(document.querySelector('.channel-live').dataset.time));
  assert.equal(await row.locator('.avatar').evaluate((e) => e.style.getPropertyValue('--h')), '42');
  // The same version again is not asked for again.
  await eve.expectNone('profq', 400);

  const pic = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  await eve.send({ k: 'prof', pv: 'v1', pic, about: 'hi', hue: 300 });
  await until(ann, () => document.querySelectorAll('.member-list .member')[1]?.querySelector('img') !== null);
  assert.equal(await row.locator('.avatar').evaluate((e) => e.style.getPropertyValue('--h')), '300');
  // A new version is asked for; a profq is answered with my profile.
  await eve.send(presence(clean, { pv: 'v2' }));
  await eve.next('profq');
  await eve.send({ k: 'profq' });
  const prof = await eve.next('prof');
  assert.deepEqual(Object.keys(prof.body).slice(0, 5), ['k', 'pv', 'pic', 'about', 'hue']);
  assert.deepEqual(pageErrors(ann), []);
});

test('a rename reaches the others and their titles; a name from the future is refused', async () => {
  const ann = await member('Ann');
  const bob = await member('Bob');
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  const derived = await bob.textContent('.t-room');
  assert.equal(await bob.title(), `${derived} · vesk chat`);

  await ann.click('.room-title');
  await ann.click('.popover [data-m="rename"]');
  const input = ann.locator('.modal input');
  assert.equal(await input.getAttribute('placeholder'), derived);
  await input.fill('  The <Den>  ');
  await input.press('Enter');
  assert.equal(await ann.locator('.modal-wrap').count(), 0);
  assert.equal(await ann.title(), 'The <Den> · vesk chat');
  assert.equal((await notices(ann)).at(-1), 'You renamed the room to “The <Den>”');
  await until(bob, () => document.title === 'The <Den> · vesk chat');
  assert.equal(await bob.textContent('.t-room'), 'The <Den>');
  assert.equal(await bob.textContent('.room-name'), 'The <Den>');
  assert.equal(await bob.textContent('.w-name'), 'The <Den>');
  assert.equal(await bob.getAttribute('.composer textarea', 'placeholder'), 'Message The <Den>');
  assert.equal((await notices(bob)).at(-1), 'Ann renamed the room to “The <Den>”');

  // A newcomer learns the name from the hand-over, quietly.
  const eve = await peer();
  const piece = await eve.next('history');
  assert.equal(piece.body.meta.name, 'The <Den>');
  assert.equal(piece.body.meta.by, 'Ann');
  assert.deepEqual(piece.body.msgs, []);
  // Only the member with the smallest id hands over.
  await eve.expectNone('history', 500);

  // Stamped an hour ahead, a name would outlast every rename: it is refused.
  await eve.send(presence('Eve'));
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 3);
  await eve.send({ k: 'history', msgs: [], meta: { name: 'Mine forever', ts: Date.now() + 3_600_000, by: 'Eve' } });
  await eve.send({ k: 'meta', name: 'Ours', by: 'Eve' });
  for (const page of [ann, bob]) {
    await until(page, () => document.title === 'Ours · vesk chat');
    assert.equal((await notices(page)).at(-1), 'Eve renamed the room to “Ours”');
  }
  // Renaming to the derived name resets it for everyone.
  await bob.click('.room-title');
  await bob.click('.popover [data-m="rename"]');
  await bob.fill('.modal input', derived);
  await bob.click('.modal button[type="submit"]');
  assert.equal((await notices(bob)).at(-1), `You renamed the room to “${derived}”`);
  await until(ann, (t) => document.title === t, `${derived} · vesk chat`);
  assert.equal((await notices(ann)).at(-1), 'Bob reset the room name');
  for (const page of [ann, bob]) assert.deepEqual(pageErrors(page), []);
});

// Every reading of this page's clock is a millisecond later than the one before.
const tickingClock = (page) => page.addInitScript(() => {
  const real = Date.now;
  let n = 0;
  Date.now = () => real() + (n += 1);
});

test('a rename and a message each take one clock reading: the time sent is the time kept and handed over', async () => {
  const ann = await member('Ann', { setup: tickingClock });
  const eve = await peer();
  await ann.click('.room-title');
  await ann.click('.popover [data-m="rename"]');
  await ann.fill('.modal input', 'Den');
  await ann.press('.modal input', 'Enter');
  const sent = (await eve.next('meta')).body;
  await say(ann, 'one time');
  const said = (await eve.next('zove')).body;
  const zed = await peer();
  const handed = (await zed.next('history')).body;
  assert.deepEqual(handed.meta, { name: 'Den', ts: sent.ts, by: 'Ann' });
  assert.deepEqual(handed.msgs.map((m) => [m.id, m.ts]), [[said.id, said.ts]]);
});

test('a handed-over message with an empty sender is drawn as its own name, never with my picture', async () => {
  const pic = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  const ann = await member('Ann', {
    setup: (page) => page.addInitScript((p) => localStorage.setItem('vesk.settings.v1', JSON.stringify({ avatar: p })), pic),
  });
  const eve = await peer();
  await eve.send(presence('Eve'));
  await eve.send({ k: 'history', msgs: [{ id: 'ghost-1', from: '', name: 'Ghost', text: 'boo', ts: Date.now() - 1000 }] });
  await until(ann, () => !!document.querySelector('.log .msg[data-id="ghost-1"]'));
  const drawn = await ann.$eval('.log .msg[data-id="ghost-1"] .avatar', (el) => ({
    pic: el.querySelector('img')?.getAttribute('src') ?? null, hue: el.style.getPropertyValue('--h'),
  }));
  assert.deepEqual(drawn, { pic: null, hue: String(hueOf('Ghost')) });
  // My own entry in the member list does carry the picture.
  assert.equal(await ann.$eval('.member-list .member .avatar img', (el) => el.getAttribute('src')), pic);
});

test('150 long messages hand over to a newcomer as the last 100, every frame under 64 KB', async () => {
  const frames = [];
  const ann = await member('Ann', {
    setup: (page) => page.on('websocket', (ws) => ws.on('framesent', (f) => frames.push(Buffer.byteLength(f.payload)))),
  });
  const text = (i) => `${i} ${'漢字かな交じり文'.repeat(480)}`;
  await ann.evaluate(async (texts) => {
    const input = document.querySelector('.composer textarea');
    for (const t of texts) {
      input.value = t;
      input.dispatchEvent(new Event('input'));
      input.form.requestSubmit();
    }
  }, Array.from({ length: 150 }, (_, i) => text(i)));
  await until(ann, () => document.querySelectorAll('.log .msg').length === 150, undefined, 20000);

  const eve = await peer();
  const got = [];
  while (got.length < 100) {
    const { body } = await eve.next('history', 10_000);
    got.push(...body.msgs);
  }
  await eve.expectNone('history', 500);
  assert.deepEqual(got.map((m) => Number(m.text.split(' ')[0])), Array.from({ length: 100 }, (_, i) => i + 50));
  assert.equal(got[0].text, text(50));
  assert.ok(frames.length > 150);
  const biggest = Math.max(...frames);
  assert.ok(biggest < 65536, `largest frame ${biggest} bytes`);
  assert.deepEqual(pageErrors(ann), []);
});

test('a stored picture too big for a frame is left out of my profile, and my connection stays up', async () => {
  const code = 'abandon-ability-able-acid';
  let sockets = 0;
  const frames = [];
  const big = `data:image/jpeg;base64,${'A'.repeat(55_000)}`;
  const ann = await member('Ann', {
    code,
    setup: async (page) => {
      page.on('websocket', (ws) => {
        sockets += 1;
        ws.on('framesent', (f) => frames.push(Buffer.byteLength(f.payload)));
      });
      await page.addInitScript((pic) => {
        if (!localStorage.getItem('vesk.settings.v1')) {
          localStorage.setItem('vesk.settings.v1', JSON.stringify({ avatar: pic, about: 'Plays the cello' }));
        }
      }, big);
    },
  });
  const bob = await member('Bob', { code });
  // Bob asks for Ann's profile as soon as he sees her version; her card then shows what came.
  await bob.waitForFunction(() => {
    const row = [...document.querySelectorAll('.member-list .member')]
      .find((r) => r.querySelector('.member-name').textContent === 'Ann');
    row?.click();
    return document.querySelector('.pcard-about')?.textContent === 'Plays the cello';
  }, null, { polling: 200, timeout: 10_000 });
  assert.equal(await bob.locator('.pcard-avatar img').count(), 0, 'no picture came');
  assert.equal(await ann.locator('.net').isHidden(), true);
  assert.equal(sockets, 1, 'never reconnected');
  assert.ok(Math.max(...frames) < 65536, `largest frame ${Math.max(...frames)} bytes`);
  // What is stored stays as it is.
  assert.equal(await ann.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')).avatar.length), big.length);
  assert.deepEqual(pageErrors(ann), []);
});

// What a screen reader would read out: every text added to a live region (one whose nearest aria-live,
// or else its role, makes it live), watched from before the page draws anything.
const HEARD = `(() => {
  window.heard = [];
  const live = (el) => {
    for (let n = el; n && n.nodeType === 1; n = n.parentElement) {
      const says = n.getAttribute('aria-live');
      if (says) return says !== 'off';
      if (/^(log|status|alert)$/.test(n.getAttribute('role') || '')) return true;
    }
    return false;
  };
  new MutationObserver((records) => {
    for (const r of records) {
      const at = r.type === 'characterData' ? r.target.parentElement : r.target;
      if (!live(at)) continue;
      const added = r.type === 'characterData' ? [r.target] : [...r.addedNodes];
      for (const n of added) if (n.textContent.trim()) window.heard.push(n.textContent.trim());
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
})();`;

// Ann, who hears, and Bob, a scripted member who greets her as she joins.
async function hearingRoom(code) {
  const bob = await peer(code);
  const ann = await member('Ann', { code, wait: false, setup: (page) => page.addInitScript(HEARD) });
  const { id } = await bob.nextFrame('join');
  await bob.send(presence('Bob Stone'), { to: id });
  return { ann, bob, id };
}

test('a newcomer hears what arrives, once each, and none of the history, the redraws, edits or reactions', async () => {
  const code = 'legal-winter-thank-yard';
  const { ann, bob, id } = await hearingRoom(code);
  const t0 = Date.now() - 40 * 60_000;
  const history = Array.from({ length: 30 }, (_, i) => ({
    id: `h${i}`, from: bob.id, name: 'Bob Stone', text: `earlier ${i}`, ts: t0 + i * 60_000, re: null, ttl: 0, rx: {},
  }));
  await bob.send({ k: 'history', msgs: history }, { to: id });
  await until(ann, () => document.querySelectorAll('.log .msg').length === 30);

  await bob.send({ k: 'zove', id: 'live-1', text: 'hello ||not yet|| there', name: 'Bob Stone' });
  await bob.send({ k: 'edit', id: 'h3', text: 'earlier 3, edited' });
  await bob.send({ k: 'react', id: 'h4', e: '👍', on: true });
  // A delete draws the whole log again.
  await bob.send({ k: 'del', id: 'h5' });
  await say(ann, 'mine is not read to me');
  // Cy and Bob reach Ann on sockets of their own, so each waits for Ann to hear the other first.
  await until(ann, () => window.heard.includes('Bob Stone: hello (spoiler) there'));
  const cy = await peer(code);
  await cy.send(presence('Cy', { r: true }));
  await until(ann, () => window.heard.includes('Cy joined'));
  await bob.send({ k: 'zove', id: 'live-2', text: 'last', name: 'Bob Stone' });
  await until(ann, () => !!document.querySelector('.log .msg[data-id="live-2"]'));
  await until(ann, () => !!document.querySelector('.log .msg[data-id="h4"] .rx'));
  await until(ann, () => window.heard.includes('Bob Stone: last'));
  assert.equal(await ann.locator('.log .msg').count(), 32);
  assert.deepEqual(await ann.evaluate(() => window.heard), ['Bob Stone: hello (spoiler) there', 'Cy joined', 'Bob Stone: last']);
  // What was read out lies after the whole room, not on the way from the message box up through the
  // log: reading up from the composer meets the rows alone.
  assert.equal(await ann.evaluate(() => {
    const region = [...document.querySelectorAll('[aria-live]')].find((el) => el.textContent.includes('Bob Stone: last'));
    const room = document.querySelector('.room');
    return !!region && !room.contains(region) && !!(room.compareDocumentPosition(region) & Node.DOCUMENT_POSITION_FOLLOWING);
  }), true);
  // Leaving the room takes the region with it: nothing of it is read out over the next view.
  await ann.evaluate(() => {
    window.leave();
    window.leave = null;
    document.getElementById('app').replaceChildren();
  });
  assert.equal(await ann.evaluate(() => document.body.textContent.includes('Bob Stone')), false);
  assert.deepEqual(pageErrors(ann), []);
});

test('what arrives just before the page hides is still read out, though a hidden page draws no frames', async () => {
  const { ann, bob } = await hearingRoom('winter-legal-yard-thank');
  await bob.send({ k: 'zove', id: 'live-1', text: 'first', name: 'Bob Stone' });
  await until(ann, () => window.heard.includes('Bob Stone: first'));
  // From here on no frame comes, as when the window is hidden right after a frame was asked for.
  await ann.evaluate(() => {
    window.requestAnimationFrame = () => 1;
    window.cancelAnimationFrame = () => {};
  });
  await bob.send({ k: 'zove', id: 'live-2', text: 'second', name: 'Bob Stone' });
  await until(ann, () => !!document.querySelector('.log .msg[data-id="live-2"]'));
  assert.deepEqual(await ann.evaluate(() => window.heard), ['Bob Stone: first']);
  await ann.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.deepEqual(await ann.evaluate(() => window.heard), ['Bob Stone: first', 'Bob Stone: second']);
  assert.deepEqual(pageErrors(ann), []);
});

test('what the others do in my call is said on its status line, once each, and nothing while I am outside it', async () => {
  const code = 'thank-legal-yard-winter';
  const { ann, bob } = await hearingRoom(code);
  await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
  const flags = (v = {}) => ({ in: true, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0, ...v });
  const voice = (v) => bob.send(presence('Bob Stone', { voice: flags(v) }));
  const heard = () => ann.evaluate(() => window.heard.filter((x) => x !== 'Cy joined'));
  const heardAll = (n) => until(ann, (k) => window.heard.filter((x) => x !== 'Cy joined').length >= k, n);

  // Outside the call: seen in the call list, not said.
  await voice({});
  await until(ann, () => document.querySelectorAll('.voice-list .member').length === 1);
  await voice({ muted: true });
  await ann.click('.voice-ch');
  const want = ['You joined the call.'];
  await heardAll(want.length);
  // [what Bob's call flags become, what is said of it]
  const steps = [
    [{ muted: false }, 'Bob Stone is unmuted.'],
    [{ cam: true }, 'Bob Stone turned the camera on.'],
    [{ cam: true, screen: true, muted: true }, 'Bob Stone is muted. Bob Stone is sharing a screen.'],
    // The same again says nothing, and neither does deafening.
    [{ cam: true, screen: true, muted: true }, null],
    [{ muted: true, deaf: true }, 'Bob Stone turned the camera off. Bob Stone stopped sharing a screen.'],
    [{ in: false }, 'Bob Stone left the call.'],
    [{}, 'Bob Stone joined the call.'],
  ];
  for (const [v, text] of steps) {
    await voice(v);
    if (text) want.push(text);
    await heardAll(want.length);
  }
  // A member new to the room's table is no news: one already in the call says only that it came.
  const cy = await peer(code);
  await cy.send(presence('Cy', { r: true, voice: flags({ cam: true }) }));
  await until(ann, () => window.heard.includes('Cy joined'));
  await voice({ muted: true });
  want.push('Bob Stone is muted.');
  await heardAll(want.length);
  // With a dialog open the line stays live beside it, as the arrivals do: what comes meanwhile is said.
  await ann.click('.me-bar [data-act=settings]');
  await until(ann, () => document.querySelector('main').closest('[inert]') !== null);
  await voice({ muted: false });
  want.push('Bob Stone is unmuted.');
  await heardAll(want.length);
  assert.deepEqual(await heard(), want);
  assert.equal(await ann.evaluate(() => {
    const line = [...document.querySelectorAll('[aria-live="polite"]')].find((el) => el.textContent.includes('Bob Stone is unmuted.'));
    return line.closest('[inert]') === null && line.parentElement === document.body;
  }), true, 'the line is live, beside the dialog');
  assert.deepEqual(pageErrors(ann), []);
});

test('typing marks come and go', async () => {
  const ann = await member('Ann');
  const bob = await member('Bob');
  await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
  await bob.locator('.composer textarea').pressSequentially('hel');
  await until(ann, () => document.querySelector('.typing')?.textContent === 'Bob is typing…');
  assert.equal(await ann.locator('.typing.on .typing-dots i').count(), 3);
  // A message from the typist clears the mark at once.
  await bob.locator('.composer textarea').press('Enter');
  await until(ann, () => document.querySelector('.typing').textContent === '' && !document.querySelector('.typing.on'), undefined, 2000);

  // Typing again so soon sends nothing; once the gap has passed it does, and without a message the
  // mark runs out by itself.
  await bob.locator('.composer textarea').pressSequentially('x');
  await ann.waitForTimeout(400);
  assert.equal(await ann.textContent('.typing'), '');
  await bob.locator('.composer textarea').fill('');
  await bob.waitForTimeout(2700);
  await bob.locator('.composer textarea').pressSequentially('again');
  await until(ann, () => document.querySelector('.typing')?.textContent === 'Bob is typing…');
  const shown = Date.now();
  await until(ann, () => document.querySelector('.typing').textContent === '', undefined, 8000);
  const lasted = Date.now() - shown;
  assert.ok(lasted > 3500 && lasted < 6000, `${lasted} ms`);
  // Typing from someone who never announced themselves shows nothing.
  const eve = await peer();
  await eve.send({ k: 'typing' });
  await ann.waitForTimeout(300);
  assert.equal(await ann.textContent('.typing'), '');
});

test('a hidden page counts messages from others in its title', async () => {
  const ann = await member('Ann');
  const bob = await member('Bob');
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  const name = await bob.textContent('.t-room');
  await bob.evaluate(() => window.setHidden(true));
  await say(ann, 'one');
  await say(ann, 'two');
  await until(bob, (t) => document.title === t, `(2) ${name} · vesk chat`);
  // My own messages and room notices never count.
  await say(bob, 'mine');
  await ann.evaluate(() => document.querySelector('.composer textarea').focus());
  await bob.waitForTimeout(200);
  assert.equal(await bob.title(), `(2) ${name} · vesk chat`);
  await bob.evaluate(() => window.setHidden(false));
  assert.equal(await bob.title(), `${name} · vesk chat`);
  await say(ann, 'seen');
  await until(bob, () => document.querySelectorAll('.log .msg').length === 4);
  assert.equal(await bob.title(), `${name} · vesk chat`);
});

// The first tone of every cue the page plays, in order: join 523, leave 659, message 880 Hz.
const CUE_TONES = `(() => {
  window.cues = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (when) {
    const name = { 523: 'join', 659: 'leave', 880: 'message' }[this.frequency.value];
    if (name) window.cues.push(name);
    return start.call(this, when);
  };
})();`;

test('cues: joins and leaves in the call while I am in it, a message on a hidden page, and my own leaving', async () => {
  const ann = await member('Ann', { setup: (page) => page.addInitScript(CUE_TONES) });
  const eve = await peer();
  const inCall = (on) => presence('Eve', { voice: { in: on, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0 } });
  await eve.send(inCall(false));
  await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
  const cues = (n) => until(ann, (k) => window.cues.length === k, n).then(() => ann.evaluate(() => window.cues));
  await ann.click('.voice-ch');
  assert.deepEqual(await cues(1), ['join']);
  await eve.send(inCall(true));
  await eve.send(inCall(false));
  assert.deepEqual(await cues(3), ['join', 'join', 'leave']);
  await ann.evaluate(() => window.setHidden(true));
  await eve.send({ k: 'zove', id: 'm-1', text: 'psst', name: 'Eve' });
  assert.deepEqual((await cues(4)).at(-1), 'message');
  await ann.evaluate(() => window.setHidden(false));
  await eve.send(inCall(true));
  await cues(5);
  await eve.close();
  assert.deepEqual((await cues(6)).slice(4), ['join', 'leave']);
  // Leaving the room in the call: the teardown plays the leave cue itself, once.
  await ann.evaluate(() => { location.hash = ''; });
  await until(ann, () => window.left === true);
  assert.deepEqual((await cues(7)).at(-1), 'leave');
  await ann.waitForTimeout(300);
  assert.equal(await ann.evaluate(() => window.cues.length), 7);
  assert.deepEqual(pageErrors(ann), []);
});

test('a relay restart shows the lost connection once, then "Reconnected"', async () => {
  const own = await startRelay();
  try {
    const ann = await member('Ann', { relay: own });
    const bob = await member('Bob', { relay: own });
    await until(ann, () => document.querySelectorAll('.member-list .member').length === 2);
    // Counted as they come: a toast is gone after a few seconds, and the others may come back later.
    await ann.evaluate(() => {
      window.netShown = 0;
      const net = document.querySelector('.net');
      new MutationObserver(() => { if (!net.hidden) window.netShown += 1; }).observe(net, { attributes: true });
      window.toastsShown = [];
      new MutationObserver((changes) => {
        for (const c of changes) for (const n of c.addedNodes) window.toastsShown.push(n.querySelector?.('.toast-text')?.textContent);
      }).observe(document.getElementById('toasts'), { childList: true });
    });
    await own.stop();
    await until(ann, () => !document.querySelector('.net').hidden);
    assert.equal(await ann.locator('.member-list .member').count(), 1);
    // A few retries fail while the relay is away; the indicator stays up without showing again.
    await ann.waitForTimeout(2500);
    const again = await startRelay({ listen: `127.0.0.1:${own.port}` });
    own.stop = again.stop;
    await until(ann, () => document.querySelector('.net').hidden, undefined, 15000);
    await until(ann, () => document.querySelectorAll('.member-list .member').length === 2, undefined, 15000);
    assert.equal(await ann.evaluate(() => window.netShown), 1);
    // Said once each, as well as shown.
    assert.deepEqual((await ann.evaluate(() => window.toastsShown)).filter((t) => /Reconnect|Connection/.test(t)),
      ['Connection lost, reconnecting…', 'Reconnected']);
    await until(bob, () => document.querySelectorAll('.member-list .member').length === 2, undefined, 15000);
  } finally {
    await own.stop();
  }
});

test('the seventeenth member is told that the room is full', async () => {
  const code = 'about-above-absent-absorb';
  for (let i = 0; i < 16; i++) await peer(code);
  const late = await member('Late', { code, wait: false });
  await until(late, () => [...document.querySelectorAll('#toasts .toast.bad')]
    .some((t) => t.textContent === 'This room is full (16 people max).'));
  assert.equal(await late.locator('.member-list .member').count(), 1);
});

// Every second-long interval the page sets and has not cleared: the call clock is one.
const SECOND_TIMERS = `(() => {
  const set = window.setInterval.bind(window);
  const clear = window.clearInterval.bind(window);
  window.secondTimers = new Set();
  window.setInterval = (fn, ms, ...rest) => {
    const id = set(fn, ms, ...rest);
    if (ms === 1000) window.secondTimers.add(id);
    return id;
  };
  window.clearInterval = (id) => {
    window.secondTimers.delete(id);
    clear(id);
  };
})();`;

test('leaving a room in a call while recording ends it all and gives the title back', async () => {
  const ann = await member('Ann', { setup: (page) => page.addInitScript(SECOND_TIMERS) });
  const bob = await member('Bob');
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  await ann.click('.voice-ch');
  await until(ann, () => !document.querySelector('.voice-panel').hidden);
  await ann.click('.topbar [data-act="rec"]');
  await until(ann, () => document.querySelector('.topbar [data-act="rec"]').classList.contains('recording'));
  assert.ok((await toasts(ann)).some((t) => t.startsWith('Recording your screen')));
  assert.ok(await ann.evaluate(() => window.secondTimers.size) > 0, 'the call clock runs');
  await until(bob, () => document.querySelector('.voice-list .rec-dot[title="Recording their screen"]') !== null);

  const download = ann.waitForEvent('download', { timeout: 15000 });
  await ann.click('.room-title');
  await ann.click('.popover [data-m="exit"]');
  await until(ann, () => window.left === true);
  assert.equal(await ann.title(), 'vesk chat');
  assert.equal(await ann.locator('.popover, .modal-wrap, .room').count(), 0);
  assert.match((await download).suggestedFilename(), /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.(mp4|webm)$/);
  await until(ann, () => [...document.querySelectorAll('#toasts .toast')]
    .some((t) => t.textContent === 'Recording saved to your downloads.'));
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 1);
  assert.equal((await notices(bob)).at(-1), 'Ann left');
  // Nothing of the old room comes back: no clock, no reconnection.
  assert.equal(await ann.evaluate(() => window.secondTimers.size), 0, 'no clock left running');
  await ann.waitForTimeout(1200);
  assert.equal(await ann.title(), 'vesk chat');
  assert.deepEqual(pageErrors(ann), []);
});

test('a hidden-for-good page leaves quietly and stays disconnected', async () => {
  const ann = await member('Ann');
  const bob = await member('Bob');
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 2);
  await ann.click('.welcome [data-act="join"]');
  await until(bob, () => document.querySelectorAll('.voice-list .member').length === 1);
  await ann.evaluate(() => window.dispatchEvent(new Event('pagehide')));
  await until(bob, () => document.querySelectorAll('.member-list .member').length === 1);
  assert.equal((await notices(bob)).at(-1), 'Ann left');
  // Still drawn, the call left, no indicator and no reconnection.
  await ann.waitForTimeout(1500);
  assert.equal(await ann.locator('.room').count(), 1);
  assert.equal(await ann.locator('.net').isHidden(), true);
  assert.equal(await ann.locator('.voice-panel').isHidden(), true);
  assert.equal(await ann.locator('.member-list .member').count(), 1);
  assert.equal(await bob.locator('.member-list .member').count(), 1);
});
