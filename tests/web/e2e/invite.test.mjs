// The invite window: what it shows, what its buttons copy, and the message itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';

const CODE = 'abandon-ability-able-about';
const SECRET = 'AbCdEfGhIjKlMnOpQrStUv';
const BASE = 'https://relay.example.com';

const env = pageEnv();

async function openWindow(t, args, { clipboard = true } = {}) {
  const permissions = clipboard ? ['clipboard-read', 'clipboard-write'] : undefined;
  const { page, errors: all } = await env.open(t, { permissions, fixture: true });
  if (!clipboard) {
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
      document.execCommand = () => false;
    });
  }
  await page.evaluate(async (a) => {
    const { openInvite } = await import('/js/invite.js');
    globalThis.closeInvite = openInvite(a);
  }, args);
  return { page, errors: () => scriptErrors(all) };
}

const codeArgs = { roomName: 'Cedar <Grove>', badge: 'CG', hue: 137, ref: CODE, base: BASE, code: 'abandon · ability · able · about' };

test('inviteText for a room code and for a legacy secret', async (t) => {
  const { page } = await openWindow(t, codeArgs);
  const texts = await page.evaluate(async ([code, secret, base]) => {
    const { inviteText } = await import('/js/invite.js');
    return [
      inviteText({ roomName: 'Cedar Grove', ref: code, base, code: 'x' }),
      inviteText({ roomName: 'Old "Room"', ref: secret, base: 'http://10.0.0.2:8080', code: '' }),
    ];
  }, [CODE, SECRET, BASE]);
  assert.equal(texts[0], [
    'Join me in "Cedar Grove" on vesk chat', '', 'Room code: abandon ability able about',
    'Server: relay.example.com', '', `Or open: ${BASE}/#${CODE}`,
  ].join('\n'));
  assert.equal(texts[1], `Join me in "Old "Room"" on vesk chat\nhttp://10.0.0.2:8080/#${SECRET}`);
});

// Presses a copy button and gives the label its "done" look showed. The look lasts only 1.6 s, so the
// page notes it the moment it comes; a failed copy shows a toast instead (null).
async function copyLabel(page, which) {
  await page.evaluate((w) => {
    window.copied = null;
    const b = document.querySelector(`[data-copy="${w}"]`);
    new MutationObserver((_, obs) => {
      if (b.classList.contains('done')) { window.copied = b.textContent.trim(); obs.disconnect(); }
    }).observe(b, { attributes: true, attributeFilter: ['class'] });
  }, which);
  await page.locator(`[data-copy="${which}"]`).click();
  await page.waitForFunction(() => window.copied !== null || document.querySelector('.toast'), null, { timeout: 10000 });
  return page.evaluate(() => window.copied);
}

test('the window for a room code: content, focus and the three copy buttons', async (t) => {
  const { page, errors } = await openWindow(t, codeArgs);
  const view = await page.evaluate(() => {
    const box = document.querySelector('.modal-wrap .modal.invite');
    return {
      label: box.getAttribute('aria-label'),
      heading: box.querySelector('h2').textContent,
      // The badge is decoration: the heading names the room.
      badge: [box.querySelector('.room-badge.lg').textContent, box.querySelector('.room-badge').style.getPropertyValue('--room-h'),
        box.querySelector('.room-badge').getAttribute('aria-hidden')],
      lead: box.querySelector('.invite-lead').textContent,
      words: [...box.querySelectorAll('.code-big .code-word')].map((w) => w.textContent),
      buttons: [...box.querySelectorAll('[data-copy]')].map((b) => [b.dataset.copy, b.textContent.trim()]),
      server: box.querySelector('.invite-server code').textContent,
      warn: box.querySelector('.invite-warn').textContent,
      focused: document.activeElement.textContent.trim(),
      injected: box.querySelector('h2 *') !== null,
    };
  });
  assert.deepEqual(view, {
    label: 'Invite people',
    heading: 'Invite people to Cedar <Grove>',
    badge: ['CG', '137', 'true'],
    lead: 'Friends type these words under Join a room:',
    words: ['1abandon', '2ability', '3able', '4about'],
    buttons: [['all', 'Copy invite'], ['code', 'Just the code'], ['link', 'Just the link']],
    server: 'relay.example.com',
    warn: 'Anyone with the code can join and read the chat, so share it privately.',
    focused: 'Copy invite',
    injected: false,
  });

  const expected = {
    code: 'abandon ability able about',
    link: `${BASE}/#${CODE}`,
    all: [
      'Join me in "Cedar <Grove>" on vesk chat', '', 'Room code: abandon ability able about',
      'Server: relay.example.com', '', `Or open: ${BASE}/#${CODE}`,
    ].join('\n'),
  };
  // A label's change is not read out: each copy is said once by the window's status region, with
  // what it copied.
  await page.evaluate(() => {
    window.said = [];
    new MutationObserver((rs) => { for (const r of rs) for (const n of r.addedNodes) window.said.push(n.textContent); })
      .observe(document.querySelector('.modal.invite [role="status"]'), { childList: true, subtree: true });
  });
  for (const [which, text] of Object.entries(expected)) {
    assert.equal(await copyLabel(page, which), 'Copied!', which);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text, which);
  }
  // Labels come back after 1.6 s.
  await page.waitForFunction(() => !document.querySelector('[data-copy].done'), null, { timeout: 4000 });
  assert.equal((await page.locator('[data-copy="all"]').textContent()).trim(), 'Copy invite');
  assert.equal((await page.locator('[data-copy="code"]').textContent()).trim(), 'Just the code');
  assert.deepEqual(await page.evaluate(() => window.said), ['Code copied', 'Link copied', 'Invite copied']);
  assert.equal(await page.locator('.modal.invite [role="status"]').textContent(), '');
  // The same copy again is said again: a screen reader drops words that repeat the last it was given,
  // so they end in a no-break space that it does not read out.
  assert.equal(await copyLabel(page, 'all'), 'Copied!');
  assert.equal(await page.evaluate(() => window.said.at(-1)), 'Invite copied\u00a0');

  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.modal-wrap').count(), 0);
  assert.deepEqual(errors(), []);
});

