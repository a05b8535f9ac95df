// App links as a user meets them: the program started for a link, a later launch handing its link to
// the running program (and ending at once), a later launch without a link raising the window, and
// links that are not ours changing nothing. The page takes links through its own native module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, runDesktop, sh } from '../helpers/desktop.mjs';

const relay = encodeURIComponent('http://127.0.0.1:8080');
const link = (code) => `vesk-chat://join?s=${relay}#${code}`;

// Starts collecting, in the page, every link its native module hands over and every nudge.
async function collect(page) {
  await page.evaluate(async () => {
    globalThis.__got = [];
    globalThis.__nudges = 0;
    addEventListener('vesk-link', () => { globalThis.__nudges += 1; });
    const native = await import('/js/native.js');
    native.onInviteLinks((l) => globalThis.__got.push(l));
  });
}

const got = (page) => page.evaluate(() => ({ links: globalThis.__got, nudges: globalThis.__nudges }));

async function until(page, fn, want, ms = 5000) {
  const end = Date.now() + ms;
  let seen;
  while (Date.now() < end) {
    seen = await got(page);
    if (fn(seen)) return seen;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`waited for ${want}; saw ${JSON.stringify(seen)}`);
}

// A later launch on the same user folders; it must hand over and end by itself, quickly.
async function laterLaunch(app, args) {
  const started = Date.now();
  const r = await runDesktop(args, { dirs: app.dirs, timeout: 10_000 });
  assert.equal(r.code, 0, `later launch ${JSON.stringify(args).slice(0, 80)}: ${r.stderr}`);
  assert.ok(Date.now() - started < 5000, 'the later launch ended at once');
  assert.equal(r.stdout + r.stderr, '', 'a later launch prints nothing, least of all its link');
  return r;
}

async function mapState() {
  const id = (await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim().split('\n').filter(Boolean);
  for (const w of id) {
    const info = await sh('xwininfo', ['-id', w]);
    if (Number(/Width: (\d+)/.exec(info)?.[1]) > 50) return { id: w, state: /Map State: (\w+)/.exec(info)?.[1] };
  }
  return null;
}

test('a start-up link reaches the page once, and the scheme is registered for the user', async () => {
  const first = link('amber-birch-cedar-delta');
  const app = await startDesktop({ args: [first] });
  try {
    await collect(app.page);
    const seen = await until(app.page, (s) => s.links.length === 1, 'the start-up link');
    assert.deepEqual(seen.links, [first]);
    // Draining again gives nothing more.
    await app.page.evaluate(() => dispatchEvent(new Event('vesk-link')));
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual((await got(app.page)).links, [first]);
    assert.ok(!app.log().includes('amber-birch'), 'the room code is not logged');

    const entry = readFileSync(path.join(app.dirs.data, 'applications', 'vesk-chat.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/vesk-chat;$/m);
    assert.match(entry, /^Exec="[^"]*\/vesk-chat" %u$/m);
    assert.match(readFileSync(path.join(app.dirs.config, 'mimeapps.list'), 'utf8'),
      /^\[Default Applications\]\nx-scheme-handler\/vesk-chat=vesk-chat\.desktop$/m);
  } finally {
    await app.stop();
  }
});

test('later launches hand their link over; links that are not ours change nothing', async () => {
  const app = await startDesktop();
  try {
    await collect(app.page);
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await got(app.page), { links: [], nudges: 0 });

    const second = link('ember-fjord-gale-harbor');
    await laterLaunch(app, [second]);
    let seen = await until(app.page, (s) => s.links.length === 1, 'the handed-over link');
    assert.deepEqual(seen, { links: [second], nudges: 1 });

    const long = 'vesk-chat://join#' + 'a'.repeat(2049 - 'vesk-chat://join#'.length);
    for (const args of [
      [link('x').replace('vesk-chat', 'VESK-CHAT')],
      ['https://127.0.0.1/join#code'],
      [long],
      [second, link('two-links-at-once')],
    ]) {
      await laterLaunch(app, args);
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await got(app.page), { links: [second], nudges: 1 }, 'nothing queued, nobody nudged');

    // 2048 bytes is still a link.
    const edge = 'vesk-chat://join#' + 'b'.repeat(2048 - 'vesk-chat://join#'.length);
    await laterLaunch(app, [edge]);
    seen = await until(app.page, (s) => s.links.length === 2, 'the 2048-byte link');
    assert.deepEqual(seen.links, [second, edge]);
    assert.ok(!app.log().includes('ember-fjord'), 'the room code is not logged');
  } finally {
    await app.stop();
  }
});

test('a later launch without a link brings the minimised window back', async () => {
  const app = await startDesktop();
  try {
    const before = await mapState();
    assert.equal(before?.state, 'IsViewable');
    await sh('xdotool', ['windowminimize', '--sync', before.id]);
    assert.notEqual((await mapState()).state, 'IsViewable', 'minimised');
    await laterLaunch(app, []);
    const end = Date.now() + 5000;
    let now;
    while (Date.now() < end && (now = await mapState())?.state !== 'IsViewable') await new Promise((r) => setTimeout(r, 100));
    assert.equal(now?.state, 'IsViewable', 'the window is shown again');
    assert.equal(app.proc.exitCode, null, 'the running program goes on');
  } finally {
    await app.stop();
  }
});

test('a link sent while the page is away waits for its next start', async () => {
  const app = await startDesktop();
  try {
    await app.page.goto('about:blank');
    const waiting = link('quiet-river-stone-moss');
    await laterLaunch(app, [waiting]);
    await app.page.goto('http://vesk.localhost/');
    await collect(app.page);
    const seen = await until(app.page, (s) => s.links.length === 1, 'the waiting link');
    assert.deepEqual(seen.links, [waiting]);
  } finally {
    await app.stop();
  }
});

test('the socket folder is private to the user', async () => {
  const app = await startDesktop();
  try {
    const folder = path.join(app.dirs.runtime, 'vesk-chat');
    assert.ok(existsSync(path.join(folder, 'instance.sock')));
    const mode = (await sh('stat', ['-c', '%a', folder])).trim();
    assert.equal(mode, '700');
  } finally {
    await app.stop();
  }
});