test('a second press while "Copied!" shows starts the 1.6 s anew and returns to the first label', async (t) => {
  const { page, errors } = await openWindow(t, codeArgs);
  // The restore timers are held by the test, which fires them itself.
  await page.evaluate(() => {
    const real = window.setTimeout;
    const realClear = window.clearTimeout;
    let n = 0;
    window.restores = new Map();
    window.setTimeout = (f, ms, ...rest) => {
      if (ms !== 1600) return real(f, ms, ...rest);
      const id = `restore-${++n}`;
      window.restores.set(id, f);
      return id;
    };
    window.clearTimeout = (id) => { if (!window.restores.delete(id)) realClear(id); };
  });
  const pending = () => page.evaluate(() => [...window.restores.keys()]);
  const button = page.locator('[data-copy="code"]');
  await button.click();
  await page.waitForFunction(() => window.restores.size === 1);
  assert.deepEqual(await pending(), ['restore-1']);
  await button.click();
  await page.waitForFunction(() => window.restores.has('restore-2'));
  assert.deepEqual(await pending(), ['restore-2'], 'the first wait is dropped');
  assert.equal((await button.textContent()).trim(), 'Copied!');
  await page.evaluate(() => window.restores.get('restore-2')());
  assert.equal((await button.textContent()).trim(), 'Just the code');
  assert.equal(await button.evaluate((b) => b.classList.contains('done')), false);
  assert.deepEqual(errors(), []);
});

test('a legacy secret shows no words and no "Just the code"; its message has two lines', async (t) => {
  const { page } = await openWindow(t, { roomName: 'Old room', badge: 'OR', hue: 0, ref: SECRET, base: 'http://10.0.0.2:8080', code: '' });
  const view = await page.evaluate(() => ({
    words: document.querySelectorAll('.code-big, .invite-lead').length,
    buttons: [...document.querySelectorAll('[data-copy]')].map((b) => b.dataset.copy),
    server: document.querySelector('.invite-server code').textContent,
  }));
  assert.deepEqual(view, { words: 0, buttons: ['all', 'link'], server: '10.0.0.2:8080' });
  assert.equal(await copyLabel(page, 'all'), 'Copied!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `Join me in "Old room" on vesk chat\nhttp://10.0.0.2:8080/#${SECRET}`);
});

test('when copying fails the text is shown in a toast, and the close button closes', async (t) => {
  const { page } = await openWindow(t, codeArgs, { clipboard: false });
  await page.locator('[data-copy="link"]').click();
  const note = page.locator('#toasts .toast .toast-text');
  await note.waitFor();
  assert.equal(await note.textContent(), `${BASE}/#${CODE}`);
  assert.equal(await page.locator('[data-copy="link"].done').count(), 0);
  await page.locator('.modal-close').click();
  assert.equal(await page.locator('.modal-wrap').count(), 0);
});
